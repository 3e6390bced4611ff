/*
 * Checks the text merge functions in two ways: against a table of hand-written terms and expected
 * results, and against `git merge-file` on random edits. The table runs through both the outcome
 * form and the try form, so the two must agree on what resolves. The random test writes its inputs
 * to a temporary directory and starts `git`, so that program has to be runnable where the tests
 * run.
 */
#include "qv/merge/text_merge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv {
namespace text_merge_test {

using S = std::vector<std::string>;

TermMerge<std::string> terms(S texts) {
  return TermMerge<std::string>::from_terms(std::move(texts));
}

// Accept resolves a region where the sides made the same change; Keep leaves it conflicted. The
// rows "same change" and "same change, keep" show both on equal input.
constexpr FileMergeSettings kLineAccept{FileMergeHunkLevel::Line, SameChange::Accept};
constexpr FileMergeSettings kLineKeep{FileMergeHunkLevel::Line, SameChange::Keep};
constexpr FileMergeSettings kWordAccept{FileMergeHunkLevel::Word, SameChange::Accept};
constexpr FileMergeSettings kWordKeep{FileMergeHunkLevel::Word, SameChange::Keep};

// "=text" for a resolved outcome; otherwise the entries, a resolved one as its text and a
// conflicted one as [t0|t1|...].
std::string show(const TextMergeOutcome& outcome) {
  if (const auto* resolved = std::get_if<TextMergeOutcome::Resolved>(&outcome.value)) {
    return "=" + resolved->text;
  }
  std::string out;
  for (const TermMerge<std::string>& hunk :
       std::get<TextMergeOutcome::Conflict>(outcome.value).hunks) {
    if (hunk.is_resolved()) {
      out += hunk.first_term();
      continue;
    }
    out += "[";
    // An empty term still gets its separator: the terms x, nothing and x print as [x||x].
    for (std::size_t i = 0; i < hunk.num_terms(); ++i) out += (i ? "|" : "") + hunk.terms()[i];
    out += "]";
  }
  return out;
}

struct Case {
  const char* name;
  S input;  // add0, remove0, add1, ...
  FileMergeSettings settings;
  std::string want;
};

// The word rows show that a retry is all or nothing for a region. Over the base a b c, the sides A
// b c and a b C give A b C; once b also becomes X on one side and Y on the other, the whole line
// stays conflicted, and the A and C that could have been settled are not taken.
TEST(TextMergeTest, Outcomes) {
  const std::vector<Case> cases = {
      {"one term", {"a\nb"}, kLineKeep, "=a\nb"},
      {"empty", {"", "", ""}, kLineAccept, "="},
      {"separate changes", {"A\nb\nc\n", "a\nb\nc\n", "a\nb\nC\n"}, kLineAccept, "=A\nb\nC\n"},
      {"separate changes, keep", {"A\nb\nc\n", "a\nb\nc\n", "a\nb\nC\n"}, kLineKeep, "=A\nb\nC\n"},
      {"separate changes, words", {"A\nb\nc\n", "a\nb\nc\n", "a\nb\nC\n"}, kWordKeep, "=A\nb\nC\n"},
      {"same change", {"a\nX\nc\n", "a\nb\nc\n", "a\nX\nc\n"}, kLineAccept, "=a\nX\nc\n"},
      {"same change, keep",
       {"a\nX\nc\n", "a\nb\nc\n", "a\nX\nc\n"},
       kLineKeep,
       "a\n[X\n|b\n|X\n]c\n"},
      {"conflict", {"1\nL\n3\n", "1\n2\n3\n", "1\nR\n3\n"}, kLineAccept, "1\n[L\n|2\n|R\n]3\n"},
      {"conflict at the start", {"L\n2\n", "1\n2\n", "R\n2\n"}, kLineAccept, "[L\n|1\n|R\n]2\n"},
      {"conflict at the end", {"1\nL", "1\n2", "1\nR"}, kLineAccept, "1\n[L|2|R]"},
      {"words resolve", {"A b c\n", "a b c\n", "a b C\n"}, kWordAccept, "=A b C\n"},
      {"words at line level",
       {"A b c\n", "a b c\n", "a b C\n"},
       kLineAccept,
       "[A b c\n|a b c\n|a b C\n]"},
      {"same word changed apart",
       {"a X c\n", "a b c\n", "a Y c\n"},
       kWordAccept,
       "[a X c\n|a b c\n|a Y c\n]"},
      {"words, part unresolved",
       {"A X c\n", "a b c\n", "a Y C\n"},
       kWordAccept,
       "[A X c\n|a b c\n|a Y C\n]"},
      {"empty base, equal sides", {"x\n", "", "x\n"}, kLineAccept, "=x\n"},
      {"empty base, equal sides, keep", {"x\n", "", "x\n"}, kLineKeep, "[x\n||x\n]"},
      {"one side emptied", {"", "a\nb\n", "a\nc\n"}, kLineAccept, "[|a\nb\n|a\nc\n]"},
      {"one side emptied, other kept", {"", "a\nb\n", "a\nb\n"}, kLineAccept, "="},
      {"no newline at the end", {"a\nb", "a\nc", "a\nc"}, kLineAccept, "=a\nb"},
      {"bytes",
       {std::string("\0\xff\n", 3), "\n", "\n"},
       kLineAccept,
       "=" + std::string("\0\xff\n", 3)},
      {"crlf kept", {"a\r\nB\r\n", "a\r\nb\r\n", "a\r\nb\r\n"}, kLineAccept, "=a\r\nB\r\n"},
      // Five terms: three sides, each changing one line of a common base.
      {"five terms",
       {"A\nb\nc\nd\ne\n", "a\nb\nc\nd\ne\n", "a\nb\nC\nd\ne\n", "a\nb\nc\nd\ne\n",
        "a\nb\nc\nd\nE\n"},
       kLineAccept,
       "=A\nb\nC\nd\nE\n"},
      {"five terms, conflict",
       {"A\nb\n", "a\nb\n", "B\nb\n", "a\nb\n", "a\nb\nc\n"},
       kLineAccept,
       "[A\n|a\n|B\n|a\n|a\n]b\nc\n"},
      // Changes on neighbouring lines form one region.
      {"adjacent changes", {"A\nb\n", "a\nb\n", "a\nB\n"}, kLineAccept, "[A\nb\n|a\nb\n|a\nB\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(merge_file_texts(terms(c.input), c.settings)), c.want);
    // The try form agrees with the outcome form.
    const std::optional<std::string> tried = try_merge_file_contents(terms(c.input), c.settings);
    // No conflicted expectation in the table begins with =, so the first character picks the
    // branch, and substr(1) drops the marker.
    if (c.want.starts_with("=")) {
      EXPECT_EQ(tried, c.want.substr(1));
    } else {
      EXPECT_EQ(tried, std::nullopt);
    }
  }
}

TEST(TextMergeTest, WholeTextsAsATermMerge) {
  EXPECT_EQ(
      merge_file_texts_to_term_merge(terms({"1\nL\n3\n", "1\n2\n3\n", "1\nR\n3\n"}), kLineAccept),
      terms({"1\nL\n3\n", "1\n2\n3\n", "1\nR\n3\n"}));
  // Resolved regions take the merged text in every term.
  EXPECT_EQ(merge_file_texts_to_term_merge(
                terms({"A\nx\nL\ny\nc\n", "a\nx\n2\ny\nc\n", "a\nx\nR\ny\nC\n"}), kLineAccept),
            terms({"A\nx\nL\ny\nC\n", "A\nx\n2\ny\nC\n", "A\nx\nR\ny\nC\n"}));
  // Three terms go in, but one comes out because no region conflicts.
  EXPECT_EQ(merge_file_texts_to_term_merge(terms({"A\nb\n", "a\nb\n", "a\nb\n"}), kLineAccept),
            terms({"A\nb\n"}));
  EXPECT_EQ(merge_file_texts_to_term_merge(terms({"solo"}), kLineAccept), terms({"solo"}));
  // Not simplified: equal terms stay.
  EXPECT_EQ(merge_file_texts_to_term_merge(terms({"x\n", "", "x\n"}), kLineKeep),
            terms({"x\n", "", "x\n"}));
}

// The merged text of `git merge-file -p`, or nothing when it reports conflicts.
std::optional<std::string> git_merge_file(const testing::TempDir& dir, const std::string& ours,
                                          const std::string& base, const std::string& theirs) {
  // The files are overwritten on each call, so all rounds can share one directory.
  testing::write_file(dir / "ours", ours);
  testing::write_file(dir / "base", base);
  testing::write_file(dir / "theirs", theirs);
  // With -p the merged text goes to standard output instead of replacing the file `ours`.
  const ProcessOutput out =
      run_process(ProcessSpec{{"git", "merge-file", "-p", "ours", "base", "theirs"}, dir.path()});
  EXPECT_TRUE(out.exit_code.has_value()) << out.stderr_data;
  // git merge-file exits with 0 for a merge without conflicts and with another code for conflicts
  // or an error. An empty optional also compares unequal to 0, so a run without an exit code fails
  // the expectation above and returns nothing.
  if (out.exit_code != 0) return std::nullopt;
  return out.stdout_data;
}

// Applies random line edits (change, delete, insert) to `base`; new lines are unique.
std::string edit(const std::vector<std::string>& base, std::mt19937& rng, int& fresh) {
  std::string out;
  for (const std::string& line : base) {
    // Of eight equally likely draws, one changes the line, one deletes it, one inserts before it
    // and five keep it. Both sides of a round share `fresh`, so a line invented on one side never
    // equals a line invented on the other.
    switch (rng() % 8) {
      case 0:  // change
        out += "new" + std::to_string(fresh++) + "\n";
        break;
      case 1:  // delete
        break;
      case 2:  // insert before
        out += "ins" + std::to_string(fresh++) + "\n" + line;
        break;
      default:
        out += line;
    }
  }
  // Lines are otherwise inserted before a base line, so this is what covers additions at the end
  // of the text.
  if (rng() % 4 == 0) out += "tail" + std::to_string(fresh++) + "\n";
  return out;
}

TEST(TextMergeTest, CleanMergesMatchGitMergeFile) {
  testing::TempDir dir;
  // The standard fixes the output of mt19937 for a given seed, so each run goes through the same
  // 150 rounds.
  std::mt19937 rng(2024);
  int both_clean = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> lines;
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) lines.push_back("line" + std::to_string(i) + "\n");
    std::string base;
    for (const std::string& line : lines) base += line;
    int fresh = 0;
    const std::string ours = edit(lines, rng, fresh);
    // About one round in five gives both sides the same text, which exercises the same-change
    // rule; two separate edits can make the same change just by deleting the same line.
    const std::string theirs = rng() % 5 == 0 ? ours : edit(lines, rng, fresh);
    SCOPED_TRACE("base:\n" + base + "ours:\n" + ours + "theirs:\n" + theirs);
    const std::optional<std::string> ours_merge =
        try_merge_file_contents(terms({ours, base, theirs}), kLineAccept);
    const std::optional<std::string> git = git_merge_file(dir, ours, base, theirs);
    // Rounds that just one of the two tools resolves are passed over, not failed.
    if (ours_merge && git) {
      ++both_clean;
      EXPECT_EQ(*ours_merge, *git);
    }
    // Retrying by words only resolves more.
    if (ours_merge) {
      EXPECT_EQ(try_merge_file_contents(terms({ours, base, theirs}), kWordAccept), ours_merge);
    }
  }
  // Without this floor the test would pass even if no round reached the comparison.
  EXPECT_GT(both_clean, 40);
}

}  // namespace text_merge_test
}  // namespace qv
