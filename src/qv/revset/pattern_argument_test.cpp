/*
 * Parses whole pattern texts and checks the trees by their debug strings, the error kind for an
 * incomplete text, and that a very long chain gives a shallow tree which still matches correctly.
 */
#include "qv/revset/pattern_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(PatternArgumentTest, WholeTextsAreGlobPatternsWithoutWarnings) {
  ParseWarnings warnings;
  // Bare texts are read as globs, yet "main" has no wildcard and comes out as Exact; only
  // "release-*" stays a Glob.
  EXPECT_EQ(parse_string_pattern_text(warnings, "main | release-*").debug_string(),
            R"(Union(Pattern(Exact("main")), Pattern(Glob("release-*"))))");
  EXPECT_EQ(parse_string_pattern_text(warnings, "~exact:a & substring:b").debug_string(),
            R"(Intersection(NotIn(Pattern(Exact("a"))), Pattern(Substring("b"))))");
  EXPECT_TRUE(warnings.empty());
  try {
    parse_string_pattern_text(warnings, "a |");
    FAIL();
  } catch (const RevsetParseError& e) {
    EXPECT_EQ(e.kind().kind(), RevsetParseErrorCause::Kind::SyntaxError);
  }
}

TEST(PatternArgumentTest, LongChainsBecomeBalancedIntersections) {
  // a & ~x0 & ~x1 ...: every operand is kept, in order, as a tree of logarithmic depth, so that
  // matching a text does not nest once per operand.
  std::string text = "a*";
  constexpr int kLength = 12000;
  for (int i = 0; i < kLength; ++i) text += " ~ x" + std::to_string(i);
  ParseWarnings warnings;
  StringExpression expression = parse_string_pattern_text(warnings, text);
  std::size_t depth = 0;
  // Uneven splits put the extra item in the second half, so following second() takes the deepest
  // path. The 12001 operands need 14 levels, as 2^13 is 8192 and 2^14 is 16384.
  for (const StringExpression* e = &expression; e->kind() == StringExpression::Kind::Intersection;
       e = &e->second()) {
    ++depth;
  }
  EXPECT_LE(depth, 15u);
  auto matcher = string_expression_to_matcher(expression);
  // "abc" fits a* and equals none of the excluded names, "x5" fails a* and is excluded as well,
  // and "bcd" fails a* alone.
  EXPECT_TRUE(matcher.is_match("abc"));
  EXPECT_FALSE(matcher.is_match("x5"));
  EXPECT_FALSE(matcher.is_match("bcd"));
  EXPECT_EQ(parse_string_pattern_text(warnings, "a & b & c").debug_string(),
            R"(Intersection(Pattern(Exact("a")), Intersection(Pattern(Exact("b")), )"
            R"(Pattern(Exact("c")))))");
}

}  // namespace
}  // namespace qv
