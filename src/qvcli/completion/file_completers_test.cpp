#include "qvcli/completion/file_completers.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "qv/core/repo_path.h"
#include "qv/core/str_util.h"
#include "qv/expr/fileset_node.h"
#include "qv/revset/fileset_lowering.h"
#include "qvcli/completion/query_texts.h"
#include "qvcli/completion/stand_in_query_test_support.h"

namespace qv::cli {
namespace {

using testing::StandInQuery;
using testing::values;
using Candidates = std::vector<CompletionCandidate>;
using V = std::vector<std::string>;

// Puts the typed words behind "qv", "--", "qv". A "--" therefore stands before every flag in these
// cases, and a scan that stopped at it would find no value at all.
V args_of(V typed) {
  V out = {"qv", "--", "qv"};
  out.insert(out.end(), typed.begin(), typed.end());
  return out;
}

TEST(TypedFlagValue, ReadsTheFirstOccurrenceOfAFlag) {
  constexpr std::string_view kFlags[] = {"-r", "--revision"};
  struct Case {
    V typed;
    std::optional<std::string> want;
  };
  // Quotes come off as a matching pair: 'x' gives x, while a value that opens with ' and closes
  // with " keeps both, and a lone ' is too short to be a pair. An empty value is still a value, so
  // "-r=" gives an empty string and not nullopt. In "-r -x -r y" the scan stops at the first -r,
  // so y is not found.
  const Case cases[] = {
      {{"-r", "x"}, "x"},
      {{"-r=x"}, "x"},
      {{"-rx"}, "x"},
      {{"--revision", "x"}, "x"},
      {{"--revision=x"}, "x"},
      {{"-r", "'x'"}, "x"},
      {{"-r", "\"x\""}, "x"},
      {{"-r", "'x\""}, "'x\""},
      {{"-r", "'"}, "'"},
      {{"--revision='x y'"}, "x y"},
      {{"-r", ""}, ""},
      {{"-r="}, ""},
      // A long flag directly followed by more letters is no occurrence.
      {{"--revisionx"}, std::nullopt},
      {{"--revisions", "x"}, std::nullopt},
      // A flag followed by another flag, or by nothing, ends the scan.
      {{"-r", "-x", "-r", "y"}, std::nullopt},
      {{"-r"}, std::nullopt},
      {{"split", "-r", "a", "--revision", "b"}, "a"},
      {{"--", "-r", "a"}, "a"},
      {{"diff", "x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typed_flag_value(args_of(c.typed), kFlags), c.want)
        << ::testing::PrintToString(c.typed);
  }
  // The long form is "--revisions" here, so the spelling comes from the table passed in. The last
  // "-r" has no value: it ends the scan, but a, b and c, found before it, are kept in typed order.
  constexpr std::string_view kRevisions[] = {"-r", "--revisions"};
  EXPECT_EQ(
      typed_flag_values(args_of({"log", "-r", "a", "--revisions=b", "-rc", "-r"}), kRevisions),
      (V{"a", "b", "c"}));
  EXPECT_EQ(typed_revision(args_of({"-r", "a", "-r", "b"})), "a");
  EXPECT_EQ(typed_revision(args_of({"diff"})), "@");
}

TEST(TypedRange, FromIsNeededToIsAtTheWorkingCopyByDefault) {
  using Range = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(typed_range(args_of({"-f", "x"})), (Range{{"x", "@"}}));
  EXPECT_EQ(typed_range(args_of({"--from=x", "-t", "y"})), (Range{{"x", "y"}}));
  // A lone "-t y" gives no range: "@" stands in for a missing end, not for a missing start.
  EXPECT_EQ(typed_range(args_of({"-t", "y"})), Range{});
}

// The file set a query gets, read back by the file-set parser: it selects what lies under the
// typed text and nothing else, metacharacters and backslashes included.
TEST(PrefixFileset, SelectsThePathsUnderTheTypedText) {
  EXPECT_EQ(prefix_fileset(""), R"x(glob:"*/**" | glob:"*")x");
  EXPECT_EQ(prefix_fileset("src/a*"), R"x(glob:"src/a[*]*/**" | glob:"src/a[*]*")x");
  // Two escapes are stacked here. For the glob, the typed backslash becomes a class of one
  // character; for the string literal, that backslash is doubled, the quote gets a backslash and
  // the tab is written \t.
  EXPECT_EQ(prefix_fileset("a\"b\\c\t"), R"x(glob:"a\"b[\\]c\t*/**" | glob:"a\"b[\\]c\t*")x");

  const WorkspacePathBase base{"/ws", "/ws"};
  struct Case {
    std::string typed;
    V selected;
    V not_selected;
  };
  const Case cases[] = {
      {"", {"a", "d/e/f"}, {}},
      {"sr", {"src", "src/main.rs", "srx/y"}, {"s", "lib/src"}},
      {"src/", {"src/main.rs", "src/lib/a.rs"}, {"src", "srcx"}},
      {"a*[b", {"a*[b", "a*[bc/d"}, {"ax[b", "a*b", "a[b"}},
      {"{x,y}?", {"{x,y}?z"}, {"x", "y1"}},
      {"dir\\na", {"dir\\name", "dir\\na/x"}, {"dir/name", "dirna"}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Matcher> matcher =
        fileset_node_matcher(parse_fileset_text(prefix_fileset(c.typed), base));
    for (const std::string& path : c.selected) {
      EXPECT_TRUE(matcher->matches_path(repo_path_view_from_internal_string(path)))
          << c.typed << " " << path;
    }
    for (const std::string& path : c.not_selected) {
      EXPECT_FALSE(matcher->matches_path(repo_path_view_from_internal_string(path)))
          << c.typed << " " << path;
    }
  }
  // The tag-name pattern of revision completion escapes the same way.
  auto re = string_pattern_to_regex(parse_string_pattern_kind("glob", escape_glob("v\\1*") + "*"));
  // The typed text is v, backslash, 1, star, and the star added after escaping is the wildcard
  // that matches x. The second name lacks the backslash and would match if it were read as an
  // escape of the 1.
  EXPECT_TRUE(RE2::FullMatch("v\\1*x", *re));
  EXPECT_FALSE(RE2::FullMatch("v1*x", *re));
}

// The paths at a revision, one directory level at a time, adjacent repeats merged.
TEST(CompleteFilesAtRevision, OffersOneLevelBelowTheTypedText) {
  const std::string paths = "src/main.rs\nsrc/lib/a.rs\nsrc/lib/b.rs\nsetup.cfg\n";
  struct Case {
    std::string typed;
    Candidates want;
  };
  const Case cases[] = {
      {"", {{"src/", "", 0}, {"setup.cfg", "", 0}}},
      {"s", {{"src/", "", 0}, {"setup.cfg", "", 0}}},
      {"src/", {{"src/main.rs", "", 0}, {"src/lib/", "", 0}}},
      {"src", {{"src/", "", 0}}},
      {"./src/", {{"./src/main.rs", "", 0}, {"./src/lib/", "", 0}}},
      {"src/lib/../", {{"src/lib/../main.rs", "", 0}, {"src/lib/../lib/", "", 0}}},
      {"setup.cfg", {{"setup.cfg", "", 0}}},
  };
  for (const Case& c : cases) {
    StandInQuery query;
    query.respond(1, paths);
    EXPECT_EQ(complete_files_at_revision(query.env(), "rev", c.typed), c.want) << c.typed;
    // The file set is made from the text as typed, "./src/" included, not from the folded path.
    EXPECT_EQ(query.query_args(1), (V{"file", "list", "--revision", "rev", "--template",
                                      std::string(kFileListTemplate), prefix_fileset(c.typed)}))
        << c.typed;
  }
  StandInQuery query;
  EXPECT_EQ(values(complete_files_at_revision(query.env(), "@", "a\xff")), V{});
  EXPECT_EQ(query.calls(), 0);
}

// At most 1000 lines are read; the child, still running, is then killed and reaped. A line that
// is not UTF-8 ends the reading.
TEST(CompleteFilesAtRevision, ReadsAtMostAThousandLinesAndLeavesNoChildBehind) {
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "f" + std::to_string(i) + "\n";
  StandInQuery query;
  query.respond(1, many, 0, "", /*then_hang=*/true);
  Candidates got = complete_files_at_revision(query.env(), "@", "");
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.back().value, "f999");
  EXPECT_TRUE(testing::process_gone(query.pid(1)));

  StandInQuery broken;
  // The carriage return is taken off with the line end, so the first value is "a". The \xff line
  // stops the reading, which is why the valid "c" after it is missing.
  broken.respond(1, "a\r\nb\n\xff\nc\n");
  EXPECT_EQ(values(complete_files_at_revision(broken.env(), "@", "")), (V{"a", "b"}));
}

TEST(CompleteFilesAtRevision, RevisionsComeFromTheTypedFlags) {
  struct Case {
    std::string name;
    Candidates (*complete)(const CompletionEnv&, std::string_view);
    V typed;
    std::string revision;
  };
  // Several -r values become one revision expression, each in parentheses so that an operator
  // inside one value cannot bind across the "|". The quoted empty value is read as an empty string
  // and falls back to "@", as if no flag were typed.
  const Case cases[] = {
      {"revision files", complete_revision_files, {"file", "show", "-r", "x"}, "x"},
      {"revision files default", complete_revision_files, {"file", "show"}, "@"},
      {"log files",
       complete_log_files,
       {"log", "-r", "a", "--revisions", "b"},
       "latest(heads((a)|(b)))"},
      {"log files one", complete_log_files, {"log", "-r=a"}, "latest(heads((a)))"},
      {"log files empty", complete_log_files, {"log", "-r", "''"}, "@"},
      {"log files default", complete_log_files, {"log"}, "@"},
  };
  for (const Case& c : cases) {
    StandInQuery query;
    V typed = c.typed;
    // The empty last word is the one being completed.
    typed.push_back("");
    c.complete(query.env(typed), "");
    ASSERT_EQ(query.calls(), 1) << c.name;
    // Index 3 is the value after "file list --revision".
    EXPECT_EQ(query.query_args(1)[3], c.revision) << c.name;
  }
}

TEST(CompleteConflictedFiles, OffersTheFirstWordOfEachLine) {
  StandInQuery query;
  // The path ends at the first blank, be it a space or a tab, and empty or blank lines give
  // nothing. README is dropped because it does not start with "s", and the two paths below src/
  // merge into one candidate.
  query.respond(1, "src/a.rs    2-sided conflict\nsrc/b/c.rs\t2-sided conflict\n\n   \nREADME x\n");
  EXPECT_EQ(values(complete_conflicted_files(query.env({"resolve", "-r", "x", "s"}), "s")),
            (V{"src/"}));
  EXPECT_EQ(query.query_args(1), (V{"resolve", "--list", "--revision", "x", prefix_fileset("s")}));
}

// One row: the words typed before the one being completed, and the arguments expected at the end
// of the child's command line, which say whose changes are listed.
struct ModifiedCase {
  std::string name;
  Candidates (*complete)(const CompletionEnv&, std::string_view);
  V typed;
  V selection;
};

// Which revisions each changed-files completer asks about.
TEST(CompleteModifiedFiles, TheSelectionComesFromTheTypedFlags) {
  // Rows with competing flags fix the precedence: -r wins over --from, and -c over a range. The
  // working-copy completer ignores a typed -r. A --to without --from makes no range, so the query
  // asks about "@".
  const ModifiedCase cases[] = {
      {"working copy",
       complete_working_copy_modified_files,
       {"commit", "-r", "x"},
       {"--revisions", "@"}},
      {"revision", complete_modified_revision_files, {"split", "-r", "x"}, {"--revisions", "x"}},
      {"revision default", complete_modified_revision_files, {"split"}, {"--revisions", "@"}},
      {"from", complete_modified_from_files, {"absorb", "--from", "x"}, {"--revisions", "x"}},
      {"from default", complete_modified_from_files, {"absorb"}, {"--revisions", "@"}},
      {"revision or from: revision",
       complete_modified_revision_or_from_files,
       {"squash", "-f", "y", "-r", "x"},
       {"--revisions", "x"}},
      {"revision or from: from",
       complete_modified_revision_or_from_files,
       {"squash", "-f", "y"},
       {"--revisions", "y"}},
      {"revision or range: revision",
       complete_modified_revision_or_range_files,
       {"diff", "-f", "a", "-r", "x"},
       {"--revisions", "x"}},
      {"revision or range: range",
       complete_modified_revision_or_range_files,
       {"diff", "-f", "a", "-t", "b"},
       {"--from", "a", "--to", "b"}},
      {"revision or range: from only",
       complete_modified_revision_or_range_files,
       {"diff", "-f", "a"},
       {"--from", "a", "--to", "@"}},
      {"revision or range: to only",
       complete_modified_revision_or_range_files,
       {"diff", "-t", "b"},
       {"--revisions", "@"}},
      {"changes in",
       complete_modified_changes_in_or_range_files,
       {"restore", "-c", "x", "-f", "a"},
       {"--revisions", "x"}},
      {"changes in: range",
       complete_modified_changes_in_or_range_files,
       {"restore", "--from", "a", "--to=b"},
       {"--from", "a", "--to", "b"}},
      {"range default", complete_modified_range_files, {"diff"}, {"--revisions", "@"}},
  };
  for (const ModifiedCase& c : cases) {
    StandInQuery query;
    V typed = c.typed;
    typed.push_back("s");
    c.complete(query.env(typed), "s");
    ASSERT_EQ(query.calls(), 1) << c.name;
    // The selection comes last, after the file set; the interdiff test relies on this when it
    // looks at the last argument.
    V want = {"diff", "--template", std::string(kChangedFilesTemplate), prefix_fileset("s")};
    want.insert(want.end(), c.selection.begin(), c.selection.end());
    EXPECT_EQ(query.query_args(1), want) << c.name;
  }
}

TEST(CompleteModifiedFiles, StatusWordsGiveTheHelpAndRenamesSortTheList) {
  struct Case {
    std::string name;
    std::string output;
    std::string typed;
    Candidates want;
  };
  // The status word ends at the first blank and the rest is the path, so "with space.txt" stays
  // whole and "nospace" gives nothing. Directories carry no help. In "directories" src/ comes back
  // after x because merging looks at neighbours alone. The rename sort goes by path component:
  // a/old.rs precedes a.b because "a" sorts before "a.b", although "." is a smaller byte than "/".
  // Source and target of a rename both read "Renamed".
  const Case cases[] = {
      {"statuses",
       "modified b.txt\nadded a.txt\nremoved c.txt\ncopied d.txt\nodd e.txt\nnospace\n"
       "modified with space.txt\n",
       "",
       {{"b.txt", "Modified", 0},
        {"a.txt", "Added", 0},
        {"c.txt", "Deleted", 0},
        {"d.txt", "Copied", 0},
        {"e.txt", "unknown mode: 'odd'", 0},
        {"with space.txt", "Modified", 0}}},
      // Directories merge when adjacent; a file with two statuses stays twice.
      {"directories",
       "modified src/a.rs\nmodified src/b.rs\nadded x\nremoved x\nmodified src/c.rs\n",
       "",
       {{"src/", "", 0}, {"x", "Added", 0}, {"x", "Deleted", 0}, {"src/", "", 0}}},
      // A rename sorts everything by path before adjacent repeats merge.
      {"rename",
       "renamed z/new.rs\nrenamed.source a/old.rs\nmodified z/q.rs\nmodified a.b\n",
       "",
       {{"a/", "", 0}, {"a.b", "Modified", 0}, {"z/", "", 0}}},
      {"rename files",
       "renamed z/new.rs\nrenamed.source z/old.rs\nmodified z/m.rs\n",
       "z/",
       {{"z/m.rs", "Modified", 0}, {"z/new.rs", "Renamed", 0}, {"z/old.rs", "Renamed", 0}}},
  };
  for (const Case& c : cases) {
    StandInQuery query;
    query.respond(1, c.output);
    EXPECT_EQ(complete_working_copy_modified_files(query.env(), c.typed), c.want) << c.name;
  }
}

TEST(CompleteInterdiffFiles, TheTwoRevisionsInTurnWithoutARangeNothing) {
  StandInQuery query;
  query.respond(1, "modified a\n");
  query.respond(2, "modified a\nadded b\n");
  // Without --to the second revision is "@". The two lists are joined as they are, so a file
  // changed in both, "a", is offered twice.
  EXPECT_EQ(complete_interdiff_files(query.env({"interdiff", "-f", "x", ""}), ""),
            (Candidates{{"a", "Modified", 0}, {"a", "Modified", 0}, {"b", "Added", 0}}));
  ASSERT_EQ(query.calls(), 2);
  EXPECT_EQ(query.query_args(1).back(), "x");
  EXPECT_EQ(query.query_args(2).back(), "@");

  // With no --from there is no range to compare, so no child is started.
  StandInQuery none;
  EXPECT_EQ(values(complete_interdiff_files(none.env({"interdiff", "-t", "y", ""}), "")), V{});
  EXPECT_EQ(none.calls(), 0);
}

}  // namespace
}  // namespace qv::cli
