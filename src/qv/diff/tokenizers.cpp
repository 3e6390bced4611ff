/*
 * Cuts a text into byte ranges in one forward pass. Lines are found by jumping between line feeds,
 * while the word and non-word splitters test bytes with is_word_byte, so their results complement
 * each other. split_lines slices the ranges of split_line_ranges, which keeps the two in
 * agreement.
 */
#include "qv/diff/tokenizers.h"

#include <cstring>

namespace qv {

std::vector<TokenRange> split_line_ranges(std::string_view text) {
  std::vector<TokenRange> ranges;
  const char* const begin = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    const void* nl = std::memchr(begin + pos, '\n', size - pos);
    // The + 1 keeps the line feed in its line: "a\nb" gives [0, 2) and [2, 3).
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) + 1 : size;
    ranges.push_back({pos, end});
    pos = end;
  }
  return ranges;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (const TokenRange& line : split_line_ranges(text)) {
    lines.push_back(text.substr(line.start, line.end - line.start));
  }
  return lines;
}

std::vector<TokenRange> split_word_ranges(std::string_view text) {
  std::vector<TokenRange> ranges;
  bool inside = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool word = is_word_byte(static_cast<unsigned char>(text[i]));
    if (word && !inside) {
      inside = true;
      start = i;
    } else if (!word && inside) {
      ranges.push_back({start, i});
      inside = false;
    }
  }
  // A word that reaches the end of the text has no following non-word byte to close it.
  if (inside) ranges.push_back({start, text.size()});
  return ranges;
}

std::vector<TokenRange> split_nonword_ranges(std::string_view text) {
  std::vector<TokenRange> ranges;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_word_byte(static_cast<unsigned char>(text[i]))) ranges.push_back({i, i + 1});
  }
  return ranges;
}

}  // namespace qv
