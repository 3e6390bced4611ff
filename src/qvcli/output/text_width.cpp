#include "qvcli/output/text_width.h"

#include <utf8proc.h>

#include <algorithm>

#include "qv/core/utf8.h"

namespace qv::cli {

namespace {

int char_width(char32_t c) {
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return std::max(width, 0);
}

}  // namespace

Grapheme next_grapheme(std::string_view text, std::size_t pos) {
  char32_t first = 0;
  const std::size_t first_size = decode_utf8_char(text, pos, first);
  if (first_size == 0) {
    if (pos >= text.size()) return {};
    return {1, 1};
  }
  Grapheme g{first_size, char_width(first)};
  utf8proc_int32_t state = 0;
  char32_t previous = first;
  while (pos + g.size < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_char(text, pos + g.size, c);
    if (n == 0) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(c), &state)) {
      break;
    }
    // An emoji presentation selector turns a narrow symbol into a wide picture, and so does a
    // pair of regional indicators (a flag).
    if (c == 0xFE0F || (c >= 0x1F1E6 && c <= 0x1F1FF)) g.width = std::max(g.width, 2);
    // A cluster that starts with a combining mark is as wide as its widest member.
    if (g.width == 0) g.width = char_width(c);
    g.size += n;
    previous = c;
  }
  return g;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Grapheme g = next_grapheme(text, pos);
    width += static_cast<std::size_t>(g.width);
    pos += g.size;
  }
  return width;
}

}  // namespace qv::cli
