/*
 * Turns git's porcelain push and fetch output into result structs, one line at a time and with no
 * state kept between calls. Both parsers check a line's columns and the UTF-8 of its ref before
 * the flag selects a list, and they throw at the first misfit, so a caller gets a complete result
 * or an exception, not a partial list. Quoted lines and rejection reasons go through a lossy
 * conversion, whereas ref names must be valid UTF-8 outright. The debug forms render a push result
 * as text.
 */
#include "qv/git/git_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "qv/core/held_error.h"
#include "qv/core/hex_util.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/git/git_output_lines.h"

namespace qv {

namespace {

// Demands at least one character beyond `open`, since the length computed below would otherwise
// wrap around. " (fetch first)" gives "fetch first", " ()" gives an empty string and " (no close"
// gives nullopt, so an empty reason stays distinct from a missing one.
std::optional<std::string> reason_between(std::string_view text, std::string_view open) {
  if (text.size() <= open.size() || !text.starts_with(open) || !text.ends_with(')')) {
    return std::nullopt;
  }
  return utf8_lossy(text.substr(open.size(), text.size() - open.size() - 1));
}

std::optional<GitObjectIdBytes> parse_oid(std::string_view hex) {
  // Forty digits decode to exactly the twenty bytes of the array, so this check also keeps the
  // copy below in bounds.
  if (hex.size() != 40) return std::nullopt;
  auto decoded = full_hex_decode(hex);
  if (!decoded) return std::nullopt;
  GitObjectIdBytes bytes{};
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return bytes;
}

std::string debug_reasons(
    const std::vector<std::pair<GitRefNameBuf, std::optional<std::string>>>& refs) {
  std::vector<std::string> items;
  for (const auto& [name, reason] : refs) {
    items.push_back(fmt::format("({}, {})", debug_string(name),
                                reason ? fmt::format("Some({})", debug_text(*reason)) : "None"));
  }
  return fmt::format("[{}]", fmt::join(items, ", "));
}

}  // namespace

std::string describe_invalid_utf8(std::string_view bytes) {
  auto error = find_utf8_error(bytes);
  if (!error) return "valid UTF-8";
  // Without a length the bytes ended inside a sequence, so only its start can be reported.
  if (!error->error_len) {
    return fmt::format("incomplete UTF-8 sequence at index {}", error->valid_up_to);
  }
  return fmt::format("invalid UTF-8 sequence of {} bytes at index {}", *error->error_len,
                     error->valid_up_to);
}

std::string GitPushStats::debug_string() const {
  std::vector<std::string> pushed_items;
  // The qv:: is required: inside this member function the unqualified name would find the member
  // and hide the free functions.
  for (const auto& name : pushed) pushed_items.push_back(qv::debug_string(name));
  std::vector<std::string> unexported;
  for (const auto& [symbol, failure] : unexported_bookmarks) {
    unexported.push_back(fmt::format("({}, {})", qv::debug_string(symbol), failure.debug_string()));
  }
  return fmt::format(
      "GitPushStats {{ pushed: [{}], rejected: {}, remote_rejected: {}, unexported_bookmarks: "
      "[{}] }}",
      fmt::join(pushed_items, ", "), debug_reasons(rejected), debug_reasons(remote_rejected),
      fmt::join(unexported, ", "));
}

GitPushStats parse_git_push_output(std::string_view stdout_data) {
  if (!stdout_data.starts_with("To ")) {
    throw GitSubprocessFailure::external(
        fmt::format("Git push output unfamiliar:\n{}", utf8_lossy(stdout_data)));
  }
  GitPushStats stats;
  GitOutputLines lines(stdout_data);
  lines.next();  // "To <remote>"
  // Counts from zero after the "To" line, so the first ref line is #0 in messages; the fetch
  // parser counts from one.
  std::size_t number = 0;
  // Stops at "Done" or at the end of the output, whichever comes first; text after "Done" is not
  // looked at.
  for (auto line = lines.next(); line && *line != "Done"; line = lines.next(), ++number) {
    QV_LOG_EVENT(LogLevel::Debug, kGitSubprocessLogTarget,
                 fmt::format("response #{}: {}", number, utf8_lossy(*line)));
    std::string_view fields[3];
    std::size_t count = 0;
    std::string_view rest = *line;
    // Counts every tab-separated field but stores at most three, so a surplus field is detected
    // without writing past the array. The last field has no tab after it, and substr with npos
    // then takes all that remains.
    while (true) {
      std::size_t tab = rest.find('\t');
      if (count < 3) fields[count] = rest.substr(0, tab);
      ++count;
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (count != 3) {
      throw GitSubprocessFailure::external(
          fmt::format("Line #{} of git-push has unknown format: {}", number, utf8_lossy(*line)));
    }
    const auto [flag, reference, summary] = fields;
    if (!is_valid_utf8(reference)) {
      throw GitSubprocessFailure::external(
          fmt::format("Line #{} of git-push has non-utf8 refspec {}: {}", number,
                      utf8_lossy(reference), describe_invalid_utf8(reference)));
    }
    std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos) {
      throw GitSubprocessFailure::external(fmt::format(
          "Line #{} of git-push has full refspec without named ref: {}", number, reference));
    }
    // The first colon separates the sides: "a:b:c" yields "b:c", and ":refs/heads/gone" is
    // accepted with an empty source. The source side is dropped.
    GitRefNameBuf destination(reference.substr(colon + 1));
    // An empty or longer flag field becomes NUL, which matches no case, so "**" ends in the
    // default branch instead of passing as '*'.
    const char f = flag.size() == 1 ? flag[0] : '\0';
    switch (f) {
      case ' ':
      case '+':
      case '-':
      case '*':
      case '=':
        stats.pushed.push_back(std::move(destination));
        break;
      case '!':
        if (summary.starts_with("[remote rejected]")) {
          // 17 is the length of "[remote rejected]"; the rest must start with " (" to count as a
          // reason.
          stats.remote_rejected.emplace_back(std::move(destination),
                                             reason_between(summary.substr(17), " ("));
        } else {
          // A summary with no closing bracket still records the ref as rejected, only without a
          // reason.
          std::size_t bracket = summary.find(']');
          std::optional<std::string> reason;
          if (bracket != std::string_view::npos) {
            reason = reason_between(summary.substr(bracket + 1), " (");
          }
          stats.rejected.emplace_back(std::move(destination), std::move(reason));
        }
        break;
      default:
        throw GitSubprocessFailure::external(
            fmt::format("Line #{} of git-push starts with an unknown flag '{}': '{}'", number,
                        utf8_lossy(flag), utf8_lossy(*line)));
    }
  }
  return stats;
}

GitFetchUpdates parse_git_fetch_output(std::string_view stdout_data) {
  GitFetchUpdates updates;
  GitOutputLines lines(stdout_data);
  std::size_t number = 1;
  for (auto line = lines.next(); line; line = lines.next(), ++number) {
    // Builds the exception and leaves the throw to the caller; the captured references make it
    // quote the current line and number.
    auto fail = [&](std::string_view message) {
      return GitSubprocessFailure::external(
          fmt::format("Line {}: {}: {}", number, message, utf8_lossy(*line)));
    };
    if (line->empty()) throw fail("empty line");
    // The size test must come first, because a one-character line has no second character to
    // index.
    if (line->size() == 1 || (*line)[1] != ' ') throw fail("no flag separator found");
    const char flag = (*line)[0];
    std::string_view rest = line->substr(2);
    std::size_t first = rest.find(' ');
    if (first == std::string_view::npos) throw fail("unexpected number of columns");
    // With two 40-digit ids the spaces sit at 40 and 81 of `rest`, so the new id is the 40
    // characters from 41 and the name starts at 82. Later spaces belong to the name, which may
    // also be empty.
    std::size_t second = rest.find(' ', first + 1);
    if (second == std::string_view::npos) throw fail("unexpected number of columns");
    std::string_view ref_name = rest.substr(second + 1);
    if (!is_valid_utf8(ref_name)) throw fail("non-UTF-8 ref name");
    auto old_oid = parse_oid(rest.substr(0, first));
    if (!old_oid) throw fail("invalid old oid");
    auto new_oid = parse_oid(rest.substr(first + 1, second - first - 1));
    if (!new_oid) throw fail("invalid new oid");
    UpdatedRef ref{std::string(ref_name), *old_oid, *new_oid};
    switch (flag) {
      case ' ':
      case '+':
      case '-':
      case '*':
      case 't':
        updates.updated.push_back(std::move(ref));
        break;
      case '!':
        updates.rejected.push_back(std::move(ref));
        break;
      // Unchanged refs go into neither list, but their line has already passed every check above,
      // so a bad id here still throws.
      case '=':
        break;
      default:
        throw fail("unknown flag");
    }
  }
  return updates;
}

}  // namespace qv
