#include "qv/merge/text_diff_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TextDiffHunk unchanged(std::string_view text) {
  return {TextDiffHunkKind::Unchanged, {text, text}};
}
TextDiffHunk changed(std::string_view left, std::string_view right) {
  return {TextDiffHunkKind::Changed, {left, right}};
}

// A line as "left,right:" followed by its pieces, each as B, L or R and its text.
std::vector<std::string> lines(std::vector<TextDiffHunk> hunks, TextLineNumbers start = {1, 1}) {
  TextDiffLineIterator it = new_text_diff_line_iterator(std::move(hunks), start);
  std::vector<std::string> out;
  while (std::optional<TextDiffLine> line = text_diff_lines_next(it)) {
    std::string s = std::to_string(line->line_numbers.left) + "," +
                    std::to_string(line->line_numbers.right) + ":";
    for (const auto& [side, text] : line->pieces) {
      s += side == LinePieceSide::Both ? "B" : side == LinePieceSide::Left ? "L" : "R";
      s += std::string(text);
    }
    out.push_back(s);
  }
  EXPECT_FALSE(text_diff_lines_next(it));
  return out;
}

TEST(TextDiffLinesTest, Table) {
  using S = std::vector<std::string>;
  EXPECT_EQ(lines({unchanged("a\nb"), changed("c\n", "d\n")}),
            (S{"1,1:Ba\n", "2,2:BbLc\n", "3,2:Rd\n"}));
  // The right side's lone newline closes the line the left side already finished.
  EXPECT_EQ(lines({unchanged("x"), changed(" y\n", "\n"), unchanged("z\n")}),
            (S{"1,1:BxL y\n", "2,2:Bz\n"}));
  // Without common text before it, the newline is a line of its own.
  EXPECT_EQ(lines({changed("y\n", "\n")}), (S{"1,1:Ly\n", "2,1:R\n"}));
  // A text without a final newline ends with the pieces it has.
  EXPECT_EQ(lines({unchanged("a\n"), changed("b", "c")}, {10, 20}),
            (S{"10,20:Ba\n", "11,21:LbRc"}));
  EXPECT_EQ(lines({}), S{});
  EXPECT_EQ(lines({changed("", "new\n"), unchanged("same\n")}), (S{"1,1:Rnew\n", "1,2:Bsame\n"}));
  EXPECT_EQ(lines({changed("old\n", ""), unchanged("same\n")}), (S{"1,1:Lold\n", "2,1:Bsame\n"}));
}

TEST(TextDiffLinesTest, LineQueries) {
  TextDiffLine line;
  line.pieces = {{LinePieceSide::Both, "a"}, {LinePieceSide::Left, "b"}};
  EXPECT_TRUE(line_has_left_content(line));
  EXPECT_TRUE(line_has_right_content(line));
  EXPECT_FALSE(line_is_unchanged(line));
  line.pieces = {{LinePieceSide::Right, "b"}};
  EXPECT_FALSE(line_has_left_content(line));
  line.pieces = {{LinePieceSide::Both, "b"}};
  EXPECT_TRUE(line_is_unchanged(line));

  TextDiffLineIterator three = new_text_diff_line_iterator(
      {TextDiffHunk{TextDiffHunkKind::Changed, {"a", "b", "c"}}}, {1, 1});
  EXPECT_DEATH(three.next(), "hunk should have exactly two inputs");
}

}  // namespace
}  // namespace qv
