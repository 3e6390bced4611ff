/*
 * Tests file-set trees through their debug text, the shape of the matchers built from them and the
 * paths those matchers accept. Small helpers build patterns from plain strings. The last test runs
 * a chain of thousands of operators through copying, matching, printing and destruction,
 * operations that would nest too deeply if they recursed per link.
 */
#include "qv/expr/fileset_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

RepoPath path(std::string text) { return repo_path_from_internal_string(std::move(text)); }

Glob glob(std::string_view text, bool icase = false) {
  GlobOptions options;
  options.case_insensitive = icase;
  options.literal_separator = true;
  options.backslash_escape = false;
  return Glob::compile(text, options);
}

FilesetNode file(std::string p) { return fileset_pattern(PathPattern::file_path(path(p))); }
FilesetNode prefix(std::string p) { return fileset_pattern(PathPattern::prefix_path(path(p))); }

TEST(FilesetNodeTest, UnionListsHaveTwoOrMoreItems) {
  EXPECT_EQ(debug_string(fileset_union_list({})), "None");
  EXPECT_EQ(debug_string(fileset_union_list({file("a")})), "Pattern(FilePath(\"a\"))");
  EXPECT_EQ(debug_string(fileset_union_list({file("a"), prefix("b")})),
            "UnionAll([Pattern(FilePath(\"a\")), Pattern(PrefixPath(\"b\"))])");
}

TEST(FilesetNodeTest, CopiesAreDeepAndKeepGlobCase) {
  // Covers the node kinds that own children in one tree, with a case-insensitive glob inside the
  // union.
  FilesetNode original = fileset_difference(
      fileset_all(),
      fileset_union_list({fileset_pattern(PathPattern::file_glob(path("src"), glob("*.TXT", true))),
                          fileset_intersection(file("a"), prefix(""))}));
  FilesetNode copy = original;
  EXPECT_EQ(debug_string(copy), debug_string(original));
  EXPECT_EQ(debug_string(copy),
            "Difference(All, UnionAll([Pattern(FileGlob { dir: \"src\", pattern: "
            "GlobI(\"*.TXT\") }), Intersection(Pattern(FilePath(\"a\")), "
            "Pattern(PrefixPath(\"\")))]))");
  const auto& a = std::get<FilesetNode::Difference>(original.kind());
  const auto& b = std::get<FilesetNode::Difference>(copy.kind());
  // Equal debug text does not prove separate nodes, so the addresses of the children are compared
  // as well.
  EXPECT_NE(a.second.get(), b.second.get());
  const auto& items = std::get<FilesetNode::UnionAll>(b.second->kind()).items;
  // The pattern is written "*.TXT", so this match succeeds only if the copy kept the glob's case
  // mode.
  EXPECT_TRUE(std::get<FilesetNode::Pattern>(items[0].kind()).pattern.glob()->is_match("x.txt"));
}

TEST(FilesetNodeTest, MatchersShareOneMatcherPerPatternForm) {
  struct Case {
    FilesetNode node;
    std::string shape;  // the outermost matcher and what follows its first field
    std::vector<std::string> matching, not_matching;
  };
  // The last case has one pattern of each form and so four matchers, which split two and two. The
  // first half joins the files and prefix matchers, hence a UnionMatcher directly inside the outer
  // one.
  Case cases[] = {
      {fileset_none(), "NothingMatcher", {}, {"a"}},
      {fileset_all(), "EverythingMatcher", {"a", "b/c"}, {}},
      {fileset_union_list({file("a"), file("b/c"), file("d")}),
       "FilesMatcher {",
       {"a", "b/c", "d"},
       {"b", "a/x"}},
      {fileset_intersection(prefix("a"), prefix("a/b")),
       "IntersectionMatcher { input1: PrefixMatcher",
       {"a/b", "a/b/c"},
       {"a", "a/c"}},
      {fileset_difference(fileset_all(), prefix("foo")),
       "DifferenceMatcher { wanted: Everything",
       {"fo", "foo2", "bar/foo"},
       {"foo", "foo/x"}},
      {fileset_union_list({file("a"), prefix("p"),
                           fileset_pattern(PathPattern::file_glob(path("g"), glob("*.c"))),
                           fileset_pattern(PathPattern::prefix_glob(RepoPath(), glob("*.h")))}),
       "UnionMatcher { input1: UnionMatcher { input1: FilesMatcher",
       {"a", "p/q", "g/x.c", "x.h", "x.h/y"},
       {"g/y/x.c", "g/x.cc", "y/x.h"}},
  };
  for (const auto& c : cases) {
    auto matcher = fileset_node_matcher(c.node);
    SCOPED_TRACE(matcher->debug_string());
    // Only the start of the text is compared, so `shape` need not spell out the details of the
    // inner matchers.
    EXPECT_EQ(matcher->debug_string().substr(0, c.shape.size()), c.shape);
    for (const auto& p : c.matching) EXPECT_TRUE(matcher->matches_path(path(p))) << p;
    for (const auto& p : c.not_matching) EXPECT_FALSE(matcher->matches_path(path(p))) << p;
  }
}

TEST(FilesetNodeTest, ChainsOfOperatorsKeepTheirMeaning) {
  // a & b ~ c & d ~ e over prefixes: inside a and b and d, outside c and e.
  FilesetNode chain = prefix("x");
  chain = fileset_intersection(std::move(chain), prefix("x/y"));
  chain = fileset_difference(std::move(chain), prefix("x/y/c"));
  // The difference here is a second operand, so it is not flattened into the outer chain. It
  // becomes one wanted operand with its own matcher, and it is what excludes x/y/d.
  chain = fileset_intersection(std::move(chain), fileset_difference(fileset_all(), file("x/y/d")));
  chain = fileset_difference(std::move(chain), prefix("x/y/e"));
  auto matcher = fileset_node_matcher(chain);
  EXPECT_TRUE(matcher->matches_path(path("x/y/z")));
  // A prefix pattern also matches its own path, so x/y passes although nothing follows it.
  EXPECT_TRUE(matcher->matches_path(path("x/y")));
  for (const char* p : {"x/z", "x/y/c", "x/y/c/1", "x/y/d", "x/y/e/1", "q"}) {
    EXPECT_FALSE(matcher->matches_path(path(p))) << p;
  }
}

TEST(FilesetNodeTest, LongChainsAreCopiedMatchedAndDroppedWithoutDeepRecursion) {
  constexpr int kLinks = 20000;
  // The subtraction of a/0 sits at the innermost end of the chain, so the a/0 check below fails if
  // the walk stops early.
  FilesetNode chain = fileset_difference(prefix("a"), file("a/0"));
  for (int i = 0; i < kLinks; ++i) {
    // Intersecting with everything and subtracting nothing leave the matched paths unchanged. The
    // chain gathers 10001 wanted and 10001 unwanted operands, yet each balanced tree is just 14
    // levels deep.
    chain = i % 2 ? fileset_intersection(std::move(chain), fileset_all())
                  : fileset_difference(std::move(chain), fileset_none());
  }
  FilesetNode copy = chain;
  auto matcher = fileset_node_matcher(copy);
  EXPECT_TRUE(matcher->matches_path(path("a/1")));
  EXPECT_FALSE(matcher->matches_path(path("a/0")));
  EXPECT_FALSE(matcher->matches_path(path("b")));
  // The last index, 19999, is odd, so the outermost operator is an intersection, with a difference
  // and another intersection inside it.
  EXPECT_EQ(debug_string(copy).substr(0, 26), "Intersection(Difference(In");
}

}  // namespace
}  // namespace qv
