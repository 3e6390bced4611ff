// TOML date-time values: offset date-times, local date-times, local dates and local times.
//
// Threading: plain values, freely copied and shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::toml {

struct Date {
  int year = 0;  // 0..9999
  int month = 0;
  int day = 0;
  bool operator==(const Date&) const = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  // Digits written after the decimal point (0: none); kept so the value renders as written,
  // capped at nine because finer digits are dropped.
  int fraction_digits = 0;
  bool operator==(const Time& o) const {
    return hour == o.hour && minute == o.minute && second == o.second && nanosecond == o.nanosecond;
  }
};

struct Offset {
  bool z = false;   // written as "Z"
  int minutes = 0;  // east of UTC; 0 when `z`
  bool operator==(const Offset& o) const { return minutes == o.minutes; }
};

// One of: date + time + offset, date + time, date, time.
struct Datetime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<Offset> offset;

  bool operator==(const Datetime&) const = default;

  // The value in the standard form: date, "T", time, offset ("Z" or +HH:MM).
  std::string to_string() const;

  // Parses the whole text as a TOML date-time ("T", "t" or one blank between date and time,
  // "Z"/"z" or a numeric offset). Ranges are checked, including the day of the month.
  static std::optional<Datetime> parse(std::string_view text);
};

// Length of the longest prefix of `text` that has the shape of a date-time: the caller decides
// with it whether a value is a date-time before validating it with Datetime::parse. Returns 0
// when `text` does not start like a date-time.
std::size_t datetime_prefix_length(std::string_view text);

}  // namespace qv::toml
