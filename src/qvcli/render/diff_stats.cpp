/*
 * Computes the statistics of one changed path from its two sides as text. The line diff yields
 * hunks, and the changed ones are counted slice by slice into removed and added lines, while the
 * size change comes straight from the text lengths.
 */
#include "qvcli/render/diff_stats.h"

#include <algorithm>

#include "qv/core/error.h"
#include "qv/diff/content_diff.h"
#include "qv/diff/diff_hunks.h"
#include "qv/diff/file_diff_part.h"

namespace qv::cli {

DiffSideText file_side_text(std::string content) {
  FileDiffContent probed = file_diff_content(std::move(content));
  return {std::move(probed.bytes), probed.is_binary};
}

// An unfinished last line counts as a line: "a\nb" has one newline plus a tail, giving 2, while
// "a\n" gives 1.
uint64_t count_slice_lines(std::string_view slice) {
  if (slice.empty()) return 0;
  const auto newlines = static_cast<uint64_t>(std::count(slice.begin(), slice.end(), '\n'));
  return newlines + (slice.ends_with('\n') ? 0 : 1);
}

LineCounts count_text_line_changes(std::string_view left, std::string_view right,
                                   WhitespaceMode mode) {
  LineCounts counts;
  const MultiTextDiff diff = content_diff_by_lines({left, right}, mode);
  DiffHunkIterator hunks = diff_hunks(diff);
  while (std::optional<TextDiffHunk> hunk = diff_hunks_next(hunks)) {
    if (hunk->kind == TextDiffHunkKind::Unchanged) continue;
    // Slot 0 is the left text and slot 1 the right, in the order passed to the diff.
    QV_ASSERT(hunk->contents.size() == 2, "hunk should have exactly two inputs");
    counts.lines_removed += count_slice_lines(hunk->contents[0]);
    counts.lines_added += count_slice_lines(hunk->contents[1]);
  }
  return counts;
}

DiffStatEntry count_line_changes(DiffEntryPath path, PathChangeKind status, const DiffSideText& left,
                                 const DiffSideText& right, const StatOptions& options) {
  DiffStatEntry entry;
  if (!left.looks_binary && !right.looks_binary)
    entry.line_counts = count_text_line_changes(left.text, right.text, options.whitespace_mode);
  entry.path = std::move(path);
  // Each size is made signed before subtracting, so a shrinking text gives a negative number
  // instead of wrapping around.
  entry.bytes_delta =
      static_cast<int64_t>(right.text.size()) - static_cast<int64_t>(left.text.size());
  entry.status = status;
  return entry;
}

}  // namespace qv::cli
