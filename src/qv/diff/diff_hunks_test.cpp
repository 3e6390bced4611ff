/*
 * Checks the hunk walk on small diffs whose expected hunks are spelled out as strings, for line
 * and word diffs, for refinement and for the walk with merge parameters. The helper hunks_of runs
 * an iterator to its end and renders each hunk; the merge test repeats that loop itself because
 * its iterator sits inside another struct.
 */
#include "qv/diff/diff_hunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// A hunk as 'U' or 'C' followed by its contents joined with '|'.
std::vector<std::string> hunks_of(const MultiTextDiff& diff) {
  std::vector<std::string> out;
  DiffHunkIterator it = diff_hunks(diff);
  while (std::optional<TextDiffHunk> hunk = diff_hunks_next(it)) {
    std::string s = hunk->kind == TextDiffHunkKind::Unchanged ? "U" : "C";
    for (std::size_t i = 0; i < hunk->contents.size(); ++i) {
      // The bar is written even before an empty part, so "C ab|" reads as bytes in the base and
      // none in the other text.
      s += (i == 0 ? " " : "|") + std::string(hunk->contents[i]);
    }
    out.push_back(s);
  }
  // An ended iterator stays ended.
  EXPECT_FALSE(diff_hunks_next(it));
  return out;
}

TEST(DiffHunksTest, DocumentedHunks) {
  using V = std::vector<std::string>;
  // The temporary diff lives until hunks_of has returned, and the strings it returns own their
  // bytes.
  const auto lines = [](std::initializer_list<std::string_view> texts) {
    return hunks_of(content_diff_by_lines(texts, TokenComparatorKind::CompareExact));
  };
  const auto words = [](std::initializer_list<std::string_view> texts) {
    return hunks_of(content_diff_by_words(texts));
  };
  EXPECT_EQ(words({"foo bar", "foo baz"}), (V{"U foo |foo ", "C bar|baz"}));
  EXPECT_EQ(lines({"a\nb\n", "a\nb\n"}), (V{"U a\nb\n|a\nb\n"}));
  EXPECT_EQ(lines({"ab", ""}), (V{"C ab|"}));
  EXPECT_EQ(lines({"", "abc"}), (V{"C |abc"}));
  EXPECT_EQ(lines({"x\ny\n", "x\n"}), (V{"U x\n|x\n", "C y\n|"}));
  EXPECT_EQ(lines({"a\nb\nc\n", "a\nX\nc\n", "a\nb\nY\n"}),
            (V{"U a\n|a\n|a\n", "C b\nc\n|X\nc\n|b\nY\n"}));
  EXPECT_EQ(words({"a,b", "a;b"}), (V{"U a|a", "C ,|;", "U b|b"}));
  // Texts that are all empty have one empty region and no gap, hence no hunk.
  EXPECT_EQ(lines({"", ""}), V{});
  EXPECT_EQ(lines({""}), V{});
  EXPECT_EQ(lines({"only\n"}), (V{"U only\n"}));
  // The base's first line has no match, so the first region is empty and the walk starts with a
  // changed hunk.
  EXPECT_EQ(lines({"k\na\n", "a\n"}), (V{"C k\n|", "U a\n|a\n"}));
  EXPECT_EQ(words({"one two three", "one 2 three"}),
            (V{"U one |one ", "C two|2", "U  three| three"}));
}

TEST(DiffHunksTest, RefinementAddsRegionsOnlyInsideChangedParts) {
  // By lines, the middle lines differ; refining by words finds the unchanged words inside them,
  // while the unchanged lines around stay one region each.
  MultiTextDiff diff = content_diff_by_lines({"a\nx = 1;\nb\n", "a\nx = 2;\nb\n"},
                                             TokenComparatorKind::CompareExact);
  ASSERT_EQ(hunks_of(diff),
            (std::vector<std::string>{"U a\n|a\n", "C x = 1;\n|x = 2;\n", "U b\n|b\n"}));
  // Among words only x matches, since 1 and 2 differ and separators are not compared in this pass.
  // It touches the unchanged first line in both texts and joins its region.
  refine_changed_gaps(diff, split_word_ranges, TokenComparatorKind::CompareExact);
  EXPECT_EQ(hunks_of(diff),
            (std::vector<std::string>{"U a\nx|a\nx", "C  = 1;\n| = 2;\n", "U b\n|b\n"}));
  // Now the separators match as well: those before the digit extend the first region, the
  // semicolon and newline join the last one, and only 1 against 2 remains.
  refine_changed_gaps(diff, split_nonword_ranges, TokenComparatorKind::CompareExact);
  EXPECT_EQ(hunks_of(diff),
            (std::vector<std::string>{"U a\nx = |a\nx = ", "C 1|2", "U ;\nb\n|;\nb\n"}));
}

TEST(DiffHunksTest, MergeIterationWalksTheSameHunksWithItsMergeParameters) {
  // Remove 0 is the base, then the two adds.
  const MultiTextDiff diff = content_diff_by_words({"a b c", "a X c", "a X d"});
  MergeDiffHunkIterator it = merge_diff_hunk_iter(diff, 1, SameChange::Keep);
  EXPECT_EQ(it.num_removes, 1u);
  EXPECT_EQ(it.same_change, SameChange::Keep);
  std::vector<std::string> seen;
  while (std::optional<TextDiffHunk> hunk = diff_hunks_next(it.hunks)) {
    std::string s = hunk->kind == TextDiffHunkKind::Unchanged ? "U" : "C";
    for (std::string_view part : hunk->contents) s += "|" + std::string(part);
    seen.push_back(s);
  }
  // The second space matches in all three texts and so parts the two changes. The c counts as
  // changed although the first add has it too, because the second add does not.
  EXPECT_EQ(seen, (std::vector<std::string>{"U|a |a |a ", "C|b|X|X", "U| | | ", "C|c|c|d"}));
}

}  // namespace
}  // namespace qv
