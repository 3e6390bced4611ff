/*
 * Runs a program on a pseudo-terminal and lets a test type into it and read what it shows. The
 * constructor forks the child; after that read_some is the one place that moves bytes from the
 * master into output_, and wait_for_after and finish call it in slices of at most 100 ms until a
 * text, the terminal's end or a deadline. The master is non-blocking, which is how read_some
 * notices that it has drained it. finish sets reaped_, so the destructor kills and reaps only a
 * child not yet collected. PtyPair keeps both ends in this process and shares the typing loop.
 */
#include "support/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "qv/core/process.h"

namespace qv::testing {

namespace {

void type_into(int master, std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t put = ::write(master, keys.data(), keys.size());
    if (put < 0) {
      // The master is non-blocking, so a full input queue gives EAGAIN; the same keys are tried
      // again.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::runtime_error("cannot type into the terminal");
    }
    keys.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

PtyChild::PtyChild(const PtyOptions& options) {
  winsize size{};
  size.ws_col = options.columns;
  size.ws_row = options.rows;
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // Everything the child needs is made before the fork: after it only system calls run.
  ProcessSpec spec;
  spec.env = options.env;
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must stay unchanged until execve.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string out_file = options.stdout_file ? options.stdout_file->string() : "";
  const std::string err_file = options.stderr_file ? options.stderr_file->string() : "";
  const std::string cwd = options.cwd ? options.cwd->string() : "";

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A new session has no controlling terminal, so TIOCSCTTY can give it the slave; without one,
    // a typed ^C would raise no SIGINT. The child also becomes the leader of a process group
    // numbered by its pid, which kill_session relies on.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    // The files come after the three dup2 calls, so each replaces the terminal for one stream
    // only.
    if (!out_file.empty()) {
      const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
    }
    if (!err_file.empty()) {
      const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
    }
    closefrom(3);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // execve does not search PATH, so argv[0] must be a path, and a relative one is resolved after
    // the chdir. _exit skips the exit handlers and buffers copied from the parent.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While this copy of the slave is open the master never reports its end, and finish would run
  // into its timeout.
  close(slave);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyChild::~PtyChild() {
  if (!reaped_) {
    kill_session();
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyChild::kill_session() noexcept {
  // With pid_ at -1 the negated value would be 1, a process that is not ours.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void PtyChild::type(std::string_view keys) { type_into(master_, keys); }

bool PtyChild::read_some(std::chrono::milliseconds timeout) {
  pollfd fd{master_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  // True means only that the terminal is still open; the caller's deadline decides whether to go
  // on.
  if (ready <= 0) return true;
  char buf[4096];
  while (true) {
    const ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0) {
      output_.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    // EIO: no process has the terminal open any more.
    return false;
  }
}

bool PtyChild::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for_after(text, 0, timeout).has_value();
}

std::optional<std::size_t> PtyChild::wait_for_after(std::string_view text, std::size_t from,
                                                    std::chrono::milliseconds timeout) {
  const auto found = [&]() -> std::optional<std::size_t> {
    if (from > output_.size()) return std::nullopt;
    const std::size_t at = output_.find(text, from);
    if (at == std::string::npos) return std::nullopt;
    // With "ok? " in the output and the text "? ", the match at 2 gives 4; passing 4 as the next
    // `from` skips this question.
    return at + text.size();
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto at = found()) return at;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // read_some may have appended the last bytes before it reported the end, so the text is looked
    // for once more.
    if (!read_some(std::min(left, std::chrono::milliseconds(100)))) return found();
  }
}

bool PtyChild::has_exited() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped later. waitid also returns 0 while the child runs, and
  // si_pid then stays 0, hence the comparison.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

std::optional<int> PtyChild::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // reaped_ stays false, so the destructor still collects the killed child.
      kill_session();
      return std::nullopt;
    }
    // Reading comes before waitpid because a child blocked on a full terminal would never exit.
    if (!read_some(std::min(left, std::chrono::milliseconds(100)))) break;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS: an exit code of
  // 3 arrives as 768.
  return status;
}

PtyPair::PtyPair(Mode mode) {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  termios settings{};
  tcgetattr(slave_, &settings);
  if (mode == Mode::Raw) {
    cfmakeraw(&settings);
  } else {
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Without OPOST a written "\n" reaches the master as it is, not as "\r\n".
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  }
  tcsetattr(slave_, TCSANOW, &settings);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  close(master_);
  close(slave_);
}

std::string PtyPair::shown() {
  std::string out;
  char buf[4096];
  ssize_t got;
  while ((got = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(got));
  return out;
}

void PtyPair::type(std::string_view keys) { type_into(master_, keys); }

PtyOptions self_probe_options(std::string_view test_name, std::string_view probe) {
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) throw std::runtime_error("cannot find this test binary");
  PtyOptions options;
  options.argv = {std::string(self, static_cast<std::size_t>(len)),
                  "--gtest_filter=" + std::string(test_name), "--gtest_brief=1"};
  // Inherited shard variables could assign the selected test to another shard, and the probe would
  // run nothing.
  options.env = {{"QV_PROBE", std::string(probe)},
                 {"GTEST_TOTAL_SHARDS", std::nullopt},
                 {"GTEST_SHARD_INDEX", std::nullopt}};
  return options;
}

}  // namespace qv::testing
