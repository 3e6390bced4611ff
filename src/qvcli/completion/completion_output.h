// The output of the listing commands that shell completion runs as child processes, read back
// into completion candidates. Three line formats:
//   - "<value>\t<help>": workspace names with the first line of their commit's description;
//   - "<bookmark>@<remote> <help>": tracked remote bookmarks;
//   - "<status> <path>": changed files; a rename adds a line "renamed.source <source path>".
//
// Output is cut into lines at each line feed, a carriage return right before it dropped with it;
// the text after the last line feed is a line only when it is not empty. The sequences are lazy:
// each line is cut when the next item is asked for. They borrow the output; items own their texts.
//
// A line that does not fit its format is skipped. Only the workspace lines report it, with
// "Error parsing line <line>" on the error stream; nothing stops a parse.
//
// Threading: plain values, used by one thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "qvcli/cli/cli_command.h"

namespace qv::cli {

class OutputLines {
 public:
  explicit OutputLines(std::string_view output) : rest_(output) {}

  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
};

// The value before the first tab and the help text after it (further tabs included). A line
// without a tab is reported on `errors` and gives no candidate.
std::optional<CompletionCandidate> candidate_from_tab_line(std::string_view line,
                                                           std::ostream& errors);

struct RemoteBookmarkEntry {
  std::string bookmark;
  std::string remote;
  // What follows the first blank; none for a line without one.
  std::optional<std::string> help;

  bool operator==(const RemoteBookmarkEntry&) const = default;
};

// The bookmark is the name part (up to the first blank) before its first "@", the remote the rest
// after it; a name part without "@" skips the line.
class RemoteBookmarkLines {
 public:
  explicit RemoteBookmarkLines(std::string_view output) : lines_(output) {}

  std::optional<RemoteBookmarkEntry> next();

 private:
  OutputLines lines_;
};

inline RemoteBookmarkLines parse_remote_bookmark_lines(std::string_view output) {
  return RemoteBookmarkLines(output);
}

// The candidate that completes `typed` (the word being completed as typed, its path form
// `typed_path`, a lone "." counting as empty) towards the repository path `path`: the typed word
// followed by the rest of the path when the rest holds no "/", carrying `help`; else the typed
// word followed by the rest up to and including its first "/", without help (one "/" right after
// a typed "/" or "\" is skipped). None when `path` does not begin with the path form
// or either text is not UTF-8.
std::optional<CompletionCandidate> path_candidate_for_prefix(std::string_view typed,
                                                             std::string_view typed_path,
                                                             std::string_view path,
                                                             std::string_view help);

// The candidate of one changed file, its help text named by its status word ("modified" gives
// "Modified", an unknown word "unknown mode: '<word>'"); "renamed.source" sets
// `rename_source_seen`, after which the caller sorts the candidates again.
std::optional<CompletionCandidate> modified_file_candidate(std::string_view status,
                                                           std::string_view path,
                                                           bool& rename_source_seen,
                                                           std::string_view typed,
                                                           std::string_view typed_path);

// modified_file_candidate of every line, split at its first blank; a line without one is
// skipped. `rename_source_seen` must outlive the sequence.
class ModifiedFileCandidates {
 public:
  ModifiedFileCandidates(std::string_view output, bool& rename_source_seen, std::string_view typed,
                         std::string_view typed_path)
      : lines_(output),
        rename_source_seen_(rename_source_seen),
        typed_(typed),
        typed_path_(typed_path) {}

  std::optional<CompletionCandidate> next();

 private:
  OutputLines lines_;
  bool& rename_source_seen_;
  std::string_view typed_;
  std::string_view typed_path_;
};

inline ModifiedFileCandidates modified_file_candidates(std::string_view output,
                                                       bool& rename_source_seen,
                                                       std::string_view typed,
                                                       std::string_view typed_path) {
  return ModifiedFileCandidates(output, rename_source_seen, typed, typed_path);
}

}  // namespace qv::cli
