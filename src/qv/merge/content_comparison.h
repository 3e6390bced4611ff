// Comparing file contents line by line where either side may be a conflicted term merge of texts:
// the test of whether a change touches lines that a text pattern accepts.
//
// Threading: pure functions; an iterator belongs to one thread and only reads its diff.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/str_util.h"
#include "qv/core/term_merge.h"
#include "qv/diff/content_diff.h"
#include "qv/diff/diff_hunks.h"
#include "qv/store/file_merge_settings.h"

namespace qv {

// Whether the lines accepted by `matcher` (asked about each line without its newline) differ
// between `left` and `right`. Conflicted sides are first merged into whole texts, then compared
// side against side, so a conflict that is the same on both sides does not count as a change.
bool matching_lines_differ(const TermMerge<std::string_view>& left,
                           const TermMerge<std::string_view>& right,
                           const StringPatternMatcher& matcher, const FileMergeSettings& settings);
bool matching_lines_differ(const TermMerge<std::string>& left, const TermMerge<std::string>& right,
                           const StringPatternMatcher& matcher, const FileMergeSettings& settings);

// A hunk of a diff whose inputs are the terms of a left merge followed by those of a right merge,
// split back into the two merges. A part whose slices are all equal is one term.
struct TermMergeDiffHunk {
  TextDiffHunkKind kind = TextDiffHunkKind::Unchanged;
  TermMerge<std::string_view> left;
  TermMerge<std::string_view> right;
};

class TermMergeDiffHunkIterator {
 public:
  // The first `num_left` inputs of `diff` are the left merge's terms.
  TermMergeDiffHunkIterator(const MultiTextDiff& diff, std::size_t num_left)
      : hunks_(diff), num_left_(num_left) {}

  // A changed hunk whose two parts are equal counts as unchanged.
  std::optional<TermMergeDiffHunk> next();

 private:
  DiffHunkIterator hunks_;
  std::size_t num_left_;
};

TermMergeDiffHunkIterator term_merge_diff_hunks(const MultiTextDiff& diff, std::size_t num_left);

}  // namespace qv
