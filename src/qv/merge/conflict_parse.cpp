/*
 * Turns text with conflict markers back into the terms of a merge. parse_conflict_markers looks
 * for pairs of start and end marker lines, gives the bytes between them to parse_hunk_body, and
 * keeps the text outside accepted pairs as one-term hunks. The first line of a body decides
 * whether it is read as sections or as three parts. rebuild_merge_from_marked_text compares the
 * parsed hunks with a new merge of the old contents and writes files only when they differ. The
 * marker length passed in must not exceed the one the text was written with, or its markers are
 * read as content.
 */
#include "qv/merge/conflict_parse.h"

#include <utility>

#include "qv/merge/conflict_markers.h"
#include "qv/merge/term_contents.h"
#include "qv/merge/text_merge.h"

namespace qv {
namespace {

// Splits a text into lines, "\n" included; a last line without one counts too.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // The lines are views into the original text, not copies; parse_conflict_markers depends on this
  // to compute offsets from their addresses. "a\nb" gives "a\n", then "b", then nothing, and an
  // empty text gives nothing at once.
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t newline = rest_.find('\n');
    const std::size_t len = newline == std::string_view::npos ? rest_.size() : newline + 1;
    const std::string_view line = rest_.substr(0, len);
    rest_.remove_prefix(len);
    return line;
  }

 private:
  std::string_view rest_;
};

// The marker character of `line` when it is a marker line of at least `marker_len` characters.
std::optional<char> marker_of(std::string_view line, std::size_t marker_len) {
  const std::optional<MarkerRun> run = leading_marker_run(line);
  // Longer runs are accepted as well. Shorter ones are content: with a length of 11, a line of
  // seven "=" belongs to the text.
  if (!run || run->length < marker_len) return std::nullopt;
  return run->character;
}

// Bodies written as sections: `%` diff sections, `-` bases and `+` sides.
std::optional<TermMerge<std::string>> parse_sections(std::string_view body,
                                                     std::size_t marker_len) {
  enum class State { None, Diff, Base, Side };
  State state = State::None;
  std::vector<std::string> removes;
  std::vector<std::string> adds;
  Lines lines(body);
  while (std::optional<std::string_view> line = lines.next()) {
    const std::optional<char> marker = marker_of(*line, marker_len);
    // A diff section describes a base and a side together, so it opens one of each. Sides are
    // collected in the order they appear: a whole side followed by a diff gives side 1 and then
    // side 2.
    if (marker == '%') {
      removes.emplace_back();
      adds.emplace_back();
      state = State::Diff;
      continue;
    }
    if (marker == '-') {
      removes.emplace_back();
      state = State::Base;
      continue;
    }
    if (marker == '+') {
      adds.emplace_back();
      state = State::Side;
      continue;
    }
    // This second header line of a diff section carries only a label, so it is skipped without a
    // change of state.
    if (marker == '\\') continue;
    // Long runs of "|" or "=" are not headers in this layout. They are kept as content of a base
    // or side, and make a diff section fail, as its lines must start with a space, "-" or "+".
    switch (state) {
      case State::None:
        return std::nullopt;
      case State::Base:
        removes.back() += *line;
        break;
      case State::Side:
        adds.back() += *line;
        break;
      case State::Diff: {
        // An empty unchanged line may have lost its leading space in an editor.
        if (*line == "\n" || *line == "\r\n") {
          removes.back() += *line;
          adds.back() += *line;
          break;
        }
        // The prefix is cut off and the rest, with its line ending, goes to the base, the side or
        // both. "-a\n" adds "a\n" to the base alone.
        const std::string_view rest = line->substr(1);
        switch ((*line)[0]) {
          case ' ':
            removes.back() += rest;
            adds.back() += rest;
            break;
          case '-':
            removes.back() += rest;
            break;
          case '+':
            adds.back() += rest;
            break;
          default:
            return std::nullopt;
        }
        break;
      }
    }
  }
  // Terms alternate and both ends are sides, so there must be one side more than there are bases,
  // such as 2 and 1 or 3 and 2.
  if (adds.size() != removes.size() + 1) return std::nullopt;
  return TermMerge<std::string>::from_removes_and_adds(std::move(removes), std::move(adds));
}

