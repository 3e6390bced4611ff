/*
 * Validates UTF-8 with a table-free scan, decodes single characters through utf8proc, encodes them
 * with shifts, and builds trimming, lossy replacement and the C1 search on these. utf8_lossy
 * restarts find_utf8_error after each error, while trimming and the C1 search walk with
 * decode_utf8_char and step one byte where it returns 0.
 */
#include "qv/core/utf8.h"

#include <utf8proc.h>

#include <algorithm>

namespace qv {

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // Only the second byte has limits that depend on the lead: E0 80 to E0 9F would be overlong
    // forms of characters below U+0800, so after 0xE0 the range starts at 0xA0.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return Utf8Error{i, 1};
    }
    for (std::size_t k = 1; k < len; ++k) {
      // E2 82 at the end of the text gets no length, while E2 41 gets length 1: the byte that does
      // not fit is left out, as it may start a character itself.
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      unsigned char c = p[i + k];
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) return Utf8Error{i, k};
    }
    i += len;
  }
  return std::nullopt;
}

std::size_t decode_utf8_char(std::string_view text, std::size_t pos, char32_t& c) {
  if (pos >= text.size()) return 0;
  auto first = static_cast<unsigned char>(text[pos]);
  if (first < 0x80) {
    c = first;
    return 1;
  }
  utf8proc_int32_t code;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
  if (n <= 0) return 0;
  c = static_cast<char32_t>(code);
  return static_cast<std::size_t>(n);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x0009 && c <= 0x000D) || (c >= 0x2000 && c <= 0x200A);
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // The range starts out empty, so text that is all white space leaves `start` at or past `end`.
  std::size_t start = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    std::size_t len = decode_utf8_char(text, pos, c);
    const bool white = len != 0 && is_unicode_white_space(c);
    if (len == 0) len = 1;
    // The first character that is not white fixes `start` and each later one moves `end`, so inner
    // spaces stay: "  a b  " gives 2 and 5.
    if (!white) {
      start = std::min(start, pos);
      end = pos + len;
    }
    pos += len;
  }
  return start < end ? text.substr(start, end - start) : text.substr(0, 0);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto failure = find_utf8_error(bytes);
    if (!failure) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, failure->valid_up_to));
    out.append("\xEF\xBF\xBD");
    // A sequence cut short by the end of the text is replaced as a whole.
    std::size_t skip = failure->error_len.value_or(bytes.size() - failure->valid_up_to);
    // At least one byte goes each round, so the loop ends. For 41 E2 82 the valid prefix is 1 and
    // the skip 2, giving "A" and a single U+FFFD.
    bytes.remove_prefix(failure->valid_up_to + skip);
  }
  return out;
}

std::size_t c1_control_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  char32_t c = 0;
  if (const std::size_t length = decode_utf8_char(text, pos, c); length != 0) {
    return c >= 0x80 && c <= 0x9F ? length : 0;
  }
  // Reached only when decoding failed: C2 85 was answered above with 2, a lone 85 gives 1 here.
  const auto byte = static_cast<unsigned char>(text[pos]);
  return byte >= 0x80 && byte <= 0x9F ? 1 : 0;
}

bool holds_c1_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t c = 0;
    if (c1_control_at(text, at) != 0) return true;
    // Stepping over the whole character keeps the 82 inside E2 82 AC from being taken for a lone
    // C1 byte; the loop's own increment covers the last byte.
    if (const std::size_t length = decode_utf8_char(text, at, c); length > 1) at += length - 1;
  }
  return false;
}

}  // namespace qv
