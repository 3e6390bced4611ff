/*
 * Tests line counting in two ways: against small cases with known results, and against git's own
 * numbers for generated text pairs. The fixed cases pin the edges, such as missing final newlines,
 * whitespace rules and the reach of the binary probe. The comparison with git needs a git
 * executable and writes its pairs to a temporary directory.
 */
#include "qvcli/render/diff_stats.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/edited_texts.h"
#include "support/git_repo_fixture.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

DiffEntryPath path_of(std::string_view target) {
  return {repo_path_from_internal_string(std::string(target)), std::nullopt};
}

// Goes through file_side_text so that the binary flag comes from the real probe instead of being
// set by hand.
DiffSideText text(std::string s) { return file_side_text(std::move(s)); }

TEST(DiffStats, CountsOfSmallChanges) {
  struct Case {
    std::string name, left, right;
    WhitespaceMode mode;
    std::optional<LineCounts> counts;  // added, removed
    int64_t delta;
  };
  // The two texts sit on either side of the probe's limit: index 7999 is the last of the first
  // 8000 bytes, so that text is binary, while index 8000 is just past them and the text is still
  // counted as one line.
  std::string binary_7999(8100, 'a');
  binary_7999[7999] = '\0';
  std::string text_8000(8100, 'a');
  text_8000[8000] = '\0';
  // Losing the final newline changes the line itself, so "a\n" against "a" is one removed and one
  // added, with a delta of 1 - 2 = -1.
  const std::vector<Case> cases = {
      {"new two-line file", "", "a\nb", WhitespaceMode::CompareExact, LineCounts{2, 0}, 3},
      {"deleted empty file", "", "", WhitespaceMode::CompareExact, LineCounts{0, 0}, 0},
      {"final newline removed", "a\n", "a", WhitespaceMode::CompareExact, LineCounts{1, 1}, -1},
      {"re-indent ignored", "x\n  y\n", "x\n\ty  \n", WhitespaceMode::CompareIgnoreAllSpace,
       LineCounts{0, 0}, 1},
      {"re-spacing ignored in amount", "a  b\n", "a\tb\n", WhitespaceMode::CompareIgnoreSpaceChange,
       LineCounts{0, 0}, -1},
      {"space removed counts in amount", "a b\n", "ab\n", WhitespaceMode::CompareIgnoreSpaceChange,
       LineCounts{1, 1}, -1},
      {"symlink target", "old/target", "new/target", WhitespaceMode::CompareExact,
       LineCounts{1, 1}, 0},
      {"zero byte at 7999", "", binary_7999, WhitespaceMode::CompareExact, std::nullopt, 8100},
      {"zero byte at 8000", "", text_8000, WhitespaceMode::CompareExact, LineCounts{1, 0}, 8100},
  };
  for (const Case& c : cases) {
    const DiffStatEntry entry = count_line_changes(path_of("f"), PathChangeKind::Modified,
                                                   text(c.left), text(c.right), {c.mode});
    EXPECT_EQ(entry.line_counts, c.counts) << c.name;
    EXPECT_EQ(entry.bytes_delta, c.delta) << c.name;
    EXPECT_EQ(entry.status, PathChangeKind::Modified) << c.name;
  }
}

TEST(DiffStats, SliceLineCount) {
  EXPECT_EQ(count_slice_lines(""), 0u);
  EXPECT_EQ(count_slice_lines("a"), 1u);
  EXPECT_EQ(count_slice_lines("a\n"), 1u);
  EXPECT_EQ(count_slice_lines("\n\n"), 2u);
  EXPECT_EQ(count_slice_lines("a\nb"), 2u);
}

// Line counts equal git's --numstat for the same pair, also when ignoring whitespace.
TEST(DiffStats, CountsMatchGitNumstat) {
  qv::testing::TempDir dir;
  const std::vector<std::pair<WhitespaceMode, std::string>> modes = {
      {WhitespaceMode::CompareExact, ""},
      {WhitespaceMode::CompareIgnoreAllSpace, "-w"},
      {WhitespaceMode::CompareIgnoreSpaceChange, "-b"},
  };
  // The sizes run from 14 lines for seed 1 to 90 for seed 20, and each fourth seed asks for a
  // right text without a final newline.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    qv::testing::EditedTextOptions options;
    options.lines = 10 + static_cast<int>(seed) * 4;
    options.final_newline_right = seed % 4 != 0;
    const auto [left, right] = qv::testing::edited_text_pair(seed, options);
    qv::testing::write_file(dir / "a", left);
    qv::testing::write_file(dir / "b", right);
    for (const auto& [mode, flag] : modes) {
      // Our space-change rule reads a line's newline as one more space, so a last line that lost
      // its newline stays changed; git ignores that under -b.
      if (mode == WhitespaceMode::CompareIgnoreSpaceChange && left.back() != right.back()) continue;
      std::vector<std::string> args = {"diff", "--no-index", "--numstat"};
      if (!flag.empty()) args.push_back(flag);
      // The bare names resolve because git runs inside the temporary directory.
      args.insert(args.end(), {"a", "b"});
      // The unchecked call is needed because git diff --no-index exits with status 1 when the
      // files differ.
      const ProcessOutput out = qv::testing::run_git_unchecked(dir.path(), args);
      // Both start at zero because git prints no line when a whitespace flag hides every change,
      // and the extraction from empty output then leaves them as they are.
      uint64_t added = 0;
      uint64_t removed = 0;
      // Numstat prints the added count first, then the removed one.
      std::istringstream(out.stdout_data) >> added >> removed;
      const LineCounts counts = count_text_line_changes(left, right, mode);
      EXPECT_EQ(counts.lines_added, added) << "seed " << seed << " " << flag;
      EXPECT_EQ(counts.lines_removed, removed) << "seed " << seed << " " << flag;
    }
  }
}

}  // namespace
}  // namespace qv::cli
