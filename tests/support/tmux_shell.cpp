#include "support/tmux_shell.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qv::testing {

namespace fs = std::filesystem;

namespace {

// Ends what the shell writes, so that a file read while it is being written is never taken whole.
constexpr char kEndMark = '\x01';

// The start-up code of `shell`: binds Ctrl-T to write the line and Ctrl-U to clear it (and Ctrl-L
// to clear the screen in elvish; the others have it), runs `setup`, and writes the end mark to
// `ready`. The temporary directory's path holds no quote and no blank, so it goes into the code
// in single quotes or as it is.
std::string startup_code(const std::string& shell, const fs::path& line, const fs::path& ready,
                         const std::string& setup) {
  const std::string line_file = "'" + line.string() + "'";
  const std::string ready_file = "'" + ready.string() + "'";
  if (shell == "bash") {
    return "PS1='$ '\n"
           "bind -x '\"\\C-t\": printf \"%s\\001\" \"$READLINE_LINE\" > " +
           line.string() +
           "'\n"
           "bind '\"\\C-u\": kill-whole-line'\n"
           "bind '\"\\C-a\": beginning-of-line'\n" +
           setup + "\nprintf '\\001' > " + ready_file + "\n";
  }
  if (shell == "zsh") {
    return "PS1='%# '\n"
           "autoload -U compinit && compinit -u -D\n"
           "_qv_test_dump() { printf '%s\\001' \"$BUFFER\" > " +
           line_file +
           " }\n"
           "zle -N _qv_test_dump\n"
           "bindkey -e\n"
           "bindkey '^T' _qv_test_dump\n"
           "bindkey '^U' kill-whole-line\n" +
           setup + "\nprintf '\\001' > " + ready_file + "\n";
  }
  if (shell == "fish") {
    return "function fish_greeting; end\n"
           "function fish_prompt; echo '> '; end\n"
           "function _qv_test_dump\n"
           "    printf '%s\\001' (commandline | string join \\n) > " +
           line_file +
           "\n"
           "end\n"
           "bind \\ct _qv_test_dump\n"
           "bind \\cu 'commandline \"\"'\n" +
           setup + "\nprintf '\\001' > " + ready_file + "\n";
  }
  // elvish: Tab opens its completion mode, where the listing shows until a candidate is accepted
  // (Ctrl-Y) or the mode closed (Ctrl-U).
  return "set edit:prompt = { put '> ' }\n"
         "set edit:rprompt = { put '' }\n"
         "fn qv-test-dump { print $edit:current-command\"\\x01\" > " +
         line_file +
         " }\n"
         "set edit:insert:binding[Ctrl-T] = { qv-test-dump }\n"
         "set edit:insert:binding[Ctrl-Y] = { qv-test-dump }\n"
         "set edit:insert:binding[Ctrl-U] = { set edit:current-command = '' }\n"
         "set edit:insert:binding[Ctrl-L] = { edit:clear }\n"
         "set edit:insert:binding[Ctrl-A] = { edit:move-dot-sol }\n"
         "set edit:completion:binding[Ctrl-T] = { qv-test-dump }\n"
         "set edit:completion:binding[Ctrl-Y] = { edit:completion:accept; qv-test-dump }\n"
         "set edit:completion:binding[Ctrl-U] = { edit:close-mode; set edit:current-command = '' "
         "}\n" +
         setup + "\nprint \"\\x01\" > " + ready_file + "\n";
}

std::string launch_command(const std::string& shell, const fs::path& dir, const fs::path& rc) {
  if (shell == "bash") return "exec bash --noprofile --rcfile " + shell_quote(rc.string()) + " -i";
  if (shell == "zsh") {
    // No global start-up files, and the start-up code as the .zshrc of ZDOTDIR.
    fs::create_directories(dir / "zdot");
    fs::copy_file(rc, dir / "zdot" / ".zshrc", fs::copy_options::overwrite_existing);
    return "ZDOTDIR=" + shell_quote((dir / "zdot").string()) + " exec zsh -d -i";
  }
  if (shell == "fish") {
    return "exec fish --no-config --init-command " + shell_quote("source " + rc.string()) + " -i";
  }
  // Without a reachable socket elvish runs without its storage daemon, which would outlive it.
  return "exec elvish -sock /dev/null/sock -db /dev/null/db -rc " + shell_quote(rc.string());
}

}  // namespace