// Bodies in three parts: first side, `|` base, `=` second side.
std::optional<TermMerge<std::string>> parse_three_parts(std::string_view body,
                                                        std::size_t marker_len) {
  // The values are used as indexes into `texts`, so they must stay in term order.
  enum Part { kFirstSide = 0, kBase = 1, kSecondSide = 2 };
  Part part = kFirstSide;
  bool marker_seen = false;
  std::vector<std::string> texts(3);
  Lines lines(body);
  while (std::optional<std::string_view> line = lines.next()) {
    const std::optional<char> marker = marker_of(*line, marker_len);
    if (marker == '|') {
      // The "|" line must be the first marker-like line of the body. A second one, or one that
      // follows another long run such as "+++++++" in the first part, rejects the body.
      if (part != kFirstSide || marker_seen) return std::nullopt;
      part = kBase;
    } else if (marker == '=') {
      if (part != kBase) return std::nullopt;
      part = kSecondSide;
    } else {
      // Lines with other marker characters are kept as content, but still count for `marker_seen`
      // below.
      texts[part] += *line;
    }
    if (marker) marker_seen = true;
  }
  // Without both separators the body is incomplete; an empty body ends here too.
  if (part != kSecondSide) return std::nullopt;
  // The parts are already in term order: side 1, base, side 2.
  return TermMerge<std::string>::from_terms(std::move(texts));
}

std::optional<TermMerge<std::string>> parse_hunk_body(std::string_view body,
                                                      std::size_t marker_len) {
  const std::optional<std::string_view> first = Lines(body).next();
  const std::optional<char> marker = first ? marker_of(*first, marker_len) : std::nullopt;
  // In this layout side 1 follows the start marker line directly, so the first line is ordinary
  // content, or the "|" line when side 1 is empty.
  if (!marker || marker == '|') return parse_three_parts(body, marker_len);
  if (marker == '%' || marker == '+' || marker == '-') return parse_sections(body, marker_len);
  return std::nullopt;
}

// The line ending a marker line was written with.
std::string_view line_ending_of(std::string_view line) {
  // Tested first, because a line ending in "\r\n" also ends in "\n".
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return "";
}

}  // namespace

std::optional<std::vector<TermMerge<std::string>>> parse_conflict_markers(std::string_view text,
                                                                          std::size_t num_sides,
                                                                          std::size_t marker_len) {
  std::vector<TermMerge<std::string>> hunks;
  const std::size_t num_terms = 2 * num_sides - 1;
  // Offset of the first byte not yet covered by a hunk. It moves only when a conflict is accepted,
  // so rejected marker lines stay in the plain text.
  std::size_t resolved_start = 0;
  // The start marker line of the conflict being read; a later one replaces it.
  std::optional<std::string_view> start;
  Lines lines(text);
  while (std::optional<std::string_view> line = lines.next()) {
    const std::optional<char> marker = marker_of(*line, marker_len);
    if (marker == '<') {
      start = *line;
      continue;
    }
    if (marker != '>' || !start) continue;
    const std::size_t start_pos = static_cast<std::size_t>(start->data() - text.data());
    const std::size_t body_pos = start_pos + start->size();
    const std::size_t end_pos = static_cast<std::size_t>(line->data() - text.data());
    std::optional<TermMerge<std::string>> hunk =
        parse_hunk_body(text.substr(body_pos, end_pos - body_pos), marker_len);
    const std::string_view start_line = *start;
    start.reset();
    // A body that does not parse or has the wrong number of terms (two sides need three) is left
    // as text, and the search goes on after its end marker.
    if (!hunk || hunk->num_terms() != num_terms) continue;
    if (start_pos > resolved_start) {
      hunks.push_back(TermMerge<std::string>::resolved(
          std::string(text.substr(resolved_start, start_pos - resolved_start))));
    }
    if (!line->ends_with('\n')) {
      // A hunk at the end of a file without a final newline: the writer appended the marker
      // lines' own line ending to every term. Removing exactly that ending (not every trailing
      // "\r") keeps a term that itself ended with "\r".
      const std::string_view eol = line_ending_of(start_line);
      // With "\n" markers "b\n" becomes "b" and an empty term, written as "\n", becomes empty
      // again. With "\r\n" markers "b\r\r\n" becomes "b\r". A term that lost the ending in editing
      // is left alone.
      for (std::string& term : hunk->mutable_terms()) {
        if (term.ends_with(eol)) term.resize(term.size() - eol.size());
      }
    }
    hunks.push_back(std::move(*hunk));
    resolved_start = end_pos + line->size();
  }
  if (hunks.empty()) return std::nullopt;
  if (resolved_start < text.size()) {
    hunks.push_back(TermMerge<std::string>::resolved(std::string(text.substr(resolved_start))));
  }
  return hunks;
}

