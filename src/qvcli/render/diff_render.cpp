/*
 * Writes two texts as a diff on a labelled formatter, in a unified or a colour-words layout. The
 * unified path goes over ready-built hunks and writes header, sigil and tokens. The colour-words
 * path diffs by lines, holds back an unchanged stretch until it knows whether a change follows,
 * then diffs each changed stretch again by words and picks one mixed line or separate sides. The
 * line position is handed from call to call and returned, so the numbers are right only when calls
 * are made in output order with the previous result. Labels are scoped objects, so they nest and
 * are popped during an exception too.
 */
#include "qvcli/render/diff_render.h"

#include <algorithm>
#include <span>

#include "qv/core/error.h"
#include "qv/diff/content_diff.h"
#include "qv/diff/tokenizers.h"

namespace qv::cli {
namespace {

constexpr std::string_view kElisionLine = "    ...\n";

// An empty last slice counts as unfinished, just as "a" does; "a\n" does not.
bool needs_line_end(std::string_view last) { return last.empty() || !last.ends_with('\n'); }

// Cuts `text` after every newline and calls `piece(slice, ends_line)` for each piece.
template <class F>
void for_each_piece(std::string_view text, F&& piece) {
  // "a\nb" gives ("a\n", true) and then ("b", false). Empty text gives no call, and a final
  // newline is not followed by an empty piece.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      piece(text, false);
      return;
    }
    piece(text.substr(0, nl + 1), true);
    text.remove_prefix(nl + 1);
  }
}

// The hunk iterator is used up by one walk, but the inline layout needs two: one to count
// alternations and one to build the lines.
std::vector<TextDiffHunk> collect_hunks(const MultiTextDiff& diff) {
  std::vector<TextDiffHunk> hunks;
  DiffHunkIterator it = diff_hunks(diff);
  while (std::optional<TextDiffHunk> hunk = diff_hunks_next(it)) hunks.push_back(std::move(*hunk));
  return hunks;
}

// The newline may stand anywhere in the slice. One slice without it is enough to keep the group
// open.
bool every_slice_has_newline(const TextDiffHunk& hunk) {
  return std::all_of(hunk.contents.begin(), hunk.contents.end(),
                     [](std::string_view s) { return s.find('\n') != std::string_view::npos; });
}

// Whether the hunks fit inline under `limit`: groups end after an unchanged hunk whose every slice
// holds a newline, and the busiest group decides.
bool fits_inline(const std::vector<TextDiffHunk>& hunks, std::optional<uint64_t> limit) {
  if (!limit) return true;
  // Needed as a separate case: a diff with no alternations counts 0 and would pass the final
  // comparison, yet a limit of 0 asks for separate sides.
  if (*limit == 0) return false;
  const std::span<const TextDiffHunk> all(hunks);
  std::size_t group_start = 0;
  uint64_t largest = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind == TextDiffHunkKind::Unchanged && every_slice_has_newline(all[i])) {
      // The closing hunk is part of its own group, which is harmless because unchanged hunks add
      // nothing to the count. With hunks changed, unchanged with newlines, changed, the groups are
      // 0 to 1 and 2 alone.
      largest =
          std::max(largest, count_side_alternations(all.subspan(group_start, i + 1 - group_start)));
      group_start = i + 1;
    }
  }
  // Counts the group that no unchanged hunk closed. The span is empty, and counts 0, when the last
  // hunk closed one.
  largest = std::max(largest, count_side_alternations(all.subspan(group_start)));
  return largest <= *limit;
}

// The tokens of one line under the current labels, the differing ones also under "token".
void write_tokens(Formatter& formatter, const DiffTokenLine& tokens) {
  for (const DiffToken& token : tokens) {
    if (token.kind == DiffTokenKind::DifferingText) {
      // Lives for this one token, so the label is gone before the next matching token is written.
      ScopedLabel changed(formatter, "token");
      formatter.write_all(token.text);
    } else {
      formatter.write_all(token.text);
    }
  }
}

}  // namespace

