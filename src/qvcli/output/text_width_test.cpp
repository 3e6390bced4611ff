#include "qvcli/output/text_width.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::cli {
namespace {

TEST(TextWidth, CountsColumnsPerGraphemeCluster) {
  const struct {
    std::string text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"漢字", 4},
      // A letter with a combining accent, a flag, an emoji with a skin tone, a family joined by
      // zero-width joiners: one cluster each.
      {"e\u0301", 1},
      {"\U0001F1E9\U0001F1EA", 2},
      {"\U0001F44D\U0001F3FD", 2},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      // A narrow symbol asked to look like an emoji is two columns.
      {"\u2764\uFE0F", 2},
      {"\u2764", 1},
      // Bytes that are not UTF-8 are one column each; controls none.
      {"a\xff\xfe", 3},
      {"\x01", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(TextWidth, SplitsClusters) {
  const std::string text = "e\u0301x";
  const Grapheme first = next_grapheme(text, 0);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(first.width, 1);
  EXPECT_EQ(next_grapheme(text, 3).size, 1u);
  EXPECT_EQ(next_grapheme(text, 4).size, 0u);
}

}  // namespace
}  // namespace qv::cli