TermMerge<std::optional<FileId>> rebuild_merge_from_marked_text(
    FileMergeStore& store, const RepoPath& path, const TermMerge<std::optional<FileId>>& file_merge,
    std::string_view text, std::size_t marker_len) {
  // Matching terms are cancelled first, so the text is expected to have the number of sides that
  // remain.
  const TermMerge<std::optional<FileId>> simplified = cancel_matching_terms(file_merge);
  const TermMerge<std::string> old_contents = read_file_merge_contents(store, path, simplified);
  const TextMergeOutcome old = merge_file_texts(old_contents, store.merge_settings());
  std::optional<std::vector<TermMerge<std::string>>> parsed =
      parse_conflict_markers(text, simplified.num_sides(), marker_len);

  // Unchanged text returns `file_merge` itself, with its original ids and its uncancelled terms,
  // and nothing is written to the store.
  if (const auto* resolved = std::get_if<TextMergeOutcome::Resolved>(&old.value)) {
    if (!parsed && text == resolved->text) return file_merge;
  } else if (parsed && *parsed == std::get<TextMergeOutcome::Conflict>(old.value).hunks) {
    return file_merge;
  }

  // Text without a single acceptable conflict becomes one resolved file as it stands, including
  // any marker lines that could not be parsed.
  if (!parsed) return TermMerge<std::optional<FileId>>::resolved(store.write_file(path, text));

  // Plain hunks go into every term and conflicted hunks add to each its own part: "1\n", then (L,
  // 2, R), then "3\n" gives side 1 "1\nL\n3\n", the base "1\n2\n3\n" and side 2 "1\nR\n3\n". The
  // indexes match because the parser accepted only hunks with this many terms.
  std::vector<std::string> contents(simplified.num_terms());
  for (const TermMerge<std::string>& hunk : *parsed) {
    if (const std::string* resolved = hunk.as_resolved()) {
      for (std::string& content : contents) content += *resolved;
    } else {
      for (std::size_t i = 0; i < contents.size(); ++i) contents[i] += hunk.terms()[i];
    }
  }
  std::vector<std::optional<FileId>> new_terms;
  new_terms.reserve(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // A term that had no file stays absent while its content is empty; once it has text, a file is
    // written. A term that had a file and is now empty gets an empty file, not an absence.
    if (!simplified.terms()[i] && contents[i].empty()) {
      new_terms.emplace_back();
    } else {
      new_terms.emplace_back(store.write_file(path, contents[i]));
    }
  }
  TermMerge<std::optional<FileId>> rebuilt =
      TermMerge<std::optional<FileId>>::from_terms(std::move(new_terms));
  // Equal counts mean that cancelling removed nothing. Otherwise the rebuilt merge is shorter than
  // `file_merge` and has to be fitted back into its terms.
  if (simplified.num_terms() == file_merge.num_terms()) return rebuilt;
  return unsimplify_with_index_map(file_merge, std::move(rebuilt));
}

}  // namespace qv
