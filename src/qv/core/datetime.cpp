/*
 * Turns mail-style and RFC 3339 text into an instant plus UTC offset, and converts between
 * calendar dates and day counts. Both parsers pull tokens left to right through a TimestampReader,
 * which holds the cursor and throws at the first bad character. The collected fields then go to
 * make_datetime, which checks their ranges, and on to checked_instant, which does the arithmetic
 * in UTC. The day count conversions at the bottom carry that arithmetic and also serve the weekday
 * check. Failures in the text surface as DateTimeParseError with one of the fixed messages below.
 */
#include "qv/core/datetime.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "qv/core/ascii.h"

namespace qv {

namespace {

constexpr char kOutOfRange[] = "input is out of range";
constexpr char kInvalid[] = "input contains invalid characters";
constexpr char kTooShort[] = "premature end of input";
constexpr char kTrailing[] = "trailing input";
constexpr char kWeekdayMismatch[] = "input is not consistent with the weekday";

[[noreturn]] void fail(const char* what) { throw DateTimeParseError(what); }

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, so bytes above 0x7f must pass
    // through unsigned char first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Seconds since the epoch of a local calendar time at `offset_seconds`, with every step checked.
std::int64_t checked_instant(CivilDate date, unsigned hour, unsigned minute, unsigned second,
                             std::int32_t offset_seconds) {
  // The year is bounded before days_from_civil runs, because that function multiplies without
  // overflow checks.
  if (date.year < kMinCalendarYear || date.year > kMaxCalendarYear) fail(kOutOfRange);
  std::int64_t days = days_from_civil(date);
  std::int64_t seconds;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &seconds) ||
      __builtin_add_overflow(seconds, std::int64_t{hour} * 3600 + minute * 60 + second, &seconds) ||
      __builtin_sub_overflow(seconds, std::int64_t{offset_seconds}, &seconds)) {
    fail(kOutOfRange);
  }
  // The local date passed the year check, but subtracting the offset can push the UTC day over
  // either end of the calendar. For example, 1970-01-01 00:30 at +01:00 gives 1800 - 3600 = -1800
  // seconds, which floor_div places on day -1.
  if (!calendar_holds_day(floor_div(seconds, 86400))) fail(kOutOfRange);
  return seconds;
}

