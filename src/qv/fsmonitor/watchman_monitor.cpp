/*
 * Asks Watchman which files of a working copy changed since an earlier clock, and registers or
 * removes a trigger as the configuration says. `init` connects, canonicalizes the path, has
 * Watchman resolve it to a watched root and settles the trigger before it returns the monitor.
 * Later commands go through request_on_root, so they share that one connection and root. Answers
 * are checked member by member; a wrong shape is thrown as a WatchmanClientError and, like a
 * failed exchange, wrapped in the WatchmanError of the step.
 */
#include "qv/fsmonitor/watchman_monitor.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "qv/core/log.h"
#include "qv/core/overloaded.h"
#include "qv/core/utf8.h"

namespace qv::watchman {

namespace fs = std::filesystem;

namespace {

BserValue text(std::string_view s) { return BserValue::text(std::string(s)); }

// A member that must be a string, or a Decode error naming it.
const BserString& string_member(const BserValue& answer, std::string_view name) {
  const BserValue* member = answer.find(name);
  if (!member) throw WatchmanClientError::decode(fmt::format("the answer has no \"{}\"", name));
  const BserString* s = member->as_string();
  if (!s) throw WatchmanClientError::decode(fmt::format("\"{}\" is not a string", name));
  return *s;
}

// "watch" and "watcher" are required: without either, this throws and `init` fails with
// ResolveRootError.
ResolvedRoot resolved_root_from(const BserValue& answer) {
  ResolvedRoot root;
  root.watch = string_member(answer, "watch").bytes;
  // Present when Watchman watches a directory above the working copy: for /src/app watched through
  // /src, `watch` is "/src" and this is "app". Absent is fine, but a value that is not a string is
  // still an error.
  if (answer.find("relative_path"))
    root.relative_path = string_member(answer, "relative_path").bytes;
  root.watcher = string_member(answer, "watcher").bytes;
  return root;
}

// The BSER type of the member picks the variant, and clock_value turns each variant back into the
// same type.
Clock clock_from(const BserValue& answer) {
  const BserValue* clock = answer.find("clock");
  if (!clock) throw WatchmanClientError::decode("the answer has no \"clock\"");
  if (const BserString* s = clock->as_string()) {
    // The clock is recorded as text, so a clock that is not UTF-8 could never be read back.
    if (!is_valid_utf8(s->bytes)) throw WatchmanClientError::decode("\"clock\" is not valid UTF-8");
    return StringClock{s->bytes};
  }
  // Tests the pointer, not the number, so a timestamp of 0 is accepted.
  if (const std::int64_t* t = clock->as_int()) return UnixTimestamp{*t};
  // The object is kept whole and unread, so it can be sent back to Watchman unchanged.
  if (clock->as_object()) return ScmAwareClock{*clock};
  throw WatchmanClientError::decode("\"clock\" is neither a string, a number nor an object");
}

// The reverse of clock_from, so the clock of one answer can serve as "since" in the next query.
BserValue clock_value(const Clock& clock) {
  return std::visit(Overloaded{[](const StringClock& c) { return text(c.value); },
                               [](const UnixTimestamp& c) { return BserValue::integer(c.value); },
                               [](const ScmAwareClock& c) { return c.value; }},
                    clock);
}

}  // namespace

std::string debug_string(const Clock& clock) {
  return std::visit(
      Overloaded{
          [](const StringClock& c) { return fmt::format("StringClock({})", debug_text(c.value)); },
          [](const UnixTimestamp& c) { return fmt::format("UnixTimestamp({})", c.value); },
          [](const ScmAwareClock& c) {
            return fmt::format("ScmAwareClock({})", c.value.debug_string());
          }},
      clock);
}

// Gives, for example, "Some(UnixTimestamp(5))" or "None".
std::string debug_string(const std::optional<Clock>& clock) {
  return clock ? "Some(" + debug_string(*clock) + ")" : "None";
}

// Both kinds of term are needed: "name" matches the top-level .git and .qv entries themselves,
// "dirname" what lies below them. With "wholename" the path from the root is compared, so .git and
// .git/HEAD are left out while sub/.git and .gitignore pass.
BserValue watchman_ignored_dirs_expression() {
  return BserValue::array(
      {text("not"),
       BserValue::array(
           {text("anyof"),
            BserValue::array(
                {text("name"), BserValue::array({text(".git"), text(".qv")}), text("wholename")}),
            BserValue::array({text("dirname"), text(".git")}),
            BserValue::array({text("dirname"), text(".qv")})})});
}

WatchmanMonitor WatchmanMonitor::init(const fs::path& working_copy_path,
                                      const fsmonitor::WatchmanConfig& config,
                                      std::chrono::milliseconds timeout) {
  LogSpan span(LogLevel::Info, kWatchmanLogTarget, "init", [&] {
    return std::vector<LogField>{{"working_copy_path", debug_text(working_copy_path.string())},
                                 {"config", config.debug_string()}};
  });
  QV_LOG_EVENT(LogLevel::Info, kWatchmanLogTarget, "Initializing Watchman filesystem monitor...");

  // An optional, because the client has no default constructor and has to outlive the try block.
  std::optional<WatchmanClient> client;
  try {
    client.emplace(WatchmanClient::connect(timeout));
  } catch (const WatchmanClientError& e) {
    throw WatchmanError::connect(e);
  }

  std::error_code ec;
  // The error_code overload reports failure without throwing filesystem_error, so a missing path
  // ends up as a WatchmanError too.
  const fs::path canonical = fs::canonical(working_copy_path, ec);
  if (ec) throw WatchmanError::canonicalize_root(IoError(ec));

  ResolvedRoot root;
  try {
    // The path is sent as text, so one that is not UTF-8 fails to encode and surfaces as
    // ResolveRootError.
    const BserValue answer =
        client->request(BserValue::array({text("watch-project"), text(canonical.native())}));
    root = resolved_root_from(answer);
  } catch (const WatchmanClientError& e) {
    throw WatchmanError::resolve_root(e);
  }

  WatchmanMonitor monitor(std::move(*client), std::move(root));
  if (config.register_trigger) {
    // Only the name is looked up, so a trigger already registered under it keeps its present
    // definition.
    if (!monitor.is_trigger_registered()) monitor.register_trigger();
  } else {
    // Sent without listing first, so a trigger left from a time when the setting was on goes away
    // at the next `init`.
    monitor.unregister_trigger();
  }
  return monitor;
}

// Sends [name, root, extra...], so "trigger-list" with no extras becomes ["trigger-list",
// "/repo"]. Client errors pass through unwrapped; the caller knows which step failed and wraps
// them.
BserValue WatchmanMonitor::request_on_root(std::string_view name, std::vector<BserValue> extra) {
  BserValue::Array command{text(name), BserValue::text(resolved_root_.watch)};
  for (BserValue& v : extra) command.push_back(std::move(v));
  return client_.request(BserValue::array(std::move(command)));
}

bool WatchmanMonitor::is_trigger_registered() {
  LogSpan span(LogLevel::Info, kWatchmanLogTarget, "is_trigger_registered");
  QV_LOG_EVENT(LogLevel::Info, kWatchmanLogTarget, "Checking for an existing Watchman trigger...");
  try {
    const BserValue answer = request_on_root("trigger-list", {});
    const BserValue* triggers = answer.find("triggers");
    // Null stands for both a missing member and one that is not a list; an empty list is valid and
    // gives false.
    const BserValue::Array* list = triggers ? triggers->as_array() : nullptr;
    if (!list) throw WatchmanClientError::decode("\"triggers\" is missing or not a list");
    for (const BserValue& trigger : *list) {
      if (!trigger.as_object()) throw WatchmanClientError::decode("a trigger is not an object");
      if (string_member(trigger, "name").bytes == kTriggerName) return true;
    }
    return false;
  } catch (const WatchmanClientError& e) {
    // Also catches the decode errors thrown in the loop above, so a malformed list and a failed
    // exchange reach the caller as the same kind.
    throw WatchmanError::trigger(e);
  }
}

void WatchmanMonitor::register_trigger() {
  LogSpan span(LogLevel::Info, kWatchmanLogTarget, "register_trigger");
  QV_LOG_EVENT(LogLevel::Info, kWatchmanLogTarget, "Registering Watchman trigger...");
  // Uses the same expression as the query, so changes under .git or .qv do not set off the
  // command.
  BserValue definition = BserValue::object(
      {{"name", text(kTriggerName)},
       {"command", BserValue::array({text("qv"), text("debug"), text("snapshot")})},
       {"expression", watchman_ignored_dirs_expression()}});
  try {
    request_on_root("trigger", {std::move(definition)});
  } catch (const WatchmanClientError& e) {
    throw WatchmanError::trigger(e);
  }
}

void WatchmanMonitor::unregister_trigger() {
  LogSpan span(LogLevel::Info, kWatchmanLogTarget, "unregister_trigger");
  QV_LOG_EVENT(LogLevel::Info, kWatchmanLogTarget, "Unregistering Watchman trigger...");
  try {
    // The answer is dropped; request throws if it holds an error, and nothing else in it matters
    // here.
    request_on_root("trigger-del", {text(kTriggerName)});
  } catch (const WatchmanClientError& e) {
    throw WatchmanError::trigger(e);
  }
}

// The result has the new clock and, unless Watchman reports a fresh instance, the changed paths.
// An empty list means nothing changed; no list means the caller cannot rely on a delta.
ChangedFiles WatchmanMonitor::query_changed_files(const std::optional<Clock>& previous_clock) {
  LogSpan span(LogLevel::Info, kWatchmanLogTarget, "query_changed_files", [&] {
    return std::vector<LogField>{{"previous_clock", debug_string(previous_clock)}};
  });
  QV_LOG_EVENT(LogLevel::Info, kWatchmanLogTarget, "Querying Watchman for changed files...");

  BserValue::Object params;
  if (previous_clock) params.emplace_back("since", clock_value(*previous_clock));
  // Makes Watchman report names relative to the working copy: with root /src and "app" here,
  // /src/app/main.c comes back as main.c.
  if (resolved_root_.relative_path) {
    params.emplace_back("relative_root", BserValue::text(*resolved_root_.relative_path));
  }
  params.emplace_back("expression", watchman_ignored_dirs_expression());
  // With a single field, Watchman lists each file as a bare string instead of an object, which the
  // loop below relies on.
  params.emplace_back("fields", BserValue::array({text("name")}));

  try {
    BserValue answer = request_on_root("query", {BserValue::object(std::move(params))});
    // Read before the fresh check, because both outcomes must carry the new clock.
    ChangedFiles result{clock_from(answer), std::nullopt};
    const BserValue* fresh = answer.find("is_fresh_instance");
    const bool* is_fresh = fresh ? fresh->as_bool() : nullptr;
    if (!is_fresh)
      throw WatchmanClientError::decode("\"is_fresh_instance\" is missing or not a boolean");
    // Watchman cannot tell what changed since the given clock, for instance after a restart, so
    // any names it lists are no delta and `paths` stays empty of a value.
    if (*is_fresh) return result;
    // A delta without its list cannot be told from "nothing changed"; taking it as such would
    // move the clock past changes nobody looked at.
    BserValue* files_member = answer.find("files");
    if (!files_member) throw WatchmanClientError::decode("the answer has no \"files\"");
    BserValue::Array* files = files_member->as_array();
    if (!files) throw WatchmanClientError::decode("\"files\" is not a list");
    std::vector<fs::path> paths;
    paths.reserve(files->size());
    for (BserValue& name : *files) {
      BserString* s = name.as_string();
      if (!s) throw WatchmanClientError::decode("a name in \"files\" is not a string");
      // Moves the bytes out of `answer`, which is why it is not const; a long list is not copied
      // name by name.
      paths.emplace_back(std::move(s->bytes));
    }
    result.paths = std::move(paths);
    return result;
  } catch (const WatchmanClientError& e) {
    throw WatchmanError::query(e);
  }
}

}  // namespace qv::watchman
