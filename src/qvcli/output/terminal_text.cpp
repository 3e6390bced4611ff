#include "qvcli/output/terminal_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "qv/core/string_escape.h"
#include "qv/core/utf8.h"

namespace qv::cli {

namespace {

constexpr std::string_view kShownEscape = "\xE2\x90\x9B";  // U+241B

}  // namespace

std::string terminal_text(std::string_view text, TerminalTextForm form) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = utf8_lossy(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // The text is valid UTF-8 here: a C1 control is "\xC2" and the code point's own byte.
    if (const std::size_t c1 = c1_control_at(text, i); c1 != 0) {
      i += c1 - 1;
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i]));
    } else if (char32_t decoded = 0; byte >= 0x80) {
      // Any other character of several bytes stays as it is.
      const std::size_t length = std::max<std::size_t>(decode_utf8_char(text, i, decoded), 1);
      out.append(text.substr(i, length));
      i += length - 1;
    } else if (c == '\x1b' && form == TerminalTextForm::Line) {
      out += kShownEscape;
    } else if ((byte < 0x20 || byte == 0x7F) && !(c == '\n' && form == TerminalTextForm::Message)) {
      append_escaped(out, std::string_view(&text[i], 1), EscapeStyle::Debug);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qv::cli