// Shared pieces count for the left side too, so only a line made wholly of right pieces loses its
// left number.
bool diff_line_has_left(const DisplayLine& line) {
  return std::any_of(line.pieces.begin(), line.pieces.end(),
                     [](const DisplayPiece& p) { return p.side != PieceSide::RightOnly; });
}

bool diff_line_has_right(const DisplayLine& line) {
  return std::any_of(line.pieces.begin(), line.pieces.end(),
                     [](const DisplayPiece& p) { return p.side != PieceSide::LeftOnly; });
}

// A piece without a newline stays in current_, where the next hunk's pieces join the same display
// line. That is how one line comes to mix shared, removed and added words.
void DisplayLineIterator::add_pieces(std::string_view text, PieceSide side) {
  for_each_piece(text, [&](std::string_view piece, bool ends_line) {
    current_.push_back({side, piece});
    if (!ends_line) return;
    // The position is stored before it advances, so the line carries its own numbers. From 4/9, a
    // left-only "a\n" is stored as 4/9 and moves the position to 5/9.
    finished_.push_back({std::move(current_), position_});
    // A moved-from vector has no promised content, so it is emptied before the next line collects
    // pieces.
    current_.clear();
    if (side != PieceSide::RightOnly) ++position_.left;
    if (side != PieceSide::LeftOnly) ++position_.right;
  });
}

// Called only while finished_ is empty, so any line found there after the left pieces were added
// was closed by this hunk. For an unchanged hunk the left slice stands for both sides.
void DisplayLineIterator::take_hunk(const TextDiffHunk& hunk) {
  if (hunk.kind == TextDiffHunkKind::Unchanged) {
    add_pieces(hunk.contents[0], PieceSide::BothSides);
    return;
  }
  QV_ASSERT(hunk.contents.size() == 2, "hunk should have exactly two inputs");
  add_pieces(hunk.contents[0], PieceSide::LeftOnly);
  std::string_view right = hunk.contents[1];
  // A right side that starts by ending a line already finished with right content (the left
  // pieces closed it) would otherwise show as an empty added line.
  if (right.starts_with('\n') && current_.empty() && !finished_.empty() &&
      diff_line_has_right(finished_.front())) {
    // The newline is not shown but its line still counts. After a shared "a ", left "b\n" against
    // right "\n" gives one line, and the position goes from 1/1 to 2/2.
    right.remove_prefix(1);
    ++position_.right;
  }
  add_pieces(right, PieceSide::RightOnly);
}

// One hunk can finish several lines and one line can span several hunks, so hunks are taken until
// a line is queued or none are left.
std::optional<DisplayLine> DisplayLineIterator::next() {
  while (finished_.empty() && next_hunk_ < hunks_->size()) take_hunk((*hunks_)[next_hunk_++]);
  if (!finished_.empty()) {
    DisplayLine line = std::move(finished_.front());
    finished_.pop_front();
    return line;
  }
  if (current_.empty()) return std::nullopt;
  // The unfinished last line does not advance the position, since numbers move on newlines alone.
  DisplayLine line{std::move(current_), position_};
  current_.clear();
  return line;
}