// Builds the date-time; a leap second is kept as the last second plus a second of nanoseconds.
DateTime make_datetime(CivilDate date, unsigned hour, unsigned minute, unsigned second,
                       std::uint32_t nanos, std::int32_t offset_seconds) {
  // The month test must stay ahead of days_in_month, which indexes a table with month - 1. Second
  // 60 is let through at any hour and minute.
  if (date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > days_in_month(date.year, date.month) || hour > 23 || minute > 59 || second > 60) {
    fail(kOutOfRange);
  }
  bool leap = second == 60;
  DateTime out;
  // A leap second reuses second 59, so 23:59:60.5 becomes the instant of 23:59:59 with
  // 1,500,000,000 nanoseconds and does not collide with the following midnight.
  out.seconds = checked_instant(date, hour, minute, leap ? 59 : second, offset_seconds);
  out.nanoseconds = nanos + (leap ? 1'000'000'000u : 0u);
  out.offset_seconds = offset_seconds;
  return out;
}

class TimestampReader {
 public:
  explicit TimestampReader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  // The NUL returned at the end matches no letter, digit or sign, so callers can compare peek()
  // without asking done() first.
  char peek() const { return done() ? '\0' : text_[pos_]; }
  std::size_t pos() const { return pos_; }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::string_view rest() const { return text_.substr(pos_); }

  void expect(char c) {
    if (done()) fail(kTooShort);
    if (text_[pos_] != c) fail(kInvalid);
    ++pos_;
  }

  // Exactly `n` digits.
  unsigned fixed_digits(std::size_t n) {
    // Nothing here checks for overflow; the callers ask for two or four digits, far below the
    // limit of unsigned.
    unsigned value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (done()) fail(kTooShort);
      if (!is_ascii_digit(peek())) fail(kInvalid);
      value = value * 10 + static_cast<unsigned>(peek() - '0');
      advance();
    }
    return value;
  }

  // One or more digits as a checked number; returns the value and the digit count.
  std::pair<std::int64_t, std::size_t> number() {
    if (done()) fail(kTooShort);
    if (!is_ascii_digit(peek())) fail(kInvalid);
    std::int64_t value = 0;
    std::size_t count = 0;
    while (!done() && is_ascii_digit(peek())) {
      if (__builtin_mul_overflow(value, std::int64_t{10}, &value) ||
          __builtin_add_overflow(value, std::int64_t{peek() - '0'}, &value)) {
        fail(kOutOfRange);
      }
      // Leading zeros are counted too, so a caller can tell 03 from 3 and judge a year by how it
      // was written.
      ++count;
      advance();
    }
    return {value, count};
  }

  std::string_view word() {
    // The result is empty when no letter stands at the cursor, and the caller decides whether that
    // is an error.
    std::size_t start = pos_;
    while (!done() && is_alpha(peek())) advance();
    return text_.substr(start, pos_ - start);
  }

  // White space and (nested) comments; returns whether anything was skipped.
  bool skip_cfws() {
    std::size_t start = pos_;
    while (!done()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else if (c == '(') {
        // The first pass consumes the opening parenthesis and raises depth to 1, so the decrement
        // cannot go below zero. For "(a(b)c)" the depth runs 1, 2, 1, 0, and the loop ends just
        // past the last parenthesis.
        std::size_t depth = 0;
        do {
          // A comment still open at the end of the text is an error rather than something to skip.
          if (done()) fail(kTooShort);
          char d = peek();
          if (d == '\\') {
            // Steps over the backslash only; the shared advance below then drops the quoted
            // character unseen, so "\)" does not close the comment.
            advance();
            if (done()) fail(kTooShort);
          } else if (d == '(') {
            ++depth;
          } else if (d == ')') {
            --depth;
          }
          advance();
        } while (depth > 0);
      } else {
        break;
      }
    }
    return pos_ != start;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The offset in seconds of a zone name of the obsolete syntax.
std::optional<std::int32_t> named_zone_offset(std::string_view name) {
  struct Zone {
    std::string_view name;
    int hours;
  };
  static constexpr Zone kZones[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4},
                                    {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                    {"PST", -8}, {"PDT", -7}};
  for (const auto& zone : kZones) {
    // Zone names match in either case, so "est" gives -5 * 3600 = -18000.
    if (ieq(name, zone.name)) return zone.hours * 3600;
  }
  // Military zones were defined with the wrong sign; their meaning is unknown, so: -0000.
  if (name.size() == 1 && is_alpha(name[0]) && name[0] != 'j' && name[0] != 'J') return 0;
  // The letter J and longer names missing from the table end up here, and the caller turns the
  // empty result into an error.
  return std::nullopt;
}

}  // namespace

std::int64_t days_from_civil(CivilDate date) {
  // Years are counted from March, which puts the leap day last and keeps it from shifting the
  // other months. January and February therefore belong to the previous year: 1970-01-01 gives y =
  // 1969, era 4, yoe 369, mp 10 and doy 306, so doe is 135080 and 4 * 146097 + 135080 - 719468 =
  // 0.
  std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (date.month + 9) % 12;
  // The fraction yields the days before month mp, with March as 0: 0, 31, 61, 92 and so on.
  std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years, and 719468 moves day zero from 0000-03-01
  // to 1970-01-01.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: for doe = 146096 the sum is 146096 - 100 + 4 - 1 = 145999, giving year 399, where 146000
  // would spill into year 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // Months 0 to 9 are March to December, while 10 and 11 are January and February, which fall in
  // the next calendar year and so get the extra 1 below.
  auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  // The month must already be known to lie in 1..12, as it is used as an index unchecked.
  return kDays[month - 1];
}

bool calendar_holds_day(std::int64_t days) {
  // The two bounds are worked out once, on the first call.
  static const std::int64_t kFirst = days_from_civil({kMinCalendarYear, 1, 1});
  static const std::int64_t kLast = days_from_civil({kMaxCalendarYear, 12, 31});
  return days >= kFirst && days <= kLast;
}

DateTime parse_rfc2822(std::string_view text) {
  TimestampReader r(text);
  r.skip_cfws();

  std::optional<std::size_t> weekday;
  // The date itself starts with a digit, so a letter here can only open a weekday name, which then
  // needs its comma.
  if (is_alpha(r.peek())) {
    std::string_view name = r.word();
    for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
      if (ieq(name, kWeekdays[i])) weekday = i;
    }
    if (!weekday) fail(kInvalid);
    r.skip_cfws();
    r.expect(',');
    r.skip_cfws();
  }

  auto [day, day_digits] = r.number();
  if (day_digits > 2) fail(kInvalid);
  // White space is required between day and month; its absence means too short at the end of the
  // text and invalid anywhere else.
  if (!r.skip_cfws()) fail(r.done() ? kTooShort : kInvalid);

  std::string_view month_name = r.word();
  if (month_name.empty()) fail(r.done() ? kTooShort : kInvalid);
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (ieq(month_name, kMonths[i])) month = static_cast<unsigned>(i + 1);
  }
  if (month == 0) fail(kInvalid);
  if (!r.skip_cfws()) fail(r.done() ? kTooShort : kInvalid);

  auto [year, year_digits] = r.number();
  // The number of digits decides, not the value: 49 becomes 2049, 50 becomes 1950 and 103 becomes
  // 2003, while 0003 stays year 3.
  if (year_digits == 2) year += year < 50 ? 2000 : 1900;
  if (year_digits == 3) year += 1900;
  if (year_digits < 2) fail(kInvalid);
  if (!r.skip_cfws()) fail(r.done() ? kTooShort : kInvalid);

  unsigned hour = r.fixed_digits(2);
  r.skip_cfws();
  r.expect(':');
  r.skip_cfws();
  unsigned minute = r.fixed_digits(2);
  unsigned second = 0;
  // Remembers where the time ended, so that the test after the optional seconds can tell whether
  // white space separates it from the zone. "10:52 +0200" moves the cursor past this mark, but
  // "10:52+0200" leaves it there and fails.
  std::size_t before = r.pos();
  r.skip_cfws();
  if (r.peek() == ':') {
    r.advance();
    r.skip_cfws();
    second = r.fixed_digits(2);
    // With seconds present the time ends later, so the mark moves too; otherwise the seconds
    // themselves would pass for the separator.
    before = r.pos();
    r.skip_cfws();
  }
  if (r.pos() == before) fail(r.done() ? kTooShort : kInvalid);

  std::int32_t offset;
  if (r.peek() == '+' || r.peek() == '-') {
    bool negative = r.peek() == '-';
    r.advance();
    unsigned hh = r.fixed_digits(2);
    unsigned mm = r.fixed_digits(2);
    if (mm > 59 || hh > 23) fail(kOutOfRange);
    // The cast comes before the sign is applied, since negating the unsigned sum would wrap.
    // "-0330" gives 12600 * -1 = -12600.
    offset = static_cast<std::int32_t>(hh * 3600 + mm * 60) * (negative ? -1 : 1);
  } else {
    std::string_view zone = r.word();
    if (zone.empty()) fail(r.done() ? kTooShort : kInvalid);
    auto named = named_zone_offset(zone);
    if (!named) fail(kInvalid);
    offset = *named;
  }
  r.skip_cfws();
  if (!r.done()) fail(kTrailing);

  if (year < kMinCalendarYear || year > kMaxCalendarYear) fail(kOutOfRange);
  // At most two digits were accepted for the day, so the narrowing cast loses nothing.
  CivilDate date{year, month, static_cast<unsigned>(day)};
  DateTime out = make_datetime(date, hour, minute, second, 0, offset);
  if (weekday) {
    // 1970-01-01 was a Thursday.
    std::int64_t dow = ((days_from_civil(date) + 4) % 7 + 7) % 7;
    // The weekday is taken from the local date as written, not from the UTC instant. 2003-07-01 is
    // day 12234, and (12234 + 4) % 7 = 2 selects "Tue"; the second modulo above keeps days before
    // 1970 non-negative.
    if (static_cast<std::size_t>(dow) != *weekday) fail(kWeekdayMismatch);
  }
  return out;
}

