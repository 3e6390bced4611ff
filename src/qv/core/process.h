// Child processes: git, gpg, gpgsm, ssh-keygen, gh, the editor and the pager.
//
// A child is started from an argument vector with posix_spawn, never through a shell. Its stdin,
// stdout and stderr are each captured through a pipe, inherited from this process, or connected to
// /dev/null. While a child runs, its stdin is fed and its stdout and stderr are drained in one poll
// loop, so a child that fills one pipe before reading its input cannot deadlock us. A child whose
// progress is shown while it runs is waited for with wait_streaming_stderr(): stdout is drained on
// a second thread while the caller's thread reads stderr and handles each chunk as it arrives. A
// child is always waited for: a ChildProcess that is destroyed before it was waited for, or whose
// output cannot be read, is killed and reaped.
//
// Threading: a ChildProcess belongs to one thread at a time; wait_streaming_stderr() runs a thread
// of its own that only fills the stdout buffer and is joined before it returns. run_process() may
// be called from any number of threads at once.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"

namespace qv {

enum class Stdio { Pipe, Inherit, Null };

struct ProcessSpec {
  // argv[0] is the program: a path when it contains a '/', otherwise looked up in PATH.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  // Start from an empty environment instead of this process's environment.
  bool clear_env = false;
  // Variables to set (a value) or remove (nullopt), applied after clear_env.
  std::map<std::string, std::optional<std::string>> env;
  Stdio stdin_mode = Stdio::Pipe;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // Start the child as the leader of a process group of its own, so that what it starts in turn
  // can be signalled with it (kill(-pid, ...)).
  bool own_process_group = false;
};

struct ProcessOutput {
  // Exit status when the child exited, or nullopt when a signal ended it.
  std::optional<int> exit_code;
  // The signal that ended the child, or 0.
  int signal = 0;
  std::string stdout_data;
  std::string stderr_data;

  bool success() const { return exit_code && *exit_code == 0; }
  // "exit status 3" or "signal 9", for messages.
  std::string status_text() const;
};

// Starting, feeding or reading a child failed. The message names the program.
class ProcessError : public Error {
 public:
  using Error::Error;
  // `os_error` is the errno value behind the failure.
  ProcessError(std::string message, int os_error)
      : Error(std::move(message)), os_error_(os_error) {}

  // The errno value behind the failure, or 0 when the failure had none.
  int os_error() const noexcept { return os_error_; }

 private:
  int os_error_ = 0;
};

class ChildProcess {
 public:
  // Starts the child; throws ProcessError when it cannot be started (for example, the program
  // does not exist).
  explicit ChildProcess(const ProcessSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes `data` to the child's stdin (Stdio::Pipe only), draining its output meanwhile so that
  // it cannot block. Returns false when the child closed its stdin (it stopped reading).
  bool write_stdin(std::string_view data);
  void close_stdin();

  // Closes stdin, reads stdout and stderr to their end and waits for the child.
  ProcessOutput wait();

  // Like wait(), but a child that has not ended by `deadline` (its output or its run) is killed
  // and reaped, and nothing is returned.
  std::optional<ProcessOutput> wait_until(std::chrono::steady_clock::time_point deadline);

  // Closes stdin, then reads stdout to its end on a second thread while this thread reads stderr
  // and hands each chunk of at most `chunk_size` bytes to `on_stderr` as soon as it arrives, and
  // waits for the child. Every stderr byte goes to `on_stderr`; the result's stderr_data is empty.
  // When a pipe cannot be read or `on_stderr` throws, the child is killed and reaped before the
  // error propagates: a child left running could still finish work the caller reports as failed.
  ProcessOutput wait_streaming_stderr(const std::function<void(std::string_view)>& on_stderr,
                                      std::size_t chunk_size = 8192);

  // Sends SIGKILL and waits.
  void kill_and_wait() noexcept;

 private:
  // One round of poll over the open pipes; `feed` is the pending stdin data or nullptr.
  void pump(std::string_view* feed, int timeout_ms);
  void close_fd(int& fd) noexcept;
  // Waits for the child's exit and hands over the collected output.
  ProcessOutput reap();

  std::string program_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool stdin_broken_ = false;
  std::string out_;
  std::string err_;
};

// Runs a child to completion, feeding it `stdin_data` (when stdin is a pipe) and collecting its
// output. Throws ProcessError when the child cannot be started or its pipes fail; a non-zero exit
// status is not an error here (see ProcessOutput::success()).
ProcessOutput run_process(const ProcessSpec& spec, std::string_view stdin_data = {});

// The environment a child of `spec` starts with, as "NAME=value" entries in name order: this
// process's environment (unless spec.clear_env), with spec.env's changes applied.
std::vector<std::string> child_environment(const ProcessSpec& spec);

// Makes writing into a pipe whose reader has gone fail with EPIPE instead of ending the process.
// Done once per process, and only while SIGPIPE has its default action; children started here get
// the default back.
void ignore_sigpipe();

// Starts spec.argv (argv[0] looked up in PATH) with child_environment(spec), applying `actions`
// (standard streams, working directory) in the child, which gets SIGPIPE's default action back,
// blocks no signal, and leads a process group of its own with spec.own_process_group. For callers
// that wire the child's descriptors themselves; spec.cwd and the Stdio modes are theirs to apply.
// Returns 0 with `pid` set, or posix_spawnp's error number.
int spawn_child(const ProcessSpec& spec, const posix_spawn_file_actions_t& actions, pid_t& pid);

// Looks `program` up in PATH the way posix_spawnp does; a name with '/' is returned as it is.
std::optional<std::filesystem::path> find_program_in_path(std::string_view program);

}  // namespace qv
