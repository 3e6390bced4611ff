#include "qvcli/completion/grouped_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "qv/core/file_util.h"

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// At most this many children are looked at per sweep, and at most this many sweeps are made: a
// sweep finds the processes orphaned by the one before it, and each stops at a kill.
constexpr std::size_t kSweepWidth = 256;
constexpr int kSweeps = 64;

// `name` (a directory entry of /proc) as a process id, or 0 when it is not one.
pid_t pid_of_name(const char* name) {
  pid_t pid = 0;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9' || pid > 100'000'000) return 0;
    pid = pid * 10 + (*c - '0');
  }
  return pid;
}

// The parent of process `name` from /proc/<name>/stat ("pid (comm) state ppid ..."; the command
// name may hold blanks and parentheses, so the parent comes after the last ")"); 0 when unknown.
pid_t parent_of(int proc_fd, const char* name) {
  char path[64];
  std::size_t length = 0;
  for (const char* c = name; *c && length + 6 < sizeof path; ++c) path[length++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[length++] = *c;
  path[length] = '\0';
  const int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char stat[512];
  ssize_t got;
  while ((got = ::read(fd, stat, sizeof stat - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (got <= 0) return 0;
  stat[got] = '\0';
  const char* close = nullptr;
  for (const char* c = stat; *c; ++c) {
    if (*c == ')') close = c;
  }
  // ") S ppid"
  if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') return 0;
  pid_t parent = 0;
  for (const char* c = close + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
  return parent;
}

// The processes whose parent is this process, running or not yet reaped, written to `out` (at
// most kSweepWidth); returns how many. Only system calls, so that a signal handler may use it.
std::size_t children_of_this_process(std::array<pid_t, kSweepWidth>& out) {
  const pid_t self = ::getpid();
  const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return 0;
  std::size_t count = 0;
  alignas(dirent64) char entries[4096];
  ssize_t got;
  while (count < out.size() && ((got = ::getdents64(proc_fd, entries, sizeof entries)) > 0 ||
                                (got < 0 && errno == EINTR))) {
    for (ssize_t at = 0; at < got && count < out.size();) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const pid_t pid = pid_of_name(entry->d_name);
      if (pid > 0 && parent_of(proc_fd, entry->d_name) == self) out[count++] = pid;
    }
  }
  ::close(proc_fd);
  return count;
}

class ChildGroupWatch;

// The watch of the child that runs now, for the signal handler; null when none does.
ChildGroupWatch* volatile running_watch = nullptr;

void end_child_tree_and_end(int signal_number);

// While a child runs: this process is a child subreaper, so that whatever the child starts and
// leaves behind (a process that moved to a session or group of its own included) becomes a
// child of this process when its parent ends, rather than of the system's init; and the signals
// that would end this process end the child's whole tree first (only those still at their
// default action; an ignored one stays ignored). Once done: the child's group is killed, the
// child reaped (while it is still a zombie, its group id cannot have been given to anyone else),
// and every process that came to this process from the child's tree killed and reaped in turn.
// A process that was a child of this process before the child started is never touched; none
// other may start meanwhile (main thread only).
class ChildGroupWatch {
 public:
  ChildGroupWatch() {
    earlier_count_ = children_of_this_process(earlier_);
    int was = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was == 0) {
      made_subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    }
    // With more earlier children than one sweep sees, a sweep could not tell them apart.
    sweep_ = (was != 0 || made_subreaper_) && earlier_count_ < earlier_.size();
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      struct sigaction current {};
      if (::sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
      if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
      struct sigaction handler {};
      handler.sa_handler = end_child_tree_and_end;
      sigemptyset(&handler.sa_mask);
      handler.sa_flags = SA_RESETHAND;
      installed_[i] = ::sigaction(kEndingSignals[i], &handler, nullptr) == 0;
    }
  }

  ~ChildGroupWatch() {
    end_tree();
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      if (!installed_[i]) continue;
      struct sigaction defaults {};
      defaults.sa_handler = SIG_DFL;
      sigemptyset(&defaults.sa_mask);
      ::sigaction(kEndingSignals[i], &defaults, nullptr);
    }
    if (made_subreaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  ChildGroupWatch(const ChildGroupWatch&) = delete;
  ChildGroupWatch& operator=(const ChildGroupWatch&) = delete;

  void watch(pid_t pid) {
    pid_ = pid;
    running_watch = this;
  }

  // Whether the child has exited, without reaping it; `exit_code` is set when it exited of itself
  // (not by a signal).
  bool exited(std::optional<int>& exit_code) const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno != EINTR) return true;
    }
    if (info.si_pid != pid_) return false;
    if (info.si_code == CLD_EXITED) exit_code = info.si_status;
    return true;
  }

  // Kills what the child, which has exited (a zombie by now), left running.
  void end_left_behind() const {
    ::kill(-pid_, SIGKILL);
    end_orphans();
  }

  // Kills the child's group, reaps the child and ends what it left behind. Only system calls.
  void end_tree() {
    running_watch = nullptr;
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    end_orphans();
  }

 private:
  bool earlier(pid_t pid) const {
    for (std::size_t i = 0; i < earlier_count_; ++i) {
      if (earlier_[i] == pid) return true;
    }
    return false;
  }

  // Kills and reaps the processes that came to this process from the child's tree, and those
  // that their ends hand on, until none is left.
  void end_orphans() const {
    if (!sweep_) return;
    std::array<pid_t, kSweepWidth> found{};
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
      const std::size_t count = children_of_this_process(found);
      std::size_t ended = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (found[i] == pid_ || earlier(found[i])) continue;
        // With its group, which only it can have made (its id is its own while it lives).
        ::kill(-found[i], SIGKILL);
        ::kill(found[i], SIGKILL);
        found[ended++] = found[i];
      }
      if (ended == 0) return;
      for (std::size_t i = 0; i < ended; ++i) {
        while (::waitpid(found[i], nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }

  pid_t pid_ = -1;
  std::array<bool, kEndingSignals.size()> installed_{};
  bool made_subreaper_ = false;
  bool sweep_ = false;
  std::array<pid_t, kSweepWidth> earlier_{};
  std::size_t earlier_count_ = 0;
};

void end_child_tree_and_end(int signal_number) {
  if (ChildGroupWatch* watch = running_watch) watch->end_tree();
  // The default action is back (SA_RESETHAND): the signal ends this process once the handler
  // returns.
  ::raise(signal_number);
}

// A child still running is looked at this often while its output is read.
constexpr std::chrono::milliseconds kExitCheck{20};

}  // namespace

Clock::time_point completion_request_deadline() {
  static const Clock::time_point deadline = Clock::now() + kCompletionRequestTime;
  return deadline;
}

GroupedChildEnd run_grouped_child(const std::vector<std::string>& argv, Stdio stdin_mode,
                                  Clock::time_point deadline,
                                  const std::function<bool(std::string_view)>& on_output,
                                  std::size_t chunk_size) {
  GroupedChildEnd end;
  if (argv.empty()) throw ProcessError("Cannot run an empty command");
  if (Clock::now() >= deadline) return end;
  ProcessSpec spec;
  spec.argv = argv;
  spec.own_process_group = true;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int error = errno;
    throw ProcessError("Failed to create a pipe for " + argv[0] + ": " + std::strerror(error),
                       error);
  }
  File read_end(fds[0]);
  ChildGroupWatch group;
  {
    File write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (stdin_mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    pid_t pid = -1;
    const int rc = spawn_child(spec, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      throw ProcessError("Failed to run " + argv[0] + ": " + std::strerror(rc), rc);
    }
    group.watch(pid);
  }

  std::vector<char> buffer(std::max<std::size_t>(chunk_size, 1));
  bool exited = false;
  while (true) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return end;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!exited) wait = std::min(wait, kExitCheck);
    pollfd ready{read_end.fd(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled < 0 && errno != EINTR) return end;
    if (polled > 0) {
      const ssize_t got = ::read(read_end.fd(), buffer.data(), buffer.size());
      if (got < 0 && errno != EINTR && errno != EAGAIN) return end;
      if (got == 0) break;
      if (got > 0 && !on_output(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return end;
      }
    }
    if (!exited && group.exited(end.exit_code)) {
      exited = true;
      // What the child left running may hold the output open; the rest of the child's own output
      // is in the pipe already.
      group.end_left_behind();
    }
  }
  end.read_to_end = true;
  // The output can end before the child does (it closed its streams); its exit is bounded by the
  // same deadline.
  auto pause = std::chrono::milliseconds(1);
  while (!exited && !group.exited(end.exit_code)) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kExitCheck);
  }
  return end;
}

}  // namespace qv::cli
