/*
 * Sends terminal output through a pager and brings it back afterwards. A request replaces the Ui's
 * direct terminal output with one that feeds a pipe, read either by a child process or by a thread
 * running the builtin pager. Finalizing first restores the terminal output, then closes the pipe
 * so that the pager sees the end of its input, and waits for it. For a child process, an interrupt
 * handler shares the pid and the pipe's descriptor through globals, with -1 for none; it is
 * installed after the spawn and removed after the wait.
 */
#include "qvcli/output/pager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/held_error.h"
#include "qv/core/log.h"
#include "qv/core/overloaded.h"
#include "qv/core/process.h"
#include "qvcli/output/ui.h"

namespace qv::cli {

namespace {

constexpr std::string_view kPagerLogTarget = "qv_cli::ui";

// The external pager an interrupt must close and wait for. Plain atomics: the handler reads them.
std::atomic<pid_t> g_interrupt_pager_pid{-1};
std::atomic<int> g_interrupt_pager_fd{-1};
// What SIGINT did before our handler. It is filled in before the handler is installed, since the
// handler restores it.
struct sigaction g_previous_interrupt_action {};
bool g_interrupt_handler_installed = false;

// Closes the pipe so that the pager sees the end of its input, then waits for it to exit, so that
// the terminal is not handed back while the pager still uses it. Taking each value by exchange
// leaves -1 behind, so neither is used twice. close, waitpid, sigaction and raise are all among
// the calls POSIX allows in a signal handler.
void on_interrupt(int) {
  const int fd = g_interrupt_pager_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  const pid_t pid = g_interrupt_pager_pid.exchange(-1);
  if (pid > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Whatever was there before decides what the interrupt does now; for the default the process
  // ends by the signal as soon as this handler returns.
  sigaction(SIGINT, &g_previous_interrupt_action, nullptr);
  raise(SIGINT);
}

// The globals have room for one external pager, so a second one must not be watched before the
// first is finished.
void watch_interrupts(pid_t pid, int fd) {
  struct sigaction previous {};
  // Queries without changing anything. A process started with SIGINT ignored goes on ignoring it.
  if (sigaction(SIGINT, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  // All that the handler reads is stored before it is installed, because an interrupt may arrive
  // right after that.
  g_previous_interrupt_action = previous;
  g_interrupt_pager_pid = pid;
  g_interrupt_pager_fd = fd;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) == 0) g_interrupt_handler_installed = true;
}

void stop_watching_interrupts() {
  g_interrupt_pager_fd = -1;
  g_interrupt_pager_pid = -1;
  // When SIGINT was ignored no handler was installed, and restoring here would replace that
  // setting with whatever the saved record holds.
  if (g_interrupt_handler_installed) {
    sigaction(SIGINT, &g_previous_interrupt_action, nullptr);
    g_interrupt_handler_installed = false;
  }
}

// Starts the pager with `input` as its standard input and the terminal's streams as its output.
pid_t spawn_pager(const ProcessSpec& spec, int input, int out, int err) {
  // An empty command is reported like a program that was not found, so the caller's spawn warning
  // covers it.
  if (spec.argv.empty()) throw IoError(ENOENT);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Destroys the actions on every way out, also when the failed spawn throws below.
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    ~Cleanup() { posix_spawn_file_actions_destroy(actions); }
  } cleanup{&actions};
  // The pipe's read end is close-on-exec; the copy made by dup2 is not, so the pager keeps it as
  // its standard input.
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  if (out != STDOUT_FILENO) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err != STDERR_FILENO) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  pid_t pid = -1;
  // The error number is the return value, so errno is not consulted.
  if (const int rc = spawn_child(spec, actions, pid); rc != 0) throw IoError(rc);
  return pid;
}

struct PipeEnds {
  File read;
  File write;
};

// Neither end is inherited by a child: a stray copy of the write end would keep the pager from
// ever seeing the end of its input.
PipeEnds make_pipe() {
  int fds[2];
  // Setting the flag as the pipe is created leaves no moment in which another thread could start a
  // child that inherits the ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw IoError::last();
  return {File(fds[0]), File(fds[1])};
}

std::string command_debug_text(const ProcessSpec& spec) {
  std::string text = "[";
  for (const std::string& arg : spec.argv) {
    if (text.size() > 1) text += ", ";
    text += debug_text(arg);
  }
  return text + "]";
}

std::string error_with_causes(const std::exception& error) {
  return format_error_chain(error, ": ");
}

// Messages about the pager itself; a failure to write them changes nothing.
void warn(Ui& ui, std::string_view text) {
  try {
    ui.make_warning_output().write_formatted("{}\n", text);
  } catch (const Error&) {
  }
}

// The Ui's output is replaced in the last step, so when the pipe or the spawn fails, output goes
// on straight to the terminal after a warning and a hint.
void start_external_pager(Ui& ui, const CommandNameAndArgs& command) {
  const ProcessSpec spec = command_with_variables(command, {});
  QV_LOG_EVENT(LogLevel::Info, kPagerLogTarget, "spawning pager",
               {"cmd", command_debug_text(spec)});
  try {
    PipeEnds pipe = make_pipe();
    const pid_t pid =
        spawn_pager(spec, pipe.read.fd(), ui.terminal().out->fd(), ui.terminal().err->fd());
    auto input =
        std::make_shared<OutputStream>(pipe.write.release(), OutputStream::Buffering::Line, true);
    watch_interrupts(pid, input->fd());
    // Moving the pager sets the source's pid to -1, so the destructors of the temporaries do not
    // wait for the child.
    ui.replace_output(PagedOutput{ExternalPager(pid, std::move(input))});
  } catch (const Error& e) {
    warn(ui, fmt::format("Failed to spawn pager '{}': {}",
                         split_command_name_and_args(command).program, error_with_causes(e)));
    try {
      ui.make_hint_output().write_all("Consider using the `:builtin` pager.\n");
    } catch (const Error&) {
    }
  }
}

// Setup errors are caught before the thread exists and leave the terminal output in place. From
// then on the pager belongs to the thread, and its result comes back through the future.
void start_builtin_pager(Ui& ui, const StreampagerConfig& settings) {
  std::unique_ptr<BuiltinPager> pager;
  PipeEnds out;
  PipeEnds err;
  try {
    pager = ui.builtin_pager_factory()(builtin_pager_options(settings));
    out = make_pipe();
    err = make_pipe();
    pager->add_stream(std::move(out.read), "");
    pager->add_error_stream(std::move(err.read), "stderr");
  } catch (const std::exception& e) {
    warn(ui, "Failed to set up builtin pager: " + error_with_causes(e));
    return;
  }
  std::promise<void> promise;
  // Has to be taken before the promise moves into the thread.
  std::future<void> outcome = promise.get_future();
  std::thread thread;
  try {
    thread = std::thread([pager = std::move(pager), promise = std::move(promise)]() mutable {
      try {
        pager->run();
        promise.set_value();
      } catch (...) {
        // Carries the failure to finish(), which throws it again in the caller's thread. An
        // exception leaving the thread function would end the process.
        promise.set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    invariant_failed("failed to spawn thread");
  }
  // Text is buffered by line, errors not at all, so an error message does not wait for its
  // newline.
  ui.replace_output(BuiltinPagedOutput{BuiltinPagerThread(
      std::make_shared<OutputStream>(out.write.release(), OutputStream::Buffering::Line, true),
      std::make_shared<OutputStream>(err.write.release(), OutputStream::Buffering::None, true),
      std::move(thread), std::move(outcome))});
}

}  // namespace

ExternalPager::ExternalPager(pid_t pid, std::shared_ptr<OutputStream> input)
    : pid_(pid), input_(std::move(input)) {}

ExternalPager::ExternalPager(ExternalPager&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)) {}

ExternalPager& ExternalPager::operator=(ExternalPager&& other) noexcept {
  if (this != &other) {
    // Our own pager must be closed and waited for before its pid is overwritten, or nothing would
    // wait for that child any more.
    finish_quietly();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
  }
  return *this;
}

ExternalPager::~ExternalPager() { finish_quietly(); }

void ExternalPager::finish_quietly() noexcept {
  try {
    finish();
  } catch (const Error&) {
  }
}

// Taking the pid out makes a second call, and the destructor after it, return at once. The pipe
// has to be closed before the wait, because a pager still reading its input would not see the end.
// The pager's exit status is not looked at.
void ExternalPager::finish() {
  if (pid_ < 0) return;
  const pid_t pid = std::exchange(pid_, -1);
  // From here on an interrupt leaves the pipe to us but still waits for the pager.
  g_interrupt_pager_fd = -1;
  input_->close();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    // Saved first, since restoring the signal action may change errno.
    const int error = errno;
    stop_watching_interrupts();
    throw IoError(error);
  }
  stop_watching_interrupts();
}

BuiltinPagerThread::BuiltinPagerThread(std::shared_ptr<OutputStream> out,
                                       std::shared_ptr<OutputStream> err, std::thread thread,
                                       std::future<void> outcome)
    : out_(std::move(out)),
      err_(std::move(err)),
      thread_(std::move(thread)),
      outcome_(std::move(outcome)) {}

BuiltinPagerThread& BuiltinPagerThread::operator=(BuiltinPagerThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable ends the process, so the old one is
    // joined first.
    finish_quietly();
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

BuiltinPagerThread::~BuiltinPagerThread() { finish_quietly(); }

void BuiltinPagerThread::finish_quietly() noexcept {
  try {
    finish();
  } catch (...) {
  }
}

// Both streams are closed before the join because the pager may be reading either. The result is
// fetched last and rethrows what the pager threw. The checks let this run on a moved-from object,
// and keep a second call from joining or fetching again.
void BuiltinPagerThread::finish() {
  if (out_) out_->close();
  if (err_) err_->close();
  if (thread_.joinable()) thread_.join();
  if (outcome_.valid()) outcome_.get();
}

void request_pager(Ui& ui) {
  LogSpan span(LogLevel::Info, kPagerLogTarget, "request_pager");
  // Does nothing when a pager is already in place or the output is not a terminal, so a repeated
  // request does not start a second one.
  if (!std::holds_alternative<TerminalOutput>(ui.output()) ||
      !is_terminal(ui.terminal().out->fd())) {
    return;
  }
  try {
    // Text still in our buffer must reach the screen before the pager takes over. A failed flush
    // does not stop the pager from starting.
    ui.terminal().out->flush();
  } catch (const Error&) {
  }
  std::visit(Overloaded{
                 [](const PagerDisabled&) {},
                 [&](const PagerExternal& p) { start_external_pager(ui, p.command); },
                 [&](const PagerBuiltin& p) { start_builtin_pager(ui, p.settings); },
             },
             ui.pager_settings());
}

void finalize_pager(Ui& ui) {
  LogSpan span(LogLevel::Info, kPagerLogTarget, "finalize_pager");
  // Swapped before waiting, so that the warnings below go to the terminal and not into the pager
  // being closed. With no pager in place, neither branch applies.
  UiOutput previous = ui.replace_output(ui.terminal_output());
  if (auto* paged = std::get_if<PagedOutput>(&previous)) {
    try {
      paged->pager.finish();
    } catch (const std::exception& e) {
      warn(ui, "Failed to wait on pager: " + error_with_causes(e));
    }
  } else if (auto* builtin = std::get_if<BuiltinPagedOutput>(&previous)) {
    try {
      // Errors of our own type are reported with their causes; anything else thrown in the pager's
      // thread counts as a crash.
      builtin->pager.finish();
    } catch (const Error& e) {
      warn(ui, "Failed to run builtin pager: " + error_with_causes(e));
    } catch (...) {
      warn(ui, "Builtin pager crashed.");
    }
  }
}

}  // namespace qv::cli
