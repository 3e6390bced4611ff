// The push and fetch report parsers on canned lines; the runner's tests feed them real git output.
#include "qv/git/git_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Reasons = std::vector<std::pair<GitRefNameBuf, std::optional<std::string>>>;

// Returns "no error" when `f` finishes normally, which equals none of the expected messages, so a
// parser that accepts bad input shows up as a text mismatch. Exceptions of other types are not
// caught here.
std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const GitSubprocessFailure& e) {
    // A non-fatal check, so a wrong kind is recorded and the message is still returned for
    // comparison.
    EXPECT_EQ(e.kind(), GitSubprocessFailure::Kind::External);
    return e.message();
  }
  return "no error";
}

// Runs whole reports through the push parser and compares each list by vector equality, so the
// order of the refs counts as well as their names and reasons.
TEST(GitReportTest, PushReports) {
  struct Case {
    std::string label;
    std::string output;
    std::vector<std::string> pushed;
    Reasons rejected;
    Reasons remote_rejected;
  };
  // The rejection case pins down the reason rules. "[remote rejected]x(why)" has no reason because
  // "x(why)" does not start with " (", "[rejected] (no close" lacks the final parenthesis, and
  // "[rejected] ()" yields an empty string, not nullopt. "no bracket (why)" is listed as rejected
  // without a reason. Two lines end in CRLF, and "hook declined" is still expected, so the
  // carriage return must be gone before the closing parenthesis is tested. The "a:b:c" report has
  // no "Done" line and is accepted all the same.
  const std::vector<Case> cases = {
      {"every accepting flag",
       "To ../remote.git\n"
       " \trefs/heads/main:refs/heads/main\t5a31d1a..9a079b9\n"
       "+\trefs/heads/b:refs/heads/b\t9a079b9...b46e4ec (forced update)\n"
       "-\t:refs/heads/gone\t[deleted]\n"
       "*\t0123:refs/heads/new\t[new branch]\n"
       "=\trefs/heads/same:refs/heads/same\t[up to date]\n"
       "Done\n",
       {"refs/heads/main", "refs/heads/b", "refs/heads/gone", "refs/heads/new", "refs/heads/same"},
       {},
       {}},
      {"rejections with and without reasons",
       "To /tmp/r\r\n"
       "!\trefs/heads/a:refs/heads/a\t[remote rejected] (hook declined)\r\n"
       "!\trefs/heads/b:refs/heads/b\t[remote rejected]\n"
       "!\trefs/heads/c:refs/heads/c\t[rejected] (fetch first)\n"
       "!\trefs/heads/d:refs/heads/d\t[rejected]\n"
       "!\trefs/heads/e:refs/heads/e\t[rejected] (stale info)\n"
       "!\trefs/heads/f:refs/heads/f\t[remote rejected]x(why)\n"
       "!\trefs/heads/g:refs/heads/g\tno bracket (why)\n"
       "!\trefs/heads/h:refs/heads/h\t[rejected] (no close\n"
       "!\trefs/heads/i:refs/heads/i\t[rejected] ()\n"
       "Done\n",
       {},
       {{GitRefNameBuf("refs/heads/c"), "fetch first"},
        {GitRefNameBuf("refs/heads/d"), std::nullopt},
        {GitRefNameBuf("refs/heads/e"), "stale info"},
        {GitRefNameBuf("refs/heads/g"), std::nullopt},
        {GitRefNameBuf("refs/heads/h"), std::nullopt},
        {GitRefNameBuf("refs/heads/i"), ""}},
       {{GitRefNameBuf("refs/heads/a"), "hook declined"},
        {GitRefNameBuf("refs/heads/b"), std::nullopt},
        {GitRefNameBuf("refs/heads/f"), std::nullopt}}},
      {"lines after Done are ignored",
       "To r\n*\ta:refs/x\t[new]\nDone\ngarbage\n",
       {"refs/x"},
       {},
       {}},
      {"the destination runs from the first colon", "To r\n*\ta:b:c\t[new]\n", {"b:c"}, {}, {}},
      {"nothing pushed", "To r\nDone\n", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Adds the case's label to any failure below, since the cases share the same assertions.
    SCOPED_TRACE(c.label);
    GitPushStats stats = parse_git_push_output(c.output);
    // Flattened to plain strings so that the table can list the expected names as literals.
    std::vector<std::string> pushed;
    for (const auto& name : stats.pushed) pushed.push_back(name.str());
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(stats.rejected, c.rejected);
    EXPECT_EQ(stats.remote_rejected, c.remote_rejected);
    EXPECT_TRUE(stats.unexported_bookmarks.empty());
  }
}

// Covers the push parser's throws: the opening line, the field count, the encoding, the colon and
// the flag.
TEST(GitReportTest, MalformedPushReports) {
  // The opening test is exact: "To" without its space and "to r" both fail it, and the message
  // then quotes the whole output. "Line #1" in the two-ref report shows that the first ref line
  // was accepted as #0. In "a\xff:b" the bad byte is one byte long at index 1 and is quoted as
  // U+FFFD. The empty line splits into a single field, so it fails on the count, while an empty
  // flag or "**" has three fields and gets as far as the flag check.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Git process failed: Git push output unfamiliar:\n"},
      {"To", "Git process failed: Git push output unfamiliar:\nTo"},
      {"Everything up-to-date\n",
       "Git process failed: Git push output unfamiliar:\nEverything up-to-date\n"},
      {"to r\n", "Git process failed: Git push output unfamiliar:\nto r\n"},
      {"To r\n*\trefs/heads/a:refs/heads/a\n",
       "Git process failed: Line #0 of git-push has unknown format: *\trefs/heads/a:refs/heads/a"},
      {"To r\n*\ta:b\t[new]\n*\ta:b\tc\td\n",
       "Git process failed: Line #1 of git-push has unknown format: *\ta:b\tc\td"},
      {"To r\n\n", "Git process failed: Line #0 of git-push has unknown format: "},
      {"To r\n*\ta\xff:b\t[new]\n",
       "Git process failed: Line #0 of git-push has non-utf8 refspec a\xEF\xBF\xBD:b: invalid "
       "UTF-8 sequence of 1 bytes at index 1"},
      {"To r\n*\trefs/heads/a\t[new]\n",
       "Git process failed: Line #0 of git-push has full refspec without named ref: "
       "refs/heads/a"},
      {"To r\n?\ta:b\t[new]\n",
       "Git process failed: Line #0 of git-push starts with an unknown flag '?': '?\ta:b\t[new]'"},
      {"To r\n**\ta:b\t[new]\n",
       "Git process failed: Line #0 of git-push starts with an unknown flag '**': "
       "'**\ta:b\t[new]'"},
      {"To r\n\ta:b\t[new]\n",
       "Git process failed: Line #0 of git-push starts with an unknown flag '': '\ta:b\t[new]'"},
  };
  for (const auto& [output, message] : cases) {
    // Streams the input on a mismatch, because the message alone may not show which report was
    // parsed.
    EXPECT_EQ(failure_text([&] { parse_git_push_output(output); }), message) << output;
  }
}

