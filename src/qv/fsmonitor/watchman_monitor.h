// A started Watchman monitor: a connection to Watchman together with the root Watchman watches
// for one working copy, made for one job (a changed-files query or a trigger check) and then
// dropped. Start-up also brings the background snapshot trigger in line with the setting.
//
// Commands sent, each a BSER array (members in this order, nothing else sent):
//   ["watch-project", <canonical working-copy path>]
//     read: "watch", "relative_path" (when the working copy lies below the watched root),
//     "watcher"
//   ["trigger-list", <watched root>]                   read: "triggers", each trigger's "name"
//   ["trigger", <watched root>, {"name": "qv-background-monitor",
//                                "command": ["qv", "debug", "snapshot"],
//                                "expression": <ignored-directories expression>}]
//   ["trigger-del", <watched root>, "qv-background-monitor"]
//   ["query", <watched root>, {"since": <clock> (when given),
//                              "relative_root": <relative path> (when watch-project gave one),
//                              "expression": <ignored-directories expression>,
//                              "fields": ["name"]}]
//     read: "clock", "is_fresh_instance", "files"
// The ignored-directories expression leaves out the top-level .git and .qv directories:
//   ["not", ["anyof", ["name", [".git", ".qv"], "wholename"],
//                     ["dirname", ".git"], ["dirname", ".qv"]]]
//
// Trace spans and events use the target qv_lib::fsmonitor::watchman at INFO level.
//
// Threading: a monitor belongs to one thread at a time; its operations run one exchange each, one
// after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/fsmonitor/bser.h"
#include "qv/fsmonitor/fsmonitor_settings.h"
#include "qv/fsmonitor/watchman_client.h"
#include "qv/fsmonitor/watchman_error.h"

namespace qv::watchman {

inline constexpr std::string_view kTriggerName = "qv-background-monitor";
inline constexpr std::string_view kWatchmanLogTarget = "qv_lib::fsmonitor::watchman";

// A point in Watchman's time: the clock text it hands out, a Unix timestamp, or (in answers only)
// the source-control-aware form, kept as Watchman sent it.
struct StringClock {
  std::string value;
  friend bool operator==(const StringClock&, const StringClock&) = default;
};
struct UnixTimestamp {
  std::int64_t value = 0;
  friend bool operator==(const UnixTimestamp&, const UnixTimestamp&) = default;
};
struct ScmAwareClock {
  BserValue value;
  friend bool operator==(const ScmAwareClock&, const ScmAwareClock&) = default;
};
using Clock = std::variant<StringClock, UnixTimestamp, ScmAwareClock>;

// `StringClock("c:1:2")`, `UnixTimestamp(5)`, `ScmAwareClock({...})`.
std::string debug_string(const Clock& clock);
// `Some(<clock>)` or `None`.
std::string debug_string(const std::optional<Clock>& clock);

// The root Watchman watches for the working copy, as it answered watch-project. Paths are the
// bytes Watchman sent.
struct ResolvedRoot {
  std::string watch;
  std::optional<std::string> relative_path;
  std::string watcher;
  friend bool operator==(const ResolvedRoot&, const ResolvedRoot&) = default;
};

// The answer of a changed-files query.
struct ChangedFiles {
  Clock clock;
  // Absent when Watchman could not give a delta (anything may have changed); otherwise the names
  // it sent, relative to the working-copy root, in its order.
  std::optional<std::vector<std::filesystem::path>> paths;
};

// A new expression value each time.
BserValue watchman_ignored_dirs_expression();

class WatchmanMonitor {
 public:
  // Connects, has Watchman watch the project holding `working_copy_path`, and registers or
  // removes the snapshot trigger as `config` says. Throws WatchmanError; a failure at any step
  // leaves no monitor and closes the connection.
  static WatchmanMonitor init(const std::filesystem::path& working_copy_path,
                              const fsmonitor::WatchmanConfig& config,
                              std::chrono::milliseconds timeout = kWatchmanTimeout);

  const ResolvedRoot& resolved_root() const { return resolved_root_; }

  // Whether the watched root has a trigger named exactly "qv-background-monitor". Throws
  // WatchmanError (WatchmanTriggerError).
  bool is_trigger_registered();
  // Defines the snapshot trigger (again, if it exists). Throws WatchmanError.
  void register_trigger();
  // Deletes the snapshot trigger; deleting a missing one succeeds. Throws WatchmanError.
  void unregister_trigger();

  // The files changed since `previous_clock` (everything, without one). Throws WatchmanError
  // (WatchmanQueryError); an answer that is no delta yet lacks its file list, or whose clock
  // text is not UTF-8, is undecodable.
  ChangedFiles query_changed_files(const std::optional<Clock>& previous_clock);

 private:
  WatchmanMonitor(WatchmanClient client, ResolvedRoot root)
      : client_(std::move(client)), resolved_root_(std::move(root)) {}

  // A command on the watched root: [name, watch, extra...]. Throws WatchmanClientError.
  BserValue request_on_root(std::string_view name, std::vector<BserValue> extra);

  WatchmanClient client_;
  ResolvedRoot resolved_root_;
};

}  // namespace qv::watchman
