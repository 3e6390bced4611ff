/*
 * Cuts stderr at each CR or LF and turns the lines into counter updates and sideband messages
 * until an error line comes. feed() hands finished lines to handle_line(), which tries the error
 * prefixes first, then the counters, then the message fallback. The first error line sets
 * in_error_, and from then on feed() only appends. finish() must follow the last feed(), because
 * it settles the unterminated tail and moves the error output out. The parse functions keep no
 * state and match fixed text around a name in the first line.
 */
#include "qv/git/git_progress.h"

#include <array>
#include <charconv>
#include <exception>

#include "qv/core/utf8.h"
#include "qv/git/git_output_lines.h"

namespace qv {

namespace {

constexpr std::array<std::string_view, 3> kErrorPrefixes = {"error: ", "fatal: ", "usage: "};
constexpr std::string_view kUnknownOptionPrefix = "unknown option: ";
constexpr std::string_view kRemotePrefix = "remote: ";

bool is_error_line(std::string_view line) {
  for (std::string_view prefix : kErrorPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return line.starts_with(kUnknownOptionPrefix);
}

// An unsigned decimal number that fits in 64 bits, with at most one leading "+".
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // For an unsigned value from_chars accepts no sign and no leading space, and it reports
  // overflow. `end` must also reach the last byte, so "5x", "++5" and "18446744073709551616" all
  // give nullopt.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Runs a reporting operation of the sink, dropping what it throws.
template <class F>
void tell_sink(F&& report) noexcept {
  try {
    report();
  } catch (const std::exception&) {
  }
}

std::optional<std::string> between(std::string_view line, std::string_view prefix,
                                   std::string_view suffix) {
  // The suffix is sought only in what follows the prefix, so the two cannot overlap. Nothing
  // between them gives an empty string, not nullopt.
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view rest = line.substr(prefix.size());
  if (!rest.ends_with(suffix)) return std::nullopt;
  return utf8_lossy(rest.substr(0, rest.size() - suffix.size()));
}

}  // namespace

void GitProgressReader::feed(std::string_view chunk) {
  if (in_error_) {
    error_output_.append(chunk);
    return;
  }
  while (!chunk.empty()) {
    std::size_t end = chunk.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      partial_line_.append(chunk);
      return;
    }
    std::string_view piece = chunk.substr(0, end + 1);
    chunk.remove_prefix(end + 1);
    // A line inside one chunk is viewed in place; one begun in an earlier chunk is joined in
    // partial_line_, so `line` may point into that buffer.
    std::string_view line = piece;
    if (!partial_line_.empty()) {
      partial_line_.append(piece);
      line = partial_line_;
    }
    if (!handle_line(line)) {
      // Copied before partial_line_ is cleared, since `line` may view it. The unread rest of the
      // chunk goes along, because it is not fed again.
      error_output_.assign(line);
      error_output_.append(chunk);
      partial_line_.clear();
      in_error_ = true;
      return;
    }
    partial_line_.clear();
  }
}

std::string GitProgressReader::finish() {
  if (!in_error_ && !partial_line_.empty()) {
    if (!handle_line(partial_line_)) {
      error_output_ = std::move(partial_line_);
      in_error_ = true;
    }
    partial_line_.clear();
  }
  return std::move(error_output_);
}

bool GitProgressReader::handle_line(std::string_view line) {
  if (is_error_line(line)) return false;

  struct Counter {
    std::string_view prefix;
    GitProgressCount GitProgress::*count;
  };
  static constexpr std::array<Counter, 4> kCounters = {{
      {"Receiving objects:", &GitProgress::objects},
      {"Resolving deltas:", &GitProgress::deltas},
      {"remote: Counting objects:", &GitProgress::counted_objects},
      {"remote: Compressing objects:", &GitProgress::compressed_objects},
  }};
  // Counters are tried before "remote: " is cut off, as two of their prefixes include it. A match
  // with unreadable numbers still ends the search, and the sink gets the old values.
  for (const Counter& counter : kCounters) {
    if (update_progress(line, counter.prefix, progress_.*counter.count)) {
      tell_sink([&] { sink_.report_progress(progress_); });
      return true;
    }
  }

  const bool remote = line.starts_with(kRemotePrefix);
  std::string_view message = remote ? line.substr(kRemotePrefix.size()) : line;
  std::optional<GitSidebandLineTerminator> terminator;
  if (message.ends_with('\r')) {
    terminator = GitSidebandLineTerminator::Cr;
  } else if (message.ends_with('\n')) {
    terminator = GitSidebandLineTerminator::Lf;
  }
  // One terminator byte goes, then spaces only: "note\t \n" becomes "note\t". CR LF arrives as two
  // lines, the second an empty local message.
  if (terminator) message.remove_suffix(1);
  while (message.ends_with(' ')) message.remove_suffix(1);
  if (remote) {
    tell_sink([&] { sink_.remote_sideband_message(message, terminator); });
  } else {
    tell_sink([&] { sink_.local_sideband_message(message, terminator); });
  }
  return true;
}

bool update_progress(std::string_view line, std::string_view prefix, GitProgressCount& count) {
  if (!line.starts_with(prefix)) return false;
  std::string_view rest = line.substr(prefix.size());
  std::size_t open = rest.find('(');
  if (open == std::string_view::npos) return true;
  rest = rest.substr(open + 1);
  // Without a ')' find() returns npos and substr() keeps everything, so "(5/10" still reads as 5
  // of 10.
  rest = rest.substr(0, rest.find(')'));
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return true;
  auto current = parse_count(rest.substr(0, slash));
  auto total = parse_count(rest.substr(slash + 1));
  if (current && total && *total >= *current) count = {*current, *total};
  return true;
}

std::string_view first_stderr_line(std::string_view stderr_output) {
  return GitOutputLines(stderr_output).next().value_or(std::string_view());
}

std::optional<std::string> parse_unknown_option(std::string_view stderr_output) {
  std::string_view line = first_stderr_line(stderr_output);
  constexpr std::string_view kShort = "unknown option: --";
  if (line.starts_with(kShort)) return utf8_lossy(line.substr(kShort.size()));
  constexpr std::string_view kLong = "error: unknown option `";
  if (line.size() > kLong.size()) return between(line, kLong, "'");
  return std::nullopt;
}

std::optional<std::string> parse_no_such_remote(std::string_view stderr_output) {
  std::string_view line = first_stderr_line(stderr_output);
  std::string_view rest;
  if (line.starts_with("fatal: '")) {
    // 8 and, below, 25 are the lengths of the two openings with their quote. Either opening may
    // pair with either suffix.
    rest = line.substr(8);
  } else if (line.starts_with("fatal: unable to access '")) {
    rest = line.substr(25);
  } else {
    return std::nullopt;
  }
  for (std::string_view suffix :
       {"' does not appear to be a git repository", "': Could not resolve host: invalid-remote"}) {
    if (rest.ends_with(suffix)) return utf8_lossy(rest.substr(0, rest.size() - suffix.size()));
  }
  return std::nullopt;
}

std::optional<std::string> no_remote_tracking_branch_in_line(std::string_view line) {
  constexpr std::string_view kPrefix = "error: remote-tracking branch '";
  // The form without a period does not match a line that ends in one, so both are tried.
  if (auto branch = between(line, kPrefix, "' not found.")) return branch;
  return between(line, kPrefix, "' not found");
}

std::optional<std::string> parse_no_remote_tracking_branch(std::string_view stderr_output) {
  return no_remote_tracking_branch_in_line(first_stderr_line(stderr_output));
}

}  // namespace qv
