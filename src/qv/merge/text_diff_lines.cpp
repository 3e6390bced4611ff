/*
 * Cuts diff hunks into display lines, each a list of pieces marked left, right or both, with the
 * line number of either side. Hunks are consumed only when no finished line is waiting, so the
 * work is spread over the calls to next. The line under construction outlives a hunk, which lets
 * unchanged and changed pieces share one line.
 */
#include "qv/merge/text_diff_lines.h"

#include <algorithm>

#include "qv/core/error.h"
#include "qv/diff/tokenizers.h"

namespace qv {

// Pieces marked Both count as left content as well; a line without pieces has content on neither
// side.
bool line_has_left_content(const TextDiffLine& line) {
  return std::any_of(line.pieces.begin(), line.pieces.end(),
                     [](const auto& piece) { return piece.first != LinePieceSide::Right; });
}

bool line_has_right_content(const TextDiffLine& line) {
  return std::any_of(line.pieces.begin(), line.pieces.end(),
                     [](const auto& piece) { return piece.first != LinePieceSide::Left; });
}

bool line_is_unchanged(const TextDiffLine& line) {
  return std::all_of(line.pieces.begin(), line.pieces.end(),
                     [](const auto& piece) { return piece.first == LinePieceSide::Both; });
}

TextDiffLineIterator::TextDiffLineIterator(std::vector<TextDiffHunk> hunks, TextLineNumbers start)
    : hunks_(std::move(hunks)) {
  current_.line_numbers = start;
}

void TextDiffLineIterator::append(LinePieceSide side, std::string_view piece, bool advance_left,
                                  bool advance_right) {
  current_.pieces.emplace_back(side, piece);
  if (!piece.ends_with('\n')) return;
  // Copied first, because current_ is moved away on the next line.
  const TextLineNumbers numbers = current_.line_numbers;
  finished_.push_back(std::move(current_));
  current_ = TextDiffLine{};
  current_.line_numbers = numbers;
  if (advance_left) ++current_.line_numbers.left;
  if (advance_right) ++current_.line_numbers.right;
}

std::optional<TextDiffLine> TextDiffLineIterator::next() {
  // A hunk may finish no line at all, so hunks are taken until one does or none are left.
  while (finished_.empty() && next_hunk_ < hunks_.size()) {
    const TextDiffHunk& hunk = hunks_[next_hunk_++];
    if (hunk.kind == TextDiffHunkKind::Unchanged) {
      QV_ASSERT(!hunk.contents.empty(), "index out of bounds");
      for (std::string_view piece : split_lines(hunk.contents[0])) {
        append(LinePieceSide::Both, piece, true, true);
      }
      continue;
    }
    QV_ASSERT(hunk.contents.size() == 2, "hunk should have exactly two inputs");
    // Left pieces go in before right ones, so removed lines come out ahead of the added lines of
    // the same hunk.
    for (std::string_view piece : split_lines(hunk.contents[0])) {
      append(LinePieceSide::Left, piece, true, false);
    }
    std::vector<std::string_view> right = split_lines(hunk.contents[1]);
    std::size_t first = 0;
    // A left side that ended its line right where the right side only adds the line end: the
    // newline belongs to the line already finished, so it is not shown as a line of its own.
    if (!right.empty() && right[0] == "\n" && current_.pieces.empty() && !finished_.empty() &&
        line_has_right_content(finished_.front())) {
      first = 1;
      ++current_.line_numbers.right;
    }
    for (std::size_t i = first; i < right.size(); ++i) {
      append(LinePieceSide::Right, right[i], false, true);
    }
  }
  if (!finished_.empty()) {
    TextDiffLine line = std::move(finished_.front());
    finished_.pop_front();
    return line;
  }
  // With the hunks used up, what remains is a last line without a newline. It is handed out once;
  // the reset below leaves no pieces, so the following call returns nothing.
  if (current_.pieces.empty()) return std::nullopt;
  TextDiffLine line = std::move(current_);
  current_ = TextDiffLine{};
  current_.line_numbers = line.line_numbers;
  return line;
}

TextDiffLineIterator new_text_diff_line_iterator(std::vector<TextDiffHunk> hunks,
                                                 TextLineNumbers start) {
  return TextDiffLineIterator(std::move(hunks), start);
}

std::optional<TextDiffLine> text_diff_lines_next(TextDiffLineIterator& iterator) {
  return iterator.next();
}

}  // namespace qv
