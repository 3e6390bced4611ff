/*
 * Turns the text printed by listing commands into completion candidates. OutputLines cuts the
 * borrowed text one line at a time, and RemoteBookmarkLines and ModifiedFileCandidates pull from
 * it until a line yields an item, so a line that gives none costs one more turn of the loop. A
 * changed file passes through modified_file_candidate, which words the help, then
 * path_candidate_for_prefix, which offers either the file or the next directory on the way to it.
 */
#include "qvcli/completion/completion_output.h"

#include <ostream>

#include "qv/core/utf8.h"

namespace qv::cli {

// The unread tail in rest_ is the only state, so an exhausted sequence keeps returning nothing.
std::optional<std::string_view> OutputLines::next() {
  if (rest_.empty()) return std::nullopt;
  std::size_t lf = rest_.find('\n');
  // The unterminated tail goes out unchanged, a carriage return at its end included.
  if (lf == std::string_view::npos) {
    std::string_view line = rest_;
    rest_ = {};
    return line;
  }
  std::string_view line = rest_.substr(0, lf);
  rest_.remove_prefix(lf + 1);
  // Just one is dropped: "b\r\r\n" gives "b\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<CompletionCandidate> candidate_from_tab_line(std::string_view line,
                                                           std::ostream& errors) {
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) {
    errors << "Error parsing line " << line << '\n';
    return std::nullopt;
  }
  return CompletionCandidate{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
}

std::optional<RemoteBookmarkEntry> RemoteBookmarkLines::next() {
  while (auto line = lines_.next()) {
    std::string_view name = *line;
    std::optional<std::string> help;
    if (std::size_t blank = line->find(' '); blank != std::string_view::npos) {
      name = line->substr(0, blank);
      help = std::string(line->substr(blank + 1));
    }
    // The search covers the name part alone, so an "@" in the help cannot make an entry.
    std::size_t at = name.find('@');
    if (at == std::string_view::npos) continue;
    return RemoteBookmarkEntry{std::string(name.substr(0, at)), std::string(name.substr(at + 1)),
                               std::move(help)};
  }
  return std::nullopt;
}

std::optional<CompletionCandidate> path_candidate_for_prefix(std::string_view typed,
                                                             std::string_view typed_path,
                                                             std::string_view path,
                                                             std::string_view help) {
  if (!is_valid_utf8(typed_path) || !is_valid_utf8(path)) return std::nullopt;
  if (typed_path == ".") typed_path = {};
  // The match is by characters, not whole path pieces: "s" matches "src/main.rs".
  if (!path.starts_with(typed_path)) return std::nullopt;
  std::string_view rest = path.substr(typed_path.size());
  // With "src/" typed and path form "src", the rest is "/main.rs"; keeping its slash would offer
  // "src//".
  if (!typed.empty() && (typed.back() == '/' || typed.back() == '\\') && rest.starts_with('/')) {
    rest.remove_prefix(1);
  }
  // A directory, even the last piece of the rest ("dir/"), is offered without the help of the
  // file it was printed for.
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return CompletionCandidate{std::string(typed) + std::string(rest), std::string(help)};
  }
  // Typed "src/" towards "src/lib/a.rs" leaves "lib/a.rs" and offers "src/lib/".
  return CompletionCandidate{std::string(typed) + std::string(rest.substr(0, slash + 1)), {}};
}

std::optional<CompletionCandidate> modified_file_candidate(std::string_view status,
                                                           std::string_view path,
                                                           bool& rename_source_seen,
                                                           std::string_view typed,
                                                           std::string_view typed_path) {
  std::string help;
  if (status == "added") {
    help = "Added";
  } else if (status == "copied") {
    help = "Copied";
  } else if (status == "modified") {
    help = "Modified";
  } else if (status == "removed") {
    help = "Deleted";
  } else if (status == "renamed") {
    help = "Renamed";
  } else if (status == "renamed.source") {
    help = "Renamed";
    // Set before the path is matched, so a source outside the typed prefix still counts.
    rename_source_seen = true;
  } else {
    help = "unknown mode: '" + std::string(status) + "'";
  }
  return path_candidate_for_prefix(typed, typed_path, path, help);
}

std::optional<CompletionCandidate> ModifiedFileCandidates::next() {
  while (auto line = lines_.next()) {
    std::size_t blank = line->find(' ');
    if (blank == std::string_view::npos) continue;
    auto candidate = modified_file_candidate(line->substr(0, blank), line->substr(blank + 1),
                                             rename_source_seen_, typed_, typed_path_);
    // A path that does not match the typed prefix moves on to the next line instead of ending the
    // sequence.
    if (candidate) return candidate;
  }
  return std::nullopt;
}

}  // namespace qv::cli
