/*
 * Checks how conflicted contents become text with conflict markers: the line ending, the
 * recognition of marker-like lines, the marker length, the layout of the four styles, labels and
 * failing output. Most tests are tables of cases run in a loop, with SCOPED_TRACE naming the case
 * that fails. Texts are given in term order, side 1, base, side 2 and so on, and go through the
 * helpers `terms` and `materialize`. The last test needs a `git` program, because it compares the
 * git style byte for byte with what `git merge-file` prints for random inputs.
 */
#include "qv/merge/conflict_markers.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using S = std::vector<std::string>;

// Takes the vector by value and moves it on, so a caller can pass a braced list or a table entry
// that stays unchanged. The texts must alternate side, base, side, which makes their number odd:
// 1, 3 or 5 in these tests.
TermMerge<std::string> terms(S texts) {
  return TermMerge<std::string>::from_terms(std::move(texts));
}

// Leaves the marker length absent, so it is chosen from the texts themselves, and uses default
// merge settings. A test that needs a fixed length calls materialize_file_merge_bytes directly.
std::string materialize(const S& texts, ConflictMarkerStyle style,
                        const TermLabels& labels = no_conflict_labels()) {
  return materialize_file_merge_bytes(terms(texts), labels, {style, std::nullopt, {}});
}

TEST(ConflictMarkersTest, DetectsTheLineEnding) {
  struct Case {
    S texts;
    std::string_view eol;
  };
  // The rule needs agreement: "\r\n" wins when no term has a first line break that is a bare "\n"
  // and at least one term has a line break. In the third case the last term opens with an empty
  // line, so its first break is bare although its next one is "\r\n".
  const std::vector<Case> cases = {
      {{"a\r\nb\n", "c\r\n", "d\r\n"}, "\r\n"},
      // One term ending its first line with a bare "\n" decides for "\n".
      {{"a\r\n", "c\n", "d\r\n"}, "\n"},
      {{"a\r\n", "c\r\n", "\nd\r\n"}, "\n"},
      // Terms without a line break take no part.
      {{"a", "c\r\n", "d"}, "\r\n"},
      {{"a", "b", "c"}, "\n"},
      {{"", "", ""}, "\n"},
      // Only the first "\n" of a term counts.
      {{"a\nb\r\n", "c\r\n", "d\r\n"}, "\n"},
      {{"x\r\n"}, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.texts));
    EXPECT_EQ(detect_conflict_eol(terms(c.texts)), c.eol);
  }
}

