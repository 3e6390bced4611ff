// The body of one file's diff on a formatter: the hunks of the unified (Git-style) format, and the
// numbered, word-highlighted lines of the colour-words format with long unchanged stretches elided.
//
// Everything written goes through the formatter under the labels "hunk_header", "context",
// "removed", "added", "token" and "line_number". A write error (qv::IoError from the writer)
// propagates at once; labels pushed for the failed write are popped on the way out.
//
// Lines, pieces and tokens are slices of the caller's texts: the texts must outlive every value
// here that refers to them. Line numbers and counts are 64-bit, so a text of more than 2^32 lines
// numbers its lines right instead of failing.
//
// Threading: functions on the caller's thread; nothing is shared.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/diff/diff_hunks.h"
#include "qv/diff/diff_presentation.h"
#include "qv/diff/token_comparator.h"
#include "qv/diff/unified_diff.h"
#include "qvcli/output/formatter.h"

namespace qv::cli {

using WhitespaceMode = TokenComparatorKind;

enum class ConflictDiffMethod : uint8_t { Materialize = 0, Pair = 1 };

struct ColorWordsSettings {
  // The largest alternation count still shown inline; nothing means no limit.
  std::optional<uint64_t> inline_limit = 3;
  uint64_t context_lines = 3;
  ConflictDiffMethod conflict_method = ConflictDiffMethod::Materialize;
  WhitespaceMode whitespace_mode = WhitespaceMode::CompareExact;
};

// The numbers of the next line on each side; both start at 1.
struct LinePosition {
  uint64_t left = 1;
  uint64_t right = 1;

  friend bool operator==(const LinePosition&, const LinePosition&) = default;
};

// The labels of the left and the right side; swapped for some pairs of conflict terms.
struct SideLabels {
  std::string_view left = "removed";
  std::string_view right = "added";
};

// Consecutive unchanged stretches of a line diff, (left slice, right slice) each.
using ContextRun = std::vector<std::pair<std::string_view, std::string_view>>;

enum class PieceSide : uint8_t { BothSides = 0, LeftOnly = 1, RightOnly = 2 };

struct DisplayPiece {
  PieceSide side = PieceSide::BothSides;
  std::string_view text;

  friend bool operator==(const DisplayPiece&, const DisplayPiece&) = default;
};

// One line of a two-text word diff, numbered on both sides.
struct DisplayLine {
  std::vector<DisplayPiece> pieces;
  LinePosition position;
};

bool diff_line_has_left(const DisplayLine& line);
bool diff_line_has_right(const DisplayLine& line);

// Walks the display lines of a word diff's hunks, numbering from `start`. A line is finished by a
// piece ending in a newline; after the last hunk an unfinished line is handed out too.
class DisplayLineIterator {
 public:
  DisplayLineIterator(const std::vector<TextDiffHunk>& hunks, LinePosition start)
      : hunks_(&hunks), position_(start) {}

  std::optional<DisplayLine> next();
  // The position after the lines handed out so far (the next position once exhausted).
  LinePosition position() const { return position_; }

 private:
  void take_hunk(const TextDiffHunk& hunk);
  void add_pieces(std::string_view text, PieceSide side);

  const std::vector<TextDiffHunk>* hunks_;
  std::size_t next_hunk_ = 0;
  LinePosition position_;
  std::vector<DisplayPiece> current_;
  std::deque<DisplayLine> finished_;
};

// Unified hunks: "@@ -a,b +c,d @@" headers, then " ", "-" or "+" lines.
void write_unified_hunks(Formatter& formatter, std::string_view left, std::string_view right,
                         const UnifiedHunkOptions& options);

// The colour-words body of two plain texts; gives the position after them.
LinePosition write_color_words_hunks(Formatter& formatter, std::string_view left,
                                     std::string_view right, LinePosition position,
                                     const SideLabels& labels, const ColorWordsSettings& settings);

// An unchanged stretch: `num_after` lines after the previous change and `num_before` lines before
// the next one, with the rest shown as one "    ..." line when that hides two lines or more.
LinePosition write_color_words_context(Formatter& formatter, const ContextRun& run,
                                       LinePosition position, const SideLabels& labels,
                                       const ColorWordsSettings& settings, uint64_t num_after,
                                       uint64_t num_before);

// A changed stretch, inline or as separate removed and added lines by its alternation count.
LinePosition write_color_words_lines(Formatter& formatter, std::string_view left,
                                     std::string_view right, LinePosition position,
                                     const SideLabels& labels, const ColorWordsSettings& settings);

struct ContextSide {
  std::vector<std::string_view> first;  // in text order
  std::vector<std::string_view> last;   // the last line first
  uint64_t skipped = 0;                 // lines between the two lists
  std::string joined;                   // owns the lines when the run had several stretches
};

// `side` is 0 (left) or 1 (right).
ContextSide split_context_side(const ContextRun& run, int side, uint64_t num_after,
                               uint64_t num_before);

// Unchanged lines under "context"; sides that differ (under a whitespace rule) as a word diff.
LinePosition write_context_lines(Formatter& formatter,
                                 const std::vector<std::string_view>& left_lines,
                                 const std::vector<std::string_view>& right_lines,
                                 LinePosition position, const SideLabels& labels,
                                 const ColorWordsSettings& settings);

// How often the output would switch between sides, across the changed hunks of the list.
uint64_t count_side_alternations(std::span<const TextDiffHunk> hunks);

void write_line_number_columns(Formatter& formatter, std::optional<uint64_t> left,
                               std::optional<uint64_t> right, const SideLabels& labels);
void write_inline_line(Formatter& formatter, const std::vector<DisplayPiece>& pieces,
                       const SideLabels& labels);
void write_single_sided_line(Formatter& formatter, const DiffTokenLine& tokens,
                             std::string_view label);

}  // namespace qv::cli
