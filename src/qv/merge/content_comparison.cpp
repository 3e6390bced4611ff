/*
 * Decides whether two contents differ in the lines a pattern accepts, where either content may be
 * a conflict. Two resolved contents are compared directly as lists of accepted lines. Otherwise
 * each side is filtered, merged, and laid out as diff inputs, left terms before right terms; the
 * hunk iterator cuts each hunk at that boundary, and one changed hunk is enough to report a
 * difference.
 */
#include "qv/merge/content_comparison.h"

#include <algorithm>
#include <span>
#include <vector>

#include "qv/diff/tokenizers.h"
#include "qv/merge/text_merge.h"

namespace qv {
namespace {

// Only the "\n" is removed, so a line ending in "\r\n" is matched with its "\r".
bool accepted(const StringPatternMatcher& matcher, std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return matcher.is_match(line);
}

// The lines keep their newline, so "foo" and "foo\n" count as different. They are views and are
// valid only as long as `text`.
std::vector<std::string_view> accepted_lines(std::string_view text,
                                             const StringPatternMatcher& matcher) {
  std::vector<std::string_view> out;
  for (std::string_view line : split_lines(text)) {
    if (accepted(matcher, line)) out.push_back(line);
  }
  return out;
}

std::string accepted_text(std::string_view text, const StringPatternMatcher& matcher) {
  std::string out;
  for (std::string_view line : split_lines(text)) {
    if (accepted(matcher, line)) out += line;
  }
  return out;
}

// A part without slices has no first slice to stand for it; building it as a merge stops on the
// even count.
TermMerge<std::string_view> part_of(std::span<const std::string_view> slices) {
  // Equality is tested before the count matters: {"a", "a"} becomes one term, while {"a", "b"}
  // stops in from_terms.
  if (!slices.empty() && std::all_of(slices.begin(), slices.end(),
                                     [&](std::string_view slice) { return slice == slices[0]; })) {
    return TermMerge<std::string_view>::resolved(slices[0]);
  }
  return TermMerge<std::string_view>::from_terms({slices.begin(), slices.end()});
}

}  // namespace

std::optional<TermMergeDiffHunk> TermMergeDiffHunkIterator::next() {
  std::optional<TextDiffHunk> hunk = hunks_.next();
  if (!hunk) return std::nullopt;
  const std::span<const std::string_view> slices = hunk->contents;
  // Must come before the split, because taking more elements than a span has is undefined.
  QV_ASSERT(num_left_ <= slices.size(), "mid > len");
  const std::span<const std::string_view> left = slices.first(num_left_);
  const std::span<const std::string_view> right = slices.subspan(num_left_);
  if (left.size() == 1 && right.size() == 1) {
    return TermMergeDiffHunk{hunk->kind, TermMerge<std::string_view>::resolved(left[0]),
                             TermMerge<std::string_view>::resolved(right[0])};
  }
  TermMergeDiffHunk out{hunk->kind, part_of(left), part_of(right)};
  // The diff marks a hunk as changed when its inputs disagree at all. With L, B, R on both sides
  // they do, but the two parts are equal, so nothing changed between the merges.
  if (out.kind == TextDiffHunkKind::Changed && out.left == out.right) {
    out.kind = TextDiffHunkKind::Unchanged;
  }
  return out;
}

TermMergeDiffHunkIterator term_merge_diff_hunks(const MultiTextDiff& diff, std::size_t num_left) {
  return TermMergeDiffHunkIterator(diff, num_left);
}

bool matching_lines_differ(const TermMerge<std::string_view>& left,
                           const TermMerge<std::string_view>& right,
                           const StringPatternMatcher& matcher, const FileMergeSettings& settings) {
  if (left.is_resolved() && right.is_resolved()) {
    return accepted_lines(left.first_term(), matcher) !=
           accepted_lines(right.first_term(), matcher);
  }
  // Filtering comes before merging, so a conflict on lines that are not accepted disappears:
  // "foo\nL\n", "foo\n2\n" and "foo\nR\n" all become "foo\n" for a pattern matching "foo".
  const auto filter = [&](std::string_view text) { return accepted_text(text, matcher); };
  const TermMerge<std::string> left_merged =
      merge_file_texts_to_term_merge(left.map(filter), settings);
  const TermMerge<std::string> right_merged =
      merge_file_texts_to_term_merge(right.map(filter), settings);
  // These views point into the two merged values above, which must stay alive until the loop ends.
  std::vector<std::string_view> inputs;
  inputs.reserve(left_merged.num_terms() + right_merged.num_terms());
  for (const std::string& text : left_merged.terms()) inputs.push_back(text);
  for (const std::string& text : right_merged.terms()) inputs.push_back(text);
  const MultiTextDiff diff = content_diff_by_lines(inputs, TokenComparatorKind::CompareExact);
  // The boundary is the term count after merging, which can be one even when `left` came in with
  // three.
  TermMergeDiffHunkIterator hunks = term_merge_diff_hunks(diff, left_merged.num_terms());
  while (std::optional<TermMergeDiffHunk> hunk = hunks.next()) {
    if (hunk->kind == TextDiffHunkKind::Changed) return true;
  }
  return false;
}

bool matching_lines_differ(const TermMerge<std::string>& left, const TermMerge<std::string>& right,
                           const StringPatternMatcher& matcher, const FileMergeSettings& settings) {
  const auto view = [](const std::string& text) { return std::string_view(text); };
  return matching_lines_differ(left.map(view), right.map(view), matcher, settings);
}

}  // namespace qv
