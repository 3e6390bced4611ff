/*
 * Checks the hunk builder in two ways. A table compares a compact text rendering of the hunks with
 * expected lines, covering context widths, whitespace rules, empty sides and missing final
 * newlines. A randomized test then prints hunks as a real patch and lets external tools judge it,
 * so line ranges and line bytes are verified independently of the rendering. The second test needs
 * the `patch` and `git` programs to be runnable.
 */
#include "qv/diff/unified_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv {
namespace {

using K = TokenComparatorKind;

// Keeps a multi-line text on one line, so that expected strings and failure messages stay
// readable.
std::string escaped(std::string_view text) {
  std::string s;
  for (char ch : text) s += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return s;
}

// "L[a,b) R[c,d)" then one entry per line: the line kind (C, R, A) and its tokens.
std::vector<std::string> show(const std::vector<UnifiedHunk>& hunks) {
  std::vector<std::string> out;
  for (const UnifiedHunk& hunk : hunks) {
    out.push_back("L[" + std::to_string(hunk.left_line_range.start) + "," +
                  std::to_string(hunk.left_line_range.end) + ") R[" +
                  std::to_string(hunk.right_line_range.start) + "," +
                  std::to_string(hunk.right_line_range.end) + ")");
    // Tokens are written as M'...' for matched text and D'...' for the rest, with no separator
    // between them, so a changed line b reads "R D'b'M'\n'": its newline is a matched token of its
    // own.
    for (const UnifiedDiffLine& line : hunk.lines) {
      std::string s = line.kind == DiffLineKind::ContextLine   ? "C "
                      : line.kind == DiffLineKind::RemovedLine ? "R "
                                                               : "A ";
      for (const DiffToken& token : line.tokens) {
        s += (token.kind == DiffTokenKind::MatchedText ? "M'" : "D'") + escaped(token.text) + "'";
      }
      out.push_back(s);
    }
  }
  return out;
}

TEST(UnifiedDiffTest, DocumentedHunks) {
  using V = std::vector<std::string>;
  // One input pair with its options and the complete rendering; an empty `expected` means that no
  // hunk may be produced.
  struct Case {
    std::string left;
    std::string right;
    uint64_t context;
    K mode;
    V expected;
  };
  // The second and third cases show the joining rule on the same texts, where b, c and d are
  // unchanged between two changes. With context 1, b and d are shown and c is left over, which
  // gives two hunks. With context 2, b and c are taken as trailing and d as leading context,
  // nothing is left over, and a single hunk spans all five lines.
  const std::vector<Case> cases = {
      {"a\nb\nc\n",
       "a\nB\nc\n",
       3,
       K::CompareExact,
       {"L[0,3) R[0,3)", "C M'a\\n'", "R D'b'M'\\n'", "A D'B'M'\\n'", "C M'c\\n'"}},
      {"a\nb\nc\nd\ne\n",
       "X\nb\nc\nd\nY\n",
       1,
       K::CompareExact,
       {"L[0,2) R[0,2)", "R D'a'M'\\n'", "A D'X'M'\\n'", "C M'b\\n'", "L[3,5) R[3,5)", "C M'd\\n'",
        "R D'e'M'\\n'", "A D'Y'M'\\n'"}},
      {"a\nb\nc\nd\ne\n",
       "X\nb\nc\nd\nY\n",
       2,
       K::CompareExact,
       {"L[0,5) R[0,5)", "R D'a'M'\\n'", "A D'X'M'\\n'", "C M'b\\n'", "C M'c\\n'", "C M'd\\n'",
        "R D'e'M'\\n'", "A D'Y'M'\\n'"}},
      {"same\n", "same\n", 3, K::CompareExact, {}},
      {"", "", 3, K::CompareExact, {}},
      {"", "x\n", 3, K::CompareExact, {"L[0,0) R[0,1)", "A D'x\\n'"}},
      {"a", "b", 3, K::CompareExact, {"L[0,1) R[0,1)", "R D'a'", "A D'b'"}},
      {"x \nb\n",
       "x\nB\n",
       3,
       K::CompareIgnoreAllSpace,
       {"L[0,2) R[0,2)", "C M'x\\n'", "R D'b'M'\\n'", "A D'B'M'\\n'"}},
      {"a b\n", "ab\n", 3, K::CompareIgnoreAllSpace, {}},
      {"a\nb\nc\nd\ne\n",
       "a\nB\nc\nD\ne\n",
       0,
       K::CompareExact,
       {"L[1,2) R[1,2)", "R D'b'M'\\n'", "A D'B'M'\\n'", "L[3,4) R[3,4)", "R D'd'M'\\n'",
        "A D'D'M'\\n'"}},
      // A pure insertion: the empty left range starts after the lines before it.
      {"a\nb\nc\n", "a\nb\nn\nc\n", 0, K::CompareExact, {"L[2,2) R[2,3)", "A D'n\\n'"}},
      // Context beyond the change is cut at the text's end; leading context from the back.
      {"1\n2\n3\n4\n5\n6\n",
       "1\n2\n3\n4\n5\nsix\n",
       2,
       K::CompareExact,
       {"L[3,6) R[3,6)", "C M'4\\n'", "C M'5\\n'", "R D'6'M'\\n'", "A D'six'M'\\n'"}},
      // A last line without newline is context like any other.
      {"x\ny\nz",
       "X\ny\nz",
       5,
       K::CompareExact,
       {"L[0,3) R[0,3)", "R D'x'M'\\n'", "A D'X'M'\\n'", "C M'y\\n'", "C M'z'"}},
      // Removed lines come before added lines; word marks come from the whole region.
      {"k\none two\nthree\nk\n",
       "k\none 2\nthree four\nk\n",
       1,
       K::CompareExact,
       {"L[0,4) R[0,4)", "C M'k\\n'", "R M'one 'D'two'M'\\n'", "R M'three'M'\\n'",
        "A M'one 'D'2'M'\\n'", "A M'three'D' four'M'\\n'", "C M'k\\n'"}},
  };
  // The message repeats the inputs in escaped form, because a failed comparison alone would show
  // just the two renderings.
  for (const Case& c : cases) {
    EXPECT_EQ(show(build_unified_hunks(c.left, c.right, {c.context, c.mode})), c.expected)
        << escaped(c.left) << " / " << escaped(c.right) << " context " << c.context;
  }
}

// Prints hunks as a unified patch of the file "f".
std::string unified_patch(const std::vector<UnifiedHunk>& hunks) {
  // Patch headers count lines from 1, while a range without lines names the line before it, which
  // equals its 0-based start. So [2,2) becomes "2,0" and [2,3) becomes "3,1".
  const auto header = [](const LineRange& r) {
    const uint64_t count = r.end - r.start;
    return std::to_string(count == 0 ? r.start : r.start + 1) + "," + std::to_string(count);
  };
  std::string patch = "--- a/f\n+++ b/f\n";
  for (const UnifiedHunk& hunk : hunks) {
    patch += "@@ -" + header(hunk.left_line_range) + " +" + header(hunk.right_line_range) + " @@\n";
    for (const UnifiedDiffLine& line : hunk.lines) {
      patch += line.kind == DiffLineKind::ContextLine   ? ' '
               : line.kind == DiffLineKind::RemovedLine ? '-'
                                                        : '+';
      std::string text;
      // The format knows nothing of word marks, so the tokens are joined back into the plain line.
      for (const DiffToken& token : line.tokens) text += token.text;
      patch += text;
      // The line has no newline of its own, so one is added to end the patch line, and the marker
      // after it tells the tools not to count that newline as content.
      if (text.empty() || text.back() != '\n') patch += "\n\\ No newline at end of file\n";
    }
  }
  return patch;
}

// Gives 0 to 24 lines, each ending in a newline. With nine strings to choose from, longer texts
// must repeat lines, so the line diff also meets ambiguous matches.
std::string random_lines(std::mt19937_64& rng) {
  static const std::vector<std::string> pool = {"alpha", "beta", "gamma", "delta", "x = 1;",
                                                "}",     "",     "  if",  "end"};
  std::string text;
  const std::size_t n = rng() % 25;
  for (std::size_t i = 0; i < n; ++i) text += pool[rng() % pool.size()] + "\n";
  return text;
}

// Every line of `text` must end in a newline. Without one, find() would return npos, `end` would
// wrap to 0 and the loop would not finish. The test therefore removes final newlines after calling
// this.
std::string edit_lines(const std::string& text, std::mt19937_64& rng) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start) + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    // On average one line in eight is deleted, one gets a new line before it, one is changed at
    // its end, and the other five are kept.
    switch (rng() % 8) {
      case 0:
        break;  // deleted
      case 1:
        out += "new " + std::to_string(rng() % 5) + "\n" + line;
        break;
      case 2:
        out += line.substr(0, line.size() - 1) + " changed\n";
        break;
      default:
        out += line;
    }
  }
  return out;
}

