/*
 * Checks the lowering of file-set texts in two ways: against Git itself and against written-out
 * trees. The fixture builds a small repository, asks `git ls-files` which files a pathspec list
 * selects, then asks the lowered text's matcher about the same tracked files; the two sets must be
 * equal. The plain tests use the root "/ws" and compare debug texts, or an error's kind and
 * source. Results are relative to the repository root on both sides, while patterns are read from
 * the case's `cwd`.
 */
#include "qv/revset/fileset_lowering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv {
namespace {

using Paths = std::set<std::string>;

// Expects a NUL after each name, the last one included, as `-z` writes them: "a\0b\0" gives {a,
// b}, and empty output gives an empty set.
Paths split_nul(const std::string& text) {
  Paths out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    out.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A small Git work tree whose files `git ls-files` lists with pathspecs.
class FilesetGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names are picked to separate kinds that otherwise agree. `x.txt/inner` sits in a
    // directory that `*.txt` matches, so it is selected by a prefix glob but not by a file glob.
    // `b.TXT` and `SRC/A.txt` separate the `-i` kinds from the others, and need a file system that
    // keeps `SRC` and `src` apart.
    for (const char* file :
         {"a.txt", "b.TXT", "src/x.txt", "src/y.c", "src/sub/z.txt", "SRC/A.txt", "docs/readme.md",
          "x.txt/inner", "a\\b.txt", "sp ace.txt", "[br].txt", "abc"}) {
      testing::write_file(dir_ / file, "");
    }
    testing::run_ok(dir_.path(), {"git", "init", "-q", "."});
    testing::run_ok(dir_.path(), {"git", "add", "-A"});
    // `ls-files` reads the index, so the full list can only be taken after `git add`.
    all_ = ls_files("", {});
  }

  Paths ls_files(const std::string& cwd, const std::vector<std::string>& pathspecs) {
    // `--full-name` keeps the output relative to the repository root even when Git runs in a
    // subdirectory; without it the names could not be compared with `all_`. An empty pathspec list
    // selects everything below `cwd`.
    std::vector<std::string> argv = {"git", "ls-files", "-z", "--full-name", "--"};
    argv.insert(argv.end(), pathspecs.begin(), pathspecs.end());
    return split_nul(testing::run_ok(dir_ / cwd, argv));
  }

  Paths ours(const std::string& text, const std::string& cwd) {
    WorkspacePathBase base{(dir_ / cwd).lexically_normal(), dir_.path()};
    auto matcher = fileset_node_matcher(parse_fileset_text(text, base));
    Paths out;
    // Only tracked files are tried, so a matcher that also accepts paths outside `all_` goes
    // unnoticed here.
    for (const auto& path : all_) {
      if (matcher->matches_path(repo_path_from_internal_string(path))) out.insert(path);
    }
    return out;
  }

  testing::TempDir dir_;
  Paths all_;
};

