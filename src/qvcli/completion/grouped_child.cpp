#include "qvcli/completion/grouped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// The process group of the child that runs now, for the signal handler; 0 when none does.
volatile sig_atomic_t running_child_group = 0;

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

void kill_child_group_and_end(int signal_number) {
  const pid_t group = running_child_group;
  if (group > 0) ::kill(-group, SIGKILL);
  // The default action is back (SA_RESETHAND): the signal ends this process once the handler
  // returns.
  ::raise(signal_number);
}

// While a child runs: the signals that would end this process kill the child's group first (only
// those still at their default action; an ignored one stays ignored). Once done: the group is
// killed and the child reaped, while it is still a zombie, so its group id cannot have been
// given to anyone else.
class ChildGroupWatch {
 public:
  ChildGroupWatch() {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      struct sigaction current {};
      if (::sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
      if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
      struct sigaction handler {};
      handler.sa_handler = kill_child_group_and_end;
      sigemptyset(&handler.sa_mask);
      handler.sa_flags = SA_RESETHAND;
      installed_[i] = ::sigaction(kEndingSignals[i], &handler, nullptr) == 0;
    }
  }

  ~ChildGroupWatch() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    running_child_group = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      if (!installed_[i]) continue;
      struct sigaction defaults {};
      defaults.sa_handler = SIG_DFL;
      sigemptyset(&defaults.sa_mask);
      ::sigaction(kEndingSignals[i], &defaults, nullptr);
    }
  }

  ChildGroupWatch(const ChildGroupWatch&) = delete;
  ChildGroupWatch& operator=(const ChildGroupWatch&) = delete;

  void watch(pid_t pid) {
    pid_ = pid;
    running_child_group = pid;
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

  // Kills what the child left running; the child itself is a zombie by then.
  void kill_group() const { ::kill(-pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  std::array<bool, kEndingSignals.size()> installed_{};
};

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
      group.kill_group();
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
