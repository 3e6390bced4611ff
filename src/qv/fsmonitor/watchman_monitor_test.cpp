// The started monitor against a stand-in service: start-up steps and the trigger reconciliation,
// the exact commands, which step's failure gives which error, and how query answers are read.
#include "qv/fsmonitor/watchman_monitor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "qv/core/log.h"
#include "support/temp_dir.h"
#include "support/watchman_stand_in.h"

namespace qv::watchman {
namespace watchman_monitor_test {

namespace fs = std::filesystem;
using qv::testing::TempDir;
using qv::testing::WatchmanStandIn;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Written in the spacing and member order that debug_string prints. The same text checks the
// expression by itself and is spliced into the expected trigger and query commands, so a change of
// order or of print form shows up in all of them.
constexpr std::string_view kExpression =
    R"(["not", ["anyof", ["name", [".git", ".qv"], "wholename"], ["dirname", ".git"], ["dirname", ".qv"]]])";

// With false, init still sends trigger-del after watch-project. Tests that pass false to reach a
// running monitor therefore find two commands recorded before their own.
fsmonitor::WatchmanConfig registering(bool on) { return {.register_trigger = on}; }

// Keeps the order of the records, so comparing the result checks the sequence of the events as
// well as their wording.
std::vector<std::string> messages(const std::vector<LogRecord>& records) {
  std::vector<std::string> out;
  for (const LogRecord& r : records) out.push_back(r.message);
  return out;
}

// The rows cross the setting with whether the trigger is already listed. With the setting on, a
// listed trigger ends start-up after trigger-list, while an empty list leads on to trigger; with
// it off, both rows send the same two commands.
TEST(WatchmanMonitorTest, StartUpWatchesTheCanonicalRootAndReconcilesTheTrigger) {
  const struct {
    bool register_trigger;
    Names listed;
    Names commands;
    Names events;
    // The names the service holds once init has returned, which shows that the commands took
    // effect there and were not merely sent.
    Names triggers_after;
  } cases[] = {
      // Off: the removal is sent without looking first.
      {false, {}, {"watch-project", "trigger-del"}, {"Unregistering Watchman trigger..."}, {}},
      {false,
       {"qv-background-monitor"},
       {"watch-project", "trigger-del"},
       {"Unregistering Watchman trigger..."},
       {}},
      // On: look first, and register only what is missing.
      {true,
       {"qv-background-monitor"},
       {"watch-project", "trigger-list"},
       {"Checking for an existing Watchman trigger..."},
       {"qv-background-monitor"}},
      {true,
       {},
       {"watch-project", "trigger-list", "trigger"},
       {"Checking for an existing Watchman trigger...", "Registering Watchman trigger..."},
       {"qv-background-monitor"}},
  };
  TempDir dir;
  fs::create_directories(dir / "real/wc");
  // Gives the same directory a second spelling. init is handed link/./wc and must send the path of
  // real/wc, so the watch-project check fails if the path goes out as the caller wrote it.
  fs::create_directory_symlink(dir / "real", dir / "link");
  for (const auto& c : cases) {
    // A new service for each row keeps the recorded commands and the listed triggers of one row
    // out of the next.
    WatchmanStandIn service;
    service.triggers = c.listed;
    service.relative_path = "wc";
    auto capture = std::make_shared<LogCapture>();
    // The sink has to be in place before init runs, because the checks below expect the init span
    // to be the very first record.
    ScopedLogSink sink(capture);
    const WatchmanMonitor monitor =
        WatchmanMonitor::init(dir / "link/./wc", registering(c.register_trigger));
    // Only relative_path is set by this test; the watch and watcher values are what the service
    // answers when nothing else is asked of it.
    EXPECT_EQ(monitor.resolved_root(),
              (ResolvedRoot{.watch = "/w", .relative_path = "wc", .watcher = "inotify"}));
    EXPECT_EQ(service.command_names(), c.commands);
    EXPECT_EQ(service.last("watch-project"),
              "[\"watch-project\", \"" + fs::canonical(dir / "real/wc").string() + "\"]");
    // This event opens start-up whatever the setting says, so it is put in front of the events of
    // each row.
    Names events = {"Initializing Watchman filesystem monitor..."};
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(messages(capture->events(kWatchmanLogTarget)), events);
    EXPECT_EQ(service.triggers, c.triggers_after);
    // Held in a local variable because span below refers into it and has to stay valid until the
    // last check.
    const std::vector<LogRecord> records = capture->records();
    const LogRecord& span = records.front();
    EXPECT_EQ(span.kind, LogRecord::Kind::SpanEnter);
    EXPECT_EQ(span.message, "init");
    // The span shows the path as the caller gave it, with the link and the dot still in it, unlike
    // the canonical path in the watch-project command.
    EXPECT_EQ(*span.field("working_copy_path"), "\"" + (dir / "link/./wc").string() + "\"");
    EXPECT_EQ(*span.field("config"), "WatchmanConfig { register_trigger: " +
                                         std::string(c.register_trigger ? "true" : "false") + " }");
  }
}

// The service lists no trigger here, so init alone already sends both trigger-list and trigger,
// and their full text can be checked before any method is called.
TEST(WatchmanMonitorTest, TriggerCommandsAreExactlyThese) {
  TempDir dir;
  WatchmanStandIn service;
  WatchmanMonitor monitor = WatchmanMonitor::init(dir.path(), registering(true));
  EXPECT_EQ(service.last("trigger-list"), "[\"trigger-list\", \"/w\"]");
  EXPECT_EQ(service.last("trigger"),
            "[\"trigger\", \"/w\", {\"name\": \"qv-background-monitor\", \"command\": [\"qv\", "
            "\"debug\", \"snapshot\"], \"expression\": " +
                std::string(kExpression) + "}]");
  // Registering again sends the whole definition again.
  monitor.register_trigger();
  // There is a second trigger but no second trigger-list: register_trigger does not look first.
  // Looking and then deciding belongs to init.
  EXPECT_EQ(service.command_names(),
            (Names{"watch-project", "trigger-list", "trigger", "trigger"}));
  monitor.unregister_trigger();
  EXPECT_EQ(service.last("trigger-del"), "[\"trigger-del\", \"/w\", \"qv-background-monitor\"]");
  // Ties the function itself to the literal, apart from the commands it is used in. The next check
  // shows that two separately built values compare equal.
  EXPECT_EQ(watchman_ignored_dirs_expression().debug_string(), kExpression);
  EXPECT_EQ(watchman_ignored_dirs_expression(), watchman_ignored_dirs_expression());
}

// The near misses differ from the real name by case, a trailing space, a suffix or a prefix, so a
// comparison that ignores case, trims or searches for a substring would fail at least one row.
TEST(WatchmanMonitorTest, TheTriggerNameMustMatchExactly) {
  const struct {
    Names listed;
    bool registered;
  } cases[] = {
      {{}, false},
      {{"qv-background-monitor"}, true},
      {{"other", "qv-background-monitor", "more"}, true},
      {{"QV-background-monitor"}, false},
      {{"qv-background-monitor "}, false},
      {{"qv-background-monitor-2"}, false},
      {{"my-qv-background-monitor"}, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WatchmanStandIn service;
    WatchmanMonitor monitor = WatchmanMonitor::init(dir.path(), registering(false));
    // Set only after init. Start-up with registering(false) sends trigger-del, which would take
    // the name off the list again and turn the rows that expect true into failures.
    service.triggers = c.listed;
    EXPECT_EQ(monitor.is_trigger_registered(), c.registered) << ::testing::PrintToString(c.listed);
  }
}

// Joins the message and the debug form, so that one comparison checks both which step is blamed
// and what caused it. Only WatchmanError is caught; an exception of another type leaves the
// function and fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const WatchmanError& e) {
    return std::string(e.what()) + " | " + e.debug_string();
  }
  return "no error";
}

// Each row breaks one step and also lists the commands that reached the service, which shows that
// start-up stopped at that step. The first row breaks two things at once, the socket and the root,
// and expects the connection error: connecting comes before the path is made canonical.
TEST(WatchmanMonitorTest, EachStepFailsWithItsOwnError) {
  TempDir dir;
  fs::create_directory(dir / "wc");
  // The directory must exist, or the row would end in CanonicalizeRootError like the missing root.
  // Because it exists, its path gets as far as being encoded, and the 0xff byte is refused there.
  fs::create_directory(dir / "bad\xff");
  // The braces mark the place of the command name. The template fits only commands whose sole
  // argument is the watched root; the rows for trigger and trigger-del spell out their longer
  // commands.
  const std::string server_error =
      R"(ServerError { message: "boom", command: "[\"{}\", \"/w\"]" })";
  const auto server = [&](std::string_view command) {
    std::string s = server_error;
    // Replaces the two characters of the braces in a copy, so the template can be used again. For
    // trigger-list the command part becomes [\"trigger-list\", \"/w\"], with the quotes escaped as
    // the debug form shows them.
    s.replace(s.find("{}"), 2, command);
    return s;
  };
  const struct {
    std::string name;
    std::function<void(WatchmanStandIn&)> setup;
    bool register_trigger;
    fs::path wc;
    std::string error;
    // The commands that arrived, including the refused or unanswered one. A command that cannot be
    // encoded does not arrive: the row with a bad working-copy path expects none, and the one with
    // a bad watched root only watch-project.
    Names commands;
  } cases[] = {
      {"unreachable, missing root",
       [](WatchmanStandIn&) { ::setenv("WATCHMAN_SOCK", "/nonexistent/sock", 1); },
       false,
       dir / "missing",
       "Could not connect to Watchman | WatchmanConnectError(Connect(Os { code: 2, message: \"No "
       "such file or directory\" }))",
       {}},
      {"missing root",
       [](WatchmanStandIn&) {},
       false,
       dir / "missing",
       "Could not canonicalize working copy root path | CanonicalizeRootError(Os { code: 2, "
       "message: \"No such file or directory\" })",
       {}},
      {"root not UTF-8",
       [](WatchmanStandIn&) {},
       false,
       dir / "bad\xff",
       "Watchman failed to resolve the working copy root path | ResolveRootError(Encode(Error("
       "\"Cannot encode BSER: text is not valid UTF-8: \\\"" +
           (dir / "bad").string() + "\xef\xbf\xbd\\\"\")))",
       {}},
      {"watch-project refused",
       [](WatchmanStandIn& s) { s.errors["watch-project"] = "boom"; },
       false,
       dir / "wc",
       "Watchman failed to resolve the working copy root path | ResolveRootError(ServerError { "
       "message: \"boom\", command: \"[\\\"watch-project\\\", \\\"" +
           (dir / "wc").string() + "\\\"]\" })",
       {"watch-project"}},
      {"watch-project without watch",
       [](WatchmanStandIn& s) { s.watch_project_answer = WatchmanStandIn::Members{}; },
       false,
       dir / "wc",
       "Watchman failed to resolve the working copy root path | ResolveRootError(Decode(Error("
       "\"the answer has no \\\"watch\\\"\")))",
       {"watch-project"}},
      {"watch-project unanswered",
       [](WatchmanStandIn& s) { s.silent.insert("watch-project"); },
       false,
       dir / "wc",
       "Watchman failed to resolve the working copy root path | ResolveRootError(Timeout(\"Waiting "
       "for Watchman took longer than 0.3 seconds\"))",
       {"watch-project"}},
      {"trigger-list refused",
       [](WatchmanStandIn& s) { s.errors["trigger-list"] = "boom"; },
       true,
       dir / "wc",
       "Failed to register Watchman trigger | WatchmanTriggerError(" + server("trigger-list") + ")",
       {"watch-project", "trigger-list"}},
      {"trigger refused",
       [](WatchmanStandIn& s) { s.errors["trigger"] = "boom"; },
       true,
       dir / "wc",
       "Failed to register Watchman trigger | WatchmanTriggerError(ServerError { message: "
       "\"boom\", command: \"[\\\"trigger\\\", \\\"/w\\\", {\\\"name\\\": "
       "\\\"qv-background-monitor\\\", \\\"command\\\": [\\\"qv\\\", \\\"debug\\\", "
       "\\\"snapshot\\\"], \\\"expression\\\": [\\\"not\\\", [\\\"anyof\\\", [\\\"name\\\", "
       "[\\\".git\\\", \\\".qv\\\"], \\\"wholename\\\"], [\\\"dirname\\\", \\\".git\\\"], "
       "[\\\"dirname\\\", \\\".qv\\\"]]]}]\" })",
       {"watch-project", "trigger-list", "trigger"}},
      {"trigger-del refused",
       [](WatchmanStandIn& s) { s.errors["trigger-del"] = "boom"; },
       false,
       dir / "wc",
       "Failed to register Watchman trigger | WatchmanTriggerError(ServerError { message: "
       "\"boom\", command: \"[\\\"trigger-del\\\", \\\"/w\\\", "
       "\\\"qv-background-monitor\\\"]\" })",
       {"watch-project", "trigger-del"}},
      {"watched root not UTF-8",
       [](WatchmanStandIn& s) { s.watch = "/w\xff"; },
       false,
       dir / "wc",
       "Failed to register Watchman trigger | WatchmanTriggerError(Encode(Error(\"Cannot encode "
       "BSER: text is not valid UTF-8: \\\"/w\xef\xbf\xbd\\\"\")))",
       {"watch-project"}},
  };
  for (const auto& c : cases) {
    WatchmanStandIn service;
    // Runs after the service exists and before init, so that refusals, silence and the changed
    // WATCHMAN_SOCK are in effect by the time start-up connects.
    c.setup(service);
    // The 300 ms limit keeps the unanswered row short, and it appears as 0.3 seconds in the error
    // text of that row; the two must be changed together.
    EXPECT_EQ(failure([&] { WatchmanMonitor::init(c.wc, registering(c.register_trigger), 300ms); }),
              c.error)
        << c.name;
    EXPECT_EQ(service.command_names(), c.commands) << c.name;
  }
}