TEST_F(FilesetGitTest, MatchersAgreeWithGitPathspecs) {
  // Git joins the pathspecs of one list and then takes away the `exclude` ones, so a list can
  // state a union or a difference but not an intersection; `and_pathspecs` supplies that.
  struct Case {
    std::string text;
    std::string cwd;
    std::vector<std::string> pathspecs;
    // When present, the expected set is also intersected with these pathspecs' files.
    std::vector<std::string> and_pathspecs = {};
  };
  const Case cases[] = {
      {"a.txt", "", {":(literal)a.txt"}},
      {"src", "", {":(literal)src"}},
      {"sub", "src", {":(literal)sub"}},
      {"\"sp ace.txt\"", "", {":(literal)sp ace.txt"}},
      {"*.txt", "", {":(glob)*.txt", ":(glob)*.txt/**"}},
      {"prefix-glob:*.txt", "", {":(glob)*.txt", ":(glob)*.txt/**"}},
      {"glob:*.txt", "", {":(glob)*.txt"}},
      {"glob:*.txt", "src", {":(glob)*.txt"}},
      {"cwd-glob:../*.c", "docs", {":(glob)../*.c"}},
      {"glob:../*.txt", "src", {":(glob)../*.txt"}},
      {"glob-i:Src/*.TXT", "", {":(icase,glob)Src/*.TXT"}},
      {"glob-i:*.txt", "", {":(icase,glob)*.txt"}},
      {"prefix-glob-i:S*", "", {":(icase,glob)S*", ":(icase,glob)S*/**"}},
      {"root:src", "src", {":(top,literal)src"}},
      {"root-glob:src/*.c", "docs", {":(top,glob)src/*.c"}},
      {"root-glob:**/*.txt", "src", {":(top,glob)**/*.txt"}},
      {"root-glob-i:src/**", "docs", {":(top,icase,glob)src/**"}},
      {"file:src/x.txt", "", {":(literal)src/x.txt"}},
      {"cwd-file:x.txt", "src", {":(literal)x.txt"}},
      {"file:\"[br].txt\"", "", {":(literal)[br].txt"}},
      {"glob:\"a\\\\*\"", "", {":(glob)a\\\\*"}},
      {"glob:\"{a,b}*\"", "", {":(glob)a*", ":(glob)b*"}},
      {"a.txt | docs | src/y.c", "", {":(literal)a.txt", ":(literal)docs", ":(literal)src/y.c"}},
      {"~src", "", {":(top)", ":(exclude,top)src"}},
      {"~sub", "src", {":(top)", ":(exclude)sub"}},
      {"glob:*.txt ~ a.txt", "", {":(glob)*.txt", ":(exclude)a.txt"}},
      {"all()", "src", {":(top)"}},
      {"root:src & glob:src/*", "", {":(top,literal)src"}, {":(glob)src/*"}},
      {"src ~ src/sub & glob:src/*.txt ~ none()",
       "",
       {":(literal)src", ":(exclude)src/sub"},
       {":(glob)src/*.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in /" + c.cwd);
    Paths expected = ls_files(c.cwd, c.pathspecs);
    if (!c.and_pathspecs.empty()) {
      Paths other = ls_files(c.cwd, c.and_pathspecs), both;
      std::set_intersection(expected.begin(), expected.end(), other.begin(), other.end(),
                            std::inserter(both, both.end()));
      expected = both;
    }
    EXPECT_EQ(ours(c.text, c.cwd), expected);
  }
  // Kept out of the table because no pathspecs at all would make Git list everything instead of
  // nothing.
  EXPECT_EQ(ours("none()", ""), Paths{});
  EXPECT_EQ(ours("root-file:src", "src"), Paths{});  // a directory is no file
  // A backslash is part of a name, never a separator.
  EXPECT_EQ(ours("root:a", ""), Paths{});
  // After C++ unescaping the text is `file:"a\\b.txt"`, and the file-set literal then decodes to
  // the single name `a\b.txt`.
  EXPECT_EQ(ours("file:\"a\\\\b.txt\"", ""), Paths{"a\\b.txt"});
}

struct Lowered {
  std::string tree;    // or "error: " and the message
  std::string source;  // the error's source message
};

// Turns success and failure into plain strings so that one table can hold both. `cwd` defaults to
// the workspace root.
Lowered lower(const std::string& text, const std::string& cwd = "/ws") {
  WorkspacePathBase base{cwd, "/ws"};
  try {
    return {debug_string(parse_fileset_text(text, base)), ""};
  } catch (const FilesetParseError& e) {
    // Uses the kind's own text, since the exception's message is the rendered record with its
    // position. `source` stays empty when the error has no cause.
    return {"error: " + e.kind().to_string(), e.source() ? error_message(*e.source()) : ""};
  }
}

TEST(FilesetLoweringTest, PatternKindsAndErrors) {
  struct Case {
    std::string text;
    std::string cwd;
    std::string tree;
    std::string source = {};
  };
  // Among the rows: a glob without wildcards lowers to a plain path, `glob:src/` to
  // FilePath("src"). With `glob-i`, `123` can move into the literal directory because digits have
  // no case, while `Src` has to stay in the pattern. `a & b ~ c` groups from the left. A cwd
  // pattern may climb with `..` as long as it stays inside the workspace, but the root globs
  // refuse `..` both before and after the first wildcard.
  const Case cases[] = {
      {"foo", "/ws/a", R"(Pattern(PrefixPath("a/foo")))"},
      {"*.txt", "/ws", R"(Pattern(PrefixGlob { dir: "", pattern: Glob("*.txt") }))"},
      {"glob:src/", "/ws", R"(Pattern(FilePath("src")))"},
      {"prefix-glob:src", "/ws", R"(Pattern(PrefixPath("src")))"},
      {"glob:src/*/notes.txt", "/ws",
       R"(Pattern(FileGlob { dir: "src", pattern: Glob("*/notes.txt") }))"},
      {"glob-i:123/Ab*", "/ws", R"(Pattern(FileGlob { dir: "123", pattern: GlobI("Ab*") }))"},
      {"glob-i:Src/*.TXT", "/ws", R"(Pattern(FileGlob { dir: "", pattern: GlobI("Src/*.TXT") }))"},
      {"root-glob:a/b/c*", "/ws/x", R"(Pattern(FileGlob { dir: "a/b", pattern: Glob("c*") }))"},
      {"cwd:.", "/ws/a", R"(Pattern(PrefixPath("a")))"},
      {"root:\"\"", "/ws/a", R"(Pattern(PrefixPath("")))"},
      {"glob:../b*", "/ws/a", R"(Pattern(FileGlob { dir: "", pattern: Glob("b*") }))"},
      {"~foo", "/ws", R"(Difference(All, Pattern(PrefixPath("foo"))))"},
      {"a | b | c", "/ws",
       R"(UnionAll([Pattern(PrefixPath("a")), Pattern(PrefixPath("b")), Pattern(PrefixPath("c"))]))"},
      {"a & b ~ c", "/ws",
       R"(Difference(Intersection(Pattern(PrefixPath("a")), Pattern(PrefixPath("b"))), )"
       R"(Pattern(PrefixPath("c"))))"},
      {"none() | all()", "/ws", "UnionAll([None, All])"},
      {"foo:bar", "/ws", "error: Invalid file pattern", "Invalid file pattern kind `foo:`"},
      {"root-glob:a/../b*", "/ws", "error: Invalid file pattern",
       R"(Invalid component ".." in repo-relative path "a/../")"},
      {"root-glob:*/../b", "/ws", "error: Invalid file pattern",
       R"(Invalid component ".." in repo-relative path "*/../b")"},
      {"../../out", "/ws/a", "error: Invalid file pattern",
       R"(Path "../../out" is not in the repo "..")"},
      {"glob:[", "/ws", "error: Invalid file pattern"},
      {"all(x)", "/ws", "error: Function `all`: Expected 0 arguments"},
      {"nones()", "/ws", "error: Function `nones` doesn't exist"},
  };
  for (const auto& c : cases) {
    Lowered got = lower(c.text, c.cwd);
    EXPECT_EQ(got.tree, c.tree) << c.text;
    // An empty `source` in a row means the source is not compared, not that there is none:
    // `glob:[` leaves it out and is checked after the loop.
    if (!c.source.empty()) {
      EXPECT_EQ(got.source, c.source) << c.text;
    }
  }
  // The glob errors are the glob translator's, naming the text as written.
  EXPECT_NE(lower("glob:[").source.find("'['"), std::string::npos) << lower("glob:[").source;
  // The table already shows that this text fails. The suggestions need their own check because the
  // kind's text leaves them out.
  try {
    parse_fileset_text("nones()", WorkspacePathBase{"/ws", "/ws"});
  } catch (const FilesetParseError& e) {
    EXPECT_EQ(e.kind().candidates(), std::vector<std::string>{"none"});
  }
}

TEST(FilesetLoweringTest, NamesThatAreNotUtf8AreRefused) {
  WorkspacePathBase base{"/ws", "/ws"};
  for (const char* kind : {"root", "root-glob", "cwd", "glob"}) {
    try {
      // Calls the pattern builder directly with a byte that cannot occur in UTF-8. For the glob
      // kinds the byte falls in the remainder after the literal directory `a`, for the others in
      // the path itself.
      parse_file_pattern_kind(base, "a/\xff*", kind);
      ADD_FAILURE() << kind;
    } catch (const PathPatternError& e) {
      // The UTF-8 message may belong to a held error rather than the outermost one, so the whole
      // chain is searched.
      std::string chain = format_error_chain(e, "\n");
      EXPECT_NE(chain.find("Not valid UTF-8 path"), std::string::npos) << kind << ": " << chain;
    }
  }
}

TEST(FilesetLoweringTest, MatcherShapesFollowUnionLevels) {
  WorkspacePathBase base{"/ws", "/ws"};
  auto shape = [&](const std::string& text) {
    return fileset_node_matcher(parse_fileset_text(text, base))->debug_string();
  };
  // The lengths 14 and 41 are those of the expected texts and must change with them. Three file
  // patterns in one union end up in a single FilesMatcher, whereas an intersection keeps a matcher
  // for each side.
  EXPECT_EQ(shape("file:a | file:b | file:c").substr(0, 14), "FilesMatcher {");
  EXPECT_EQ(shape("root:a & root:b").substr(0, 41), "IntersectionMatcher { input1: PrefixMatch");
  EXPECT_NE(shape("root:a & root:b").find("input2: PrefixMatcher"), std::string::npos);
}

}  // namespace
}  // namespace qv
