// Calendar date-times with a fixed UTC offset, and the readers of the two standard text forms
// (RFC 2822, as in mail headers, and RFC 3339).
//
// Years run from -262143 to 262142 (the proleptic Gregorian calendar); anything outside is out of
// range, so every value converts to milliseconds without overflow.
//
// Threading: values and stateless functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "qv/core/error.h"

namespace qv {

inline constexpr std::int64_t kMinCalendarYear = -262143;
inline constexpr std::int64_t kMaxCalendarYear = 262142;

// An instant and the UTC offset of the local time at which it is shown.
struct DateTime {
  // Whole seconds since 1970-01-01T00:00:00 UTC.
  std::int64_t seconds = 0;
  // Within the second; up to 1,999,999,999 during a leap second.
  std::uint32_t nanoseconds = 0;
  // East of UTC, strictly within one day either way.
  std::int32_t offset_seconds = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Calendar fields of a day count and back (days since 1970-01-01).
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
std::int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(std::int64_t days);
unsigned days_in_month(std::int64_t year, unsigned month);
// Whether the calendar holds the day `days` (since 1970-01-01).
bool calendar_holds_day(std::int64_t days);
// a / b rounded toward negative infinity, so that times before 1970 fall on the right day.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A text that is no date-time of the expected form.
class DateTimeParseError : public Error {
 public:
  using Error::Error;
};

// "Tue, 1 Jul 2003 10:52:37 +0200": optional weekday (which must match the date), day, month
// name, year (two- and three-digit years are read the obsolete way), time with optional seconds,
// and a numeric or named zone; comments in parentheses count as white space. Throws
// DateTimeParseError.
DateTime parse_rfc2822(std::string_view text);

// "2003-07-01T10:52:37.25+02:00": date, "T" (or "t" or a space), time with optional fraction, and
// "Z" or a numeric offset. Throws DateTimeParseError.
DateTime parse_rfc3339(std::string_view text);

}  // namespace qv
