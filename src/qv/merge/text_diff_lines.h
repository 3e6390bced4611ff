// Cutting a two-input diff into numbered lines made of left, right and common pieces, for diff
// output that prints line by line.
//
// Threading: an iterator belongs to one thread; its lines borrow the diffed texts.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/diff/diff_hunks.h"

namespace qv {

enum class LinePieceSide { Both, Left, Right };

struct TextLineNumbers {
  std::uint32_t left = 0;
  std::uint32_t right = 0;

  friend bool operator==(const TextLineNumbers&, const TextLineNumbers&) = default;
};

struct TextDiffLine {
  std::vector<std::pair<LinePieceSide, std::string_view>> pieces;
  // The running numbers when the line was finished.
  TextLineNumbers line_numbers;
};

bool line_has_left_content(const TextDiffLine& line);
bool line_has_right_content(const TextDiffLine& line);
bool line_is_unchanged(const TextDiffLine& line);

class TextDiffLineIterator {
 public:
  // `hunks` come from a two-input diff; the first line gets the numbers `start`.
  TextDiffLineIterator(std::vector<TextDiffHunk> hunks, TextLineNumbers start);

  std::optional<TextDiffLine> next();

 private:
  void append(LinePieceSide side, std::string_view piece, bool advance_left, bool advance_right);

  std::vector<TextDiffHunk> hunks_;
  std::size_t next_hunk_ = 0;
  TextDiffLine current_;
  std::deque<TextDiffLine> finished_;
};

TextDiffLineIterator new_text_diff_line_iterator(std::vector<TextDiffHunk> hunks,
                                                 TextLineNumbers start);
std::optional<TextDiffLine> text_diff_lines_next(TextDiffLineIterator& iterator);

}  // namespace qv
