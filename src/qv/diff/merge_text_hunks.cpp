#include "qv/diff/merge_text_hunks.h"

#include <optional>
#include <vector>

#include "qv/diff/content_diff.h"
#include "qv/diff/merge_hunks.h"

namespace qv {

TextMergeHunk merge_text_hunks(TermMerge<std::string_view> hunk, SameChange same_change) {
  if (hunk.is_resolved()) return {TextMergeHunk::Kept{std::move(hunk)}};
  std::vector<std::string_view> inputs;
  inputs.reserve(hunk.num_terms());
  for (std::string_view remove : hunk.removes()) inputs.push_back(remove);
  for (std::string_view add : hunk.adds()) inputs.push_back(add);
  const MultiTextDiff diff = content_diff_by_words(inputs);
  MergeHunkIterator iterator = merge_diff_hunk_iter(diff, hunk.removes().size(), same_change);
  if (std::optional<std::string> merged = try_resolve_text_merge(iterator)) {
    return {TextMergeHunk::Merged{TermMerge<std::string>::resolved(std::move(*merged))}};
  }
  return {TextMergeHunk::Kept{std::move(hunk)}};
}

}  // namespace qv