void write_unified_hunks(Formatter& formatter, std::string_view left, std::string_view right,
                         const UnifiedHunkOptions& options) {
  // Ranges are half-open and count from 0, while headers count from 1. The range 0 to 1 prints as
  // 1, but an empty range keeps its start, so an empty left text gives "-0,0".
  const auto start_of = [](const LineRange& r) { return r.start == r.end ? r.start : r.start + 1; };
  for (const UnifiedHunk& hunk : build_unified_hunks(left, right, options)) {
    {
      ScopedLabel label(formatter, "hunk_header");
      formatter.write_formatted("@@ -{},{} +{},{} @@\n", start_of(hunk.left_line_range),
                                hunk.left_line_range.end - hunk.left_line_range.start,
                                start_of(hunk.right_line_range),
                                hunk.right_line_range.end - hunk.right_line_range.start);
    }
    for (const UnifiedDiffLine& line : hunk.lines) {
      // The last token is read further down, which needs at least one to exist.
      QV_ASSERT(!line.tokens.empty(), "hunk line must not be empty");
      std::string_view sigil = " ";
      std::string_view name = "context";
      if (line.kind == DiffLineKind::RemovedLine) {
        sigil = "-";
        name = "removed";
      } else if (line.kind == DiffLineKind::AddedLine) {
        sigil = "+";
        name = "added";
      }
      {
        ScopedLabel label(formatter, name);
        formatter.write_all(sigil);
      }
      {
        ScopedLabel label(formatter, name);
        write_tokens(formatter, line.tokens);
      }
      // The leading newline ends the unfinished line; the marker then takes a line of its own,
      // outside the removed or added label.
      if (needs_line_end(line.tokens.back().text))
        formatter.write_all("\n\\ No newline at end of file\n");
    }
  }
}

LinePosition write_color_words_hunks(Formatter& formatter, std::string_view left,
                                     std::string_view right, LinePosition position,
                                     const SideLabels& labels, const ColorWordsSettings& settings) {
  const MultiTextDiff diff = content_diff_by_lines({left, right}, settings.whitespace_mode);
  DiffHunkIterator it = diff_hunks(diff);
  ContextRun pending;
  bool emitted = false;
  while (std::optional<TextDiffHunk> hunk = diff_hunks_next(it)) {
    QV_ASSERT(hunk->contents.size() == 2, "hunk contents should have two sides");
    if (hunk->kind == TextDiffHunkKind::Unchanged) {
      // Both slices are kept because a whitespace rule can match lines whose bytes differ.
      pending = {{hunk->contents[0], hunk->contents[1]}};
      continue;
    }
    // Before the first change there is nothing to follow, so the count after is 0. An empty run,
    // as when the text opens with a change, writes nothing and returns the position unchanged.
    position =
        write_color_words_context(formatter, pending, position, labels, settings,
                                  emitted ? settings.context_lines : 0, settings.context_lines);
    pending.clear();
    position = write_color_words_lines(formatter, hunk->contents[0], hunk->contents[1], position,
                                       labels, settings);
    emitted = true;
  }
  // No change comes next, so no lines are kept for one. If nothing changed at all, both counts are
  // 0: a single line is still shown, two or more become "...".
  return write_color_words_context(formatter, pending, position, labels, settings,
                                   emitted ? settings.context_lines : 0, 0);
}

// Nine lines with 3 after and 3 before give first = 3 lines, rest = 6, last = 4 and skipped = 2.
// The extra line in `last` lets the caller tell a gap of one line from a longer one.
ContextSide split_context_side(const ContextRun& run, int side, uint64_t num_after,
                               uint64_t num_before) {
  ContextSide result;
  std::string_view text;
  if (run.size() == 1) {
    text = side == 0 ? run[0].first : run[0].second;
  } else {
    for (const auto& [l, r] : run) result.joined += side == 0 ? l : r;
    // The slices below then point into this object's own string and must not outlive it.
    text = result.joined;
  }
  // Only the lines at the two ends are cut out: an unchanged stretch is mostly skipped, and in a
  // large file it is most of the file.
  const uint64_t count = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) +
                         (!text.empty() && text.back() != '\n' ? 1 : 0);
  const uint64_t first = std::min(num_after, count);
  std::size_t pos = 0;
  for (uint64_t i = 0; i < first; ++i) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    result.first.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  const uint64_t rest = count - first;
  // Clamped before adding one, so that an unbounded num_before cannot wrap.
  const uint64_t last = std::min(rest, std::min(num_before, rest) + 1);
  std::size_t end = text.size();
  for (uint64_t i = 0; i < last; ++i) {
    // A line starts after the newline before its own last byte.
    const std::size_t nl = end >= 2 ? text.rfind('\n', end - 2) : std::string_view::npos;
    // No newline is found when this is the text's first line, or when `end` is below 2 and `end -
    // 2` would wrap. For "a\nb\n" with end 4, the newline at 1 is found and the line is "b\n".
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    result.last.push_back(text.substr(start, end - start));
    end = start;
  }
  result.skipped = rest - last;
  return result;
}

