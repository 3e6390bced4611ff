#include "qv/core/shell_word.h"

#include "qv/core/utf8.h"

namespace qv {

namespace {

bool is_bare(std::string_view text) {
  constexpr std::string_view kBare = "-_./@%+=:,";
  if (text.empty()) return false;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (!alnum && kBare.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// How many bytes at `pos` are written as $'\ooo': a control character (C0, DEL or C1) or a byte
// that is no part of a UTF-8 character; 0 for a character written as it is.
std::size_t escaped_at(std::string_view text, std::size_t pos) {
  if (const std::size_t c1 = c1_control_at(text, pos); c1 != 0) return c1;
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x20 || b == 0x7f) return 1;
  char32_t c;
  return b >= 0x80 && decode_utf8_char(text, pos, c) == 0 ? 1 : 0;
}

}  // namespace

std::string ansi_c_quoted(std::string_view bytes) {
  std::string out = "$'";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += '\\';
    out += static_cast<char>('0' + (b >> 6));
    out += static_cast<char>('0' + ((b >> 3) & 7));
    out += static_cast<char>('0' + (b & 7));
  }
  out += '\'';
  return out;
}

std::string shell_word(std::string_view text) {
  if (is_bare(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  bool quoted = false;
  const auto close = [&] {
    if (quoted) out += '\'';
    quoted = false;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::size_t n = escaped_at(text, pos); n != 0) {
      close();
      // Every escaped byte in a row goes into one $'...'.
      std::size_t end = pos;
      while (n != 0) {
        end += n;
        n = end < text.size() ? escaped_at(text, end) : 0;
      }
      out += ansi_c_quoted(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    if (text[pos] == '\'') {
      close();
      out += "\\'";
      ++pos;
      continue;
    }
    if (!quoted) out += '\'';
    quoted = true;
    char32_t c;
    const std::size_t len =
        static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8_char(text, pos, c);
    out.append(text.substr(pos, len));
    pos += len;
  }
  close();
  return out.empty() ? "''" : out;
}

}  // namespace qv
