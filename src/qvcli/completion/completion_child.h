// The frame of the completers that ask a child query: the running program again, started with
// the prepared query command (query_command.h) and a listing subcommand with a template, whose
// standard output becomes candidates. A completer never fails a completion request: a query that
// cannot be prepared or started writes its message and a line break to the error stream and
// gives no candidates; a child's exit status and standard error are never looked at.
//
// The children of one completion request share one deadline (grouped_child.h): one that has not
// ended by then is killed and reaped and gives what a child that printed nothing gives, and none
// is started after it. Each child's process group is killed once its output has been read (or
// the reading stopped, at most so many lines): nothing a child starts is left behind.
//
// The completers take a CompletionEnv: how the query command is prepared, the process arguments
// the flag scans read, and the stream messages go to. The program's completers use
// CompletionEnv::from_process(); tests give their own.
//
// Threading: main thread only; children run one at a time and each is waited for.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/completion/grouped_child.h"
#include "qvcli/completion/query_command.h"

namespace qv::cli {

struct CompletionEnv {
  // Prepares the query command; completion_query_command() in the program.
  std::function<CompletionQueryResult()> prepare;
  // The process arguments: the program path, the engine's "--", then the typed words.
  std::vector<std::string> process_args;
  // Where the completers' messages go; standard error when null.
  std::ostream* errors = nullptr;
  // When the children of the request are killed (see grouped_child.h); the request's own
  // deadline in from_process().
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + kCompletionRequestTime;

  std::ostream& error_stream() const;

  // The completion request of this process: completion_query_command(), its arguments
  // (completion_process_args()), standard error, the request's deadline.
  static CompletionEnv from_process();
};

// Writes the message of a failed query and a line break to `env.errors`.
void report_completer_error(const CompletionEnv& env, std::string_view message);

// The query command of `env`, or nothing after reporting why it cannot be prepared.
std::optional<CompletionQuery> prepare_completion_query(const CompletionEnv& env);

// Runs `program`, the query command's arguments, then `query_args`, with standard input not
// connected, to its end (or until the deadline), and returns its standard output decoded as
// UTF-8 with each invalid sequence replaced by U+FFFD. A child that cannot be started is reported
// (the operating system's text) and gives nothing; one killed at the deadline gives "".
std::optional<std::string> run_query_child(const CompletionEnv& env, const QueryCommand& query,
                                           std::span<const std::string> query_args);

// Prepares the query command and runs it with `query_args` (run_query_child); nothing when it
// could not be prepared or started (reported as above). Its lines are read with OutputLines
// (completion_output.h).
std::optional<std::string> run_completion_query(const CompletionEnv& env,
                                                std::span<const std::string> query_args);

// A listing line as a candidate: the value before the first space; the help after it, present
// (possibly empty) whenever the line holds a space. Nothing is trimmed.
CompletionCandidate split_candidate_line(std::string_view line);

// Runs `program`, the query command's arguments, then `query_args`, with standard error discarded
// and standard input inherited, and reads its standard output line by line (a line ends at a line
// feed, a carriage return before it removed) through a buffer of `buffer_size` bytes: at most
// `max_lines` lines, stopping early at a line that is not valid UTF-8, at a read error, or at the
// deadline. The child is then killed and reaped. Nothing when it cannot be started (reported).
std::optional<std::vector<std::string>> read_query_child_lines(
    const CompletionEnv& env, const QueryCommand& query, std::span<const std::string> query_args,
    std::size_t max_lines, std::size_t buffer_size);

// Of consecutive candidates equal in every field only the first remains.
void merge_adjacent_duplicates(std::vector<CompletionCandidate>& candidates);

// `text` as a glob that matches only itself: each "?", "*", "[", "]", "{", "}" and backslash
// enclosed in square brackets.
std::string escape_glob(std::string_view text);

}  // namespace qv::cli
