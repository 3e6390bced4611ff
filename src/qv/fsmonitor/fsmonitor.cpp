/*
 * Turns a file-system monitor's answer into what a snapshot needs: a matcher of the paths worth
 * walking and the clock to record. make_fsmonitor_matcher chooses by kind; for Watchman it goes
 * through query_watchman, which converts the recorded clock, starts a monitor and queries it, and
 * then it converts the new clock back before building the matcher. A WatchmanError stops there and
 * becomes a warning with an empty outcome, whereas the two direct questions let it through to
 * their caller. Nothing is kept between calls: each Watchman call starts its own monitor.
 */
#include "qv/fsmonitor/fsmonitor.h"

#include <utility>
#include <vector>

#include "qv/core/log.h"
#include "qv/core/overloaded.h"
#include "qv/core/repo_path.h"

namespace qv::fsmonitor {

namespace fs = std::filesystem;
using watchman::Clock;
using watchman::WatchmanError;
using watchman::WatchmanMonitor;

namespace {

constexpr std::string_view kGitignore = ".gitignore";

std::vector<LogField> config_field(const WatchmanConfig& config) {
  return {{"config", config.debug_string()}};
}

void warn_monitor_failed(const WatchmanError& error) {
  // Thrown errors and the unusable clock share this record, so they differ only in `err`.
  QV_LOG_EVENT(LogLevel::Warn, kLocalWorkingCopyLogTarget, "Failed to query filesystem monitor",
               {"err", "Fsmonitor(" + error.debug_string() + ")"});
}

// The matcher of `changed`, or nullptr when one of them is no repository path.
std::unique_ptr<Matcher> changed_paths_matcher(const std::vector<fs::path>& changed) {
  LogSpan span(LogLevel::Trace, kLocalWorkingCopyLogTarget, "processing fsmonitor paths");
  std::vector<RepoPath> paths;
  paths.reserve(changed.size());
  std::vector<RepoPath> ignore_dirs;
  for (const fs::path& p : changed) {
    try {
      paths.push_back(repo_path_from_relative_path(p));
    } catch (const RepoRelativePathError&) {
      return nullptr;
    }
    // Only a last component equal to ".gitignore" counts: "c/.gitignore" adds the directory "c", a
    // top-level ".gitignore" adds the root and so covers everything, and "d/.gitignore.bak" adds
    // nothing. An edited ignore file can change how its unreported neighbours are treated, so they
    // must be walked too.
    if (const auto split = repo_path_split(paths.back());
        split && split->second.as_string() == kGitignore) {
      ignore_dirs.emplace_back(split->first);
    }
  }
  // An empty `changed` still gives a matcher, one that matches nothing. That is the opposite of
  // nullptr, which puts no limit on the walk.
  auto files = std::make_unique<FilesMatcher>(paths);
  if (ignore_dirs.empty()) return files;
  return std::make_unique<UnionMatcher>(std::move(files),
                                        std::make_unique<PrefixMatcher>(ignore_dirs));
}

}  // namespace

std::optional<Clock> watchman_clock_unwrap(const proto::WatchmanClock& clock) {
  switch (clock.watchman_clock.index()) {
    case proto::WatchmanClock::kStringClock:
      return watchman::StringClock{
          std::get<proto::WatchmanClock::kStringClock>(clock.watchman_clock)};
    case proto::WatchmanClock::kUnixTimestamp:
      return watchman::UnixTimestamp{
          std::get<proto::WatchmanClock::kUnixTimestamp>(clock.watchman_clock)};
    default:
      return std::nullopt;
  }
}

std::optional<proto::WatchmanClock> clock_to_watchman_clock(const Clock& clock) {
  return std::visit(
      Overloaded{[](const watchman::StringClock& c) -> std::optional<proto::WatchmanClock> {
                   proto::WatchmanClock out;
                   out.watchman_clock.emplace<proto::WatchmanClock::kStringClock>(c.value);
                   return out;
                 },
                 [](const watchman::UnixTimestamp& c) -> std::optional<proto::WatchmanClock> {
                   proto::WatchmanClock out;
                   out.watchman_clock.emplace<proto::WatchmanClock::kUnixTimestamp>(c.value);
                   return out;
                 },
                 [](const watchman::ScmAwareClock&) -> std::optional<proto::WatchmanClock> {
                   return std::nullopt;
                 }},
      clock);
}

watchman::ChangedFiles query_watchman(const fs::path& working_copy_path,
                                      const std::optional<proto::WatchmanClock>& stored_clock,
                                      const WatchmanConfig& config,
                                      std::chrono::milliseconds timeout) {
  LogSpan span(LogLevel::Info, kLocalWorkingCopyLogTarget, "query_watchman",
               [&] { return config_field(config); });
  // No recorded clock and a recorded clock with neither form set both become nullopt here, so the
  // monitor is asked the same question for either.
  const std::optional<Clock> previous =
      stored_clock ? watchman_clock_unwrap(*stored_clock) : std::nullopt;
  WatchmanMonitor monitor = WatchmanMonitor::init(working_copy_path, config, timeout);
  return monitor.query_changed_files(previous);
}

bool is_watchman_trigger_registered(const fs::path& working_copy_path, const WatchmanConfig& config,
                                    std::chrono::milliseconds timeout) {
  LogSpan span(LogLevel::Info, kLocalWorkingCopyLogTarget, "is_watchman_trigger_registered",
               [&] { return config_field(config); });
  // init has already brought the trigger in line with `config`, so the answer describes the state
  // after that step, not the one the caller found.
  WatchmanMonitor monitor = WatchmanMonitor::init(working_copy_path, config, timeout);
  return monitor.is_trigger_registered();
}

FsmonitorOutcome make_fsmonitor_matcher(const fs::path& working_copy_path,
                                        const std::optional<proto::WatchmanClock>& stored_clock,
                                        const FsmonitorKind& kind,
                                        std::chrono::milliseconds timeout) {
  LogSpan span(LogLevel::Info, kLocalWorkingCopyLogTarget, "make_fsmonitor_matcher");
  FsmonitorOutcome outcome;
  if (std::holds_alternative<NoFsmonitor>(kind)) return outcome;
  if (const auto* test = std::get_if<TestFsmonitor>(&kind)) {
    outcome.matcher = changed_paths_matcher(test->changed_files);
    return outcome;
  }

  watchman::ChangedFiles changes;
  try {
    // The other two kinds have returned above, so std::get cannot fail here.
    changes =
        query_watchman(working_copy_path, stored_clock, std::get<WatchmanConfig>(kind), timeout);
  } catch (const WatchmanError& e) {
    warn_monitor_failed(e);
    return outcome;
  }
  // The clock is converted before the matcher is built, so an answer whose clock cannot be
  // recorded yields neither of them, even if it listed paths.
  outcome.clock = clock_to_watchman_clock(changes.clock);
  if (!outcome.clock) {
    // We never ask for that form; an answer carrying it is one we cannot use.
    warn_monitor_failed(WatchmanError::query(watchman::WatchmanClientError::decode(
        "the answer's clock has the source-control-aware form, which cannot be recorded")));
    return outcome;
  }
  // Without paths the matcher stays null but the clock is kept: this snapshot walks everything,
  // and the next one can ask for changes since this answer.
  if (changes.paths) outcome.matcher = changed_paths_matcher(*changes.paths);
  return outcome;
}

}  // namespace qv::fsmonitor
