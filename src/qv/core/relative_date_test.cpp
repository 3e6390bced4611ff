/*
 * Checks the parser against GNU date itself, run as a child process with its clock frozen by
 * faketime. Each setting pairs a time zone with a moment: the child gets them through TZ and
 * faketime, and the parser through a DateContext built for the same instant. Accepted texts must
 * give equal milliseconds, and a list of bad texts must be refused by both. The last two tests run
 * no child process; they use fixed contexts to cover texts that only this parser refuses and the
 * handling of milliseconds.
 */
#include "qv/core/relative_date.h"

#include <gtest/gtest.h>
#include <time.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

// A reference point: a time zone as the C library and GNU date read it (TZ), the clock time of
// "now" there, and for fixed-offset contexts the offset.
struct Setting {
  std::string tz;
  std::string now;
  // Must describe the same zone as tz, since GNU date sees tz and the parser sees this offset.
  // Empty means the parser reads the local zone.
  std::optional<std::int32_t> fixed_offset;
};

// A final newline adds no empty line, so the count can be compared with that of the inputs.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ProcessOutput run_date(const Setting& s, std::vector<std::string> args, const std::string& input) {
  ProcessSpec spec;
  spec.argv = std::move(args);
  spec.env["TZ"] = s.tz;
  spec.env["LC_ALL"] = "C";
  return run_process(spec, input);
}

// GNU date's answers, in milliseconds, one per input, with "now" frozen by faketime.
std::vector<std::string> gnu_dates(const Setting& s, const std::vector<std::string>& inputs) {
  std::string input;
  for (const auto& i : inputs) input += i + "\n";
  // One date process reads a text per line from its input. %s%3N joins the seconds to three digits
  // of milliseconds, so 1700000000 and 000 read as one number of milliseconds.
  auto out = run_date(s, {"faketime", "-f", s.now, "date", "-f", "-", "+%s%3N"}, input);
  EXPECT_TRUE(out.success()) << out.stderr_data;
  return lines_of(out.stdout_data);
}

bool gnu_accepts(const Setting& s, const std::string& text) {
  return run_date(s, {"faketime", "-f", s.now, "date", "-d", text, "+%s"}, "").success();
}

// s.now is a full date and clock time, so date can turn it into an instant without faketime. It
// has whole seconds, hence the factor of 1000.
MillisSinceEpoch now_of(const Setting& s) {
  auto out = run_date(s, {"date", "-d", s.now, "+%s"}, "");
  EXPECT_TRUE(out.success()) << out.stderr_data;
  return std::stoll(out.stdout_data) * 1000;
}

class RelativeDateTest : public ::testing::Test {
 protected:
  // Runs `body(context)` with the process's time zone set as GNU date sees it.
  template <class Body>
  void in_setting(const Setting& s, Body&& body) {
    testing::ScopedEnv env;
    env.set("TZ", s.tz);
    // localtime_r is not required to reread TZ, so the change is made known before the parser
    // runs.
    tzset();
    MillisSinceEpoch now = now_of(s);
    body(s.fixed_offset ? DateContext::fixed(now, *s.fixed_offset) : DateContext::local(now));
    tzset();
  }
  // Runs after the ScopedEnv in in_setting() is gone, so the C library rereads TZ as it then
  // stands.
  ~RelativeDateTest() override { tzset(); }
};

// POSIX offsets count west as positive, so <+0530>-5:30 lies east and pairs with 19800. The
// moments sit on edges: either side of a clock change, leap day, year end, and Jan 31, from which
// "14 months ago" is Nov 31 and runs on to Dec 1.
const std::vector<Setting> kSettings = {
    // Daylight-saving time began at 02:00 that morning.
    {"America/New_York", "2024-03-10 12:34:56", std::nullopt},
    {"America/New_York", "2024-03-10 01:30:00", std::nullopt},
    // The day after daylight-saving time ended.
    {"America/New_York", "2024-11-04 12:00:00", std::nullopt},
    {"Asia/Kolkata", "2024-02-29 23:59:59", std::nullopt},
    {"<+0530>-5:30", "2023-12-31 23:59:59", 19800},
    {"<-0800>8", "2024-01-31 08:00:00", -28800},
    {"UTC0", "2024-07-04 00:00:00", 0},
};

