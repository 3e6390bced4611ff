#include "qv/revset/identifier.h"

#include <utf8proc.h>

namespace qv {

namespace {

// The general categories whose characters are XID_Continue, apart from the exceptions below.
bool category_continues(utf8proc_category_t category) {
  switch (category) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// Characters outside those categories that are XID_Continue (Other_ID_Start and
// Other_ID_Continue, without the two marks that NFKC closure removes).
bool is_other_id_char(char32_t c) {
  switch (c) {
    case 0x00B7:
    case 0x0387:
    case 0x1885:
    case 0x1886:
    case 0x19DA:
    case 0x200C:
    case 0x200D:
    case 0x2118:
    case 0x212E:
    case 0x30FB:
    case 0xFF65:
      return true;
    default:
      return c >= 0x1369 && c <= 0x1371;
  }
}

// Characters of those categories that are not XID_Continue: pattern syntax, and the characters
// whose NFKC form is no identifier.
bool is_excluded(char32_t c) {
  switch (c) {
    case 0x037A:
    case 0x2E2F:
    case 0xFDFA:
    case 0xFDFB:
      return true;
    default:
      return (c >= 0xFC5E && c <= 0xFC63) || (c >= 0xFE70 && c <= 0xFE7E && c % 2 == 0);
  }
}

// Decodes one character; returns its length, or 0 at an invalid sequence.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& c) {
  utf8proc_int32_t code;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
  if (n <= 0) return 0;
  c = static_cast<char32_t>(code);
  return static_cast<std::size_t>(n);
}

// The end of the identifier part starting at `pos` (== pos when there is none).
std::size_t match_part(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    char32_t c;
    std::size_t n = decode(text, pos, c);
    if (n == 0 || !is_identifier_part_char(c)) break;
    pos += n;
  }
  return pos;
}

}  // namespace

bool is_xid_continue(char32_t c) {
  if (c > 0x10FFFF) return false;
  if (is_other_id_char(c)) return true;
  auto category =
      static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
  return category_continues(category) && !is_excluded(c);
}

bool is_identifier_part_char(char32_t c) {
  return c == U'_' || c == U'*' || c == U'/' || is_xid_continue(c);
}

std::size_t identifier_match_length(std::string_view text) {
  std::size_t end = match_part(text, 0);
  if (end == 0) return 0;
  while (end < text.size() && (text[end] == '.' || text[end] == '-' || text[end] == '+')) {
    std::size_t next = match_part(text, end + 1);
    if (next == end + 1) break;
    end = next;
  }
  return end;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && identifier_match_length(text) == text.size();
}

}  // namespace qv
