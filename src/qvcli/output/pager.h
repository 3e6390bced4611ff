// Paging: switching both output streams of the output handle into a pager and back.
//
// request_pager starts what the handle's PagerSettings allow, only while the handle writes to the
// terminal and standard output is a terminal: an external pager (`ui.pager`, for example
// "less -FRX") fed through a pipe, or the built-in pager on a thread of its own fed through two
// pipes. A pager that cannot be started is reported as a warning (for an external one with a hint
// to use ":builtin") and the command writes to the terminal unpaged. finalize_pager gives the
// handle its terminal back first, then closes the pipes and waits until the pager has ended.
//
// The pipe's write end is never inherited by a child (the pager's own copy of the read end is its
// standard input), so other programs started meanwhile cannot keep the pager waiting for the end
// of its input. While an external pager runs, an interrupt (SIGINT, which the pager gets too)
// closes the pipe and waits for the pager before the process ends the way the interrupt asks, so
// the pager is never left behind reading the terminal after the program has gone.
//
// Threading: called on the command's thread, like the handle.
#pragma once

#include <sys/types.h>

#include <future>
#include <memory>
#include <thread>

#include "qvcli/output/terminal.h"

namespace qv::cli {

class Ui;

// A running external pager: the child and the write end of its standard input.
class ExternalPager {
 public:
  ExternalPager(pid_t pid, std::shared_ptr<OutputStream> input);
  ExternalPager(ExternalPager&& other) noexcept;
  // Finishes the pager held before.
  ExternalPager& operator=(ExternalPager&& other) noexcept;
  // Finishes a pager nobody finished (see finish()), without reporting anything.
  ~ExternalPager();

  pid_t pid() const { return pid_; }
  const std::shared_ptr<OutputStream>& input() const { return input_; }

  // Closes the input and waits for the child; throws qv::IoError when waiting fails. The exit
  // status is of no interest.
  void finish();

 private:
  void finish_quietly() noexcept;

  pid_t pid_;
  std::shared_ptr<OutputStream> input_;
};

// A running built-in pager: the write ends of its output and error pipes and its thread.
class BuiltinPagerThread {
 public:
  BuiltinPagerThread(std::shared_ptr<OutputStream> out, std::shared_ptr<OutputStream> err,
                     std::thread thread, std::future<void> outcome);
  BuiltinPagerThread(BuiltinPagerThread&&) noexcept = default;
  // Finishes the pager held before.
  BuiltinPagerThread& operator=(BuiltinPagerThread&& other) noexcept;
  ~BuiltinPagerThread();

  const std::shared_ptr<OutputStream>& out() const { return out_; }
  const std::shared_ptr<OutputStream>& err() const { return err_; }

  // Closes both pipes and waits for the thread; rethrows what the pager's run threw.
  void finish();

 private:
  void finish_quietly() noexcept;

  std::shared_ptr<OutputStream> out_;
  std::shared_ptr<OutputStream> err_;
  std::thread thread_;
  std::future<void> outcome_;
};

void request_pager(Ui& ui);
void finalize_pager(Ui& ui);

}  // namespace qv::cli
