/*
 * Checks the calendar arithmetic, the conversions between Timestamp and DateTime, the offset taken
 * from the local zone, and the reading of both text forms. Worked values pin the edges, while
 * random samples from fixed seeds cover the ranges between them, so a failure repeats with the
 * same inputs. For valid texts the expected values come from a python3 process, which the machine
 * must provide. The test of the current time changes the process's TZ variable through a guard
 * that puts it back.
 */
#include "qv/core/timestamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <random>
#include <sstream>

#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(DateTimeTest, CivilDaysRoundTripAndAnchors) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  // 1600 is divisible by 400, so this century year has a February 29.
  EXPECT_EQ(days_from_civil({1600, 2, 29}), -135081);
  // The calendar has a year 0, directly before year 1.
  EXPECT_EQ(civil_from_days(-719528), (CivilDate{0, 1, 1}));
  // Consecutive days give consecutive calendar dates across the whole range, sampled.
  std::mt19937_64 rng(1);
  const std::int64_t first = days_from_civil({kMinCalendarYear, 1, 1});
  const std::int64_t last = days_from_civil({kMaxCalendarYear, 12, 31});
  for (int i = 0; i < 20000; ++i) {
    // The remainder is below last - first, so day + 1 is at most last and both lookups stay inside
    // the calendar.
    std::int64_t day =
        first + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(last - first));
    CivilDate a = civil_from_days(day), b = civil_from_days(day + 1);
    ASSERT_EQ(days_from_civil(a), day);
    // Exactly one step is allowed: the next day of the same month, or day 1 after a month's last
    // day, with December leading into January of the next year.
    bool next_day = b.year == a.year && b.month == a.month && b.day == a.day + 1;
    bool next_month = b.day == 1 && a.day == days_in_month(a.year, a.month) &&
                      ((b.month == a.month + 1 && b.year == a.year) ||
                       (a.month == 12 && b.month == 1 && b.year == a.year + 1));
    ASSERT_TRUE(next_day || next_month) << day;
  }
  EXPECT_TRUE(calendar_holds_day(first));
  EXPECT_FALSE(calendar_holds_day(first - 1));
  EXPECT_FALSE(calendar_holds_day(last + 1));
}

TEST(TimestampTest, ToDateTime) {
  // One millisecond before the epoch lies in second -1, with the fraction counted forward from
  // that second's start.
  DateTime before_epoch = timestamp_to_datetime({-1, 0});
  EXPECT_EQ(before_epoch.seconds, -1);
  EXPECT_EQ(before_epoch.nanoseconds, 999'000'000u);
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));

  // 1439 minutes is 23:59, the largest offset kept; 1440 is a whole day and falls back to UTC on
  // either side.
  EXPECT_EQ(timestamp_to_datetime({0, 1439}).offset_seconds, 1439 * 60);
  EXPECT_EQ(timestamp_to_datetime({0, -1439}).offset_seconds, -1439 * 60);
  EXPECT_EQ(timestamp_to_datetime({0, 1440}).offset_seconds, 0);
  EXPECT_EQ(timestamp_to_datetime({0, -1440}).offset_seconds, 0);
  // The smallest 32-bit value times 60 fits only in 64 bits, so this also covers the widening
  // before the multiplication.
  EXPECT_EQ(timestamp_to_datetime({0, std::numeric_limits<std::int32_t>::min()}).offset_seconds, 0);
  EXPECT_EQ(timestamp_to_datetime({5, 1440}).seconds, 0);  // the instant is kept

  // Both extremes convert to day numbers without overflow, but those days lie far outside the
  // calendar.
  for (MillisSinceEpoch bad : {std::numeric_limits<MillisSinceEpoch>::max(),
                               std::numeric_limits<MillisSinceEpoch>::min()}) {
    try {
      timestamp_to_datetime({bad, 0});
      ADD_FAILURE() << bad;
    } catch (const TimestampOutOfRange& e) {
      EXPECT_EQ(e.message(), "Out-of-range date");
    }
  }

  std::mt19937_64 rng(2);
  for (int i = 0; i < 1000; ++i) {
    // Instants reach about 3,170 years either side of 1970 and offsets run from -1439 to 1439.
    // Within these bounds nothing is truncated or replaced by UTC, so the round trip must be
    // exact.
    Timestamp t{static_cast<MillisSinceEpoch>(rng() % 200'000'000'000'000) - 100'000'000'000'000,
                static_cast<std::int32_t>(rng() % 2879) - 1439};
    EXPECT_EQ(timestamp_from_datetime(timestamp_to_datetime(t)), t);
  }
}