DateTime parse_rfc3339(std::string_view text) {
  TimestampReader r(text);
  auto year = static_cast<std::int64_t>(r.fixed_digits(4));
  r.expect('-');
  unsigned month = r.fixed_digits(2);
  r.expect('-');
  unsigned day = r.fixed_digits(2);
  // peek() would return NUL at the end and be reported as an invalid character, so the short text
  // is caught first.
  if (r.done()) fail(kTooShort);
  if (r.peek() != 'T' && r.peek() != 't' && r.peek() != ' ') fail(kInvalid);
  r.advance();
  unsigned hour = r.fixed_digits(2);
  r.expect(':');
  unsigned minute = r.fixed_digits(2);
  r.expect(':');
  unsigned second = r.fixed_digits(2);
  std::uint32_t nanos = 0;
  if (r.peek() == '.') {
    r.advance();
    if (r.done()) fail(kTooShort);
    if (!is_ascii_digit(r.peek())) fail(kInvalid);
    // Each digit is worth a tenth of the one before: ".25" adds 200,000,000 and 50,000,000. After
    // nine digits the scale is 0, so further digits are read but add nothing, which truncates
    // rather than rounds.
    std::uint32_t scale = 100'000'000;
    while (!r.done() && is_ascii_digit(r.peek())) {
      nanos += static_cast<std::uint32_t>(r.peek() - '0') * scale;
      scale /= 10;
      r.advance();
    }
  }
  if (r.done()) fail(kTooShort);
  std::int32_t offset = 0;
  if (r.peek() == 'Z' || r.peek() == 'z') {
    r.advance();
  } else if (r.peek() == '+' || r.peek() == '-') {
    bool negative = r.peek() == '-';
    r.advance();
    unsigned hh = r.fixed_digits(2);
    r.expect(':');
    unsigned mm = r.fixed_digits(2);
    if (hh > 23 || mm > 59) fail(kOutOfRange);
    offset = static_cast<std::int32_t>(hh * 3600 + mm * 60) * (negative ? -1 : 1);
  } else {
    fail(kInvalid);
  }
  if (!r.done()) fail(kTrailing);
  // Date and clock ranges are checked here, after the whole text has been read, so trailing input
  // is reported ahead of an impossible date.
  return make_datetime({year, month, day}, hour, minute, second, nanos, offset);
}

}  // namespace qv
