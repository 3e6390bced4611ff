// The logging facade: the log records and trace spans that the library emits at fixed points (a
// lock taken, a signing program run, a garbage collection pass), for a user or a test that wants to
// see them.
//
// A record has a level, a target (the emitting module, such as "qv_lib::lock::fallback"), a fixed
// message and named fields. A span is a named region of work with fields of its own; records
// emitted on a thread while a span is open carry the names of the open spans, outermost first.
//
// Records go nowhere by default. Two receivers exist:
// - standard error, when the environment variable QV_LOG names a level ("error", "warn", "info",
//   "debug" or "trace", in any case; "off" or anything else leaves it off). Records at that level
//   and the more severe ones are printed one per line:
//     INFO qv_lib::stacked_table: gc{keep_newer=...}: removing path="..."
//   QV_LOG is read once, when the first record is considered.
// - a sink installed with ScopedLogSink, which receives records and span entries of every level
//   (tests assert what was logged through LogCapture).
//
// Formatting costs nothing while both are off: QV_LOG_EVENT evaluates its message and fields only
// when some receiver wants the level, and a span whose level nobody wants records nothing.
//
// Threading: records may be emitted from any thread. Open spans are tracked per thread. Installing
// and removing sinks is synchronised with emitting; a sink is called from the emitting thread and
// must guard its own state.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

// Most severe first; a receiver set to a level takes that level and every one before it.
enum class LogLevel { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view to_string(LogLevel level);
// A level name in any case; nothing for anything else (including "off").
std::optional<LogLevel> parse_log_level(std::string_view text);

struct LogField {
  std::string name;
  std::string value;
  friend bool operator==(const LogField&, const LogField&) = default;
};

struct LogRecord {
  enum class Kind {
    // A record emitted at a point of the work.
    Event,
    // A span was entered; `message` is the span's name and `fields` its fields.
    SpanEnter,
  };
  Kind kind = Kind::Event;
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  std::vector<LogField> fields;
  // The spans open on the emitting thread, outermost first (for SpanEnter, the enclosing ones).
  std::vector<std::string> spans;

  // The value of the field `name`, or nullptr.
  const std::string* field(std::string_view name) const;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

namespace detail {
// The least severe level some receiver wants, as an int; 0 when none, -1 before QV_LOG was read.
extern std::atomic<int> g_log_max_level;
int init_log_max_level() noexcept;
}  // namespace detail

// Whether a record of `level` would reach any receiver.
inline bool log_enabled(LogLevel level) noexcept {
  int max = detail::g_log_max_level.load(std::memory_order_relaxed);
  if (max < 0) max = detail::init_log_max_level();
  return static_cast<int>(level) <= max;
}

// Hands a record to the receivers that want its level. Prefer QV_LOG_EVENT, which skips building
// the message and fields when nobody listens.
void log_event(LogLevel level, std::string_view target, std::string message,
               std::vector<LogField> fields = {});

// A span open for the life of the object, on the thread that made it. Spans nest: destroy them in
// the reverse order of creation (scoped objects do).
class LogSpan {
 public:
  LogSpan(LogLevel level, std::string_view target, std::string_view name,
          std::initializer_list<LogField> fields = {});
  // The fields are made by `make_fields` (returning std::vector<LogField>) only when the span is
  // recorded.
  template <class MakeFields>
  requires std::is_invocable_r_v<std::vector<LogField>, MakeFields> LogSpan(
      LogLevel level, std::string_view target, std::string_view name, MakeFields&& make_fields) {
    if (log_enabled(level)) open(level, target, name, make_fields());
  }
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;

  // Whether the span was recorded (some receiver wanted its level when it was opened).
  bool active() const { return active_; }

 private:
  void open(LogLevel level, std::string_view target, std::string_view name,
            std::vector<LogField> fields);

  bool active_ = false;
};

// Installs `sink` as the receiver of every record for the life of the object; the sink installed
// before (if any) receives nothing meanwhile and is restored afterwards.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<LogSink> previous_;
};

// A sink that keeps every record, for tests.
class LogCapture final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;
  // The events (not span entries) with this target, in order.
  std::vector<LogRecord> events(std::string_view target) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace qv

// Emits an event when some receiver wants `level`; the message and the fields (each a braced
// {"name", value-text} pair) are evaluated only then.
#define QV_LOG_EVENT(level, target, message, ...)             \
  do {                                                        \
    if (::qv::log_enabled(level)) {                           \
      ::qv::log_event(level, target, message, {__VA_ARGS__}); \
    }                                                         \
  } while (false)
