// The file-system monitor: which files of the working copy may have changed since the previous
// snapshot, so that the snapshot walks only those.
//
// The area holds the monitor settings (fsmonitor_settings.h), the Watchman protocol (bser.h, the
// connection in watchman_client.h), the started monitor with its trigger and query operations
// (watchman_monitor.h) and their error (watchman_error.h). The ignore-file chain that the
// snapshot's walk carries lives beside the working copy (working_copy/gitignore.h).
//
// What the snapshot calls, in this order:
//   1. Before reading the directory: the state counts as changed whenever the kind is not
//      NoFsmonitor (so that the clock is saved); then
//        FsmonitorOutcome outcome = make_fsmonitor_matcher(root, state.watchman_clock, kind);
//      which never fails (a failed monitor is one WARN record and an outcome without matcher
//      and clock).
//   2. Walk under IntersectionMatcher(sparse matcher, outcome.matcher or EverythingMatcher); when
//      that visits nothing at the root, record outcome.clock (also when absent) and stop.
//   3. After the walk, record outcome.clock when the walk left no untracked paths or the clock is
//      absent; otherwise keep the recorded clock and emit the INFO record "not updating watchman
//      clock because there are untracked files" (target kLocalWorkingCopyLogTarget).
// query_watchman and is_watchman_trigger_registered are the working copy's direct questions; they
// throw WatchmanError, which the working copy wraps in its tree-state error's Fsmonitor variant
// (whose debug form, "Fsmonitor(<WatchmanError debug form>)", is what the WARN record carries).
//
// There is no asynchronous runtime: every operation is a plain call that blocks its thread, and
// each exchange with Watchman is bounded by the timeout (60 seconds unless a caller says
// otherwise). A matcher built here is immutable and may be read from many threads at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "qv/core/matchers.h"
#include "qv/fsmonitor/fsmonitor_settings.h"
#include "qv/fsmonitor/watchman_monitor.h"
#include "qv/proto/watchman_clock.h"

namespace qv::fsmonitor {

inline constexpr std::string_view kLocalWorkingCopyLogTarget = "qv_lib::local_working_copy";

struct FsmonitorOutcome {
  // The paths that may have changed; absent when every path may have.
  std::unique_ptr<Matcher> matcher;
  // The clock to record after the snapshot; absent for NoFsmonitor and TestFsmonitor and after
  // a failed query.
  std::optional<proto::WatchmanClock> clock;
};

// The recorded clock as a query clock; nothing for a message with neither form set (taken as no
// recorded clock).
std::optional<watchman::Clock> watchman_clock_unwrap(const proto::WatchmanClock& clock);
// A query clock in its recorded form; nothing for the source-control-aware form, which cannot
// be recorded.
std::optional<proto::WatchmanClock> clock_to_watchman_clock(const watchman::Clock& clock);

// Starts a monitor for `working_copy_path` (which also reconciles the trigger) and asks it what
// changed since `stored_clock`. Throws watchman::WatchmanError.
watchman::ChangedFiles query_watchman(
    const std::filesystem::path& working_copy_path,
    const std::optional<proto::WatchmanClock>& stored_clock, const WatchmanConfig& config,
    std::chrono::milliseconds timeout = watchman::kWatchmanTimeout);

// Starts a monitor (registering or deleting the trigger as `config` says) and asks whether the
// snapshot trigger is registered. Throws watchman::WatchmanError.
bool is_watchman_trigger_registered(const std::filesystem::path& working_copy_path,
                                    const WatchmanConfig& config,
                                    std::chrono::milliseconds timeout = watchman::kWatchmanTimeout);

// The matcher of the paths the monitor reports and the clock to record. The matcher is a
// FilesMatcher of the reported paths, or, when some reported path is a ".gitignore", the union of
// that and a PrefixMatcher of the directories holding them. When a reported path cannot be a
// repository path (".." or a name that is not UTF-8), the outcome has no matcher, so the snapshot
// walks everything rather than miss that change.
FsmonitorOutcome make_fsmonitor_matcher(
    const std::filesystem::path& working_copy_path,
    const std::optional<proto::WatchmanClock>& stored_clock, const FsmonitorKind& kind,
    std::chrono::milliseconds timeout = watchman::kWatchmanTimeout);

}  // namespace qv::fsmonitor