TEST_F(RelativeDateTest, AgreesWithGnuDate) {
  const std::vector<std::string> inputs = {
      // relative
      "now",
      "today",
      "yesterday",
      "tomorrow",
      "2 days ago",
      "1 day ago",
      "day ago",
      "2 days",
      "+2 days",
      "-2 days",
      "2 weeks ago",
      "1 fortnight ago",
      "3 months ago",
      "1 year ago",
      "next week",
      "last month",
      "this week",
      "last year",
      "48 hours ago",
      "90 minutes ago",
      "5 seconds ago",
      "10 min ago",
      "3 sec ago",
      "2 hours",
      "1 month 2 days ago",
      "2 days 3 hours ago",
      "14 months ago",
      "1000 days ago",
      // weekdays
      "monday",
      "mon",
      "tues",
      "thurs",
      "sunday",
      "next sunday",
      "last sunday",
      "next friday",
      "last friday",
      "this saturday",
      "sunday 10:00",
      // times
      "10:30",
      "10:30:15",
      "00:00",
      "23:59:59",
      "10:30pm",
      "10pm",
      "10 pm",
      "12am",
      "12pm",
      "12:30 am",
      "9am",
      "tomorrow 9am",
      "yesterday 14:00",
      "2 days ago 10:00",
      "10:30 UTC",
      "10:30 utc",
      "10:30 GMT",
      "10:30 Z",
      "10:30 +0530",
      "10:30 -05:00",
      "10:30+02",
      "10:00 UTC 2 days ago",
      "2 days ago 10:00 UTC",
      "monday 10:00 utc",
      "last month 10:00 utc",
      "10:30 3 hours ago",
      // dates
      "2023-01-15",
      "2023-01-15 10:30",
      "2023-01-15T10:30:00",
      "2023-01-15t10:30",
      "2023-01-15 10:30:00 +0530",
      "2023-01-15 10:30:00+05:30",
      "2023-01-15T10:30:00Z",
      "2023-01-15 10:30 pm",
      "01/15/2023",
      "1/15",
      "1/15/23",
      "12/31/99",
      "2/29/2024",
      "jan 15",
      "jan 15 2023",
      "jan 15, 2023",
      "january 15, 2023",
      "15 jan",
      "15 jan 2023",
      "15 january",
      "jan 15 2023 10:30",
      "Jan 15 10:30",
      "SEPT 1",
      "dec 31 1969 23:59:59 utc",
      "wednesday, jan 10 2024",
      "2024-03-10 2 days ago",
      "2023-01-31 1 month",
      "2024-02-29 1 year",
      "1/15 yesterday",
      "2023-06-15 3 hours ago",
      "1970-01-01 00:00 utc",
      "1969-07-20 20:17 utc",
      "2999-12-31 23:59:59",
  };
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.tz + " at " + setting.now);
    std::vector<std::string> expected = gnu_dates(setting, inputs);
    // Answers pair with inputs by position, and a text that date refuses yields no answer line, so
    // with unequal counts the wrong pairs would be compared.
    ASSERT_EQ(expected.size(), inputs.size());
    in_setting(setting, [&](const DateContext& context) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        MillisSinceEpoch ours = 0;
        try {
          ours = parse_relative_date(context, inputs[i]);
        } catch (const DateTimeParseError& e) {
          // Recorded and passed over, so one refused text does not hide the results of those after
          // it.
          ADD_FAILURE() << inputs[i] << ": " << e.what();
          continue;
        }
        EXPECT_EQ(ours, std::stoll(expected[i])) << inputs[i];
      }
    });
  }
}

TEST_F(RelativeDateTest, RefusesWhatGnuDateRefuses) {
  // New York on the day clocks went from 02:00 to 03:00, which is why "2024-03-10 02:30" does not
  // exist.
  const Setting setting = kSettings[0];
  for (const char* text :
       {"garbage", "2023-02-30", "13/01/2023", "25:00", "10:60", "13pm", "jan 2024",
        "yesterday noon", "2024-03-10 02:30", "0/10/2024", "10:30 +2500"}) {
    EXPECT_FALSE(gnu_accepts(setting, text)) << text;
    in_setting(setting, [&](const DateContext& context) {
      EXPECT_THROW(parse_relative_date(context, text), DateTimeParseError) << text;
    });
  }
}

TEST_F(RelativeDateTest, RefusesAmbiguousAndOutOfRangeTexts) {
  // GNU date reads some of these in surprising ways (a lone "a" is a military time zone, a
  // lone number a time of day, a contradicting weekday is ignored); these are refused instead.
  auto context = DateContext::fixed(1'700'000'000'000, 0);
  // "300000 years ago" is just within the limit on relative amounts and is stopped by the year
  // check, while the number of twenty nines already overflows in number(). Jan 16, 2024 is a
  // Tuesday, so "monday" contradicts it.
  for (const char* text :
       {"", "  ", "a day ago", "2024", "monday, jan 16 2024", "next monday jan 15",
        "yesterday yesterday 10:00 11:00", "1/2/3/4", "2023-01-15 2023-01-16", "ago", "next",
        "10:30 utc utc", "300000 years ago", "99999999999999999999 days", "262143-01-01", "10.30",
        "1é"}) {
    EXPECT_THROW(parse_relative_date(context, text), DateTimeParseError) << text;
  }
  try {
    parse_relative_date(context, "last blursday");
    FAIL();
  } catch (const DateTimeParseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read date \"last blursday\": a unit or weekday must follow \"last\"");
  }
}

TEST_F(RelativeDateTest, KeepsTheMillisecondsOfNowOnlyForTheClockOfNow) {
  auto context = DateContext::fixed(1'700'000'000'123, 0);
  EXPECT_EQ(parse_relative_date(context, "2 hours ago"), 1'700'000'000'123 - 7'200'000);
  EXPECT_EQ(parse_relative_date(context, "10:00") % 1000, 0);
  // One millisecond before 1970 is split into second -1 and 999 milliseconds, which must join back
  // to -1.
  EXPECT_EQ(parse_relative_date(DateContext::fixed(-1, 0), "now"), -1);
}

}  // namespace
}  // namespace qv
