/*
 * Retries a conflicted hunk at word level, swapping in owned merged text once
 * try_resolve_text_merge succeeds.
 */
#include "qv/diff/merge_text_hunks.h"

#include <optional>

#include "qv/diff/content_diff.h"
#include "qv/diff/merge_hunks.h"

namespace qv {

TextMergeHunk merge_text_hunks(TermMerge<std::string_view> hunk, SameChange same_change) {
  if (hunk.is_resolved()) return {TextMergeHunk::Kept{std::move(hunk)}};
  const MultiTextDiff diff = content_diff_by_words(merge_diff_inputs(hunk));
  MergeDiffHunkIterator iterator = merge_diff_hunk_iter(diff, hunk.removes().size(), same_change);
  if (std::optional<std::string> merged = try_resolve_text_merge(iterator)) {
    return {TextMergeHunk::Merged{TermMerge<std::string>::resolved(std::move(*merged))}};
  }
  // The hunk can be moved only here or in the early return, since the diff inputs are taken from
  // it in between.
  return {TextMergeHunk::Kept{std::move(hunk)}};
}

}  // namespace qv
