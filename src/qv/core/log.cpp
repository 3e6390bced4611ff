/*
 * Carries a log record from the emitting call to the installed sink and to standard error. A
 * cached maximum level is the cheap gate in front: the first query fills it by reading QV_LOG, and
 * installing or removing a sink recomputes it. A record that passes takes the names of the
 * thread's open spans and goes to dispatch, which picks the receivers under the lock and writes
 * after releasing it. Recorded spans push a frame on a thread-local stack and pop it when
 * destroyed.
 */
#include "qv/core/log.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace qv {

namespace {

struct SpanFrame {
  std::string name;
  // "{name=value ...}" or empty, as printed in the context of records.
  std::string fields_text;
};

// The open spans of this thread, outermost first.
thread_local std::vector<SpanFrame> t_spans;

// The mutex guards the other two fields. The cached gate level is derived from both, so a change
// to either needs update_max_level before the lock is released.
struct Receivers {
  std::mutex mutex;
  std::shared_ptr<LogSink> sink;
  // The level QV_LOG asked for, 0 for none.
  int stderr_level = 0;
};

Receivers& receivers() {
  static Receivers r;
  return r;
}

int read_env_level() {
  const char* text = std::getenv("QV_LOG");
  if (text == nullptr) return 0;
  std::optional<LogLevel> level = parse_log_level(text);
  return level ? static_cast<int>(*level) : 0;
}

// Under the receivers' lock.
void update_max_level(const Receivers& r) {
  // A sink takes every level, so it raises the gate to Trace (5) whatever QV_LOG says. Without
  // one, QV_LOG=warn gives 2 and an Info record (3) is turned away before it is built.
  const int max = r.sink ? static_cast<int>(LogLevel::Trace) : r.stderr_level;
  detail::g_log_max_level.store(max, std::memory_order_relaxed);
}

Receivers& initialised_receivers() {
  static std::once_flag once;
  Receivers& r = receivers();
  // The first call takes the mutex in here, so a caller must not already hold it.
  std::call_once(once, [&] {
    std::lock_guard lock(r.mutex);
    r.stderr_level = read_env_level();
    update_max_level(r);
  });
  return r;
}

// `open` is written only when there is a field, so it can double as a leading space: fields a=1
// and b=2 give "{a=1 b=2}" for a span and " a=1 b=2" for an event.
std::string fields_text(const std::vector<LogField>& fields, std::string_view open,
                        std::string_view separator, std::string_view close) {
  if (fields.empty()) return {};
  std::string out(open);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += separator;
    out += fields[i].name;
    out += '=';
    out += fields[i].value;
  }
  out += close;
  return out;
}

// Control bytes as \xHH, so that one record stays on one line.
std::string escape_control_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test, so
    // UTF-8 text would be escaped too.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// One line for standard error. Messages and values may hold anything (paths, program output).
std::string stderr_line(const LogRecord& record) {
  std::string line(to_string(record.level));
  line += ' ';
  line += record.target;
  line += ": ";
  // Read from the thread's frames and not from record.spans, which holds names without fields;
  // this must therefore run on the emitting thread.
  for (const SpanFrame& frame : t_spans) {
    line += frame.name;
    line += frame.fields_text;
    line += ": ";
  }
  line += record.message;
  if (record.kind == LogRecord::Kind::SpanEnter) {
    line += fields_text(record.fields, "{", " ", "}");
    line += ": new";
  } else {
    line += fields_text(record.fields, " ", " ", "");
  }
  std::string out = escape_control_bytes(line);
  out += '\n';
  return out;
}

void write_stderr(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void dispatch(const LogRecord& record) {
  Receivers& r = initialised_receivers();
  // The copied pointer keeps the sink alive if another thread uninstalls it during the write, and
  // writing without the lock lets a sink log without deadlocking on the mutex.
  std::shared_ptr<LogSink> sink;
  bool to_stderr = false;
  {
    std::lock_guard lock(r.mutex);
    sink = r.sink;
    to_stderr = static_cast<int>(record.level) <= r.stderr_level;
  }
  if (sink) sink->write(record);
  if (to_stderr) write_stderr(stderr_line(record));
}

std::vector<std::string> open_span_names() {
  std::vector<std::string> names;
  names.reserve(t_spans.size());
  for (const SpanFrame& frame : t_spans) names.push_back(frame.name);
  return names;
}

}  // namespace

std::atomic<int> detail::g_log_max_level{-1};

int detail::init_log_max_level() noexcept {
  initialised_receivers();
  return g_log_max_level.load(std::memory_order_relaxed);
}

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "?";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  for (LogLevel level :
       {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace}) {
    const std::string_view name = to_string(level);
    // With equal lengths, text[i] below stays in range, and "information" cannot pass for INFO.
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == name[i];
    }
    if (same) return level;
  }
  return std::nullopt;
}

const std::string* LogRecord::field(std::string_view name) const {
  for (const LogField& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

void log_event(LogLevel level, std::string_view target, std::string message,
               std::vector<LogField> fields) {
  if (!log_enabled(level)) return;
  LogRecord record;
  record.kind = LogRecord::Kind::Event;
  record.level = level;
  record.target = target;
  record.message = std::move(message);
  record.fields = std::move(fields);
  record.spans = open_span_names();
  dispatch(record);
}

LogSpan::LogSpan(LogLevel level, std::string_view target, std::string_view name,
                 std::initializer_list<LogField> fields) {
  if (log_enabled(level)) open(level, target, name, std::vector<LogField>(fields));
}

void LogSpan::open(LogLevel level, std::string_view target, std::string_view name,
                   std::vector<LogField> fields) {
  LogRecord record;
  record.kind = LogRecord::Kind::SpanEnter;
  record.level = level;
  record.target = target;
  record.message = name;
  record.spans = open_span_names();
  std::string text = fields_text(fields, "{", " ", "}");
  record.fields = std::move(fields);
  // Sent before the push, so that a span's own entry lists only the spans around it.
  dispatch(record);
  t_spans.push_back(SpanFrame{std::string(name), std::move(text)});
  active_ = true;
}

LogSpan::~LogSpan() {
  // Pops the top frame without checking whose it is, hence the need for reverse order. The flag
  // decides and not the current level, so a sink removed meanwhile leaves no stale frame.
  if (active_ && !t_spans.empty()) t_spans.pop_back();
}

ScopedLogSink::ScopedLogSink(std::shared_ptr<LogSink> sink) {
  Receivers& r = initialised_receivers();
  std::lock_guard lock(r.mutex);
  previous_ = std::exchange(r.sink, std::move(sink));
  update_max_level(r);
}

ScopedLogSink::~ScopedLogSink() {
  Receivers& r = receivers();
  std::lock_guard lock(r.mutex);
  r.sink = std::move(previous_);
  update_max_level(r);
}

void LogCapture::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

// Returns a copy made under the lock, so the caller can read it while other threads go on writing.
std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<LogRecord> LogCapture::events(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<LogRecord> out;
  for (const LogRecord& r : records_) {
    if (r.kind == LogRecord::Kind::Event && r.target == target) out.push_back(r);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace qv