TEST(WatchmanMonitorTest, QueryRequests) {
  TempDir dir;
  // Starts with a comma because it normally follows other members. The first row has neither since
  // nor relative_root before it and drops the comma and the space with substr(2), leaving
  // expression as the first member.
  const std::string tail =
      ", \"expression\": " + std::string(kExpression) + ", \"fields\": [\"name\"]}]";
  // Between them the rows show that an absent clock or relative path leaves its member out
  // altogether, and that since comes before relative_root when both are there.
  const struct {
    std::optional<std::string> relative_path;
    std::optional<Clock> since;
    std::string command;
  } cases[] = {
      {std::nullopt, std::nullopt, "[\"query\", \"/w\", {" + tail.substr(2)},
      {"sub/dir", StringClock{"c:1:2"},
       "[\"query\", \"/w\", {\"since\": \"c:1:2\", \"relative_root\": \"sub/dir\"" + tail},
      {std::nullopt, UnixTimestamp{1700000000},
       "[\"query\", \"/w\", {\"since\": 1700000000" + tail},
  };
  for (const auto& c : cases) {
    WatchmanStandIn service;
    service.relative_path = c.relative_path;
    WatchmanMonitor monitor = WatchmanMonitor::init(dir.path(), registering(false));
    // Installed after init, so the start-up records are not captured and the first record is the
    // span of the query.
    auto capture = std::make_shared<LogCapture>();
    ScopedLogSink sink(capture);
    monitor.query_changed_files(c.since);
    EXPECT_EQ(service.last("query"), c.command);
    EXPECT_EQ(messages(capture->events(kWatchmanLogTarget)),
              Names{"Querying Watchman for changed files..."});
    // The field holds the optional clock in its debug form: None for the first row, and
    // Some(UnixTimestamp(1700000000)) for the last.
    EXPECT_EQ(*capture->records().front().field("previous_clock"), debug_string(c.since));
  }
  // The timestamp travels as an integer, the clock text as text.
  WatchmanStandIn service;
  WatchmanMonitor monitor = WatchmanMonitor::init(dir.path(), registering(false));
  monitor.query_changed_files(UnixTimestamp{5});
  monitor.query_changed_files(StringClock{"c:5"});
  // Positions 0 and 1 are the watch-project and trigger-del of start-up, so the two queries are at
  // 2 and 3. Within each, element 2 is the object of options, after the command name and the root.
  const auto commands = service.fake().commands();
  EXPECT_EQ(commands[2].as_array()->at(2).find("since")->type(), BserValue::Type::Int);
  EXPECT_TRUE(commands[3].as_array()->at(2).find("since")->as_string()->utf8);
}

