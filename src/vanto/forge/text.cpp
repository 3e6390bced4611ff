#include "vanto/forge/text.h"

#include <fmt/format.h>

#include "qv/core/string_escape.h"

namespace vanto::detail {

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

std::string_view trim_http_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto start = text.find_first_not_of(kSpace);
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

namespace vanto {

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // U+0080 to U+009F in UTF-8: some terminals take them as the 8-bit forms of ESC sequences.
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (static_cast<unsigned char>(text[i]) != 0xC2 || next < 0x80 || next > 0x9F) continue;
    qv::append_controls_escaped(out, text.substr(start, i - start));
    out += fmt::format("\\u{{{:x}}}", next);
    start = i + 2;
    ++i;
  }
  qv::append_controls_escaped(out, text.substr(start));
  return out;
}

}  // namespace vanto
