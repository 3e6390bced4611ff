/*
 * Turns the hunks of a diff over several inputs back into merge terms and joins them when they
 * resolve. merge_diff_inputs puts removes before adds, and merge_hunks_next depends on that order
 * when it cuts a hunk's contents at num_removes, so the two must change together.
 * try_resolve_text_merge advances the caller's iterator, which after a conflict is left just past
 * the conflicted hunk.
 */
#include "qv/diff/merge_hunks.h"

#include <span>

#include "qv/merge/trivial_merge.h"

namespace qv {

std::vector<std::string_view> merge_diff_inputs(const TermMerge<std::string_view>& terms) {
  std::vector<std::string_view> inputs;
  inputs.reserve(terms.num_terms());
  for (std::string_view remove : terms.removes()) inputs.push_back(remove);
  for (std::string_view add : terms.adds()) inputs.push_back(add);
  return inputs;
}

std::optional<TermMerge<std::string_view>> merge_hunks_next(MergeDiffHunkIterator& iterator) {
  std::optional<TextDiffHunk> hunk = iterator.hunks.next();
  if (!hunk) return std::nullopt;
  const std::span<const std::string_view> contents = hunk->contents;
  QV_ASSERT(!contents.empty(), "index out of bounds");
  if (hunk->kind == TextDiffHunkKind::Unchanged) {
    return TermMerge<std::string_view>::resolved(contents[0]);
  }
  QV_ASSERT(iterator.num_removes <= contents.size(), "range end index out of range for slice");
  // With one remove, contents {2, L, R} split into removes {2} and adds {L, R}, giving the terms
  // L, 2, R.
  TermMerge<std::string_view> merge = TermMerge<std::string_view>::from_removes_and_adds(
      contents.first(iterator.num_removes), contents.subspan(iterator.num_removes));
  if (const std::string_view* resolved = trivial_merge(merge, iterator.same_change)) {
    return TermMerge<std::string_view>::resolved(*resolved);
  }
  return merge;
}

std::optional<std::string> try_resolve_text_merge(MergeDiffHunkIterator& iterator) {
  std::string text;
  while (std::optional<TermMerge<std::string_view>> hunk = merge_hunks_next(iterator)) {
    const std::string_view* resolved = hunk->as_resolved();
    if (resolved == nullptr) return std::nullopt;
    text += *resolved;
  }
  return text;
}

}  // namespace qv
