/*
 * Checks level parsing, the gate that skips unwanted work, the span context of records, the
 * nesting of sinks and the text printed to standard error. Most tests run in this process and read
 * records back through a capturing sink. The standard error test instead starts the test binary
 * again with a chosen QV_LOG, filtered to one test that is skipped in a normal run, and compares
 * what that child printed.
 */
#include "qv/core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "qv/core/process.h"

namespace qv {
namespace {

TEST(LogTest, LevelNames) {
  struct Case {
    std::string_view text;
    std::optional<LogLevel> level;
  };
  // "information" and "inf" would pass a comparison by prefix in one direction or the other, so
  // they pin down that the whole name must match.
  for (const Case& c :
       {Case{"error", LogLevel::Error}, Case{"WARN", LogLevel::Warn}, Case{"Info", LogLevel::Info},
        Case{"debug", LogLevel::Debug}, Case{"trace", LogLevel::Trace}, Case{"off", std::nullopt},
        Case{"", std::nullopt}, Case{"information", std::nullopt}, Case{"inf", std::nullopt}}) {
    EXPECT_EQ(parse_log_level(c.text), c.level) << c.text;
  }
}

// Nothing is built for a record that no receiver wants: the arguments of QV_LOG_EVENT are not
// evaluated and a span records nothing.
TEST(LogTest, OffByDefaultEvaluatesNothing) {
  // Any level named there makes standard error a receiver of Error records, and the arguments
  // would be evaluated.
  if (std::getenv("QV_LOG") != nullptr) GTEST_SKIP() << "QV_LOG is set";
  int evaluated = 0;
  auto value = [&] {
    ++evaluated;
    return std::string("x");
  };
  QV_LOG_EVENT(LogLevel::Error, "qv_lib::test", value(), {"f", value()});
  LogSpan span(LogLevel::Error, "qv_lib::test", "work", [&] {
    ++evaluated;
    return std::vector<LogField>{};
  });
  EXPECT_FALSE(span.active());
  EXPECT_EQ(evaluated, 0);
}

TEST(LogTest, SinkReceivesEventsWithTheirSpans) {
  auto capture = std::make_shared<LogCapture>();
  {
    // The block ends the installation, so the "uninstalled" event after it must not reach the
    // capture.
    ScopedLogSink installed(capture);
    QV_LOG_EVENT(LogLevel::Trace, "qv_lib::a", "before");
    {
      LogSpan outer(LogLevel::Info, "qv_lib::a", "outer", {{"n", "1"}});
      EXPECT_TRUE(outer.active());
      LogSpan inner(LogLevel::Debug, "qv_lib::b", "inner");
      QV_LOG_EVENT(LogLevel::Warn, "qv_lib::b", "inside", {"err", "boom"}, {"path", "\"p\""});
    }
    // Spans are per thread: another thread's records carry none of this thread's spans.
    LogSpan here(LogLevel::Info, "qv_lib::a", "here");
    // Joined at once, which fixes the order: this record comes before "after".
    std::thread([] { QV_LOG_EVENT(LogLevel::Info, "qv_lib::a", "other thread"); }).join();
    QV_LOG_EVENT(LogLevel::Error, "qv_lib::a", "after");
  }
  QV_LOG_EVENT(LogLevel::Error, "qv_lib::a", "uninstalled");

  const std::vector<LogRecord> records = capture->records();
  // Four events and three span entries. An ASSERT, because the checks below index by position.
  ASSERT_EQ(records.size(), 7u);
  using Kind = LogRecord::Kind;
  struct Expected {
    Kind kind;
    LogLevel level;
    std::string target, message;
    std::vector<std::string> spans;
  };
  const std::vector<Expected> expected = {
      {Kind::Event, LogLevel::Trace, "qv_lib::a", "before", {}},
      {Kind::SpanEnter, LogLevel::Info, "qv_lib::a", "outer", {}},
      {Kind::SpanEnter, LogLevel::Debug, "qv_lib::b", "inner", {"outer"}},
      {Kind::Event, LogLevel::Warn, "qv_lib::b", "inside", {"outer", "inner"}},
      {Kind::SpanEnter, LogLevel::Info, "qv_lib::a", "here", {}},
      {Kind::Event, LogLevel::Info, "qv_lib::a", "other thread", {}},
      {Kind::Event, LogLevel::Error, "qv_lib::a", "after", {"here"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].kind, expected[i].kind) << i;
    EXPECT_EQ(records[i].level, expected[i].level) << i;
    EXPECT_EQ(records[i].target, expected[i].target) << i;
    EXPECT_EQ(records[i].message, expected[i].message) << i;
    EXPECT_EQ(records[i].spans, expected[i].spans) << i;
  }
  EXPECT_EQ(records[1].fields, (std::vector<LogField>{{"n", "1"}}));
  EXPECT_EQ(records[3].fields, (std::vector<LogField>{{"err", "boom"}, {"path", "\"p\""}}));
  ASSERT_NE(records[3].field("err"), nullptr);
  EXPECT_EQ(*records[3].field("err"), "boom");
  EXPECT_EQ(records[3].field("missing"), nullptr);
  // The entry of `inner` carries this target too, but it is not an event.
  EXPECT_EQ(capture->events("qv_lib::b").size(), 1u);
}

// A new sink replaces the installed one instead of adding to it, so each capture ends up with
// exactly one record.
TEST(LogTest, InnerSinkHidesAndThenRestoresTheOuterOne) {
  auto outer = std::make_shared<LogCapture>();
  auto inner = std::make_shared<LogCapture>();
  ScopedLogSink a(outer);
  {
    ScopedLogSink b(inner);
    QV_LOG_EVENT(LogLevel::Info, "t", "one");
  }
  QV_LOG_EVENT(LogLevel::Info, "t", "two");
  ASSERT_EQ(inner->records().size(), 1u);
  EXPECT_EQ(inner->records()[0].message, "one");
  ASSERT_EQ(outer->records().size(), 1u);
  EXPECT_EQ(outer->records()[0].message, "two");
}

// The child half of the QV_LOG test below: runs only inside the process it starts.
TEST(LogTest, StderrChild) {
  if (std::getenv("QV_LOG_TEST_CHILD") == nullptr) GTEST_SKIP() << "runs as a child process";
  // At QV_LOG=info (3) this span is recorded and prefixes the later lines; `quiet` is Trace (5),
  // so it adds neither a line nor a prefix.
  LogSpan span(LogLevel::Info, "qv_lib::stacked_table", "gc", {{"keep_newer", "5"}});
  LogSpan quiet(LogLevel::Trace, "qv_lib::stacked_table", "below the level");
  QV_LOG_EVENT(LogLevel::Trace, "qv_lib::x", "trace record");
  QV_LOG_EVENT(LogLevel::Info, "qv_lib::x", "info record", {"path", "\"a\nb\""});
  QV_LOG_EVENT(LogLevel::Error, "qv_lib::x", "error record");
  QV_LOG_EVENT(LogLevel::Debug, "qv_lib::x", "debug record");
}

// QV_LOG=<level> prints that level and the more severe ones to standard error, one line each,
// with the open spans and the fields; other records are not printed.
TEST(LogTest, QvLogPrintsToStandardError) {
  struct Case {
    std::string level;
    std::string expected;
  };
  const std::string span = "INFO qv_lib::stacked_table: gc{keep_newer=5}: new\n";
  // The newline in the value comes out as the four characters \x0a, followed by the b.
  const std::string info = "INFO qv_lib::x: gc{keep_newer=5}: info record path=\"a\\x0ab\"\n";
  const std::string error = "ERROR qv_lib::x: gc{keep_newer=5}: error record\n";
  // At error level the info span is not open, so it is missing from the context.
  const std::string bare_error = "ERROR qv_lib::x: error record\n";
  for (const Case& c :
       {Case{"info", span + info + error}, Case{"Error", bare_error}, Case{"nonsense", ""}}) {
    ProcessSpec spec;
    // QV_LOG is read once per process, so each case needs a fresh one. On Linux this path names
    // the running test binary.
    spec.argv = {"/proc/self/exe", "--gtest_filter=LogTest.StderrChild"};
    spec.env["QV_LOG"] = c.level;
    spec.env["QV_LOG_TEST_CHILD"] = "1";
    // With sharding variables inherited, GoogleTest could give the child's only test to another
    // shard, and nothing would be printed.
    spec.env["GTEST_TOTAL_SHARDS"] = std::nullopt;
    spec.env["GTEST_SHARD_INDEX"] = std::nullopt;
    const ProcessOutput out = run_process(spec);
    EXPECT_TRUE(out.success()) << out.stdout_data;
    // The whole output is compared, so a Debug or Trace line that slipped through fails the case.
    EXPECT_EQ(out.stderr_data, c.expected) << c.level;
  }
}

}  // namespace
}  // namespace qv
