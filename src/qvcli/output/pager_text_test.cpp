// The built-in pager's rows of one line: wrapping modes, colours and links carried from row to
// row, tabs, control characters, and wide characters at the edges.
#include "qvcli/output/pager_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::cli {
namespace {

using Rows = std::vector<std::string>;
using W = BuiltinPagerWrapping;

TEST(PagerText, WrapsByMode) {
  const struct {
    std::string line;
    W wrapping;
    std::size_t width;
    std::size_t left;
    Rows rows;
  } cases[] = {
      {"", W::Anywhere, 10, 0, {""}},
      {"abcdefghij", W::Anywhere, 10, 0, {"abcdefghij"}},
      {"abcdefghijk", W::Anywhere, 4, 0, {"abcd", "efgh", "ijk"}},
      {"one two three four", W::Anywhere, 8, 0, {"one two ", "three fo", "ur"}},
      {"one two three four", W::Word, 8, 0, {"one two ", "three ", "four"}},
      // A word longer than the row is cut where the row ends.
      {"a verylongword b", W::Word, 6, 0, {"a ", "verylo", "ngword", " b"}},
      {"one two three four", W::None, 8, 0, {"one two "}},
      {"one two three four", W::None, 8, 4, {"two thre"}},
      {"short", W::None, 8, 10, {""}},
      // Wide characters never straddle a row; cut by the window they become blanks.
      {"ab漢字cd", W::Anywhere, 3, 0, {"ab", "漢", "字c", "d"}},
      {"a漢字", W::None, 4, 2, {" 字"}},
      {"e\u0301e\u0301e\u0301", W::Anywhere, 2, 0, {"e\u0301e\u0301", "e\u0301"}},
      // Tabs reach the next multiple of eight; control characters are shown in caret form.
      {"a\tb", W::Anywhere, 20, 0, {"a       b"}},
      {"a\x01"
       "b\x7f",
       W::Anywhere,
       20,
       0,
       {"a^Ab^?"}},
      {"line\r", W::Anywhere, 20, 0, {"line"}},
      // Cursor movements and other sequences are dropped.
      {"a\x1b[2Jb\x1b[10;1Hc\x1b"
       "7d",
       W::Anywhere,
       20,
       0,
       {"abcd"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_pager_line(c.line, c.wrapping, c.width, c.left), c.rows)
        << c.line << " width " << c.width << " left " << c.left;
  }
}

TEST(PagerText, CarriesColoursAndLinksAcrossRows) {
  const std::string red = "\x1b[31m";
  const std::string bold = "\x1b[1m";
  const std::string reset = "\x1b[0m";
  EXPECT_EQ(layout_pager_line(red + "abcdef" + reset + "gh", W::Anywhere, 4),
            (Rows{red + "abcd" + reset, red + "ef" + reset + "gh" + reset}));
  EXPECT_EQ(layout_pager_line(red + "ab" + bold + "cdef", W::Anywhere, 3),
            (Rows{red + "ab" + bold + "c" + reset, red + bold + "def" + reset}));
  EXPECT_EQ(layout_pager_line("ab" + red + "cd", W::None, 10, 3), (Rows{red + "d" + reset}));
  const std::string open = "\x1b]8;;https://example.com/1\x1b\\";
  const std::string close = "\x1b]8;;\x1b\\";
  EXPECT_EQ(layout_pager_line("x " + open + "#12345" + close + " y", W::Anywhere, 5),
            (Rows{"x " + open + "#12" + close, open + "345" + close + " y"}));
}

}  // namespace
}  // namespace qv::cli
