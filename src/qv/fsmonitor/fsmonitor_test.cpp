// The snapshot's side of the monitor: the matcher built from reported paths, the clock handed
// back, and a failing monitor turned into one warning and a full walk.
#include "qv/fsmonitor/fsmonitor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "qv/core/log.h"
#include "support/temp_dir.h"
#include "support/watchman_stand_in.h"

namespace qv::fsmonitor {
namespace {

namespace fs = std::filesystem;
using qv::testing::TempDir;
using qv::testing::WatchmanStandIn;
using watchman::BserValue;
using namespace std::chrono_literals;

proto::WatchmanClock string_clock(std::string s) {
  proto::WatchmanClock c;
  c.watchman_clock.emplace<proto::WatchmanClock::kStringClock>(std::move(s));
  return c;
}

proto::WatchmanClock timestamp(std::int64_t t) {
  proto::WatchmanClock c;
  c.watchman_clock.emplace<proto::WatchmanClock::kUnixTimestamp>(t);
  return c;
}

// Names a matcher by its dynamic type, so a case can check which structure was built and not only
// what it matches. Another type falls back to its debug form, which then shows up in the failure
// message.
std::string shape(const Matcher* m) {
  if (!m) return "none";
  if (dynamic_cast<const FilesMatcher*>(m)) return "files";
  if (dynamic_cast<const UnionMatcher*>(m)) return "files+prefixes";
  return m->debug_string();
}

// The paths among `probes` that `m` matches.
std::vector<std::string> matched(const Matcher& m, const std::vector<std::string>& probes) {
  // Matches come out in the order of `probes`, so the expected lists have to follow that order
  // too.
  std::vector<std::string> out;
  for (const std::string& p : probes) {
    if (m.matches_path(repo_path_from_internal_string(p))) out.push_back(p);
  }
  return out;
}

TEST(FsmonitorTest, ReportedPathsBecomeTheWalksMatcher) {
  // "c/x/y" is never reported, so it can match only through the directory of "c/.gitignore"; "a/c"
  // and "x" match only when the root itself is covered. The last two are near misses that must not
  // be taken for ignore files.
  const std::vector<std::string> probes = {
      "a/b", "a/c", "c/x/y", "c/.gitignore", "x", ".gitignore", "d/.gitignore.bak", "d/gitignore"};
  const struct {
    std::vector<fs::path> changed;
    std::string shape;
    std::vector<std::string> matched;
  } cases[] = {
      // A changed ".gitignore" makes its whole directory worth walking; at the top, everything.
      {{"a/b", "c/.gitignore", ".gitignore"}, "files+prefixes", probes},
      {{"a/b", "c/.gitignore"}, "files+prefixes", {"a/b", "c/x/y", "c/.gitignore"}},
      {{"d/.gitignore.bak", "d/gitignore", "a/./b", "a/b"},
       "files",
       {"a/b", "d/.gitignore.bak", "d/gitignore"}},
      {{}, "files", {}},
      // A path that cannot be a repository path: walk everything rather than miss it.
      {{"a/b", "../x"}, "none", {}},
      {{"./x"}, "none", {}},
      {{"/abs"}, "none", {}},
      {{"a/b", "n\xff"}, "none", {}},
  };
  for (const auto& c : cases) {
    // The root and the stored clock are passed in but play no part: this kind answers from its own
    // list, so the clock has to come back absent although one was given.
    const FsmonitorOutcome outcome =
        make_fsmonitor_matcher("/nowhere", string_clock("c:1"), TestFsmonitor{c.changed});
    EXPECT_EQ(shape(outcome.matcher.get()), c.shape) << ::testing::PrintToString(c.changed);
    EXPECT_EQ(outcome.clock, std::nullopt);
    // Where the shape is "none" there is no matcher to probe, and the empty expected list of that
    // case is not looked at.
    if (outcome.matcher) {
      EXPECT_EQ(matched(*outcome.matcher, probes), c.matched)
          << ::testing::PrintToString(c.changed);
    }
  }
  // Nothing changed: nothing to walk at all.
  const FsmonitorOutcome none = make_fsmonitor_matcher("/nowhere", std::nullopt, TestFsmonitor{});
  // A null matcher here would mean the reverse, a walk of everything.
  EXPECT_TRUE(dir_visit_is_nothing(none.matcher->visit_dir(RepoPathView())));
}

// Both recordable forms must keep their value in either direction, a negative timestamp included.
// The two absent results have different causes: a message with neither form set on the way in, and
// the source-control-aware form on the way out.
TEST(FsmonitorTest, ClockConversions) {
  EXPECT_EQ(watchman_clock_unwrap(string_clock("c:1:2")),
            watchman::Clock(watchman::StringClock{"c:1:2"}));
  EXPECT_EQ(watchman_clock_unwrap(timestamp(-3)), watchman::Clock(watchman::UnixTimestamp{-3}));
  EXPECT_EQ(watchman_clock_unwrap(proto::WatchmanClock{}), std::nullopt);
  EXPECT_EQ(clock_to_watchman_clock(watchman::StringClock{"c:1:2"}), string_clock("c:1:2"));
  EXPECT_EQ(clock_to_watchman_clock(watchman::UnixTimestamp{9}), timestamp(9));
  EXPECT_EQ(clock_to_watchman_clock(watchman::ScmAwareClock{BserValue::object({})}), std::nullopt);
}

TEST(FsmonitorTest, WatchmanAnswersBecomeMatcherAndClock) {
  using M = WatchmanStandIn::Members;
  // Names go in as byte strings rather than text, which lets a case below report a name that is
  // not UTF-8.
  const auto names = [](std::vector<std::string> n) {
    BserValue::Array a;
    for (auto& s : n) a.push_back(BserValue::bytes(s));
    return BserValue::array(std::move(a));
  };
  const BserValue no = BserValue::boolean(false);
  const struct {
    std::optional<proto::WatchmanClock> stored;
    std::string since;
    M answer;
    std::string shape;
    std::optional<proto::WatchmanClock> clock;
  } cases[] = {
      // No recorded clock (or one with neither form): asked without "since"; a fresh instance
      // means walking everything, with the new clock.
      {std::nullopt,
       "none",
       {{"clock", BserValue::text("c:2")}, {"is_fresh_instance", BserValue::boolean(true)}},
       "none",
       string_clock("c:2")},
      {proto::WatchmanClock{},
       "none",
       {{"clock", BserValue::text("c:2")}, {"is_fresh_instance", BserValue::boolean(true)}},
       "none",
       string_clock("c:2")},
      {string_clock("c:1"),
       "\"c:1\"",
       {{"clock", BserValue::text("c:2")},
        {"is_fresh_instance", no},
        {"files", names({"a", "s/.gitignore"})}},
       "files+prefixes",
       string_clock("c:2")},
      {timestamp(5),
       "5",
       {{"clock", BserValue::integer(6)}, {"is_fresh_instance", no}, {"files", names({})}},
       "files",
       timestamp(6)},
      // A reported name that is no repository path: walk everything, still with the new clock.
      {string_clock("c:1"),
       "\"c:1\"",
       {{"clock", BserValue::text("c:2")},
        {"is_fresh_instance", no},
        {"files", names({"a", "b\xff"})}},
       "none",
       string_clock("c:2")},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WatchmanStandIn service;
    service.query_answer = c.answer;
    auto capture = std::make_shared<LogCapture>();
    ScopedLogSink sink(capture);
    const FsmonitorOutcome outcome =
        make_fsmonitor_matcher(dir.path(), c.stored, WatchmanConfig{.register_trigger = false});
    EXPECT_EQ(shape(outcome.matcher.get()), c.shape);
    EXPECT_EQ(outcome.clock, c.clock);
    const std::vector<BserValue> commands = service.fake().commands();
    // The query is the last command sent, after those of the monitor's start-up. The element at
    // index 2 holds its options, and that is where "since" is looked up.
    const BserValue* since = commands.back().as_array()->at(2).find("since");
    EXPECT_EQ(since ? since->debug_string() : "none", c.since);
    // Silence is expected even where the matcher is absent: a fresh instance or a name that is no
    // repository path is still a valid answer, not a failed monitor.
    EXPECT_TRUE(capture->events(kLocalWorkingCopyLogTarget).empty());
  }
}

TEST(FsmonitorTest, AFailedMonitorIsOneWarningAndAFullWalk) {
  TempDir dir;
  // Each case breaks a different step: reaching the socket, waiting for the query's answer,
  // deleting the trigger during start-up, and converting the clock. `err` is compared as a whole,
  // so it also pins the debug form of the nested errors.
  const struct {
    std::string name;
    std::function<void(WatchmanStandIn&)> setup;
    std::string err;
  } cases[] = {
      {"unreachable", [](WatchmanStandIn&) { ::setenv("WATCHMAN_SOCK", "/nonexistent/sock", 1); },
       "Fsmonitor(WatchmanConnectError(Connect(Os { code: 2, message: \"No such file or "
       "directory\" "
       "})))"},
      {"wedged", [](WatchmanStandIn& s) { s.silent.insert("query"); },
       "Fsmonitor(WatchmanQueryError(Timeout(\"Waiting for Watchman took longer than 0.3 "
       "seconds\")))"},
      {"trigger", [](WatchmanStandIn& s) { s.errors["trigger-del"] = "no"; },
       "Fsmonitor(WatchmanTriggerError(ServerError { message: \"no\", command: "
       "\"[\\\"trigger-del\\\", "
       "\\\"/w\\\", \\\"qv-background-monitor\\\"]\" }))"},
      {"source-control-aware clock",
       [](WatchmanStandIn& s) {
         // An object in place of text or a number is what makes this clock source-control-aware.
         // The query itself succeeds, so the failure comes from the conversion in
         // make_fsmonitor_matcher.
         s.query_answer = {{"clock", BserValue::object({{"clock", BserValue::text("c:1")}})},
                           {"is_fresh_instance", BserValue::boolean(true)}};
       },
       "Fsmonitor(WatchmanQueryError(Decode(Error(\"the answer's clock has the "
       "source-control-aware form, which cannot be recorded\"))))"},
  };
  for (const auto& c : cases) {
    WatchmanStandIn service;
    c.setup(service);
    auto capture = std::make_shared<LogCapture>();
    ScopedLogSink sink(capture);
    // The short limit keeps the "wedged" case quick, and it is visible in that case's text: 300 ms
    // is written as 0.3 seconds.
    const FsmonitorOutcome outcome = make_fsmonitor_matcher(
        dir.path(), string_clock("c:1"), WatchmanConfig{.register_trigger = false}, 300ms);
    EXPECT_EQ(outcome.matcher, nullptr) << c.name;
    EXPECT_EQ(outcome.clock, std::nullopt) << c.name;
    const auto events = capture->events(kLocalWorkingCopyLogTarget);
    // This has to be an ASSERT, because the lines below read events[0].
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].level, LogLevel::Warn);
    EXPECT_EQ(events[0].message, "Failed to query filesystem monitor");
    EXPECT_EQ(*events[0].field("err"), c.err) << c.name;
    // The warning is written once the exception has left query_watchman and ended its span, so the
    // span to find is that of make_fsmonitor_matcher.
    EXPECT_EQ(events[0].spans.front(), "make_fsmonitor_matcher");
  }
  // No monitor: nothing is asked.
  WatchmanStandIn service;
  const FsmonitorOutcome outcome =
      make_fsmonitor_matcher(dir.path(), string_clock("c:1"), NoFsmonitor{});
  EXPECT_EQ(outcome.matcher, nullptr);
  EXPECT_EQ(outcome.clock, std::nullopt);
  // Not even the start-up commands may be sent for this kind.
  EXPECT_TRUE(service.command_names().empty());
}

TEST(FsmonitorTest, TriggerQuestionDescribesTheStateStartUpLeaves) {
  TempDir dir;
  WatchmanStandIn service;
  EXPECT_TRUE(is_watchman_trigger_registered(dir.path(), WatchmanConfig{.register_trigger = true}));
  EXPECT_TRUE(is_watchman_trigger_registered(dir.path(), WatchmanConfig{.register_trigger = true}));
  EXPECT_FALSE(
      is_watchman_trigger_registered(dir.path(), WatchmanConfig{.register_trigger = false}));
  EXPECT_EQ(service.command_names(),
            (std::vector<std::string>{"watch-project", "trigger-list", "trigger", "trigger-list",
                                      "watch-project", "trigger-list", "trigger-list",
                                      "watch-project", "trigger-del", "trigger-list"}));
  // With register_trigger false, start-up does not list triggers, so this error strikes the
  // question itself. It must reach the caller instead of becoming a warning.
  service.errors["trigger-list"] = "no";
  EXPECT_THROW(
      is_watchman_trigger_registered(dir.path(), WatchmanConfig{.register_trigger = false}),
      watchman::WatchmanError);
}

}  // namespace
}  // namespace qv::fsmonitor