LinePosition write_color_words_context(Formatter& formatter, const ContextRun& run,
                                       LinePosition position, const SideLabels& labels,
                                       const ColorWordsSettings& settings, uint64_t num_after,
                                       uint64_t num_before) {
  ContextSide left = split_context_side(run, 0, num_after, num_before);
  ContextSide right = split_context_side(run, 1, num_after, num_before);
  // Must come before the skipped lines are added, because it numbers from the position it is
  // given.
  position = write_context_lines(formatter, left.first, right.first, position, labels, settings);
  // With 3 and 3, seven lines leave nothing skipped and are written whole. Eight leave one
  // skipped, and dropping the extra line makes the gap two.
  if (left.skipped > 0 || right.skipped > 0) {
    formatter.write_all(kElisionLine);
    position.left += left.skipped;
    position.right += right.skipped;
    // The end lists hold one line more than is shown after an elision, so that a stretch one
    // line too long is shown whole instead of as "..." standing for a single line.
    if (left.last.size() > num_before) {
      // The list runs backwards, so its back is the earliest line, the one next to the gap. This
      // has to happen before the lists are reversed.
      left.last.pop_back();
      ++position.left;
    }
    if (right.last.size() > num_before) {
      right.last.pop_back();
      ++position.right;
    }
  }
  std::reverse(left.last.begin(), left.last.end());
  std::reverse(right.last.begin(), right.last.end());
  return write_context_lines(formatter, left.last, right.last, position, labels, settings);
}

LinePosition write_context_lines(Formatter& formatter,
                                 const std::vector<std::string_view>& left_lines,
                                 const std::vector<std::string_view>& right_lines,
                                 LinePosition position, const SideLabels& labels,
                                 const ColorWordsSettings& settings) {
  // Stays in force for the word diff below as well, so its output carries this label outside its
  // own.
  ScopedLabel context(formatter, "context");
  if (left_lines == right_lines) {
    std::vector<DisplayPiece> pieces(1);
    for (std::string_view line : left_lines) {
      write_line_number_columns(formatter, position.left, position.right, labels);
      pieces[0] = {PieceSide::BothSides, line};
      write_inline_line(formatter, pieces, labels);
      ++position.left;
      ++position.right;
    }
    return position;
  }
  std::string left_text;
  std::string right_text;
  for (std::string_view line : left_lines) left_text += line;
  for (std::string_view line : right_lines) right_text += line;
  return write_color_words_lines(formatter, left_text, right_text, position, labels, settings);
}

// Starting `previous` at -1 makes the first non-empty side count. Unchanged hunks do not reset it,
// so two removals in a row count 1, while two replaced words count 4.
uint64_t count_side_alternations(std::span<const TextDiffHunk> hunks) {
  uint64_t count = 0;
  int previous = -1;
  for (const TextDiffHunk& hunk : hunks) {
    if (hunk.kind != TextDiffHunkKind::Changed) continue;
    for (int side = 0; side < 2 && side < static_cast<int>(hunk.contents.size()); ++side) {
      if (hunk.contents[static_cast<std::size_t>(side)].empty() || side == previous) continue;
      ++count;
      previous = side;
    }
  }
  return count;
}