TmuxShell::TmuxShell(TmuxShellOptions options) : options_(std::move(options)) {
  // The server's socket lives and goes with the temporary directory.
  socket_ = (dir_ / "tmux").string();
  write_file(dir_ / "record", "#!/bin/sh\nprintf '%s\\0' \"$@\" > " +
                                  shell_quote((dir_ / "words").string()) + "\nprintf '\\001' >> " +
                                  shell_quote((dir_ / "words").string()) + "\n");
  fs::permissions(dir_ / "record", fs::perms::owner_all);
  const fs::path rc = dir_ / "startup";
  write_file(rc, startup_code(options_.shell, dir_ / "line", dir_ / "ready", options_.setup));

  std::string launcher = "cd " + shell_quote(options_.cwd.string()) + " || exit 1\n";
  for (const auto& [name, value] : options_.env) {
    launcher +=
        value ? "export " + name + "=" + shell_quote(*value) + "\n" : "unset " + name + "\n";
  }
  launcher += launch_command(options_.shell, dir_.path(), rc) + "\n";
  write_file(dir_ / "launch", launcher);
  tmux({"new-session", "-d", "-x", std::to_string(options_.columns), "-y",
        std::to_string(options_.rows), "sh " + shell_quote((dir_ / "launch").string())});
  try {
    tmux({"set-option", "-g", "status", "off"});
    wait_for_mark(dir_ / "ready", "the shell to start");
  } catch (...) {
    tmux({"kill-server"});
    throw;
  }
}

TmuxShell::~TmuxShell() {
  try {
    tmux({"kill-server"});
  } catch (...) {
  }
}

std::string TmuxShell::tmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_ok(dir_.path(), argv);
}

std::string TmuxShell::capture(bool attributes) {
  std::string screen =
      tmux(attributes ? std::vector<std::string>{"capture-pane", "-p", "-e", "-t", "0"}
                      : std::vector<std::string>{"capture-pane", "-p", "-t", "0"});
  while (screen.ends_with("\n\n")) screen.pop_back();
  return screen;
}

std::string TmuxShell::wait_for_mark(const fs::path& path, std::string_view what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
      std::string text = read_file(path);
      if (text.ends_with(kEndMark)) {
        text.pop_back();
        return text;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(options_.shell + ": no answer while waiting for " + std::string(what) +
                           "; the screen shows:\n" + capture());
}

TypedLine TmuxShell::type_and_complete(std::string_view text, int tabs) {
  const fs::path line = dir_ / "line";
  const std::string what = "the command line after typing \"" + std::string(text) + "\" and Tab";
  std::error_code ec;
  fs::remove(line, ec);
  // Keys the line editor handles in turn (an interrupt would race with the keys after it).
  tmux({"send-keys", "-t", "0", "C-u", "C-l"});
  tmux({"send-keys", "-t", "0", "-l", std::string(text)});
  for (int i = 0; i < tabs; ++i) tmux({"send-keys", "-t", "0", "Tab"});
  tmux({"send-keys", "-t", "0", "C-t"});
  TypedLine typed;
  typed.line = wait_for_mark(line, what);
  typed.screen = capture();
  typed.screen_attributes = capture(true);
  if (options_.shell == "elvish") {
    fs::remove(line, ec);
    tmux({"send-keys", "-t", "0", "C-y"});
    typed.line = wait_for_mark(line, what);
  }
  return typed;
}

std::vector<std::string> TmuxShell::run_line() {
  const fs::path words = dir_ / "words";
  std::error_code ec;
  fs::remove(words, ec);
  tmux({"send-keys", "-t", "0", "C-a"});
  tmux({"send-keys", "-t", "0", "-l", (dir_ / "record").string() + " "});
  tmux({"send-keys", "-t", "0", "Enter"});
  const std::string all = wait_for_mark(words, "the line to run");
  std::vector<std::string> out;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = std::min(all.find('\0', start), all.size());
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string TmuxShell::title() {
  std::string title = tmux({"display-message", "-p", "-t", "0", "#{pane_title}"});
  while (title.ends_with('\n')) title.pop_back();
  return title;
}

}  // namespace qv::testing