TEST(TimestampTest, FromDateTimeTruncates) {
  // 999,999,999 ns gives 999 ms without rounding up, and -5399 s is -89.98 minutes, which
  // truncates to -89; flooring would give -90.
  EXPECT_EQ(timestamp_from_datetime({10, 999'999'999, -5399}), (Timestamp{10'999, -89}));
  // Half a millisecond adds nothing, so -10 s stays at exactly -10,000 ms.
  EXPECT_EQ(timestamp_from_datetime({-10, 500'000, 7200}), (Timestamp{-10'000, 120}));
}

// Sets TZ for its lifetime and then restores the earlier value, or removes the variable if there
// was none. Each change is followed by tzset because localtime_r need not reread TZ by itself. The
// environment belongs to the whole process, so other threads would see the change too.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimestampTest, NowUsesTheLocalOffset) {
  {
    // POSIX zone strings count hours west of UTC as positive, so 3:30 here means UTC-03:30, or
    // -210 minutes.
    ScopedTimeZone tz("<-0330>3:30");
    Timestamp now = timestamp_now();
    EXPECT_EQ(now.tz_offset, -210);
    // time() gives whole seconds, so the two readings can differ by almost a second even when
    // taken together; 2000 ms leaves room for that and for a short delay.
    std::int64_t wall = static_cast<std::int64_t>(::time(nullptr)) * 1000;
    EXPECT_LE(std::abs(now.timestamp - wall), 2000);
  }
  // The block above has ended, so its guard has already restored TZ before this one saves it. East
  // of UTC is negative here: 5 * 60 + 45 = 345.
  ScopedTimeZone tz("<+0545>-5:45");
  EXPECT_EQ(timestamp_now().tz_offset, 345);
}

// Valid texts of both forms, with python's readers of the two standards as the oracle.
TEST(TimestampTest, FromTextAgreesWithPython) {
  const std::vector<std::string> rfc2822 = {
      "Tue, 1 Jul 2003 10:52:37 +0200", "1 Jul 2003 10:52:37 +0200",
      "Sun, 23 Jan 2000 01:23:45 PST",  "Sun, 23 Jan 2000 01:23:45 pdt",
      "Thu, 01 Jan 1970 00:00:00 GMT",  "Wed, 31 Dec 1969 23:59:59 +0000",
      "tue,  1   jul 2003 10:52 -0930", "Tue, 1 Jul 03 10:52:37 +0200",
      "Thu, 1 Jul 99 10:52:37 +0200",   "Tue, 29 Feb 2000 10:52:37 +1345",
  };
  const std::vector<std::string> rfc3339 = {
      "2003-07-01T10:52:37+02:00",   "2003-07-01T10:52:37Z",
      "2003-07-01t10:52:37z",        "2003-07-01 10:52:37-09:30",
      "2001-02-03T04:05:06.5+07:00", "1969-12-31T23:59:59.999-00:01",
      "0001-01-01T00:00:00Z",        "9999-12-31T23:59:59.123456+23:59",
  };
  // A leading 2 or 3 tells the script which reader to use. It upper-cases RFC 3339 texts and turns
  // a space into T before parsing, floors to milliseconds, and truncates the offset to minutes.
  std::string input;
  for (const auto& t : rfc2822) input += "2 " + t + "\n";
  for (const auto& t : rfc3339) input += "3 " + t + "\n";
  testing::TempDir dir;
  std::string out = testing::run_ok(
      dir.path(),
      {"python3", "-c",
       "import sys, datetime, email.utils\n"
       "epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)\n"
       "for line in sys.stdin.read().split('\\n')[:-1]:\n"
       "  kind, text = line.split(' ', 1)\n"
       "  if kind == '2': d = email.utils.parsedate_to_datetime(text)\n"
       "  else: d = datetime.datetime.fromisoformat(text.upper().replace(' ', 'T'))\n"
       "  ms = (d - epoch) // datetime.timedelta(milliseconds=1)\n"
       "  off = int(d.utcoffset().total_seconds() / 60)\n"
       "  print(ms, off)\n"},
      input);
  std::istringstream lines(out);
  // Same order as the input lines, so each text meets its own line of output.
  std::vector<std::string> all = rfc2822;
  all.insert(all.end(), rfc3339.begin(), rfc3339.end());
  for (const auto& text : all) {
    Timestamp expected;
    // Stops the test if the script printed too few results, since the later texts would have
    // nothing to compare with.
    ASSERT_TRUE(lines >> expected.timestamp >> expected.tz_offset) << text;
    try {
      EXPECT_EQ(timestamp_from_text(text), expected) << text;
    } catch (const Error& e) {
      ADD_FAILURE() << text << ": " << e.message();
    }
  }
}

TEST(TimestampTest, FromTextEdgeCases) {
  // The same instant in both forms.
  EXPECT_EQ(timestamp_from_text("Tue, 1 Jul 2003 10:52:37 +0200"),
            timestamp_from_text("2003-07-01T10:52:37+02:00"));
  EXPECT_EQ(timestamp_from_text("2003-07-01T10:52:37+02:00").tz_offset, 120);
  // Digits beyond milliseconds are dropped; a leap second counts into the next second.
  EXPECT_EQ(timestamp_from_text("1970-01-01T00:00:00.123987654321Z"), (Timestamp{123, 0}));
  // 60.5 seconds past midnight is 60,500 ms, the same as 00:01:00.5.
  EXPECT_EQ(timestamp_from_text("1970-01-01T00:00:60.5Z"), (Timestamp{60'500, 0}));
  // Comments count as white space.
  EXPECT_EQ(timestamp_from_text("Tue, 1 Jul 2003 10:52:37 (a (nested\\) one)) +0200 (trailing)"),
            timestamp_from_text("Tue, 1 Jul 2003 10:52:37 +0200"));
  // Obsolete years and zones.
  EXPECT_EQ(timestamp_from_text("1 Jan 70 00:00 Z"), (Timestamp{0, 0}));
  // A three-digit year counts from 1900: 170 + 1900 = 2070.
  EXPECT_EQ(timestamp_from_text("1 Jan 170 00:00 UT"), timestamp_from_text("1 Jan 2070 00:00 UT"));
  // EST is five hours behind UTC, so its midnight is 05:00 UTC, or 18,000,000 ms.
  EXPECT_EQ(timestamp_from_text("1 Jan 1970 00:00 EST"), (Timestamp{5 * 3600 * 1000, -300}));

  struct Bad {
    std::string text;
    std::string message;
  };
  // Neither reader accepts these texts. The RFC 2822 failure is swallowed by the fallback, so even
  // a text in that form, such as one with the wrong weekday, reports the second reader's message.
  const Bad bad[] = {
      {"", "premature end of input"},
      {"2003-07-01T10:52:37", "premature end of input"},
      {"2003-07-01T10:52:37+02:00 ", "trailing input"},
      {"2003-07-01X10:52:37Z", "input contains invalid characters"},
      {"2003-02-29T00:00:00Z", "input is out of range"},
      {"2003-07-01T24:00:00Z", "input is out of range"},
      {"2003-07-01T10:52:37+24:00", "input is out of range"},
      {"Mon, 1 Jul 2003 10:52:37 +0200", "input contains invalid characters"},
      {"1 Jul 2003 10:52:37 +0200 x", "input contains invalid characters"},
      {"1 Jul 99999999999999999999999 10:52:37 +0200", "input contains invalid characters"},
      {"1 Jul 300000 10:52:37 +0200", "input contains invalid characters"},
      {"(unclosed 1 Jul 2003 10:52:37 +0200", "input contains invalid characters"},
  };
  for (const auto& b : bad) {
    try {
      timestamp_from_text(b.text);
      ADD_FAILURE() << b.text;
    } catch (const DateTimeParseError& e) {
      // The error is the RFC 3339 reader's.
      EXPECT_EQ(e.message(), b.message) << b.text;
    }
  }

  // Each reader on its own.
  EXPECT_THROW(parse_rfc2822("Mon, 1 Jul 2003 10:52:37 +0200"), DateTimeParseError);
  // Calling the reader directly shows that it rejects the text itself, which the fallback's
  // message above cannot tell.
  EXPECT_THROW(parse_rfc2822("1 Jul 99999999999999999999999 10:52:37 +0200"), DateTimeParseError);
  EXPECT_THROW(parse_rfc2822("1 Jul 300000 10:52:37 +0200"), DateTimeParseError);
  EXPECT_THROW(parse_rfc2822("31 Apr 2003 10:52:37 +0200"), DateTimeParseError);
  EXPECT_THROW(parse_rfc2822("1 Jul 2003 10:52:37 +2400"), DateTimeParseError);
  EXPECT_THROW(parse_rfc2822("1 Jul 2003 10:52:37"), DateTimeParseError);
  EXPECT_THROW(parse_rfc2822("1 Jul 2003 10:52:37 XYZ"), DateTimeParseError);
  EXPECT_THROW(parse_rfc2822("(unclosed 1 Jul 2003 10:52:37 +0200"), DateTimeParseError);
  // A six-digit year is accepted while the calendar still holds it, unlike 300000 above.
  EXPECT_EQ(parse_rfc2822("1 Jul 262142 10:52:37 +0000").offset_seconds, 0);
}

}  // namespace
}  // namespace qv
