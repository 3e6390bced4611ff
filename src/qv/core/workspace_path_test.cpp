/*
 * Tests the translation of typed paths into repository paths, the way back, and the brace form for
 * a moved or copied file. The workspace root is "/w" throughout and the current directory varies,
 * since the results depend on where the user stands. The paths are plain text and need not exist
 * on disk.
 */
#include "qv/core/workspace_path.h"

#include <gtest/gtest.h>

namespace qv {
namespace workspace_path_test {

RepoPath p(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }

TEST(WorkspacePathTest, FromCwdPath) {
  struct Case {
    std::string cwd;
    std::string input;
    std::optional<std::string> path;
    std::string error_base;
  };
  // A case holds either the expected path or, with nullopt, the base expected in the error.
  // "/w2/x" begins with the letters of "/w" but lies outside it, so it shows that whole components
  // are compared.
  const Case cases[] = {
      {"/w", "./a", "a", ""},  // normalisation drops the "." that a repo-relative path refuses
      {"/w", "a/b/", "a/b", ""},
      {"/w", ".", "", ""},
      {"/w", "", "", ""},
      {"/w/d", "../x", "x", ""},
      {"/w/d", "x/../y", "d/y", ""},
      {"/w/d", "/w/e/f", "e/f", ""},
      {"/w/d", "..", "", ""},
      {"/w/d", "../../x", std::nullopt, ".."},
      {"/w", "../x", std::nullopt, "."},
      {"/w", "/elsewhere", std::nullopt, "."},
      {"/w/d/e", "/w2/x", std::nullopt, "../.."},
  };
  for (const auto& c : cases) {
    WorkspacePathBase base{c.cwd, "/w"};
    try {
      RepoPath got = repo_path_from_cwd_path(base, c.input);
      // Fails when a case that should throw returns a path; the handler below has the opposite
      // check.
      ASSERT_TRUE(c.path) << c.cwd << " " << c.input;
      EXPECT_EQ(got.as_internal_string(), *c.path) << c.cwd << " " << c.input;
    } catch (const FsPathParseError& e) {
      ASSERT_FALSE(c.path) << c.cwd << " " << c.input << ": " << e.message();
      EXPECT_EQ(e.base(), c.error_base);
      EXPECT_EQ(e.input(), c.input);
      EXPECT_EQ(e.message(),
                "Path \"" + c.input + "\" is not in the repo \"" + c.error_base + "\"");
      EXPECT_EQ(e.source().kind(), RepoRelativePathError::Kind::InvalidComponent);
      // Every path outside the root starts with ".." once made relative to it, even an absolute
      // one: "/elsewhere" becomes "../elsewhere".
      EXPECT_EQ(e.source().component(), "..");
    }
  }
}

TEST(WorkspacePathTest, FormatRelative) {
  EXPECT_EQ(format_repo_path_relative({"/w", "/w"}, p("")), ".");
  EXPECT_EQ(format_repo_path_relative({"/w", "/w"}, p("a/b")), "a/b");
  EXPECT_EQ(format_repo_path_relative({"/w/a", "/w"}, p("a/b")), "b");
  EXPECT_EQ(format_repo_path_relative({"/w/a/c", "/w"}, p("a/b")), "../b");
  // The root itself, seen from one level below.
  EXPECT_EQ(format_repo_path_relative({"/w/a", "/w"}, p("")), "..");
}

TEST(WorkspacePathTest, CopiedPathPairs) {
  struct Case {
    std::string cwd;
    std::string source;
    std::string target;
    std::string expected;
  };
  // The pairs cover a shared start, a shared end, both, and neither. In the last case the texts
  // are "a" and "../e/a": the first has no separator, so the common final "a" is not split off as
  // a suffix.
  const Case cases[] = {
      {"/w", "dir/a.txt", "dir/b.txt", "dir/{a.txt => b.txt}"},
      {"/w", "x/a.txt", "y/a.txt", "{x => y}/a.txt"},
      {"/w", "a/c", "a/b/c", "a/{ => b}/c"},
      {"/w", "a/b/c", "a/c", "a/{b => }/c"},
      {"/w", "a.txt", "b.txt", "{a.txt => b.txt}"},
      {"/w", "same/path", "same/path", "same/path"},
      {"/w", "a/b", "a/b/c", "a/{b => b/c}"},
      {"/w", "a/x/y/z", "a/q/y/z", "a/{x => q}/y/z"},
      {"/w/d", "d/a", "d/b", "{a => b}"},
      {"/w/d", "x/a", "x/b", "../x/{a => b}"},
      {"/w/d", "d/a", "e/a", "{a => ../e/a}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_copied_path_pair({c.cwd, "/w"}, p(c.source), p(c.target)), c.expected)
        << c.source << " -> " << c.target;
  }
}

}  // namespace workspace_path_test
}  // namespace qv
