/*
 * Measures the identifier at the start of a text by alternating runs of part characters with
 * single separators. Characters are decoded from UTF-8 one at a time; ASCII is classified directly
 * and the rest by binary search in a range table.
 */
#include "qv/core/identifier.h"

#include <algorithm>

#include "qv/core/unicode_xid_table.h"
#include "qv/core/utf8.h"

namespace qv {

namespace {

// The end of the identifier part starting at `pos` (== pos when there is none).
std::size_t match_part(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    char32_t c;
    std::size_t n = decode_utf8_char(text, pos, c);
    if (n == 0 || !is_identifier_part_char(c)) break;
    pos += n;
  }
  return pos;
}

}  // namespace

bool is_xid_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           c == U'_';
  }
  auto ranges = detail::xid_continue_ranges();
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t v, const detail::CodePointRange& r) { return v < r.first; });
  // The search finds the first range starting after c, so only the one before it can contain c;
  // this needs sorted, disjoint ranges.
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool is_identifier_part_char(char32_t c) {
  return c == U'_' || c == U'*' || c == U'/' || is_xid_continue(c);
}

std::size_t identifier_match_length(std::string_view text) {
  std::size_t end = match_part(text, 0);
  if (end == 0) return 0;
  while (end < text.size() && (text[end] == '.' || text[end] == '-' || text[end] == '+')) {
    std::size_t next = match_part(text, end + 1);
    // No part follows the separator, so end stays before it: "a--" gives 1.
    if (next == end + 1) break;
    end = next;
  }
  return end;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && identifier_match_length(text) == text.size();
}

}  // namespace qv