// GNU patch and git apply, which nobody here wrote, must take the hunks back and forth exactly,
// giving the other text.
TEST(UnifiedDiffTest, PatchesApplyExactlyWithGnuPatchAndGitApply) {
  // The fixed seed makes each run draw the same sequence of numbers, so a failing round can be
  // reproduced.
  std::mt19937_64 rng(23);
  testing::TempDir dir;
  for (int round = 0; round < 40; ++round) {
    std::string left = random_lines(rng);
    // About one round in five compares unrelated texts instead of an edited copy, which leads to
    // large changed regions with few common lines.
    std::string right = rng() % 5 == 0 ? random_lines(rng) : edit_lines(left, rng);
    // Sometimes a side lacks its final newline.
    if (rng() % 4 == 0 && !left.empty()) left.pop_back();
    if (rng() % 4 == 0 && !right.empty()) right.pop_back();
    // Context 0 leaves the tools no surrounding lines to search by, so there the stated ranges
    // matter most.
    const uint64_t context = std::vector<uint64_t>{0, 1, 3}[round % 3];
    const std::vector<UnifiedHunk> hunks =
        build_unified_hunks(left, right, {context, K::CompareExact});
    SCOPED_TRACE(escaped(left) + " / " + escaped(right) + " context " + std::to_string(context));
    // Edits may change nothing, and two empty texts are equal as well; there is no patch to apply
    // then.
    if (left == right) {
      EXPECT_TRUE(hunks.empty());
      continue;
    }
    ASSERT_FALSE(hunks.empty());
    const std::string patch = unified_patch(hunks);
    SCOPED_TRACE(patch);

    // GNU patch reports a hunk found away from its stated lines as an offset, in either
    // direction, which catches wrong ranges on both sides.
    for (const bool reverse : {false, true}) {
      testing::write_file(dir / "f", reverse ? right : left);
      // -F0 forbids inexact context, -p1 strips the a/ and b/ of the file headers, and "-i -"
      // reads the patch from standard input.
      std::vector<std::string> argv = {"patch", "--no-backup-if-mismatch", "-F0", "-p1", "-i", "-"};
      if (reverse) argv.push_back("-R");
      const std::string report = testing::run_ok(dir.path(), argv, patch);
      // The tool can succeed even after moving a hunk, so its exit status alone would not reveal a
      // wrong range.
      EXPECT_EQ(report.find("offset"), std::string::npos) << report;
      EXPECT_EQ(report.find("fuzz"), std::string::npos) << report;
      EXPECT_EQ(testing::read_file(dir / "f"), reverse ? left : right);
    }
    // The file is written anew, so this check starts from the left text whatever the reverse run
    // left behind. With --check nothing is modified, and --unidiff-zero is needed for git to
    // accept hunks without context.
    testing::write_file(dir / "f", left);
    testing::run_ok(dir.path(), {"git", "apply", "--check", "--unidiff-zero", "-"}, patch);
  }
}

}  // namespace
}  // namespace qv
