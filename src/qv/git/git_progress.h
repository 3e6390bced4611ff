// What git prints on standard error while it pushes or fetches: progress counters, message lines
// of git and of the remote, and the error output that ends a failed run.
//
// The reader is fed stderr chunk by chunk as it arrives. A line ends after the first LF or CR and
// keeps that byte; a line split across chunks is joined. Progress lines update the counters and
// report them; other lines are sideband messages ("remote: " lines come from the remote). The
// first line that starts with "error: ", "fatal: ", "usage: " or "unknown option: " starts the
// error output: it and everything after it is kept whole and the sink hears nothing more.
//
// The classifiers recognise a few well-known failures from the first line of the error output.
//
// Threading: a reader and its sink are used by the one thread that reads the child's stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// (current, total).
using GitProgressCount = std::pair<std::uint64_t, std::uint64_t>;

// The transfer counters of one run, all starting at zero.
struct GitProgress {
  GitProgressCount deltas;              // "Resolving deltas:"
  GitProgressCount objects;             // "Receiving objects:"
  GitProgressCount counted_objects;     // "remote: Counting objects:"
  GitProgressCount compressed_objects;  // "remote: Compressing objects:"

  friend bool operator==(const GitProgress&, const GitProgress&) = default;
};

// The byte that ended a sideband line; a line cut off by the end of the stream has none.
enum class GitSidebandLineTerminator { Cr, Lf };

// Receives a push's or fetch's progress and message lines. Failures thrown by the reporting
// operations are dropped: showing progress never fails a run.
class GitProgressSink {
 public:
  virtual ~GitProgressSink() = default;
  // Asked once per push or fetch before git starts; true asks git for progress lines.
  virtual bool progress_enabled() = 0;
  // After every progress line, also one whose numbers cannot be read.
  virtual void report_progress(const GitProgress& progress) = 0;
  // Every other line of git itself.
  virtual void local_sideband_message(std::string_view message,
                                      std::optional<GitSidebandLineTerminator> terminator) = 0;
  // Every other line that starts with "remote: ", without that prefix.
  virtual void remote_sideband_message(std::string_view message,
                                       std::optional<GitSidebandLineTerminator> terminator) = 0;
};

// Reads git's stderr as it arrives and keeps the error output.
class GitProgressReader {
 public:
  explicit GitProgressReader(GitProgressSink& sink) : sink_(sink) {}

  void feed(std::string_view chunk);
  // Ends the stream and returns the error output: from the first error line to the end, or empty
  // when no error line came.
  std::string finish();

  const GitProgress& progress() const { return progress_; }

 private:
  // Handles one whole line; returns false when it is the first error line.
  bool handle_line(std::string_view line);

  GitProgressSink& sink_;
  GitProgress progress_;
  std::string partial_line_;
  bool in_error_ = false;
  std::string error_output_;
};

// When `line` starts with `prefix`, reads "(current/total)" from the rest into `count` (only when
// both are unsigned decimal numbers and total >= current) and answers true; otherwise answers
// false and changes nothing.
bool update_progress(std::string_view line, std::string_view prefix, GitProgressCount& count);

// The first-line classifiers. Each looks at the error output up to its first LF (without LF or
// CR LF); the answer has invalid UTF-8 replaced by U+FFFD.
// The option of "unknown option: --<option>" or "error: unknown option `<option>'".
std::optional<std::string> parse_unknown_option(std::string_view stderr_output);
// The remote of "fatal: '<remote>' does not appear to be a git repository" and of the
// unresolvable-host form.
std::optional<std::string> parse_no_such_remote(std::string_view stderr_output);
// The branch of "error: remote-tracking branch '<branch>' not found" (with or without a period).
std::optional<std::string> parse_no_remote_tracking_branch(std::string_view stderr_output);
// The same test on one line (without its terminator).
std::optional<std::string> no_remote_tracking_branch_in_line(std::string_view line);

// The first line of `stderr_output` as the classifiers see it.
std::string_view first_stderr_line(std::string_view stderr_output);

}  // namespace qv
