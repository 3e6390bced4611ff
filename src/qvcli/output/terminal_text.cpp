#include "qvcli/output/terminal_text.h"

#include <fmt/format.h>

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
    // U+0080 to U+009F, the C1 controls: "\xC2" and one byte up to 0x9F in valid UTF-8.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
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