// Covers the seven fetch flags in one report, then the empty report.
TEST(GitReportTest, FetchReports) {
  const std::string a(40, 'a');
  // Mixes lower-case and upper-case hex digits; both halves must decode to the same bytes, as the
  // expected array below repeats its first eight.
  const std::string b = "0123456789abcdef0123456789ABCDEF01234567";
  // Used as the new id on the '-' line and as the old id on the '*' lines, so both columns are
  // tested with it.
  const std::string zero(40, '0');
  // The eight lines should give six updates and one rejection, the '=' line being dropped. The
  // second name holds single and double spaces and ends in CRLF, so the name must keep inner
  // spaces yet lose the line ending. The last line has no newline and stops after its third space,
  // which gives an empty name.
  const std::string output = "  " + a + " " + b + " refs/remotes/origin/main\n" +  //
                             "+ " + b + " " + a + " refs/remotes/origin/a b  c\r\n" + "- " + a +
                             " " + zero + " refs/remotes/origin/gone\n" + "* " + zero + " " + a +
                             " refs/remotes/origin/new\n" + "t " + a + " " + b +
                             " refs/qv/remote-tags/origin/v1\n" + "! " + a + " " + b +
                             " refs/remotes/origin/locked\n" + "= " + a + " " + a +
                             " refs/remotes/origin/same\n" + "* " + zero + " " + b + " ";
  GitFetchUpdates updates = parse_git_fetch_output(output);
  // Only `zb` is initialized here, to zeros; `ab` and `bb` hold indeterminate bytes until the fill
  // and the loop below set them.
  GitObjectIdBytes ab, bb, zb{};
  ab.fill(0xaa);
  for (std::size_t i = 0; i < 20; ++i) {
    static constexpr std::uint8_t kB[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
                                          0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                          0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};
    bb[i] = kB[i];
  }
  const std::vector<UpdatedRef> updated = {
      {"refs/remotes/origin/main", ab, bb},      {"refs/remotes/origin/a b  c", bb, ab},
      {"refs/remotes/origin/gone", ab, zb},      {"refs/remotes/origin/new", zb, ab},
      {"refs/qv/remote-tags/origin/v1", ab, bb}, {"", zb, bb},
  };
  EXPECT_EQ(updates.updated, updated);
  EXPECT_EQ(updates.rejected, (std::vector<UpdatedRef>{{"refs/remotes/origin/locked", ab, bb}}));
  // Empty output is a valid fetch with no changes, whereas the push parser throws on it.
  EXPECT_EQ(parse_git_fetch_output(""), GitFetchUpdates{});
}

