/*
 * Walks the line diff of two texts and groups its changes, with the unchanged lines near them,
 * into output hunks. One hunk, `current`, is open at a time: a changed region appends to it, while
 * an unchanged region adds trailing context and then either leads on into the next change or ends
 * the hunk and opens another. The range ends in `current` double as the running line positions in
 * both texts, so they must advance with every line added or skipped.
 */
#include "qv/diff/unified_diff.h"

#include <algorithm>

#include "qv/core/error.h"

namespace qv {
namespace {

// Consumes the lines of a text from both ends.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : rest_(text) {}

  bool empty() const { return rest_.empty(); }

  std::string_view take_front() {
    const std::size_t nl = rest_.find('\n');
    const std::size_t length = nl == std::string_view::npos ? rest_.size() : nl + 1;
    const std::string_view line = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return line;
  }

  // The rest must not be empty, since size() - 1 would wrap; the loop below tests empty() before
  // each call.
  std::string_view take_back() {
    // The last line's own newline, if any, is not where the line starts.
    const std::size_t search_end = rest_.size() - 1;
    // For "a\nb\n" search_end is 3, the search runs back from index 2 to the newline at 1, and the
    // line starts at 2. A lone newline has nothing before it to search.
    const std::size_t nl =
        search_end == 0 ? std::string_view::npos : rest_.rfind('\n', search_end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = rest_.substr(start);
    rest_.remove_suffix(line.size());
    return line;
  }

  uint64_t count_lines() const {
    if (rest_.empty()) return 0;
    const auto newlines = static_cast<uint64_t>(std::count(rest_.begin(), rest_.end(), '\n'));
    return newlines + (rest_.back() == '\n' ? 0 : 1);
  }

 private:
  std::string_view rest_;
};

UnifiedDiffLine context_line(std::string_view text) {
  return {DiffLineKind::ContextLine, {{DiffTokenKind::MatchedText, text}}};
}

}  // namespace

std::vector<UnifiedHunk> build_unified_hunks(std::string_view left, std::string_view right,
                                             const UnifiedHunkOptions& options) {
  const MultiTextDiff diff = content_diff_by_lines({left, right}, options.whitespace_mode);
  DiffHunkIterator hunks = diff_hunks(diff);
  std::vector<UnifiedHunk> result;
  UnifiedHunk current;
  std::optional<TextDiffHunk> next = hunks.next();
  while (next) {
    const TextDiffHunk hunk = std::move(*next);
    // Reading one hunk ahead tells an unchanged region whether a change follows it and needs
    // leading context.
    next = hunks.next();
    if (hunk.kind == TextDiffHunkKind::Changed) {
      const MultiTextDiff words = content_diff_by_words({hunk.contents[0], hunk.contents[1]});
      TwoSidedLines lines = two_sided_hunks_for_presentation(diff_hunks(words));
      for (DiffTokenLine& line : lines.left) {
        current.lines.push_back({DiffLineKind::RemovedLine, std::move(line)});
      }
      current.left_line_range.end += lines.left.size();
      for (DiffTokenLine& line : lines.right) {
        current.lines.push_back({DiffLineKind::AddedLine, std::move(line)});
      }
      current.right_line_range.end += lines.right.size();
      continue;
    }
    QV_ASSERT(hunk.contents.size() == 2, "unchanged hunk should have exactly two inputs");
    LineCursor cursor(hunk.contents[1]);
    if (!current.lines.empty()) {
      uint64_t taken = 0;
      for (; taken < options.context_lines && !cursor.empty(); ++taken) {
        current.lines.push_back(context_line(cursor.take_front()));
      }
      current.left_line_range.end += taken;
      current.right_line_range.end += taken;
    }
    std::vector<std::string_view> leading;
    if (next) {
      // Trailing context has already taken its lines, so none is shown twice. These are collected
      // last line first and appended in reverse below.
      while (leading.size() < options.context_lines && !cursor.empty()) {
        leading.push_back(cursor.take_back());
      }
    }
    if (!cursor.empty()) {
      const uint64_t gap = cursor.count_lines();
      const uint64_t left_start = current.left_line_range.end + gap;
      const uint64_t right_start = current.right_line_range.end + gap;
      // Before the first change there is no hunk to store, and only the positions move on.
      if (!current.lines.empty()) result.push_back(std::move(current));
      current = UnifiedHunk{{}, {left_start, left_start}, {right_start, right_start}};
    }
    for (auto it = leading.rbegin(); it != leading.rend(); ++it) {
      current.lines.push_back(context_line(*it));
    }
    current.left_line_range.end += leading.size();
    current.right_line_range.end += leading.size();
  }
  if (!current.lines.empty()) result.push_back(std::move(current));
  return result;
}

}  // namespace qv
