/*
 * Turns size text into a byte count in two passes. A plain number, with or without a plus sign,
 * returns at once if it fits 64 bits; otherwise leading digits are split from a unit and
 * multiplied, clamping at the maximum.
 */
#include "qv/core/byte_size.h"

#include <limits>
#include <string>

#include "qv/core/ascii.h"

namespace qv {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// ASCII digits to a number, saturating at the largest value; `overflow` tells whether it did.
std::uint64_t saturating_digits(std::string_view digits, bool* overflow) {
  std::uint64_t n = 0;
  *overflow = false;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. At n =
    // 1844674407370955161 a next digit of 5 still fits, while 6 overflows.
    if (n > (kMax - d) / 10) {
      *overflow = true;
      return kMax;
    }
    n = n * 10 + d;
  }
  return n;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The zero check prevents a division by zero and makes "0Y" give 0 although its multiplier is
  // saturated.
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

std::uint64_t unit_multiplier(std::string_view unit) {
  if (unit.empty() || unit == "B") return 1;
  static constexpr std::string_view kPrefixes = "KMGTPEZY";
  const size_t index = kPrefixes.find(unit.front());
  if (index == std::string_view::npos) throw ByteSizeError("unrecognized unit prefix");
  const std::string_view suffix = unit.substr(1);
  if (!(suffix.empty() || suffix == "B" || suffix == "i" || suffix == "iB")) {
    throw ByteSizeError("unrecognized unit");
  }
  std::uint64_t multiplier = 1;
  // One factor per position: K multiplies once, M twice; Z would need 2^70 and stays at kMax.
  for (size_t i = 0; i <= index; ++i) multiplier = saturating_mul(multiplier, 1024);
  return multiplier;
}

}  // namespace

std::uint64_t parse_byte_size(std::string_view text) {
  // A whole unsigned integer, optionally with a leading "+", that fits 64 bits.
  const std::string_view unsigned_part = text.starts_with('+') ? text.substr(1) : text;
  if (!unsigned_part.empty() &&
      unsigned_part.find_first_not_of("0123456789") == std::string_view::npos) {
    bool overflow;
    const std::uint64_t n = saturating_digits(unsigned_part, &overflow);
    // On overflow the scan below starts over: bare digits clamp to kMax, but a leading "+" is
    // rejected there.
    if (!overflow) return n;
  }
  size_t digits = 0;
  while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
  if (digits == 0) throw ByteSizeError("must start with a number");
  const std::uint64_t multiplier = unit_multiplier(text.substr(digits));
  bool overflow;
  const std::uint64_t number = saturating_digits(text.substr(0, digits), &overflow);
  return saturating_mul(number, multiplier);
}

}  // namespace qv
