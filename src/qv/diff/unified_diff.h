// The hunks of a unified (Git-style) diff of two texts: a line diff under a whitespace rule,
// context lines around every change, nearby changes joined into one hunk, and every changed region
// shown as its removed lines followed by its added lines with word-level marks inside them.
//
// A line is the run of bytes up to and including a newline; bytes after the last newline form one
// more line. Hunks borrow both texts and must not outlive them. Printing hunk headers and lines is
// the writer's business.
//
// Threading: pure function.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qv/diff/diff_presentation.h"
#include "qv/diff/token_comparator.h"

namespace qv {

enum class DiffLineKind : uint8_t {
  ContextLine = 0,  // an unchanged line shown around a change; one MatchedText token
  RemovedLine = 1,  // a line of the left text that is not in the right text
  AddedLine = 2,    // a line of the right text that is not in the left text
};

struct UnifiedDiffLine {
  DiffLineKind kind = DiffLineKind::ContextLine;
  DiffTokenLine tokens;

  friend bool operator==(const UnifiedDiffLine&, const UnifiedDiffLine&) = default;
};

// Line indices [start, end), counted from 0.
struct LineRange {
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const LineRange&, const LineRange&) = default;
};

// The left range spans the context and removed lines, the right range the context and added lines.
// A side without lines in the hunk has an empty range starting after that side's earlier lines.
struct UnifiedHunk {
  std::vector<UnifiedDiffLine> lines;
  LineRange left_line_range;
  LineRange right_line_range;
};

struct UnifiedHunkOptions {
  uint64_t context_lines = 3;
  TokenComparatorKind whitespace_mode = TokenComparatorKind::CompareExact;
};

// The hunks in text order; identical texts give none. Unchanged lines are shown with the right
// text's bytes.
std::vector<UnifiedHunk> build_unified_hunks(std::string_view left, std::string_view right,
                                             const UnifiedHunkOptions& options);

}  // namespace qv
