#include "qv/core/trailer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Trailers = std::vector<Trailer>;

TEST(TrailerTest, DescriptionTrailers) {
  const std::vector<std::pair<std::string, Trailers>> cases = {
      {"Subject\n\nSigned-off-by: A\nReviewed-by: B",
       {{"Signed-off-by", "A"}, {"Reviewed-by", "B"}}},
      // No paragraph above the trailers.
      {"Signed-off-by: A\nReviewed-by: B", {}},
      // A non-trailer line, and nothing Git generated.
      {"Subject\n\nFixes: 1\nsome text", {}},
      {"Subject\n\nFixes: 1\nsome text\nSigned-off-by: A",
       {{"Fixes", "1"}, {"Signed-off-by", "A"}}},
      {"Subject\n\nFixes: 1\n(cherry picked from commit abc)", {{"Fixes", "1"}}},
      // The key must be exactly Signed-off-by.
      {"Subject\n\nFixes: 1\nsome text\nsigned-off-by: A", {}},
      // Continuation lines attach to the trailer above and keep their leading spaces.
      {"Subject\n\nKey: first\n  second\n third", {{"Key", "first\n  second\n third"}}},
      // A line of spaces continues; a line holding only a tab ends the paragraph.
      {"Subject\n\nKey: v\n   \nOther: w", {{"Key", "v\n"}, {"Other", "w"}}},
      {"Subject\n\nKey: v\n\t\nOther: w", {{"Other", "w"}}},
      // Trailing blank lines are trimmed first; CR LF endings are removed.
      {"Subject\n\nKey: v\n\n", {{"Key", "v"}}},
      {"Subject\r\n\r\nKey: v\r\nOther: w\r\n", {{"Key", "v"}, {"Other", "w"}}},
      // Spacing around the colon; an empty value; trailing spaces trimmed.
      {"S\n\nKey : value\nK2:value\nK3:\nK4:  spaced   ",
       {{"Key", "value"}, {"K2", "value"}, {"K3", ""}, {"K4", "spaced"}}},
      // Only the lowest line of a trailer is trimmed at its end.
      {"S\n\nKey: v  \n cont  ", {{"Key", "v  \n cont"}}},
      // Continuation lines below a non-trailer line are dropped with it.
      {"S\n\nA: 1\nnot a trailer\n cont\nSigned-off-by: x", {{"A", "1"}, {"Signed-off-by", "x"}}},
      {"", {}},
      {" \n\t\n", {}},
      {"\nKey: v", {{"Key", "v"}}},
  };
  for (const auto& [text, expected] : cases) {
    const Trailers got = parse_description_trailers(text);
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, expected[i].key) << text;
      EXPECT_EQ(got[i].value, expected[i].value) << text;
    }
  }
}

TEST(TrailerTest, TrailerLineShapes) {
  for (const char* line : {"Key", "key with space: x", "\tKey: v", ":v", "Ke_y: v", "Kéy: v"}) {
    EXPECT_THROW(parse_trailers(line), TrailerParseError) << line;
  }
  EXPECT_EQ(parse_trailers("a-B-9: x: y"), (Trailers{{"a-B-9", "x: y"}}));
}

TEST(TrailerTest, StrictParsing) {
  EXPECT_EQ(parse_trailers("Signed-off-by: A\nReviewed-by: B"),
            (Trailers{{"Signed-off-by", "A"}, {"Reviewed-by", "B"}}));
  EXPECT_EQ(parse_trailers(""), Trailers{});
  EXPECT_EQ(parse_trailers("  \n\n"), Trailers{});

  struct Case {
    std::string text;
    TrailerParseError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"A: 1\n\nB: 2", TrailerParseError::Kind::BlankLine,
       "The trailer paragraph can't contain a blank line"},
      {"junk\nA: 1", TrailerParseError::Kind::NonTrailerLine, "Invalid trailer line: junk"},
      {"x\ny\nA: 1", TrailerParseError::Kind::NonTrailerLine, "Invalid trailer line: x"},
      // The blank line is reported even below a non-trailer line.
      {"junk\n\nA: 1", TrailerParseError::Kind::BlankLine,
       "The trailer paragraph can't contain a blank line"},
      {"A: 1\n(cherry picked from commit abc)", TrailerParseError::Kind::NonTrailerLine,
       "Invalid trailer line: (cherry picked from commit abc)"},
      {"top\nA: 1\n(cherry picked from commit abc)", TrailerParseError::Kind::NonTrailerLine,
       "Invalid trailer line: top"},
  };
  for (const Case& c : cases) {
    try {
      parse_trailers(c.text);
      ADD_FAILURE() << c.text << " accepted";
    } catch (const TrailerParseError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_EQ(e.message(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace qv
