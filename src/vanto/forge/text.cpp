/*
 * Compares, lower-cases and trims text byte by byte without consulting the locale, so bytes
 * outside A to Z, UTF-8 sequences included, pass through lower_ascii unchanged.
 */
#include "vanto/forge/text.h"

namespace vanto::detail {

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

std::string_view trim_http_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto start = text.find_first_not_of(kSpace);
  // Text of nothing but blanks gives an empty view.
  if (start == std::string_view::npos) return text.substr(0, 0);
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vanto::detail
