/*
 * Runs child processes through posix_spawn, feeds their stdin and collects their output and exit
 * status. The constructor wires the pipes and keeps the parent's ends non-blocking; pump() then
 * moves bytes with poll, writing input and draining both outputs in the same call so that neither
 * side stalls on a full pipe. The waiting methods close stdin, read the outputs to their end and
 * finish in reap(), while the destructor kills a child that was never waited for. A descriptor of
 * -1 means closed, and waited_ records that the pid must not be used again.
 */
#include "qv/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace qv {

namespace {

std::string os_error_text(int err) { return std::strerror(err); }

// Owns both ends of a pipe until release() hands one out; whatever is left closes with the object,
// also when an exception unwinds the constructor of ChildProcess.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int release(int i) {
    int fd = fds[i];
    fds[i] = -1;
    return fd;
  }
};

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what `fd` holds now into `buf` and hands it on with `take`, chunk by chunk. Returns false
// at the end of the stream.
template <class Take>
bool read_available(int fd, std::span<char> buf, const std::string& program, Take&& take) {
  // Reads until the pipe is empty, so `fd` must be non-blocking: EAGAIN is what ends the loop
  // while the writer still has the pipe open.
  while (true) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got > 0) {
      take(std::string_view(buf.data(), static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    // Saved first, because formatting the message may change errno.
    int e = errno;
    throw ProcessError(fmt::format("Failed to read output of {}: {}", program, os_error_text(e)),
                       e);
  }
}

}  // namespace

// Builds the "NAME=value" list from this process's variables with spec.env applied on top, where
// an entry without a value removes the variable. The map keeps one entry per name and makes the
// result sorted by name.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> vars;
  if (!spec.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      // The first "=" separates, so "A=b=c" gives the name "A" and the value "b=c"; entries with
      // no name are skipped. For a repeated name emplace keeps the first.
      auto eq = kv.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : spec.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Makes a write to a pipe without a reader fail with EPIPE, which pump() handles, instead of
// ending this process. Only the default action is replaced, so a handler installed by the program
// stays in place.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) {
      sa.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &sa, nullptr);
    }
  });
}

// Returns 0 or an error number, as posix_spawnp does, rather than setting errno.
int spawn_child(const ProcessSpec& spec, const posix_spawn_file_actions_t& actions, pid_t& pid) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawnattr_t* attr;
    ~Cleanup() { posix_spawnattr_destroy(attr); }
  } cleanup{&attr};
  // An ignored signal stays ignored across exec and the signal mask is inherited, so both are
  // reset: the child starts with the default SIGPIPE action and nothing blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.own_process_group) {
    // Group 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Owns the bytes that envp points to, so it has to live until the spawn call returns.
  auto env_strings = child_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  return posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
}

std::string ProcessOutput::status_text() const {
  if (exit_code) return fmt::format("exit status {}", *exit_code);
  return fmt::format("signal {}", signal);
}

// Finds the first regular, executable file named `program` along PATH. A name with a slash is
// returned as it is, without checking that it exists.
std::optional<std::filesystem::path> find_program_in_path(std::string_view program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) return std::filesystem::path(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty PATH entry means the current directory: "/bin::/usr/bin" tries "/bin", then ".",
    // then "/usr/bin".
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv[0].empty()) throw ProcessError("Cannot run an empty command");
  program_ = spec.argv[0];
  ignore_sigpipe();

  Pipe in, out, err;
  auto make_pipe = [&](Pipe& p) {
    // Close-on-exec keeps the pipe ends out of the spawned program; the dup2 made for the child's
    // standard stream does not carry the flag over.
    if (::pipe2(p.fds, O_CLOEXEC) != 0) {
      int e = errno;
      throw ProcessError(
          fmt::format("Failed to create a pipe for {}: {}", program_, os_error_text(e)), e);
    }
  };
  if (spec.stdin_mode == Stdio::Pipe) make_pipe(in);
  if (spec.stdout_mode == Stdio::Pipe) make_pipe(out);
  if (spec.stderr_mode == Stdio::Pipe) make_pipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    ~Cleanup() { posix_spawn_file_actions_destroy(actions); }
  } cleanup{&actions};

  // Queues what the child does to one standard stream before exec. The child reads from end 0 of
  // its stdin pipe and writes to end 1 of the others; an inherited stream needs no action.
  auto wire = [&](Stdio mode, Pipe& p, int child_end, int target, int null_flags) {
    switch (mode) {
      case Stdio::Pipe:
        posix_spawn_file_actions_adddup2(&actions, p.fds[child_end], target);
        break;
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
        break;
      case Stdio::Inherit:
        break;
    }
  };
  wire(spec.stdin_mode, in, 0, STDIN_FILENO, O_RDONLY);
  wire(spec.stdout_mode, out, 1, STDOUT_FILENO, O_WRONLY);
  wire(spec.stderr_mode, err, 1, STDERR_FILENO, O_WRONLY);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  int rc = spawn_child(spec, actions, pid_);
  if (rc != 0) {
    pid_ = -1;
    throw ProcessError(fmt::format("Failed to run {}: {}", program_, os_error_text(rc)), rc);
  }
  // Keeps the parent's ends, or -1 for a stream that is not a pipe. The child's ends close with
  // the Pipe objects on return; a write end left open here would keep the outputs from ever
  // reaching their end.
  stdin_fd_ = in.release(1);
  stdout_fd_ = out.release(0);
  stderr_fd_ = err.release(0);
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_})
    if (fd >= 0) set_nonblocking(fd);
}

