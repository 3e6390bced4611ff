// Writing a conflicted file as one text with conflict markers.
//
// The contents are merged hunk by hunk; each hunk that stays conflicted is written between a start
// marker line (`<` repeated) and an end marker line (`>` repeated) in one of four styles:
//
//   diff               for each base, its difference to one side as a diff section (`%` and `\`
//                      header lines, then content lines prefixed "-", "+" or " "); the side no
//                      section shows is written whole (`+` line)
//   diff-experimental  the first side whole, then each base's difference to the side after it
//   snapshot           every side (`+` line) and every base (`-` line) whole
//   git                three terms as side 1 (`<`), base (`|`), separator (`=`), side 2 (`>`);
//                      more terms as in snapshot
//
// A marker line is the marker character repeated L times, then a space and its label when the
// label is not empty, then the line ending. L grows past the longest marker-like run in the
// contents, so no content line can pass for a marker. Marker lines use "\r\n" only when every
// term whose text has a line break ends its first line with "\r\n". When some term of a hunk does
// not end with "\n", that term's label says "(no terminating newline)", every term of the hunk
// gets the line ending appended, and the end marker line is written without one; the parser
// removes exactly that ending again. Content is never converted.
//
// Threading: pure functions; a writer belongs to the caller's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/config_enums.h"
#include "qv/core/term_merge.h"
#include "qv/store/file_merge_settings.h"

namespace qv {

// Where conflict text goes. Failures are thrown and end the writing at once.
class ConflictOutput {
 public:
  virtual ~ConflictOutput() = default;
  virtual void write(std::string_view bytes) = 0;
};

// Collects the text in memory.
class StringConflictOutput final : public ConflictOutput {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

struct ConflictMaterializeSettings {
  ConflictMarkerStyle marker_style = ConflictMarkerStyle::Diff;
  // Chosen from the contents when absent.
  std::optional<std::size_t> marker_len;
  FileMergeSettings merge_settings;
};

// The shortest marker length ever chosen.
inline constexpr std::size_t kMinConflictMarkerLen = 7;

// "\r\n" when the first line break of every term that has one is "\r\n", else "\n".
std::string_view detect_conflict_eol(const TermMerge<std::string_view>& terms);
std::string_view detect_conflict_eol(const TermMerge<std::string>& terms);

struct MarkerRun {
  std::size_t length = 0;
  char character = 0;
  friend bool operator==(const MarkerRun&, const MarkerRun&) = default;
};

// The run of a marker character (< > % \ + - | =) that starts `line` (with or without its "\n"),
// when the run is the whole line or is followed by white space (tab, line feed, form feed,
// carriage return or space; not vertical tab).
std::optional<MarkerRun> leading_marker_run(std::string_view line);

// The larger of 7 and the longest marker-like run in any line of any term plus 4 (saturating).
std::size_t choose_conflict_marker_len(const TermMerge<std::string_view>& terms);
std::size_t choose_conflict_marker_len(const TermMerge<std::string>& terms);

// Writes the hunks of a merged file: one-term entries as they are, conflicted entries with markers
// of length `marker_len`, numbered "conflict N of M" and labelled from `labels` (a default label
// for each term without one). The hunks are released as they are written.
void write_conflict_markers(std::vector<TermMerge<std::string>> hunks, ConflictMarkerStyle style,
                            std::size_t marker_len, const TermLabels& labels, ConflictOutput& out,
                            std::string_view eol);

// The merged text of a file conflict's contents when they merge cleanly, else the text with
// conflict markers. Marker length and line ending come from all of `contents`.
std::string materialize_file_merge_bytes(const TermMerge<std::string_view>& contents,
                                         const TermLabels& labels,
                                         const ConflictMaterializeSettings& settings);
std::string materialize_file_merge_bytes(const TermMerge<std::string>& contents,
                                         const TermLabels& labels,
                                         const ConflictMaterializeSettings& settings);
// The same text written to `out`.
void materialize_file_merge_to(const TermMerge<std::string_view>& contents,
                               const TermLabels& labels,
                               const ConflictMaterializeSettings& settings, ConflictOutput& out);

}  // namespace qv
