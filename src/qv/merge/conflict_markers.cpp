/*
 * Merges the versions of a file and writes conflict markers where they do not agree.
 * materialize_file_merge_to runs the text merge first: a clean result goes straight out, otherwise
 * the hunks pass in order to write_conflict_markers, which copies resolved hunks and gives each
 * conflicted one to a HunkWriter. Marker length and line ending are taken from the whole contents,
 * so that markers are longer than marker-like lines already there and end as the file's lines do.
 */
#include "qv/merge/conflict_markers.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "qv/diff/content_diff.h"
#include "qv/diff/diff_hunks.h"
#include "qv/merge/text_merge.h"

namespace qv {
namespace {

// Calls `f` with each line of `text`, "\n" included; a last line without one counts too.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // Each round removes at least one byte. The text `a\nb` gives `a\n` and then `b`; empty text
  // gives no call.
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::size_t len = newline == std::string_view::npos ? text.size() : newline + 1;
    f(text.substr(0, len));
    text.remove_prefix(len);
  }
}

// Looks only at the first line ending of each term; a term without one has no say. If the others
// disagree, or there are none, the answer is `\n`. Terms `a\r\n`, `b` and `c\r\n` give `\r\n`. The
// result is a literal, so it does not depend on the terms' lifetime.
template <class T>
std::string_view detect_eol(std::span<const T> terms) {
  std::optional<bool> crlf;
  for (const std::string_view term : terms) {
    const std::size_t newline = term.find('\n');
    if (newline == std::string_view::npos) continue;
    // The test for `newline > 0` keeps a term that starts with `\n` from being read before its
    // beginning.
    const bool this_crlf = newline > 0 && term[newline - 1] == '\r';
    if (!crlf) {
      crlf = this_crlf;
    } else if (*crlf != this_crlf) {
      return "\n";
    }
  }
  return crlf.value_or(false) ? "\r\n" : "\n";
}

// Four more than the longest marker-like run that opens a line in any term, but at least
// kMinConflictMarkerLen. A longest run of 20 gives 24, unless the minimum is larger.
template <class T>
std::size_t choose_len(std::span<const T> terms) {
  std::optional<std::size_t> longest;
  for (const std::string_view term : terms) {
    for_each_line(term, [&](std::string_view line) {
      if (std::optional<MarkerRun> run = leading_marker_run(line)) {
        longest = std::max(longest.value_or(0), run->length);
      }
    });
  }
  if (!longest) return kMinConflictMarkerLen;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Stops at the largest value instead of wrapping round to a tiny length.
  const std::size_t padded = *longest > kMax - 4 ? kMax : *longest + 4;
  return std::max(kMinConflictMarkerLen, padded);
}

// Covers each character that HunkWriter draws markers with. A new marker character must be added
// here too, or lines made of it in the contents would not lengthen the markers.
bool is_marker_character(char c) {
  switch (c) {
    case '<':
    case '>':
    case '%':
    case '\\':
    case '+':
    case '-':
    case '|':
    case '=':
      return true;
    default:
      return false;
  }
}

// What follows a marker run on a marker line. Vertical tab is left out on purpose: a run followed
// by it stays content.
bool is_marker_separator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Empty text answers false, so callers that accept empty terms test for them separately.
bool ends_with_newline(std::string_view text) { return !text.empty() && text.back() == '\n'; }

// The label of term `index` of a conflicted hunk with `num_removes` removes.
std::string term_label(const TermLabels& labels, std::size_t index, std::size_t num_removes) {
  // Terms alternate between sides and bases, starting with a side, so even indexes are sides.
  // Without a given label, index 2 is `side #2` and index 3 is `base #2`. An empty given label
  // counts as missing.
  const std::span<const std::string> given = labels.terms();
  if (index < given.size() && !given[index].empty()) return given[index];
  if (index % 2 == 0) return fmt::format("side #{}", index / 2 + 1);
  if (num_removes == 1) return "base";
  return fmt::format("base #{}", index / 2 + 1);
}