ChildProcess::~ChildProcess() {
  if (!waited_) kill_and_wait();
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Does one round of poll and transfer: appends available output to out_ and err_, and removes from
// the front of `feed` what the child's stdin accepted. An interrupted poll returns with nothing
// done, so callers loop on their own condition.
void ChildProcess::pump(std::string_view* feed, int timeout_ms) {
  pollfd fds[3];
  int n = 0;
  int in_idx = -1, out_idx = -1, err_idx = -1;
  // Stdin is polled only while there is data for it; an idle writable pipe would make every poll
  // return at once.
  if (feed && stdin_fd_ >= 0 && !feed->empty()) {
    in_idx = n;
    fds[n++] = {stdin_fd_, POLLOUT, 0};
  }
  if (stdout_fd_ >= 0) {
    out_idx = n;
    fds[n++] = {stdout_fd_, POLLIN, 0};
  }
  if (stderr_fd_ >= 0) {
    err_idx = n;
    fds[n++] = {stderr_fd_, POLLIN, 0};
  }
  if (n == 0) return;
  int rc = ::poll(fds, n, timeout_ms);
  if (rc < 0) {
    if (errno == EINTR) return;
    int e = errno;
    throw ProcessError(
        fmt::format("Failed to wait for output of {}: {}", program_, os_error_text(e)), e);
  }
  auto drain = [&](int idx, int& fd, std::string& sink) {
    // A hang-up may be reported without POLLIN, and reading is what then finds the end of the
    // stream.
    if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[65536];
    bool open = false;
    try {
      open = read_available(fd, buf, program_, [&](std::string_view chunk) { sink.append(chunk); });
    } catch (const ProcessError&) {
      close_fd(fd);
      throw;
    }
    // Setting the descriptor to -1 is what ends the loops in wait() and wait_until().
    if (!open) close_fd(fd);
  };
  drain(out_idx, stdout_fd_, out_);
  drain(err_idx, stderr_fd_, err_);
  if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP))) {
    while (!feed->empty()) {
      ssize_t put = ::write(stdin_fd_, feed->data(), feed->size());
      if (put > 0) {
        feed->remove_prefix(static_cast<std::size_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The child closed its stdin. This is recorded rather than thrown, so its output and status
      // can still be collected.
      if (put < 0 && errno == EPIPE) {
        stdin_broken_ = true;
        close_fd(stdin_fd_);
        break;
      }
      int e = errno;
      throw ProcessError(fmt::format("Failed to write input of {}: {}", program_, os_error_text(e)),
                         e);
    }
  }
}

// Returns whether the child's stdin took all the data. Output that arrives meanwhile is buffered
// by pump(), so a child that answers while still reading does not block. Once stdin is closed,
// only empty data counts as written, and nothing does after a broken pipe.
bool ChildProcess::write_stdin(std::string_view data) {
  if (stdin_fd_ < 0) return !stdin_broken_ && data.empty();
  while (!data.empty() && stdin_fd_ >= 0) pump(&data, -1);
  return !stdin_broken_;
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

ProcessOutput ChildProcess::wait() {
  // Gives a child that reads its input to the end the end it is waiting for.
  close_stdin();
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) pump(nullptr, -1);
  return reap();
}

std::optional<ProcessOutput> ChildProcess::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  close_stdin();
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
    // Rounded up so that a remaining 0.3 ms polls for 1 ms instead of counting as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_wait();
      return std::nullopt;
    }
    // Capped to fit poll's int timeout; a longer wait just goes round the loop again.
    pump(nullptr,
         static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
  }
  // The output can end before the child does (it closed its streams, or never had them): its
  // exit is bounded by the same deadline.
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the exited child in place for reap() to collect, and with WNOHANG si_pid
    // stays 0 while it is still running.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      // reap() reports what is wrong.
      break;
    }
    if (info.si_pid == pid_) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill_and_wait();
      return std::nullopt;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // The sleeps grow 1, 2, 4, 8, 16 and then stay at 20 ms: a quick exit is noticed soon and a
    // slow one costs few wake-ups.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return reap();
}

