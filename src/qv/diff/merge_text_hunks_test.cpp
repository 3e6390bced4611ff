#include "qv/diff/merge_text_hunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/diff/merge_hunks.h"

namespace qv {
namespace {

using V = std::vector<std::string_view>;

TermMerge<std::string_view> hunk(V terms) {
  return TermMerge<std::string_view>::from_terms(std::move(terms));
}

// "=text" when merged, "kept" when returned unchanged (checked to be the very same texts).
std::string run(V terms, SameChange same_change) {
  const TermMerge<std::string_view> given = hunk(terms);
  const TextMergeHunk result = merge_text_hunks(given, same_change);
  if (const auto* merged = std::get_if<TextMergeHunk::Merged>(&result.value)) {
    EXPECT_TRUE(merged->hunk.is_resolved());
    return "=" + merged->hunk.first_term();
  }
  const TermMerge<std::string_view>& kept = std::get<TextMergeHunk::Kept>(result.value).hunk;
  EXPECT_EQ(kept.num_terms(), given.num_terms());
  for (std::size_t i = 0; i < kept.num_terms(); ++i) {
    EXPECT_EQ(kept.terms()[i].data(), given.terms()[i].data());
    EXPECT_EQ(kept.terms()[i].size(), given.terms()[i].size());
  }
  return "kept";
}

TEST(MergeTextHunksTest, WordLevelRetry) {
  struct Case {
    V terms;  // add0, remove0, add1, ...
    SameChange same_change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"a b c"}, SameChange::Accept, "kept"},
      {{"x = 10; y = 2;\n", "x = 1; y = 2;\n", "x = 1; y = 20;\n"},
       SameChange::Keep,
       "=x = 10; y = 20;\n"},
      {{"a X c", "a b c", "a X d"}, SameChange::Accept, "=a X d"},
      {{"a X c", "a b c", "a X d"}, SameChange::Keep, "kept"},
      // One word conflicts, so the whole hunk stays, although another word would resolve.
      {{"A X c", "a b c", "a Y C"}, SameChange::Accept, "kept"},
      // Separators take part: a changed separator beside an unchanged word.
      {{"a,b", "a b", "a b!"}, SameChange::Accept, "=a,b!"},
      // Five terms: the removes are diffed first, then the adds.
      {{"A b c", "a b c", "a B c", "a b c", "a b C"}, SameChange::Keep, "=A B C"},
      {{"A b c", "a b c", "a B c", "a b C", "a b C"}, SameChange::Keep, "=A B c"},
      {{"A b c", "a b c", "X b c", "a b c", "a b C"}, SameChange::Accept, "kept"},
      // Empty texts: nothing is aligned, so the whole texts are one part.
      {{"x", "", "x"}, SameChange::Accept, "=x"},
      {{"", "a b", "a c"}, SameChange::Accept, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terms));
    EXPECT_EQ(run(c.terms, c.same_change), c.want);
  }
}

// Hunks of a three-input line diff as the merge sees them: a resolved text or [t0|t1|t2].
std::vector<std::string> merge_hunks_of(V removes_then_adds, std::size_t num_removes,
                                        SameChange same_change) {
  const MultiTextDiff diff =
      content_diff_by_lines(removes_then_adds, TokenComparatorKind::CompareExact);
  MergeDiffHunkIterator it = merge_diff_hunk_iter(diff, num_removes, same_change);
  std::vector<std::string> out;
  while (std::optional<TermMerge<std::string_view>> h = merge_hunks_next(it)) {
    std::string s;
    if (h->is_resolved()) {
      s = std::string(h->first_term());
    } else {
      for (std::size_t i = 0; i < h->num_terms(); ++i) {
        s += (i ? "|" : "[") + std::string(h->terms()[i]);
      }
      s += "]";
    }
    out.push_back(s);
  }
  EXPECT_FALSE(merge_hunks_next(it));
  return out;
}

TEST(MergeHunksTest, ChangedHunksTakeTheMergeShape) {
  using S = std::vector<std::string>;
  // Inputs: remove0 (base), add0, add1; the merge shape is add0, remove0, add1.
  EXPECT_EQ(merge_hunks_of({"1\n2\n3\n", "1\nL\n3\n", "1\nR\n3\n"}, 1, SameChange::Accept),
            (S{"1\n", "[L\n|2\n|R\n]", "3\n"}));
  EXPECT_EQ(merge_hunks_of({"1\n2\n", "1\nX\n", "1\nX\n"}, 1, SameChange::Accept),
            (S{"1\n", "X\n"}));
  EXPECT_EQ(merge_hunks_of({"1\n2\n", "1\nX\n", "1\nX\n"}, 1, SameChange::Keep),
            (S{"1\n", "[X\n|2\n|X\n]"}));
  EXPECT_EQ(merge_hunks_of({"a\n", "a\nb\n", "a\n"}, 1, SameChange::Keep), (S{"a\n", "b\n"}));
  // One input, no removes.
  EXPECT_EQ(merge_hunks_of({"only\n"}, 0, SameChange::Keep), S{"only\n"});
  EXPECT_EQ(merge_hunks_of({""}, 0, SameChange::Keep), S{});

  const MultiTextDiff diff =
      content_diff_by_lines({"a\n", "b\n", "c\n"}, TokenComparatorKind::CompareExact);
  MergeDiffHunkIterator conflicted = merge_diff_hunk_iter(diff, 1, SameChange::Accept);
  EXPECT_EQ(try_resolve_text_merge(conflicted), std::nullopt);
  const MultiTextDiff clean =
      content_diff_by_lines({"a\nb\n", "a\nB\n", "a\nb\n"}, TokenComparatorKind::CompareExact);
  MergeDiffHunkIterator resolved = merge_diff_hunk_iter(clean, 1, SameChange::Accept);
  EXPECT_EQ(try_resolve_text_merge(resolved), "a\nB\n");
}

}  // namespace
}  // namespace qv