TEST(ConflictMarkersTest, LeadingMarkerRuns) {
  struct Case {
    std::string_view line;
    std::optional<MarkerRun> run;
  };
  // Runs of any length are reported, even the single "-" of a list item, because the comparison
  // with a minimum length is left to the code that uses the run. "->" gives nothing: the run is
  // one "-", and the ">" after it is neither white space nor the end of the line. A leading space
  // also rules a line out, since the run has to begin at the first character.
  const std::vector<Case> cases = {
      {"<<<<<<< conflict 1 of 1\n", MarkerRun{7, '<'}},
      {"=======\n", MarkerRun{7, '='}},
      {"=======", MarkerRun{7, '='}},
      {"\\\\\\ x", MarkerRun{3, '\\'}},
      {"- list item\n", MarkerRun{1, '-'}},
      {"+", MarkerRun{1, '+'}},
      {"|||\tx", MarkerRun{3, '|'}},
      {"%%%\f", MarkerRun{3, '%'}},
      {">>>\r\n", MarkerRun{3, '>'}},
      {"->\n", std::nullopt},
      {"=a\n", std::nullopt},
      // Vertical tab is not white space here.
      {"=======\v\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"#######\n", std::nullopt},
      {" <<<<<<<\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.line)));
    EXPECT_EQ(leading_marker_run(c.line), c.run);
  }
}

TEST(ConflictMarkersTest, ChoosesTheMarkerLength) {
  struct Case {
    S texts;
    std::size_t len;
  };
  // The expected length is the larger of 7 and the longest run plus 4. "---" gives 3 + 4 = 7 and
  // changes nothing, "----" gives 8, "=======" gives 11 and the twelve "<" give 16. "====x" is not
  // a marker-like run, so that case stays at 7.
  const std::vector<Case> cases = {
      {{"a\n", "b\n", "c\n"}, 7},
      {{"a\n", "x\n=======\ny", "c\n"}, 11},
      {{"---\n", "b\n", "c\n"}, 7},
      {{"----\n", "b\n", "c\n"}, 8},
      // The last line of a term counts without its "\n".
      {{"a\n", "b\n", "c\n<<<<<<<<<<<<"}, 16},
      {{"a\n", "b\n", "c\n====x\n"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.texts));
    EXPECT_EQ(choose_conflict_marker_len(terms(c.texts)), c.len);
  }
}

TEST(ConflictMarkersTest, WritesEveryStyle) {
  using enum ConflictMarkerStyle;
  // `name` only appears in the failure trace. `expected` is the complete output, so a case also
  // pins the line ending of the end marker line or its absence.
  struct Case {
    const char* name;
    S texts;
    ConflictMarkerStyle style;
    std::string expected;
  };
  // Each "\\" in these literals is one backslash, so the fourteen typed ones are a marker of
  // length 7. Eight spaces follow it so that "to:" ends in the same column as "diff from:" above
  // it: 7 + 8 + 3 = 18 and 7 + 1 + 10 = 18. In diff style the size of the differences decides
  // which side is written whole: from "a b" to "x y" four lines change, to "a B" two, so side #2
  // is shown as the diff. The last case has changes on separate lines, which merge without
  // markers.
  const std::vector<Case> cases = {
      {"diff: equal sizes show the first side as a diff",
       {"b\n", "a\n", "c\n"},
       Diff,
       "<<<<<<< conflict 1 of 1\n"
       "%%%%%%% diff from: base\n"
       "\\\\\\\\\\\\\\        to: side #1\n"
       "-a\n"
       "+b\n"
       "+++++++ side #2\n"
       "c\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"diff-experimental",
       {"b\n", "a\n", "c\n"},
       DiffExperimental,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1\n"
       "b\n"
       "%%%%%%% diff from: base\n"
       "\\\\\\\\\\\\\\        to: side #2\n"
       "-a\n"
       "+c\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"snapshot",
       {"b\n", "a\n", "c\n"},
       Snapshot,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1\n"
       "b\n"
       "------- base\n"
       "a\n"
       "+++++++ side #2\n"
       "c\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"git",
       {"b\n", "a\n", "c\n"},
       Git,
       "<<<<<<< side #1\n"
       "b\n"
       "||||||| base\n"
       "a\n"
       "=======\n"
       "c\n"
       ">>>>>>> side #2\n"},
      {"diff: the next side's smaller diff is shown",
       {"x\ny\n", "a\nb\n", "a\nB\n"},
       Diff,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1\n"
       "x\n"
       "y\n"
       "%%%%%%% diff from: base\n"
       "\\\\\\\\\\\\\\        to: side #2\n"
       " a\n"
       "-b\n"
       "+B\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"no terminating newline",
       {"b", "a", "c"},
       Diff,
       "<<<<<<< conflict 1 of 1\n"
       "%%%%%%% diff from: base (no terminating newline)\n"
       "\\\\\\\\\\\\\\        to: side #1 (no terminating newline)\n"
       "-a\n"
       "+b\n"
       "+++++++ side #2 (no terminating newline)\n"
       "c\n"
       ">>>>>>> conflict 1 of 1 ends"},
      {"no terminating newline on one side only; an empty side gets no note",
       {"x\nb", "x\na\n", ""},
       Snapshot,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1 (no terminating newline)\n"
       "x\nb\n"
       "------- base\n"
       "x\na\n\n"
       "+++++++ side #2\n"
       "\n"
       ">>>>>>> conflict 1 of 1 ends"},
      {"content like a marker lengthens every marker",
       {"b\n=======\n", "a\n", "c\n"},
       Git,
       "<<<<<<<<<<< side #1\n"
       "b\n=======\n"
       "||||||||||| base\n"
       "a\n"
       "===========\n"
       "c\n"
       ">>>>>>>>>>> side #2\n"},
      {"a short marker-like line keeps the length",
       {"---\n", "a\n", "c\n"},
       Snapshot,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1\n"
       "---\n"
       "------- base\n"
       "a\n"
       "+++++++ side #2\n"
       "c\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"\"\\r\\n\" terms give \"\\r\\n\" markers; content is kept",
       {"b\r\n", "a\r\n", "c\r\n"},
       Git,
       "<<<<<<< side #1\r\n"
       "b\r\n"
       "||||||| base\r\n"
       "a\r\n"
       "=======\r\n"
       "c\r\n"
       ">>>>>>> side #2\r\n"},
      {"one bare \"\\n\" gives \"\\n\" markers",
       {"b\r\n", "a\n", "c\r\n"},
       Git,
       "<<<<<<< side #1\n"
       "b\r\n"
       "||||||| base\n"
       "a\n"
       "=======\n"
       "c\r\n"
       ">>>>>>> side #2\n"},
      {"two conflicts are numbered and the text between is copied",
       {"1\nL\n3\nL\n5\n", "1\n2\n3\n4\n5\n", "1\nR\n3\nR\n5\n"},
       Snapshot,
       "1\n"
       "<<<<<<< conflict 1 of 2\n"
       "+++++++ side #1\n"
       "L\n"
       "------- base\n"
       "2\n"
       "+++++++ side #2\n"
       "R\n"
       ">>>>>>> conflict 1 of 2 ends\n"
       "3\n"
       "<<<<<<< conflict 2 of 2\n"
       "+++++++ side #1\n"
       "L\n"
       "------- base\n"
       "4\n"
       "+++++++ side #2\n"
       "R\n"
       ">>>>>>> conflict 2 of 2 ends\n"
       "5\n"},
      {"five terms in git style use the snapshot layout",
       {"b\n", "a\n", "c\n", "a\n", "d\n"},
       Git,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1\n"
       "b\n"
       "------- base #1\n"
       "a\n"
       "+++++++ side #2\n"
       "c\n"
       "------- base #2\n"
       "a\n"
       "+++++++ side #3\n"
       "d\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"five terms in diff style, no exchange",
       {"b\n", "a\n", "c\n", "a\n", "d\n"},
       Diff,
       "<<<<<<< conflict 1 of 1\n"
       "%%%%%%% diff from: base #1\n"
       "\\\\\\\\\\\\\\        to: side #1\n"
       "-a\n"
       "+b\n"
       "%%%%%%% diff from: base #2\n"
       "\\\\\\\\\\\\\\        to: side #2\n"
       "-a\n"
       "+c\n"
       "+++++++ side #3\n"
       "d\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      // Base #1 is closer to side #2 than to side #1: side #1 is written whole, and from then
      // on each base pairs with the side after it.
      {"five terms in diff style, exchange at the first base",
       {"x\ny\n", "a\nb\n", "a\nB\n", "p\nq\n", "p\nQ\n"},
       Diff,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1\n"
       "x\ny\n"
       "%%%%%%% diff from: base #1\n"
       "\\\\\\\\\\\\\\        to: side #2\n"
       " a\n"
       "-b\n"
       "+B\n"
       "%%%%%%% diff from: base #2\n"
       "\\\\\\\\\\\\\\        to: side #3\n"
       " p\n"
       "-q\n"
       "+Q\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"five terms in diff style, exchange at the second base",
       {"a\nB\n", "a\nb\n", "x\ny\n", "p\nq\n", "p\nQ\n"},
       Diff,
       "<<<<<<< conflict 1 of 1\n"
       "%%%%%%% diff from: base #1\n"
       "\\\\\\\\\\\\\\        to: side #1\n"
       " a\n"
       "-b\n"
       "+B\n"
       "+++++++ side #2\n"
       "x\ny\n"
       "%%%%%%% diff from: base #2\n"
       "\\\\\\\\\\\\\\        to: side #3\n"
       " p\n"
       "-q\n"
       "+Q\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"five terms in diff-experimental style",
       {"b\n", "a\n", "c\n", "a\n", "d\n"},
       DiffExperimental,
       "<<<<<<< conflict 1 of 1\n"
       "+++++++ side #1\n"
       "b\n"
       "%%%%%%% diff from: base #1\n"
       "\\\\\\\\\\\\\\        to: side #2\n"
       "-a\n"
       "+c\n"
       "%%%%%%% diff from: base #2\n"
       "\\\\\\\\\\\\\\        to: side #3\n"
       "-a\n"
       "+d\n"
       ">>>>>>> conflict 1 of 1 ends\n"},
      {"contents that merge give the merged text",
       {"A\nb\nc\n", "a\nb\nc\n", "a\nb\nC\n"},
       Diff,
       "A\nb\nC\n"},
  };
  // Default labels are used throughout, so the table's "side #1" and "base" are the names made for
  // terms without a label; with several bases or more sides they are numbered by position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(materialize(c.texts, c.style), c.expected);
  }
}

TEST(ConflictMarkersTest, GivenLabelsReplaceTheDefaults) {
  // An empty given label falls back to the default of its position.
  const TermLabels labels = conflict_labels_from_vec({"left", "", "right"});
  // Labels follow term order, so the empty middle one belongs to the base. The git style puts the
  // side labels on the start and end marker lines themselves.
  EXPECT_EQ(materialize({"b\n", "a\n", "c\n"}, ConflictMarkerStyle::Git, labels),
            "<<<<<<< left\nb\n||||||| base\na\n=======\nc\n>>>>>>> right\n");
  // In diff style the start and end marker lines carry the conflict number instead, and the given
  // labels move to the section headers. The empty first label leaves "side #1" on the "to:" line.
  EXPECT_EQ(materialize({"b\n", "a\n", "c\n"}, ConflictMarkerStyle::Diff,
                        conflict_labels_from_vec({"", "parent", "theirs"})),
            "<<<<<<< conflict 1 of 1\n"
            "%%%%%%% diff from: parent\n"
            "\\\\\\\\\\\\\\        to: side #1\n"
            "-a\n+b\n"
            "+++++++ theirs\nc\n"
            ">>>>>>> conflict 1 of 1 ends\n");
}

TEST(ConflictMarkersTest, AGivenMarkerLengthIsUsedAsItIs) {
  // The content holds a run of seven "=", for which the automatic choice would be 11. The result
  // has markers of 9, which shows that a given length is not raised to the computed one.
  const std::string text = materialize_file_merge_bytes(
      terms({"b\n=======\n", "a\n", "c\n"}), no_conflict_labels(),
      {ConflictMarkerStyle::Git, std::size_t{9}, {}});
  EXPECT_EQ(text, "<<<<<<<<< side #1\nb\n=======\n||||||||| base\na\n=========\nc\n>>>>>>>>> side #2\n");
}

// Fails the write numbered `fail_at` (from 0) and keeps what came before.
class FailingOutput : public ConflictOutput {
 public:
  // `fail_at` counts calls to write, not bytes; 0 makes the very first call throw.
  explicit FailingOutput(int fail_at) : fail_at_(fail_at) {}
  void write(std::string_view bytes) override {
    // The throw comes before the append, so `text` holds exactly the bytes of the calls that
    // succeeded. The counter rises on the failing call too, so a later call would be accepted
    // again; a writer that carried on after the failure would leave a gap in `text`.
    if (writes_++ == fail_at_) throw std::runtime_error("disk full");
    text.append(bytes);
  }
  std::string text;

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST(ConflictMarkersTest, AFailingWriteEndsTheWriting) {
  const TermMerge<std::string> contents = terms({"1\nL\n3\nL\n", "1\n2\n3\n4\n", "1\nR\n3\nR\n"});
  StringConflictOutput whole;
  // The views made by `map` point into the strings of `contents`, which therefore has to stay
  // alive and unchanged during the call. This complete run is the reference for the partial ones
  // below.
  materialize_file_merge_to(contents.map([](const std::string& s) { return std::string_view(s); }),
                            no_conflict_labels(), {ConflictMarkerStyle::Diff, std::nullopt, {}},
                            whole);
  // Relies on the text taking at least 12 write calls. If the writer joined its pieces into fewer
  // calls, the later rounds would not throw and EXPECT_THROW would fail, so the bound depends on
  // how finely the text is written.
  for (int fail_at = 0; fail_at < 12; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingOutput out(fail_at);
    EXPECT_THROW(
        materialize_file_merge_to(
            contents.map([](const std::string& s) { return std::string_view(s); }),
            no_conflict_labels(), {ConflictMarkerStyle::Diff, std::nullopt, {}}, out),
        std::runtime_error);
    // What arrived before the failure must be a true beginning of the complete text, and a
    // strictly shorter one, since the failing piece is missing.
    EXPECT_TRUE(whole.text.starts_with(out.text));
    EXPECT_LT(out.text.size(), whole.text.size());
  }
}

// What `git merge-file -p --diff3` writes for the three texts with our default labels.
std::string git_merge_file_diff3(const testing::TempDir& dir, const std::string& side1,
                                 const std::string& base, const std::string& side2) {
  testing::write_file(dir / "side1", side1);
  testing::write_file(dir / "base", base);
  testing::write_file(dir / "side2", side2);
  // The -L options name the three files in the order they are passed, matching the default labels
  // of a three-term conflict. The file names are relative, so the process has to run in the
  // temporary directory.
  const ProcessOutput out = run_process(
      ProcessSpec{{"git", "merge-file", "-p", "--diff3", "-L", "side #1", "-L", "base", "-L",
                   "side #2", "side1", "base", "side2"},
                  dir.path()});
  // `git merge-file` returns the number of conflicts as its exit code, so a non-zero code is
  // normal here. The check asks only that the process ended with a code; wrong output shows up in
  // the caller's text comparison.
  EXPECT_TRUE(out.exit_code.has_value()) << out.stderr_data;
  return out.stdout_data;
}

// Random lines, unique within a test, with "\n" or "\r\n" endings (one ending per file).
std::string random_lines(std::mt19937& rng, int& fresh, std::string_view eol, int max_lines) {
  std::string out;
  // The remainder gives 0 to `max_lines` lines: with 3, `rng() % 4` is 0, 1, 2 or 3. An empty
  // result is thus possible.
  const int count = static_cast<int>(rng() % static_cast<unsigned>(max_lines + 1));
  for (int i = 0; i < count; ++i) {
    // `fresh` belongs to the caller and keeps rising across calls, so two pieces built in one
    // round share no line. Otherwise a merge could match lines between the pieces and split the
    // conflict.
    out += "line " + std::to_string(fresh++);
    out += eol;
  }
  return out;
}

TEST(ConflictMarkersTest, GitStyleSingleConflictsEqualGitMergeFile) {
  testing::TempDir dir;
  // The fixed seed gives the same sixty inputs on each run, so a failure can be repeated.
  std::mt19937 rng(23);
  for (int round = 0; round < 60; ++round) {
    // Rounds 0, 3, 6 and so on use "\r\n", a third of them, so the marker line endings are
    // compared with git's as well.
    const std::string_view eol = round % 3 == 0 ? "\r\n" : "\n";
    int fresh = 0;
    const std::string prefix = random_lines(rng, fresh, eol, 3);
    const std::string suffix = random_lines(rng, fresh, eol, 3);
    const std::string base = random_lines(rng, fresh, eol, 3);
    // The sides replace the base's middle with lines of their own, at least one of them
    // changing something, so that the middle is the only conflict.
    std::string side1 = random_lines(rng, fresh, eol, 3);
    std::string side2 = random_lines(rng, fresh, eol, 3);
    // An empty side could equal an empty base or an empty other side, and then the texts would
    // merge with no conflict. The two replacement lines differ from each other and from the
    // numbered lines.
    if (side1.empty()) side1 = "only one" + std::string(eol);
    if (side2.empty()) side2 = "only two" + std::string(eol);
    // The same prefix and suffix surround the three middles, so they must come out as plain text
    // around one conflict. Either may be empty, which puts the conflict at the start or the end of
    // the file.
    const std::string a = prefix + side1 + suffix;
    const std::string b = prefix + base + suffix;
    const std::string c = prefix + side2 + suffix;
    SCOPED_TRACE("side 1:\n" + a + "base:\n" + b + "side 2:\n" + c);
    EXPECT_EQ(materialize({a, b, c}, ConflictMarkerStyle::Git), git_merge_file_diff3(dir, a, b, c));
  }
}

}  // namespace
}  // namespace qv
