/*
 * Runs a child process that answers completion queries and hands back its output as text or as
 * lines. A CompletionEnv carries what this needs: how to prepare the query command, where errors
 * go and the deadline. run_query_child gathers the whole output, while read_query_child_lines
 * stops once it has enough lines. A failure to prepare or start is printed to the env's stream and
 * returned as nullopt, so callers need not print it again. The remaining functions work on
 * candidates and glob patterns.
 */
#include "qvcli/completion/completion_child.h"

#include <algorithm>
#include <iostream>

#include "qv/core/glob.h"
#include "qv/core/process.h"
#include "qv/core/utf8.h"

namespace qv::cli {

namespace {

// The query's own arguments come last, after those the prepared command already carries.
std::vector<std::string> child_argv(const QueryCommand& query,
                                    std::span<const std::string> query_args) {
  std::vector<std::string> argv;
  argv.reserve(1 + query.args.size() + query_args.size());
  argv.push_back(query.program.string());
  argv.insert(argv.end(), query.args.begin(), query.args.end());
  argv.insert(argv.end(), query_args.begin(), query_args.end());
  return argv;
}

// The message of a failed start is the operating system's text alone, as a user error of the
// command layer shows it.
void report_start_failure(const CompletionEnv& env, const ProcessError& error) {
  if (error.os_error() != 0) {
    report_completer_error(env,
                           CommandError(CommandErrorKind::User, IoError(error.os_error())).what());
  } else {
    // With no operating system code to describe, the error's own message is used.
    report_completer_error(env, error.what());
  }
}

// Collects lines from the chunks read; false once reading must stop.
class LineCollector {
 public:
  LineCollector(std::vector<std::string>& lines, std::size_t max_lines)
      : lines_(lines), max_lines_(max_lines) {}

  // A line may span chunks, so its unfinished end waits in partial_. With max_lines 2, the chunks
  // "a\nb" and "c\r\nd\n" give `a` and `bc`, and the second call returns false without looking at
  // `d`. The carriage return is removed only once the line feed is seen, so a pair split between
  // chunks works too.
  bool take(std::string_view chunk) {
    while (!chunk.empty()) {
      std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        partial_.append(chunk);
        return true;
      }
      partial_.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      if (!finish_line()) return false;
    }
    return lines_.size() < max_lines_;
  }

  // For the end of the output only: takes a last line that has no line feed.
  void finish() {
    if (!partial_.empty() && lines_.size() < max_lines_) finish_line();
  }

 private:
  // Invalid UTF-8 stops the collection: that line is not added, and the earlier ones stay.
  bool finish_line() {
    if (!is_valid_utf8(partial_)) return false;
    lines_.push_back(std::move(partial_));
    // A moved-from string has an unspecified value, so it is emptied before the next line is
    // gathered.
    partial_.clear();
    return lines_.size() < max_lines_;
  }

  std::vector<std::string>& lines_;
  std::size_t max_lines_;
  std::string partial_;
};

}  // namespace

CompletionEnv CompletionEnv::from_process() {
  CompletionEnv env;
  // Stored, not called: the query command is worked out only when a query is prepared, while the
  // deadline is fetched here.
  env.prepare = [] { return completion_query_command(); };
  env.process_args = completion_process_args();
  env.errors = &std::cerr;
  env.deadline = completion_request_deadline();
  return env;
}

// A null `errors` falls back to std::cerr.
std::ostream& CompletionEnv::error_stream() const { return errors ? *errors : std::cerr; }

void report_completer_error(const CompletionEnv& env, std::string_view message) {
  env.error_stream() << message << '\n';
  env.error_stream().flush();
}

std::optional<CompletionQuery> prepare_completion_query(const CompletionEnv& env) {
  CompletionQueryResult result = env.prepare();
  if (auto* error = std::get_if<CommandError>(&result)) {
    report_completer_error(env, error->what());
    return std::nullopt;
  }
  return std::get<CompletionQuery>(std::move(result));
}

std::optional<std::string> run_query_child(const CompletionEnv& env, const QueryCommand& query,
                                           std::span<const std::string> query_args) {
  std::string output;
  try {
    GroupedChildEnd end = run_grouped_child(child_argv(query, query_args), Stdio::Null,
                                            env.deadline, [&](std::string_view chunk) {
                                              output.append(chunk);
                                              return true;
                                            });
    // Output not read to its end is dropped whole and returned as an empty string; nullopt is kept
    // for a ProcessError.
    if (!end.read_to_end) return std::string();
  } catch (const ProcessError& error) {
    report_start_failure(env, error);
    return std::nullopt;
  }
  // Converted only now, because a multi-byte character may be split between two chunks.
  return utf8_lossy(output);
}

std::optional<std::string> run_completion_query(const CompletionEnv& env,
                                                std::span<const std::string> query_args) {
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  if (!query) return std::nullopt;
  return run_query_child(env, query->command, query_args);
}

// Only the first space splits: `a b c` gives `a` and `b c`. Without a space the whole line is the
// first part.
CompletionCandidate split_candidate_line(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {std::string(line), {}, 0};
  return {std::string(line.substr(0, space)), std::string(line.substr(space + 1)), 0};
}

std::optional<std::vector<std::string>> read_query_child_lines(
    const CompletionEnv& env, const QueryCommand& query, std::span<const std::string> query_args,
    std::size_t max_lines, std::size_t buffer_size) {
  std::vector<std::string> lines;
  LineCollector collector(lines, max_lines);
  try {
    GroupedChildEnd end = run_grouped_child(
        child_argv(query, query_args), Stdio::Inherit, env.deadline,
        [&](std::string_view chunk) { return collector.take(chunk); }, buffer_size);
    // After an early stop the lines already collected are still returned, but the pending partial
    // one is left out, since the rest of it was never read.
    if (end.read_to_end) collector.finish();
  } catch (const ProcessError& error) {
    report_start_failure(env, error);
    return std::nullopt;
  }
  return lines;
}

// Only neighbours are compared, so a, a, b, a becomes a, b, a; the order is kept.
void merge_adjacent_duplicates(std::vector<CompletionCandidate>& candidates) {
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

// A backslash is escaped too: left alone it would escape the character after it, so a name or
// path holding one could never complete.
std::string escape_glob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // `a\b` becomes `a[\]b`: a bracket set with one member matches just that character.
    if (c == '\\' || kGlobSpecialChars.find(c) != std::string_view::npos) {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qv::cli
