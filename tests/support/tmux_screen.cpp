/*
 * Plays bytes into a detached tmux pane and returns the captured screen. They travel through a
 * file that cat prints; the pane then signals a channel, and the capture waits for that signal.
 * The server is killed afterwards, also when the wait or the capture throws.
 */
#include "support/tmux_screen.h"

#include <unistd.h>

#include <atomic>

#include "support/temp_dir.h"

namespace qv::testing {

std::string tmux_screen(std::string_view bytes, int columns, int rows) {
  static std::atomic<int> counter{0};
  TempDir dir;
  write_file(dir / "bytes", bytes);
  const std::string socket =
      "qv-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  const std::string done = "shown";
  // The sleep keeps the pane open after cat ends, so capture-pane still has a pane to read.
  run_ok(dir.path(), {"tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x",
                      std::to_string(columns), "-y", std::to_string(rows),
                      "cat bytes; tmux -L " + socket + " wait-for -S " + done + "; sleep 60"});
  std::string screen;
  try {
    run_ok(dir.path(), {"tmux", "-L", socket, "wait-for", done});
    screen = run_ok(dir.path(), {"tmux", "-L", socket, "capture-pane", "-p", "-e", "-t", "0"});
  } catch (...) {
    run_ok(dir.path(), {"tmux", "-L", socket, "kill-server"});
    throw;
  }
  run_ok(dir.path(), {"tmux", "-L", socket, "kill-server"});
  // Blank rows below the text.
  while (screen.ends_with("\n\n")) screen.pop_back();
  return screen;
}

}  // namespace qv::testing
