#include "qv/diff/diff_presentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Lines as tokens "M'text'" / "D'text'" with newlines shown as \n.
std::vector<std::string> show(const std::vector<DiffTokenLine>& lines) {
  std::vector<std::string> out;
  for (const DiffTokenLine& line : lines) {
    std::string s;
    for (const DiffToken& token : line) {
      s += token.kind == DiffTokenKind::MatchedText ? "M'" : "D'";
      for (char ch : token.text) s += ch == '\n' ? std::string("\\n") : std::string(1, ch);
      s += "'";
    }
    out.push_back(s);
  }
  return out;
}

TEST(DiffPresentationTest, SplitsBothSidesIntoMarkedLines) {
  using V = std::vector<std::string>;
  struct Case {
    MultiTextDiff diff;
    V left;
    V right;
  };
  const std::vector<Case> cases = {
      {content_diff_by_words({"foo bar\n", "foo baz\n"}),
       {"M'foo 'D'bar'M'\\n'"},
       {"M'foo 'D'baz'M'\\n'"}},
      // A changed part spanning lines ends a line on one side only.
      {content_diff_by_words({"a b\nc\n", "a x\ny\nc\n"}),
       {"M'a 'D'b'M'\\n'", "M'c\\n'"},
       {"M'a 'D'x'M'\\n'", "D'y\\n'", "M'c\\n'"}},
      // Matched bytes come from the left side, even when the sides differ in whitespace.
      {content_diff_by_lines({"p  q\nr", "p q\ns"}, TokenComparatorKind::CompareIgnoreSpaceChange),
       {"M'p  q\\n'", "D'r'"},
       {"M'p  q\\n'", "D's'"}},
      {content_diff_by_lines({"", ""}, TokenComparatorKind::CompareExact), {}, {}},
      {content_diff_by_lines({"", "new\n"}, TokenComparatorKind::CompareExact), {}, {"D'new\\n'"}},
  };
  for (const Case& c : cases) {
    const TwoSidedLines lines = two_sided_hunks_for_presentation(diff_hunks(c.diff));
    EXPECT_EQ(show(lines.left), c.left);
    EXPECT_EQ(show(lines.right), c.right);
  }
}

TEST(DiffPresentationDeathTest, ChangedHunkOfThreeInputsStops) {
  const MultiTextDiff diff =
      content_diff_by_lines({"a\n", "b\n", "c\n"}, TokenComparatorKind::CompareExact);
  EXPECT_DEATH(two_sided_hunks_for_presentation(diff_hunks(diff)),
               "hunk should have exactly two inputs");
}

}  // namespace
}  // namespace qv