// Covers each message of the fetch parser; lines that break several rules at once show which check
// runs first.
TEST(GitReportTest, MalformedFetchReports) {
  const std::string a(40, 'a');
  // A valid line placed in front of a bad one, to show that the reported number moves on to 2.
  const std::string good = "* " + a + " " + a + " refs/x\n";
  // The line with a 39-digit old id also has a 41-character new one, and the old id is the one
  // reported. Two spaces between the ids leave the new id empty, so the error is an invalid id and
  // not a column count. "\r\n" counts as an empty line, and 'T' is unknown because flags are
  // case-sensitive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\n", "Line 1: empty line: "},
      {good + "\r\n", "Line 2: empty line: "},
      {"*", "Line 1: no flag separator found: *"},
      {"*x" + a, "Line 1: no flag separator found: *x" + a},
      {"* " + a, "Line 1: unexpected number of columns: * " + a},
      {"* " + a + " " + a, "Line 1: unexpected number of columns: * " + a + " " + a},
      {"* " + a + " " + a + " refs/\xff",
       "Line 1: non-UTF-8 ref name: * " + a + " " + a + " refs/\xEF\xBF\xBD"},
      {"* " + a.substr(1) + " " + a + "x refs/x",
       "Line 1: invalid old oid: * " + a.substr(1) + " " + a + "x refs/x"},
      {"* " + a + "g " + a + " refs/x", "Line 1: invalid old oid: * " + a + "g " + a + " refs/x"},
      {"* " + a + " " + a + "a refs/x", "Line 1: invalid new oid: * " + a + " " + a + "a refs/x"},
      {"* " + a + "  " + a + " refs/x", "Line 1: invalid new oid: * " + a + "  " + a + " refs/x"},
      {"? " + a + " " + a + " refs/x", "Line 1: unknown flag: ? " + a + " " + a + " refs/x"},
      {good + "T " + a + " " + a + " refs/x", "Line 2: unknown flag: T " + a + " " + a + " refs/x"},
  };
  for (const auto& [output, message] : cases) {
    // The prefix common to all these messages is added here, so the table holds only the parser's
    // own part.
    EXPECT_EQ(failure_text([&] { parse_git_fetch_output(output); }),
              "Git process failed: " + message)
        << output;
  }
}

// The stats are filled by hand because parsing leaves `unexported_bookmarks` empty. One entry has
// a reason and one has none, so both the Some and the None form are checked.
TEST(GitReportTest, PushStatsDebugForm) {
  GitPushStats stats;
  stats.pushed = {GitRefNameBuf("refs/heads/a")};
  stats.rejected = {{GitRefNameBuf("refs/heads/b"), "stale info"}};
  stats.remote_rejected = {{GitRefNameBuf("refs/heads/c"), std::nullopt}};
  stats.unexported_bookmarks = {{RemoteRefSymbolBuf{RefNameBuf("a"), RemoteNameBuf("origin")},
                                 RefExportFailureKind(RefExportFailureKind::Kind::InvalidGitName)}};
  EXPECT_EQ(stats.debug_string(),
            "GitPushStats { pushed: [GitRefNameBuf(\"refs/heads/a\")], rejected: "
            "[(GitRefNameBuf(\"refs/heads/b\"), Some(\"stale info\"))], remote_rejected: "
            "[(GitRefNameBuf(\"refs/heads/c\"), None)], unexported_bookmarks: "
            "[(RemoteRefSymbolBuf { name: RefNameBuf(\"a\"), remote: RemoteNameBuf(\"origin\") }, "
            "InvalidGitName)] }");
}

}  // namespace
}  // namespace qv
