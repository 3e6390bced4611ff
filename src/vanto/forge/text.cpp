#include "vanto/forge/text.h"

#include <fmt/format.h>

#include "qv/core/string_escape.h"
#include "qv/core/utf8.h"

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

namespace {

constexpr std::string_view kEscapeSymbol = "\xE2\x90\x9B";  // U+241B

}  // namespace

std::string terminal_text(std::string_view text, TerminalTextForm form) {
  std::string valid;
  if (!qv::is_valid_utf8(text)) {
    valid = qv::utf8_lossy(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // U+0080 to U+009F, the C1 controls: "\xC2" and one byte up to 0x9F in valid UTF-8.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else if (c == '\x1b' && form == TerminalTextForm::Line) {
      out += kEscapeSymbol;
    } else if ((byte < 0x20 || byte == 0x7F) && !(c == '\n' && form == TerminalTextForm::Message)) {
      qv::append_escaped(out, std::string_view(&text[i], 1), qv::EscapeStyle::Debug);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vanto
