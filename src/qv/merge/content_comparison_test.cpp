/*
 * Checks the line comparison through a table of contents and patterns, and the hunk iterator on
 * hand-made diffs. The table mixes resolved contents, which are compared directly, with conflicts,
 * which go through merging and diffing. The iterator test looks at how hunks are split and which
 * splits stop the program.
 */
#include "qv/merge/content_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// One string gives resolved content and three give a conflict of side, base, side.
TermMerge<std::string> texts(std::vector<std::string> terms) {
  return TermMerge<std::string>::from_terms(std::move(terms));
}

TEST(MatchingLinesDifferTest, Table) {
  const StringPatternMatcher all = StringPatternMatcher::all();
  const StringPatternMatcher foo = StringPatternMatcher::exact("foo");
  // Accepts both "bar" and "baz", so a change from one to the other is seen, while the exact "foo"
  // pattern ignores it.
  const StringPatternMatcher bar_prefix =
      StringPatternMatcher::predicate([](std::string_view line) { return line.starts_with("ba"); });
  const FileMergeSettings settings;
  struct Case {
    const char* name;
    std::vector<std::string> left, right;
    // Points to one of the matchers declared above, which outlive the table.
    const StringPatternMatcher* matcher;
    bool want;
  };
  // In the moved-line case both sides reduce to "foo\n", so position among lines that are not
  // accepted has no effect. In the clean merge the changes "A" and "C" touch different lines, so
  // the left side becomes one text equal to the right.
  const std::vector<Case> cases = {
      {"other line changed", {"foo\nbar\n"}, {"foo\nbaz\n"}, &foo, false},
      {"any line changed", {"foo\nbar\n"}, {"foo\nbaz\n"}, &all, true},
      {"matched line changed", {"foo\nbar\n"}, {"foo\nbaz\n"}, &bar_prefix, true},
      {"matched line added", {"x\n"}, {"x\nfoo\n"}, &foo, true},
      {"matched line moved past others", {"foo\nx\n"}, {"x\nfoo\n"}, &foo, false},
      {"last line without newline counts", {"a\nfoo"}, {"a\n"}, &foo, true},
      {"newline added to a matched line", {"foo"}, {"foo\n"}, &foo, true},
      {"equal", {"foo\n"}, {"foo\n"}, &all, false},
      {"both empty", {""}, {""}, &all, false},
      // The same conflict before and after: every diff hunk splits into equal parts.
      {"same conflict",
       {"1\nL\n3\n", "1\n2\n3\n", "1\nR\n3\n"},
       {"1\nL\n3\n", "1\n2\n3\n", "1\nR\n3\n"},
       &all,
       false},
      {"conflict resolved", {"1\nL\n3\n", "1\n2\n3\n", "1\nR\n3\n"}, {"1\nL\n3\n"}, &all, true},
      {"conflict on lines not matched",
       {"foo\nL\n", "foo\n2\n", "foo\nR\n"},
       {"foo\nX\n"},
       &foo,
       false},
      {"conflict side changed",
       {"a\nL\n", "a\n2\n", "a\nR\n"},
       {"a\nL\n", "a\n2\n", "a\nS\n"},
       &all,
       true},
      // A clean merge compares as its merged text.
      {"clean merge against its result",
       {"A\nb\nc\n", "a\nb\nc\n", "a\nb\nC\n"},
       {"A\nb\nC\n"},
       &all,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matching_lines_differ(texts(c.left), texts(c.right), *c.matcher, settings), c.want);
  }
}

TEST(TermMergeDiffHunksTest, SplitsAndComparesParts) {
  // Left [L1, B1, R1], right [L2, B2, R2]: inputs in that order, L1 the base.
  const std::vector<std::string_view> inputs = {"x\nL\n", "x\nB\n", "x\nR\n",
                                                "x\nL\n", "x\nB\n", "x\nS\n"};
  const MultiTextDiff diff = content_diff_by_lines(inputs, TokenComparatorKind::CompareExact);
  TermMergeDiffHunkIterator it = term_merge_diff_hunks(diff, 3);
  std::optional<TermMergeDiffHunk> first = it.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, TextDiffHunkKind::Unchanged);
  // All three slices are "x\n", so the part is a single term and not a merge of three.
  EXPECT_EQ(first->left, TermMerge<std::string_view>::resolved("x\n"));
  std::optional<TermMergeDiffHunk> second = it.next();
  ASSERT_TRUE(second);
  // The first two terms agree, and the last one, "R\n" against "S\n", is enough to keep the hunk
  // changed.
  EXPECT_EQ(second->kind, TextDiffHunkKind::Changed);
  EXPECT_EQ(second->left, TermMerge<std::string_view>::from_terms({"L\n", "B\n", "R\n"}));
  EXPECT_EQ(second->right, TermMerge<std::string_view>::from_terms({"L\n", "B\n", "S\n"}));
  EXPECT_FALSE(it.next());

  // Parts of even length that are not all equal break the merge shape.
  const MultiTextDiff four =
      content_diff_by_lines({"a", "b", "a", "c"}, TokenComparatorKind::CompareExact);
  TermMergeDiffHunkIterator bad = term_merge_diff_hunks(four, 2);
  EXPECT_DEATH(bad.next(), "must have an odd number of terms");
  // Building the iterator does not check the split; 5 of 4 inputs is noticed only when the first
  // hunk is taken.
  TermMergeDiffHunkIterator beyond = term_merge_diff_hunks(four, 5);
  EXPECT_DEATH(beyond.next(), "mid > len");
  // A split at either end leaves a part without any term.
  const MultiTextDiff three =
      content_diff_by_lines({"a", "b", "c"}, TokenComparatorKind::CompareExact);
  // With 0 the left part is empty and with 3 the right one. The other part has three terms, a
  // valid count, so it is the empty part that stops the program.
  for (std::size_t num_left : {std::size_t{0}, std::size_t{3}}) {
    TermMergeDiffHunkIterator empty_part = term_merge_diff_hunks(three, num_left);
    EXPECT_DEATH(empty_part.next(), "must have an odd number of terms");
  }
}

}  // namespace
}  // namespace qv
