// Cutting a text into tokens: lines, words, or single non-word bytes.
//
// Texts are plain byte strings: no encoding is assumed, every position is a byte offset, and a
// token is a range into the caller's text (nothing is copied).
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv {

// One token: the bytes [start, end) of the text it was cut from, never empty.
struct TokenRange {
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// Every tokenizer returns its ranges in increasing order, without overlap or empty ranges.
using Tokenizer = std::vector<TokenRange> (*)(std::string_view text);

// Tab, line feed, form feed, carriage return and space; not vertical tab, nothing above 0x7F.
constexpr bool is_space_byte(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// ASCII letters and digits, '_' and every byte from 0x80 up, so that a multi-byte UTF-8
// character never splits a word.
constexpr bool is_word_byte(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         b >= 0x80;
}

// Lines, each including its final line feed; a last piece without one is a line too.
std::vector<TokenRange> split_line_ranges(std::string_view text);

// The same lines as slices of `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// Maximal runs of word bytes.
std::vector<TokenRange> split_word_ranges(std::string_view text);

// One single-byte range per non-word byte. Together with split_word_ranges() of the same text
// this covers every byte exactly once.
std::vector<TokenRange> split_nonword_ranges(std::string_view text);

}  // namespace qv
