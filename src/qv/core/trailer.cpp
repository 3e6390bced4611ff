/*
 * Reads "Key: value" trailers from the end of a text upward. One scan, scan_trailers, collects the
 * trailers and notes whether it met a blank line, a foreign line or a line that Git generates; it
 * passes no judgement itself. The two public parsers apply their own rules to that result: the one
 * for descriptions returns nothing when the paragraph does not qualify, while the strict one
 * throws.
 */
#include "qv/core/trailer.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "qv/core/debug_string.h"

namespace qv {

namespace {

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_ascii_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A line of the form `[a-zA-Z0-9-]+ *: *(.*)`, read by hand: the key cannot hold a space or a
// colon, so the only choice a regular expression would have is how many spaces the value begins
// with, and the greedy reading leaves none.
std::optional<Trailer> match_trailer_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && is_key_char(line[i])) ++i;
  // A key needs at least one character, so ":v" is no trailer.
  if (i == 0) return std::nullopt;
  const std::string_view key = line.substr(0, i);
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == line.size() || line[i] != ':') return std::nullopt;
  ++i;
  while (i < line.size() && line[i] == ' ') ++i;
  return Trailer{std::string(key), std::string(line.substr(i))};
}

struct ScanResult {
  std::vector<Trailer> trailers;
  bool found_blank_line = false;
  bool found_git_trailer = false;
  std::optional<std::string> non_trailer_line;
};

// Reads the text's lines from the bottom up to the first blank line.
ScanResult scan_trailers(std::string_view text) {
  ScanResult result;
  // Trailing blank lines go first; otherwise the scan would stop on them before reaching a
  // trailer.
  std::string_view rest = trim_end(text);
  // Continuation lines come before their trailer when reading upward, so they wait here, lowest
  // first.
  std::vector<std::string_view> pending;
  bool more = !rest.empty();
  while (more) {
    std::string_view line;
    if (const size_t nl = rest.rfind('\n'); nl == std::string_view::npos) {
      line = rest;
      more = false;
    } else {
      line = rest.substr(nl + 1);
      rest = rest.substr(0, nl);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Tested before the blank checks, so a line of spaces continues a value instead of ending the
    // paragraph.
    if (!line.empty() && line.front() == ' ') {
      pending.push_back(line);
    } else if (line.empty()) {
      result.found_blank_line = true;
      break;
    } else if (std::optional<Trailer> trailer = match_trailer_line(line)) {
      pending.push_back(trailer->value);
      // The front is the value's lowest line, the only one trimmed: "v  " above " cont  " becomes
      // "v  \n cont".
      pending.front() = trim_end(pending.front());
      // pending holds a view into trailer->value, so the lines are joined in a separate string
      // before that value is replaced.
      std::string value;
      for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (it != pending.rbegin()) value += '\n';
        value += *it;
      }
      pending.clear();
      trailer->value = std::move(value);
      if (trailer->key == "Signed-off-by") result.found_git_trailer = true;
      result.trailers.push_back(std::move(*trailer));
    } else if (line.starts_with("(cherry picked from commit ")) {
      result.found_git_trailer = true;
      result.non_trailer_line = std::string(line);
      pending.clear();
    } else if (std::all_of(line.begin(), line.end(), is_ascii_whitespace)) {
      result.found_blank_line = true;
      break;
    } else {
      // Overwritten on each match, so the topmost such line is the one reported.
      result.non_trailer_line = std::string(line);
      // Continuations below a foreign line belong to it and must not attach to a trailer further
      // up.
      pending.clear();
    }
  }
  // Found bottom-up, returned in the text's order.
  std::reverse(result.trailers.begin(), result.trailers.end());
  return result;
}

}  // namespace

TrailerParseError TrailerParseError::blank_line() {
  return TrailerParseError(Kind::BlankLine, "The trailer paragraph can't contain a blank line");
}

TrailerParseError TrailerParseError::non_trailer_line(std::string line) {
  TrailerParseError error(Kind::NonTrailerLine, fmt::format("Invalid trailer line: {}", line));
  error.line_ = std::move(line);
  return error;
}

std::string TrailerParseError::debug_string() const {
  if (kind() == Kind::BlankLine) return "BlankLine";
  return debug_tuple("NonTrailerLine", line_);
}

std::vector<Trailer> parse_description_trailers(std::string_view description) {
  ScanResult scan = scan_trailers(description);
  // Without a blank line the text is a single paragraph, perhaps just a subject like "Fix: x".
  // Foreign lines are tolerated only beside a sign-off or cherry-pick line.
  if (scan.found_blank_line && (!scan.non_trailer_line || scan.found_git_trailer)) {
    return std::move(scan.trailers);
  }
  return {};
}

std::vector<Trailer> parse_trailers(std::string_view text) {
  ScanResult scan = scan_trailers(text);
  // Comes first, so "junk\n\nA: 1" reports the blank line; the scan stopped there and never saw
  // "junk".
  if (scan.found_blank_line) throw TrailerParseError::blank_line();
  if (scan.non_trailer_line) throw TrailerParseError::non_trailer_line(*scan.non_trailer_line);
  return std::move(scan.trailers);
}

}  // namespace qv
