// What a push or fetch shows on the terminal while git runs, and what a push could not do.
//
// The sideband printer receives git's progress counters and message lines. On a terminal it draws
// one progress line on standard error: "\r", the percentage right-aligned in three columns, "% ",
// and a bar "[...]" filling the rest of the terminal in eighths of a cell, then erase-to-end-of-
// line and "\r". The first line waits 250 ms after the printer was made (short transfers draw
// nothing); later lines come at most 30 times a second; a completed transfer clears the line at
// once. The first drawn line hides the cursor and registers a clean-up guard that shows it again
// when the printer goes, also when an error unwinds it. Message lines go through the output
// handle's status writer as "git: " or "remote: " and the text; on a terminal they end with
// erase-to-end-of-line, elsewhere with eight spaces, so that a line overwritten after a carriage
// return leaves nothing of a longer predecessor.
//
// Progress lines go straight to the terminal's standard error while message lines take the output
// handle's way; progress is drawn only when that way is the terminal too.
//
// Threading: a printer is used by the one thread that reads git's standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/git/git_progress.h"
#include "qv/git/git_report.h"
#include "qvcli/services/cleanup_guard.h"
#include "qvcli/output/terminal.h"
#include "qvcli/output/ui.h"

namespace qv::cli {

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

class GitSidebandPrinter final : public GitProgressSink {
 public:
  // Progress is drawn only when `ui` writes to the terminal, is not quiet, has
  // `ui.progress-indicator` on and its standard error is a terminal. `clock` gives the monotonic
  // time.
  explicit GitSidebandPrinter(Ui& ui, ProgressClock clock = std::chrono::steady_clock::now);
  GitSidebandPrinter(GitSidebandPrinter&&) noexcept = default;
  GitSidebandPrinter& operator=(GitSidebandPrinter&&) = delete;

  bool progress_enabled() override { return progress_on_; }
  // Throw qv::IoError when the terminal cannot be written.
  void report_progress(const GitProgress& progress) override;
  void local_sideband_message(std::string_view message,
                              std::optional<GitSidebandLineTerminator> terminator) override;
  void remote_sideband_message(std::string_view message,
                               std::optional<GitSidebandLineTerminator> terminator) override;

 private:
  void write_sideband_line(std::string_view prefix, std::string_view message,
                           std::optional<GitSidebandLineTerminator> terminator);

  Ui* ui_;
  ProgressClock clock_;
  std::shared_ptr<OutputStream> err_;
  bool progress_on_;
  std::string_view line_suffix_;
  std::chrono::steady_clock::time_point next_draw_;
  std::string buffer_;
  // Last: dropped first, so the cursor is shown again before anything else goes.
  std::optional<CleanupGuard> guard_;
};

inline GitSidebandPrinter new_git_sideband_printer(
    Ui& ui, ProgressClock clock = std::chrono::steady_clock::now) {
  return GitSidebandPrinter(ui, std::move(clock));
}

// Appends a bar of `width` cells showing `fraction` (clamped to 0..1) in eighths of a cell: full
// blocks, one partial block (a space for none), then spaces.
void draw_progress_bar(float fraction, std::string& buffer, std::size_t width);

// Warns about the refs a push could not update (moved on the remote, refused by the remote, not
// updated locally), each block with its hint where it has one. Prints nothing for a push without
// failures. Throws the first qv::IoError; what was written before it stays written.
void report_push_stats(Ui& ui, const GitPushStats& stats);

}  // namespace qv::cli
