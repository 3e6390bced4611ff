/*
 * Turns TOML date and time text into a Datetime and back, and measures how much of a text looks
 * like one. The parsing helpers share one cursor, which moves past what they accept;
 * Datetime::parse chains them and refuses leftover characters. Which of the date, time and offset
 * are set records the written form. Output is normalized: the separator becomes `T` and a
 * lower-case `z` becomes `Z`.
 */
#include "qv/config/toml_datetime.h"

#include <fmt/format.h>

#include "qv/core/ascii.h"
#include "qv/core/datetime.h"

namespace qv::toml {

namespace {

// Reads exactly `n` digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, int n, int& out) {
  // On failure neither the cursor nor `out` changes.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!is_ascii_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool read_char(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool parse_date(std::string_view s, std::size_t& pos, Date& d) {
  if (!read_digits(s, pos, 4, d.year) || !read_char(s, pos, '-') ||
      !read_digits(s, pos, 2, d.month) || !read_char(s, pos, '-') ||
      !read_digits(s, pos, 2, d.day)) {
    return false;
  }
  // The month is checked first, so days_in_month only sees 1 to 12. 2023-02-29 is refused,
  // 2024-02-29 accepted.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= static_cast<int>(days_in_month(d.year, static_cast<unsigned>(d.month)));
}

bool parse_time(std::string_view s, std::size_t& pos, Time& t) {
  if (!read_digits(s, pos, 2, t.hour) || !read_char(s, pos, ':') ||
      !read_digits(s, pos, 2, t.minute) || !read_char(s, pos, ':') ||
      !read_digits(s, pos, 2, t.second)) {
    return false;
  }
  // A leap second may be written as 60.
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return false;
  if (read_char(s, pos, '.')) {
    std::size_t start = pos;
    std::uint32_t ns = 0;
    int digits = 0;
    while (pos < s.size() && is_ascii_digit(s[pos])) {
      // Digits after the ninth are consumed but dropped, so the value is cut, not rounded, and
      // stays within 32 bits.
      if (digits < 9) {
        ns = ns * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return false;
    t.fraction_digits = digits;
    // Scales to nanoseconds: `.5` gives 5, then eight multiplications make 500000000, while
    // fraction_digits stays 1.
    for (int i = digits; i < 9; ++i) ns *= 10;
    t.nanosecond = ns;
  }
  return true;
}

bool parse_offset(std::string_view s, std::size_t& pos, Offset& o) {
  if (read_char(s, pos, 'Z') || read_char(s, pos, 'z')) {
    o.z = true;
    o.minutes = 0;
    return true;
  }
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int h = 0, m = 0;
  if (!read_digits(s, pos, 2, h) || !read_char(s, pos, ':') || !read_digits(s, pos, 2, m)) {
    return false;
  }
  if (h > 23 || m > 59) return false;
  o.z = false;
  // The sign covers hours and minutes together: `-07:30` gives -450.
  o.minutes = sign * (h * 60 + m);
  return true;
}

}  // namespace

std::optional<Datetime> Datetime::parse(std::string_view s) {
  Datetime dt;
  std::size_t pos = 0;
  // A colon in third place can only be a time, since a date starts with four digits.
  if (s.size() >= 3 && s[2] == ':') {
    Time t;
    if (!parse_time(s, pos, t) || pos != s.size()) return std::nullopt;
    dt.time = t;
    return dt;
  }
  Date d;
  if (!parse_date(s, pos, d)) return std::nullopt;
  dt.date = d;
  if (pos == s.size()) return dt;
  if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
  ++pos;
  Time t;
  if (!parse_time(s, pos, t)) return std::nullopt;
  dt.time = t;
  if (pos == s.size()) return dt;
  Offset o;
  if (!parse_offset(s, pos, o) || pos != s.size()) return std::nullopt;
  dt.offset = o;
  return dt;
}

std::string Datetime::to_string() const {
  std::string out;
  if (date) out += fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
  if (date && time) out += 'T';
  if (time) {
    out += fmt::format("{:02}:{:02}:{:02}", time->hour, time->minute, time->second);
    if (time->fraction_digits > 0 || time->nanosecond != 0) {
      std::string frac = fmt::format("{:09}", time->nanosecond);
      std::size_t keep = static_cast<std::size_t>(time->fraction_digits);
      if (keep == 0) {
        // Without a recorded digit count, trailing zeros go: 120000000 keeps two digits and prints
        // `.12`. The value is nonzero here, so a digit is always found.
        keep = frac.find_last_not_of('0') + 1;
      }
      out += '.';
      out += frac.substr(0, keep);
    }
  }
  if (offset) {
    if (offset->z) {
      out += 'Z';
    } else {
      int m = offset->minutes;
      char sign = m < 0 ? '-' : '+';
      // Made positive before splitting, so that -450 prints as `-07:30` without a second minus
      // sign.
      if (m < 0) m = -m;
      out += fmt::format("{}{:02}:{:02}", sign, m / 60, m % 60);
    }
  }
  return out;
}

// Only measures and does not validate: `2024-99-99` gives 10, and Datetime::parse must still
// refuse it. Zero means the text does not start like a date or time.
std::size_t datetime_prefix_length(std::string_view s) {
  auto digits_at = [&](std::size_t from, std::size_t n) {
    if (from + n > s.size()) return false;
    for (std::size_t i = from; i < from + n; ++i) {
      if (!is_ascii_digit(s[i])) return false;
    }
    return true;
  };
  bool date_like = digits_at(0, 4) && s.size() > 4 && s[4] == '-';
  bool time_like = digits_at(0, 2) && s.size() > 2 && s[2] == ':';
  if (!date_like && !time_like) return 0;
  auto token_char = [](char c) {
    return is_ascii_digit(c) || c == '-' || c == ':' || c == '.' || c == '+' || c == 'T' ||
           c == 't' || c == 'Z' || c == 'z';
  };
  std::size_t pos = 0;
  while (pos < s.size() && token_char(s[pos])) ++pos;
  // A blank may separate the date from the time.
  if (date_like && pos == 10 && s.size() > 13 && s[10] == ' ' && digits_at(11, 2) && s[13] == ':') {
    // For `2024-01-02 07:32:00` the first run stops at 10; stepping over the blank lets the second
    // reach 19.
    ++pos;
    while (pos < s.size() && token_char(s[pos])) ++pos;
  }
  return pos;
}

}  // namespace qv::toml