// The hunks of the line diff from `base` to `side`, borrowing both.
std::vector<TextDiffHunk> line_diff_hunks(std::string_view base, std::string_view side) {
  const MultiTextDiff diff = content_diff_by_lines({base, side}, TokenComparatorKind::CompareExact);
  std::vector<TextDiffHunk> hunks;
  DiffHunkIterator iterator = diff_hunks(diff);
  while (std::optional<TextDiffHunk> hunk = diff_hunks_next(iterator)) {
    hunks.push_back(std::move(*hunk));
  }
  return hunks;
}

// The bytes on both sides of every changed hunk.
std::size_t diff_size(const std::vector<TextDiffHunk>& hunks) {
  // Unchanged hunks add nothing. Replacing `ab\n` by `c\n` counts 3 + 2 = 5.
  std::size_t size = 0;
  for (const TextDiffHunk& hunk : hunks) {
    if (hunk.kind == TextDiffHunkKind::Changed)
      size += hunk.contents[0].size() + hunk.contents[1].size();
  }
  return size;
}

// Writes one conflicted hunk. Owns the terms so that line endings can be appended in place.
class HunkWriter {
 public:
  HunkWriter(TermMerge<std::string> hunk, std::size_t marker_len, const TermLabels& labels,
             ConflictOutput& out, std::string_view eol)
      : terms_(std::move(hunk)), marker_len_(marker_len), out_(out), eol_(eol) {
    const std::span<std::string> terms = terms_.mutable_terms();
    const std::size_t num_removes = terms_.removes().size();
    // Taken before any ending is appended below, since afterwards the terms could no longer show
    // what was missing. An empty term has no line to end and counts as complete.
    ends_with_newlines_ = std::all_of(terms.begin(), terms.end(), [](const std::string& term) {
      return term.empty() || ends_with_newline(term);
    });
    labels_.reserve(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
      std::string label = term_label(labels, i, num_removes);
      if (!terms[i].empty() && !ends_with_newline(terms[i])) label += " (no terminating newline)";
      labels_.push_back(std::move(label));
    }
    // If one term lacks its final newline, all of them get an extra ending, so the differences
    // between them remain. With `\n`, the terms `a` and `b\n` become `a\n` and `b\n\n`. The end
    // marker then goes without its own ending.
    if (!ends_with_newlines_) {
      for (std::string& term : terms) term += eol;
    }
  }

  void write(ConflictMarkerStyle style, std::string_view conflict_text) {
    // The short Git form has room for two sides and one base only; with more terms, Git style is
    // written in sections like Snapshot. The short form does not use `conflict_text`.
    if (style == ConflictMarkerStyle::Git && terms_.num_terms() == 3) {
      write_git_three_terms();
    } else {
      write_sections(style, conflict_text);
    }
  }

 private:
  // Terms are stored as side 0, base 0, side 1, base 1 and so on, with one more side than bases.
  std::string_view add(std::size_t i) const { return terms_.terms()[2 * i]; }
  std::string_view remove(std::size_t i) const { return terms_.terms()[2 * i + 1]; }
  const std::string& add_label(std::size_t i) const { return labels_[2 * i]; }
  const std::string& remove_label(std::size_t i) const { return labels_[2 * i + 1]; }

  void write_marker(char character, std::string_view label, bool line_ending = true) {
    line_.assign(marker_len_, character);
    if (!label.empty()) {
      line_ += ' ';
      line_ += label;
    }
    if (line_ending) line_ += eol_;
    out_.write(line_);
  }
  void write_end_marker(std::string_view label) { write_marker('>', label, ends_with_newlines_); }

  void write_git_three_terms() {
    write_marker('<', add_label(0));
    out_.write(add(0));
    write_marker('|', remove_label(0));
    out_.write(remove(0));
    write_marker('=', "");
    out_.write(add(1));
    write_end_marker(add_label(1));
  }

