// An interactive shell (bash, zsh, fish or elvish) in a detached tmux pane: what a user meets while
// typing. A test types text on the command line, presses Tab, and reads back the command line as
// the shell's line editor holds it and the screen as the terminal shows it.
//
// The shell starts without the user's start-up files, in `cwd`, with `env` applied, runs `setup`
// (shell code, for example a completion registration to source) and binds Ctrl-T to write the
// command line to a file: that is how the line is read back exactly, trailing blanks and tabs
// included, and how a test knows the shell has handled every key before it. Ctrl-U clears the
// line and Ctrl-L the screen before each attempt. A line can also be run, with a recorder of its
// arguments put before it (Ctrl-A moves to the start of the line), to see the words the shell
// makes of it.
//
// Threading: one thread; each shell runs in a tmux server of its own.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace qv::testing {

struct TmuxShellOptions {
  // "bash", "zsh", "fish" or "elvish".
  std::string shell;
  std::filesystem::path cwd;
  // Variables to set (a value) or remove (nullopt), over this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  // Code the shell runs first, in its own language.
  std::string setup;
  int columns = 120;
  int rows = 40;
};

struct TypedLine {
  // The command line once the keys were handled.
  std::string line;
  // The screen then, without blanks at line ends; and with its colours and other attributes as
  // escape sequences (tmux's own, one per change).
  std::string screen;
  std::string screen_attributes;
};

class TmuxShell {
 public:
  explicit TmuxShell(TmuxShellOptions options);
  ~TmuxShell();
  TmuxShell(const TmuxShell&) = delete;
  TmuxShell& operator=(const TmuxShell&) = delete;

  // On an empty line and a cleared screen: types `text` literally, presses Tab `tabs` times, and
  // returns what the shell then shows. In elvish, whose Tab opens a completion mode, the screen is
  // read with the mode open and the line once the selected candidate is accepted. Throws when the
  // shell has not answered within a minute.
  TypedLine type_and_complete(std::string_view text, int tabs = 1);

  // Runs the command line that the shell holds, put after a program that records its
  // arguments, and returns those arguments: the words the shell makes of the line, its first
  // word included. Throws when the shell has not run it within a minute.
  std::vector<std::string> run_line();

  // The title of the terminal pane, which a program sets with an escape sequence.
  std::string title();

 private:
  // Runs a tmux command on this shell's server and returns what it printed.
  std::string tmux(const std::vector<std::string>& args);
  std::string capture(bool attributes = false);
  // Waits until `path` holds a text ending in the end mark and returns the text before it.
  std::string wait_for_mark(const std::filesystem::path& path, std::string_view what);

  TmuxShellOptions options_;
  TempDir dir_;
  std::string socket_;
};

}  // namespace qv::testing