// Collects the exit status and moves the buffered output into the result, so it runs once, after
// the streams have been read.
ProcessOutput ChildProcess::reap() {
  ProcessOutput result;
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    int e = errno;
    // Set on failure too, so the destructor does not signal or wait for this pid again.
    waited_ = true;
    throw ProcessError(fmt::format("Failed to wait for {}: {}", program_, os_error_text(e)), e);
  }
  waited_ = true;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.stdout_data = std::move(out_);
  result.stderr_data = std::move(err_);
  return result;
}

namespace {

// What one wait for a pipe saw.
enum class PipeEvent { Readable, Cancelled };

// Waits until `fd` can be read (or has hung up) or `cancel_fd` was signalled.
PipeEvent wait_readable(int fd, int cancel_fd, const std::string& program) {
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      throw ProcessError(
          fmt::format("Failed to wait for output of {}: {}", program, os_error_text(e)), e);
    }
    // Cancellation is checked first, so it wins even when the pipe also has data.
    if (fds[1].revents != 0) return PipeEvent::Cancelled;
    if (fds[0].revents != 0) return PipeEvent::Readable;
  }
}

// Reads `fd` to its end, unless `cancel_fd` is signalled first, passing every chunk to `take`.
template <class Take>
void read_until_end(int fd, int cancel_fd, std::span<char> buf, const std::string& program,
                    Take&& take) {
  while (wait_readable(fd, cancel_fd, program) == PipeEvent::Readable) {
    if (!read_available(fd, buf, program, take)) return;
  }
}

// Nobody reads the counter back, so the event stays readable and every later wait on it sees the
// cancellation.
void signal_event(int event_fd) noexcept {
  std::uint64_t one = 1;
  while (::write(event_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Passes stderr to the callback on the calling thread while a second thread collects stdout into
// out_. A failure on either side, including an exception from the callback, cancels the other,
// kills the child and is rethrown here.
ProcessOutput ChildProcess::wait_streaming_stderr(
    const std::function<void(std::string_view)>& on_stderr, std::size_t chunk_size) {
  close_stdin();
  // Either side signals this event when it gives up, so the other stops waiting on its pipe: a
  // grandchild may keep a pipe open after the child is gone, and a child whose stdout nobody
  // drains would never close its stderr.
  int cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel_fd < 0) {
    // Saved before kill_and_wait(), whose system calls can overwrite errno.
    int e = errno;
    kill_and_wait();
    throw ProcessError(
        fmt::format("Failed to wait for output of {}: {}", program_, os_error_text(e)), e);
  }
  struct EventCloser {
    int fd;
    ~EventCloser() { ::close(fd); }
  } closer{cancel_fd};

  // Written by the reader thread and read here only after join(), so it needs no lock.
  std::exception_ptr reader_failure;
  std::thread reader;
  if (stdout_fd_ >= 0) {
    try {
      reader = std::thread([this, cancel_fd, &reader_failure] {
        try {
          std::vector<char> buf(65536);
          read_until_end(stdout_fd_, cancel_fd, buf, program_,
                         [this](std::string_view chunk) { out_.append(chunk); });
        } catch (...) {
          reader_failure = std::current_exception();
          signal_event(cancel_fd);
        }
      });
    } catch (const std::system_error& e) {
      kill_and_wait();
      throw ProcessError(
          fmt::format("Failed to start reading output of {}: {}", program_, e.code().message()),
          e.code().value());
    }
  }

  std::exception_ptr failure;
  if (stderr_fd_ >= 0) {
    try {
      // A zero-sized buffer would make read return 0, which counts as the end of the stream.
      std::vector<char> buf(chunk_size == 0 ? 1 : chunk_size);
      read_until_end(stderr_fd_, cancel_fd, buf, program_, on_stderr);
    } catch (...) {
      failure = std::current_exception();
      signal_event(cancel_fd);
    }
  }
  // The join comes before the closes because the reader still uses stdout_fd_ until it ends.
  if (reader.joinable()) reader.join();
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  // When both sides failed, the stderr side's exception is the one reported.
  if (!failure) failure = reader_failure;
  if (failure) {
    kill_and_wait();
    std::rethrow_exception(failure);
  }
  return reap();
}

// Does nothing once the child has been waited for, since the system may have given its pid to
// another process.
void ChildProcess::kill_and_wait() noexcept {
  if (pid_ <= 0 || waited_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
}

// The result of write_stdin() is ignored on purpose of the return value: a child that stops
// reading early still yields its output and status.
ProcessOutput run_process(const ProcessSpec& spec, std::string_view stdin_data) {
  ChildProcess child(spec);
  if (spec.stdin_mode == Stdio::Pipe) child.write_stdin(stdin_data);
  return child.wait();
}

}  // namespace qv