LinePosition write_color_words_lines(Formatter& formatter, std::string_view left,
                                     std::string_view right, LinePosition position,
                                     const SideLabels& labels, const ColorWordsSettings& settings) {
  // Takes no whitespace mode, so spacing that the line diff ignored still shows up as changed
  // words.
  const MultiTextDiff diff = content_diff_by_words({left, right});
  const std::vector<TextDiffHunk> hunks = collect_hunks(diff);
  if (fits_inline(hunks, settings.inline_limit)) {
    // Keeps a pointer to `hunks`, which therefore has to stay alive and unmoved during the loop.
    DisplayLineIterator lines(hunks, position);
    while (std::optional<DisplayLine> line = lines.next()) {
      write_line_number_columns(
          formatter, diff_line_has_left(*line) ? std::optional(line->position.left) : std::nullopt,
          diff_line_has_right(*line) ? std::optional(line->position.right) : std::nullopt, labels);
      write_inline_line(formatter, line->pieces, labels);
    }
    // Read only once the loop has ended, since the position runs ahead while finished lines are
    // still queued.
    return lines.position();
  }
  // Walks the diff afresh, as the first iterator was used up. All left lines are written before
  // the first right one.
  const TwoSidedLines lines = two_sided_hunks_for_presentation(diff_hunks(diff));
  for (const DiffTokenLine& line : lines.left) {
    write_line_number_columns(formatter, position.left, std::nullopt, labels);
    write_single_sided_line(formatter, line, labels.left);
    ++position.left;
  }
  for (const DiffTokenLine& line : lines.right) {
    write_line_number_columns(formatter, std::nullopt, position.right, labels);
    write_single_sided_line(formatter, line, labels.right);
    ++position.right;
  }
  return position;
}

namespace {

// One side's column: the number right-aligned in four places under the side's label, then
// `after`; or `absent` when the line has no number on this side.
void write_number_column(Formatter& formatter, std::optional<uint64_t> number,
                         std::string_view label, std::string_view after, std::string_view absent) {
  if (!number) {
    formatter.write_all(absent);
    return;
  }
  {
    ScopedLabel side(formatter, label);
    ScopedLabel line_number(formatter, "line_number");
    // Four is the least width, not a cap: 10000 takes five places and pushes the rest of the line
    // over.
    formatter.write_formatted("{:>4}", *number);
  }
  formatter.write_all(after);
}

}  // namespace

void write_line_number_columns(Formatter& formatter, std::optional<uint64_t> left,
                               std::optional<uint64_t> right, const SideLabels& labels) {
  // The fillers are as wide as a four-place number with its separator, five and six characters, so
  // text stays aligned when a side has no number.
  write_number_column(formatter, left, labels.left, " ", "     ");
  write_number_column(formatter, right, labels.right, ": ", "    : ");
}

void write_inline_line(Formatter& formatter, const std::vector<DisplayPiece>& pieces,
                       const SideLabels& labels) {
  QV_ASSERT(!pieces.empty(), "diff line must not be empty");
  for (const DisplayPiece& piece : pieces) {
    if (piece.side == PieceSide::BothSides) {
      formatter.write_all(piece.text);
      continue;
    }
    // Taken from the passed labels and not fixed names, so swapped sides are labelled as the
    // caller asked.
    ScopedLabel side(formatter, piece.side == PieceSide::LeftOnly ? labels.left : labels.right);
    ScopedLabel token(formatter, "token");
    formatter.write_all(piece.text);
  }
  // Written outside the side labels, so the next line starts on its own row even when the text
  // lacks a final newline.
  if (needs_line_end(pieces.back().text)) formatter.write_all("\n");
}

void write_single_sided_line(Formatter& formatter, const DiffTokenLine& tokens,
                             std::string_view label) {
  QV_ASSERT(!tokens.empty(), "diff line must not be empty");
  {
    // Covers unchanged tokens too, so the whole line carries its side's label and just the
    // differing words add "token".
    ScopedLabel side(formatter, label);
    write_tokens(formatter, tokens);
  }
  if (needs_line_end(tokens.back().text)) formatter.write_all("\n");
}

}  // namespace qv::cli