// Keeps an absent list apart from an empty one: None means that anything may have changed, [] that
// nothing did.
std::string result_text(const ChangedFiles& changes) {
  std::string out = debug_string(changes.clock) + " ";
  if (!changes.paths) return out + "None";
  out += "[";
  // The first name finds the opening bracket at the end of the text and gets no separator; the
  // names b and a/c come out as [b, a/c].
  for (const fs::path& p : *changes.paths) out += (out.back() == '[' ? "" : ", ") + p.string();
  return out + "]";
}

// A row holds a whole answer and the text expected from it, either a result or an error. Bad
// answers break one member at a time, so the error must name that member.
TEST(WatchmanMonitorTest, QueryAnswers) {
  using M = WatchmanStandIn::Members;
  // Byte strings can carry names that are not UTF-8, such as the x followed by 0xff below; text
  // values must be valid UTF-8 to be encoded.
  const auto b = [](std::string s) { return BserValue::bytes(std::move(s)); };
  const auto names = [&](std::vector<std::string> n) {
    BserValue::Array a;
    for (auto& s : n) a.push_back(b(s));
    return BserValue::array(std::move(a));
  };
  const BserValue yes = BserValue::boolean(true);
  const BserValue no = BserValue::boolean(false);
  const BserValue clock = BserValue::text("c:9:9");
  // The common start of the errors for answers that arrived but lack a member or have one of the
  // wrong type. Each row adds the detail and the closing brackets.
  const std::string decode = "Failed to query Watchman | WatchmanQueryError(Decode(Error(";
  const struct {
    M answer;
    std::string result;
  } cases[] = {
      // A fresh instance gives no list, however long its "files".
      {{{"clock", clock}, {"is_fresh_instance", yes}, {"files", names({"a", "b"})}},
       "StringClock(\"c:9:9\") None"},
      {{{"clock", clock}, {"is_fresh_instance", yes}}, "StringClock(\"c:9:9\") None"},
      // A delta: the names as sent, in order, duplicates and odd names kept.
      {{{"is_fresh_instance", no},
        {"files", names({"b", "a/c", "b", "x\xff", "../y"})},
        {"clock", clock}},
       "StringClock(\"c:9:9\") [b, a/c, b, x\xff, ../y]"},
      {{{"clock", clock}, {"is_fresh_instance", no}, {"files", names({})}},
       "StringClock(\"c:9:9\") []"},
      {{{"clock", BserValue::integer(77)}, {"is_fresh_instance", no}, {"files", names({"a"})}},
       "UnixTimestamp(77) [a]"},
      {{{"clock", BserValue::object({{"clock", clock}, {"scm", BserValue::object({})}})},
        {"is_fresh_instance", yes}},
       "ScmAwareClock({\"clock\": \"c:9:9\", \"scm\": {}}) None"},
      // A delta without its list is no answer at all.
      {{{"clock", clock}, {"is_fresh_instance", no}},
       decode + "\"the answer has no \\\"files\\\"\")))"},
      {{{"clock", clock}, {"files", names({})}},
       decode + "\"\\\"is_fresh_instance\\\" is missing or not a boolean\")))"},
      {{{"is_fresh_instance", yes}}, decode + "\"the answer has no \\\"clock\\\"\")))"},
      {{{"clock", b("c:\xff")}, {"is_fresh_instance", yes}},
       decode + "\"\\\"clock\\\" is not valid UTF-8\")))"},
      {{{"clock", BserValue::boolean(true)}, {"is_fresh_instance", yes}},
       decode + "\"\\\"clock\\\" is neither a string, a number nor an object\")))"},
      {{{"clock", clock},
        {"is_fresh_instance", no},
        {"files", BserValue::array({BserValue::integer(1)})}},
       decode + "\"a name in \\\"files\\\" is not a string\")))"},
      {{{"clock", clock}, {"is_fresh_instance", no}, {"files", b("a")}},
       decode + "\"\\\"files\\\" is not a list\")))"},
      {{{"error", b("invalid clockspec")}},
       "Failed to query Watchman | WatchmanQueryError(ServerError { message: \"invalid "
       "clockspec\", "
       "command: \"[\\\"query\\\", \\\"/w\\\", {\\\"since\\\": \\\"c:1\\\", \\\"expression\\\": "
       "[\\\"not\\\", [\\\"anyof\\\", [\\\"name\\\", [\\\".git\\\", \\\".qv\\\"], "
       "\\\"wholename\\\"], [\\\"dirname\\\", \\\".git\\\"], [\\\"dirname\\\", \\\".qv\\\"]]], "
       "\\\"fields\\\": [\\\"name\\\"]}]\" })"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WatchmanStandIn service;
    // Sent in place of the usual reply to the query. A row with an error member makes the client
    // report a ServerError that carries the command it had sent.
    service.query_answer = c.answer;
    WatchmanMonitor monitor = WatchmanMonitor::init(dir.path(), registering(false));
    std::string got;
    try {
      // This clock shows up again as the since member in the command text of the server error row.
      got = result_text(monitor.query_changed_files(StringClock{"c:1"}));
    } catch (const WatchmanError& e) {
      // Errors are turned into text in the same form that failure gives, so results and errors
      // share one column of the table.
      got = std::string(e.what()) + " | " + e.debug_string();
    }
    // The answer is printed when a check fails, since the rows have no names of their own.
    EXPECT_EQ(got, c.result) << BserValue::object(c.answer).debug_string();
  }
}

}  // namespace watchman_monitor_test
}  // namespace qv::watchman
