// Splitting a two-sided diff into presentation lines for the left and the right side, each line a
// list of tokens marked as matching or differing, so that a writer can emphasise changed words.
//
// Tokens borrow the diff's texts and must not outlive them.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qv/diff/diff_hunks.h"

namespace qv {

enum class DiffTokenKind : uint8_t {
  MatchedText = 0,    // the bytes are the same on both sides
  DifferingText = 1,  // the bytes belong to a change
};

struct DiffToken {
  DiffTokenKind kind = DiffTokenKind::MatchedText;
  std::string_view text;

  friend bool operator==(const DiffToken&, const DiffToken&) = default;
};

// The tokens of one line; their texts together are the line, with its newline when it has one.
using DiffTokenLine = std::vector<DiffToken>;

struct TwoSidedLines {
  std::vector<DiffTokenLine> left;
  std::vector<DiffTokenLine> right;
};

// Lines of both sides of a two-input diff. Unchanged parts are shown with the left side's bytes on
// both sides (they differ only under a whitespace-insensitive comparison).
TwoSidedLines two_sided_hunks_for_presentation(DiffHunkIterator hunks);

}  // namespace qv