  void write_snapshot(char character, std::string_view label, std::string_view content) {
    write_marker(character, label);
    out_.write(content);
  }

  void write_sections(ConflictMarkerStyle style, std::string_view conflict_text) {
    write_marker('<', conflict_text);
    bool first_side_written = false;
    // Diff style alone starts without a side written whole; the loop below or the step after it
    // supplies one.
    if (style != ConflictMarkerStyle::Diff) {
      write_snapshot('+', add_label(0), add(0));
      first_side_written = true;
    }
    const std::size_t num_removes = terms_.removes().size();
    // Side 0 is already out, so base r is followed by side r + 1.
    if (style == ConflictMarkerStyle::Snapshot || style == ConflictMarkerStyle::Git) {
      for (std::size_t r = 0; r < num_removes; ++r) {
        write_snapshot('-', remove_label(r), remove(r));
        write_snapshot('+', add_label(r + 1), add(r + 1));
      }
    } else {
      // Each base is shown against one side. Until a side has been written whole, a base whose
      // diff to the following side is strictly smaller than to its own pairs with that side
      // instead, and its own side is written whole; later bases then pair one side further on.
      std::size_t k = 0;
      // `k + offset` is the next side not yet written, so each side appears exactly once, as a
      // diff or whole.
      std::size_t offset = first_side_written ? 1 : 0;
      for (std::size_t r = 0; r < num_removes; ++r) {
        const std::size_t paired = k + offset;
        const std::vector<TextDiffHunk> hunks = line_diff_hunks(remove(r), add(paired));
        ++k;
        if (!first_side_written) {
          // `k` has just moved on, so this is the following side; it exists because there is one
          // more side than bases.
          const std::vector<TextDiffHunk> next_hunks = line_diff_hunks(remove(r), add(k));
          // With base `a\nb\n`, side 0 `x\ny\n` and side 1 `a\nc\n`, the sizes are 8 and 4: side 0
          // is written whole and the base is shown as a diff to side 1. Equal sizes keep the base
          // with its own side.
          if (diff_size(next_hunks) < diff_size(hunks)) {
            write_snapshot('+', add_label(k - 1), add(k - 1));
            write_diff_section(r, k, next_hunks);
            first_side_written = true;
            offset = 1;
            continue;
          }
        }
        write_diff_section(r, paired, hunks);
      }
      // Each base took the side of its own index, which leaves the last side over.
      if (!first_side_written) {
        const std::size_t last = terms_.adds().size() - 1;
        write_snapshot('+', add_label(last), add(last));
      }
    }
    write_end_marker(fmt::format("{} ends", conflict_text));
  }

  // The constructor has seen to it that non-empty terms end in a line ending, so each prefix
  // starts a line of its own.
  void write_prefixed_lines(std::string_view prefix, std::string_view text) {
    for_each_line(text, [&](std::string_view line) {
      out_.write(prefix);
      out_.write(line);
    });
  }

  void write_diff_section(std::size_t base, std::size_t side,
                          const std::vector<TextDiffHunk>& hunks) {
    write_marker('%', fmt::format("diff from: {}", remove_label(base)));
    write_marker('\\', fmt::format("       to: {}", add_label(side)));
    for (const TextDiffHunk& hunk : hunks) {
      // Lines are compared exactly, so either side of an unchanged hunk gives the same text.
      if (hunk.kind == TextDiffHunkKind::Unchanged) {
        write_prefixed_lines(" ", hunk.contents[0]);
      } else {
        write_prefixed_lines("-", hunk.contents[0]);
        write_prefixed_lines("+", hunk.contents[1]);
      }
    }
  }

  // Not changed after the constructor: the views from add and remove, and the diff hunks made from
  // them, point into these strings.
  TermMerge<std::string> terms_;
  std::size_t marker_len_;
  ConflictOutput& out_;
  std::string_view eol_;
  std::vector<std::string> labels_;
  // False if a non-empty term came without a final newline; only the end marker depends on it.
  bool ends_with_newlines_ = true;
  std::string line_;
};

}  // namespace

std::string_view detect_conflict_eol(const TermMerge<std::string_view>& terms) {
  return detect_eol(terms.terms());
}
std::string_view detect_conflict_eol(const TermMerge<std::string>& terms) {
  return detect_eol(terms.terms());
}

// The run must be followed by a separator or end the text. `<<<<<<< x` gives 7, `- item` gives 1,
// a final `====` gives 4 and `--x` gives nothing.
std::optional<MarkerRun> leading_marker_run(std::string_view line) {
  if (line.empty() || !is_marker_character(line[0])) return std::nullopt;
  const std::size_t run = line.find_first_not_of(line[0]);
  if (run == std::string_view::npos) return MarkerRun{line.size(), line[0]};
  if (!is_marker_separator(line[run])) return std::nullopt;
  return MarkerRun{run, line[0]};
}

std::size_t choose_conflict_marker_len(const TermMerge<std::string_view>& terms) {
  return choose_len(terms.terms());
}
std::size_t choose_conflict_marker_len(const TermMerge<std::string>& terms) {
  return choose_len(terms.terms());
}

void write_conflict_markers(std::vector<TermMerge<std::string>> hunks, ConflictMarkerStyle style,
                            std::size_t marker_len, const TermLabels& labels, ConflictOutput& out,
                            std::string_view eol) {
  // Counted before the loop, because each conflict's text names the total and the loop turns every
  // hunk into a resolved one.
  const auto num_conflicts = static_cast<std::size_t>(
      std::count_if(hunks.begin(), hunks.end(),
                    [](const TermMerge<std::string>& h) { return !h.is_resolved(); }));
  std::size_t number = 0;
  for (TermMerge<std::string>& hunk : hunks) {
    if (const std::string* text = hunk.as_resolved()) {
      out.write(*text);
    } else {
      ++number;
      HunkWriter writer(std::move(hunk), marker_len, labels, out, eol);
      writer.write(style, fmt::format("conflict {} of {}", number, num_conflicts));
    }
    // Drops the hunk's text once it is written, instead of holding it until the loop ends.
    hunk = TermMerge<std::string>::resolved(std::string());
  }
}

void materialize_file_merge_to(const TermMerge<std::string_view>& contents,
                               const TermLabels& labels,
                               const ConflictMaterializeSettings& settings, ConflictOutput& out) {
  TextMergeOutcome outcome = merge_file_texts(contents, settings.merge_settings);
  if (auto* resolved = std::get_if<TextMergeOutcome::Resolved>(&outcome.value)) {
    out.write(resolved->text);
    return;
  }
  const std::size_t marker_len =
      settings.marker_len ? *settings.marker_len : choose_conflict_marker_len(contents);
  // Length and line ending come from the full contents rather than from each hunk, so all
  // conflicts in one file get the same markers.
  write_conflict_markers(std::move(std::get<TextMergeOutcome::Conflict>(outcome.value).hunks),
                         settings.marker_style, marker_len, labels, out,
                         detect_conflict_eol(contents));
}

std::string materialize_file_merge_bytes(const TermMerge<std::string_view>& contents,
                                         const TermLabels& labels,
                                         const ConflictMaterializeSettings& settings) {
  StringConflictOutput out;
  materialize_file_merge_to(contents, labels, settings, out);
  // A member of a local is not moved implicitly on return, so the move is needed to avoid copying
  // the text.
  return std::move(out.text);
}

std::string materialize_file_merge_bytes(const TermMerge<std::string>& contents,
                                         const TermLabels& labels,
                                         const ConflictMaterializeSettings& settings) {
  // The views borrow from `contents`, which stays alive through the call.
  return materialize_file_merge_bytes(
      contents.map([](const std::string& text) { return std::string_view(text); }), labels,
      settings);
}

}  // namespace qv
