// The built-in pager on a real terminal: the program runs in a tmux pane (through the output
// handle's request_pager/finalize_pager with ":builtin" settings), the test types keys with
// send-keys and reads the pane with capture-pane. After every run the shell in the pane compares
// the terminal's settings with those it had before.
#include "qvcli/output/terminal_pager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvcli/output/pager.h"
#include "qvcli/output/ui.h"
#include "support/pty_child.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using namespace std::chrono_literals;
using testing::run_ok;
using testing::TempDir;

// A detached tmux pane running one shell command.
class TmuxPane {
 public:
  // Each pane gets a tmux server of its own. The process id and a counter make the socket name
  // unique, so tests running side by side do not meet on one server.
  TmuxPane(const TempDir& dir, const std::string& command, int columns, int rows)
      : dir_(dir.path()) {
    static std::atomic<int> counter{0};
    socket_ = "qv-pager-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), command});
  }
  // Also ends whatever still runs in the pane, such as the closing sleep. Failures are swallowed
  // because an exception leaving a destructor would end the test program.
  ~TmuxPane() {
    try {
      tmux({"kill-server"});
    } catch (...) {
    }
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "0"}); }
  // Polls until the text is in view and returns false after the timeout, so that the caller can
  // print the screen it got stuck on.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(30ms);
    }
    return false;
  }
  // tmux takes names such as "Up" or "C-c" as keys and sends what a terminal would send for them;
  // other strings are typed as they are.
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }

 private:
  std::string tmux(std::vector<std::string> args) {
    // The empty configuration keeps the user's own tmux settings from changing the pane.
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return run_ok(dir_, args);
  }
  std::filesystem::path dir_;
  std::string socket_;
};

// The values travel to the probe in one text split at ';', so long_line and error_line must not
// contain that character.
struct PagerRun {
  std::string mode = "quit-if-one-page";
  std::string wrapping = "anywhere";
  bool ruler = true;
  int lines = 3;
  std::string long_line;
  std::string error_line;
  // Seconds to wait before the last line.
  int pause = 0;
};

// The pane's command: the probe between "before" and a line with its exit status and whether
// the terminal's settings came back.
std::string probe_command(const TempDir& dir, const PagerRun& run) {
  const testing::PtyOptions options = testing::self_probe_options("TerminalPagerProbe.Run", "");
  std::ostringstream probe;
  // The order is a contract with TerminalPagerProbe.Run, which reads the fields by index from 0
  // (mode) to 6 (error_line). The ruler is written as 1 or 0.
  probe << run.mode << ";" << run.wrapping << ";" << run.ruler << ";" << run.lines << ";"
        << run.pause << ";" << run.long_line << ";" << run.error_line;
  testing::write_file(dir / "probe", probe.str());
  std::string command = "cd " + dir.path().string() + "; stty -g > before; echo before; env";
  for (const auto& [name, value] : options.env) {
    // Set further down to the path of the probe file instead.
    if (name == "QV_PROBE") continue;
    command += value ? " " + name + "=" + *value : " -u " + name;
  }
  command += " QV_PROBE=" + (dir / "probe").string();
  for (const std::string& arg : options.argv) command += " '" + arg + "'";
  // env replaces itself with the program, so $! is the pager's own process id, which the signal
  // test needs. "terminal-restored" appears only if both stty dumps are equal, and the sleep keeps
  // the pane alive to be captured.
  command +=
      " & echo $! > pid; wait $!; echo \"exit=$?\"; stty -g > after;"
      " cmp -s before after && echo terminal-restored; sleep 60";
  return command;
}

// The pager counts 3 lines, a title row and 1 error line, 5 rows in all, and 9 of the pane's 10
// may be used. The text is therefore written out plainly, without the title, and followed by the
// shell's own lines.
TEST(TerminalPager, ShortOutputStaysOnTheTerminal) {
  for (const std::string mode : {"quit-if-one-page", "quit-quickly-or-clear-output"}) {
    TempDir dir;
    PagerRun run;
    run.mode = mode;
    run.error_line = "warned";
    TmuxPane pane(dir, probe_command(dir, run), 40, 10);
    ASSERT_TRUE(pane.wait_for("terminal-restored")) << pane.screen();
    EXPECT_TRUE(pane.screen().starts_with(
        "before\nline 1\nline 2\nline 3\nwarned\nexit=0\nterminal-restored\n"))
        << mode << "\n"
        << pane.screen();
  }
}

TEST(TerminalPager, LongOutputIsPagedUntilQuit) {
  TempDir dir;
  PagerRun run;
  // On 12 rows the ruler takes 1 and the error title and its line take 2, which leaves 9 rows for
  // the main stream.
  run.lines = 100;
  run.error_line = "warned";
  TmuxPane pane(dir, probe_command(dir, run), 40, 12);
  // The ruler's row ends there once the streams have ended ("(reading)" before).
  ASSERT_TRUE(pane.wait_for("lines 1-9 of 100\n")) << pane.screen();
  std::string screen = pane.screen();
  EXPECT_TRUE(screen.starts_with("line 1\nline 2\n")) << screen;
  // The error stream sits under its title above the ruler.
  EXPECT_NE(screen.find("line 9\n stderr\nwarned\n lines 1-9 of 100\n"), std::string::npos)
      << screen;
  // The last 9 of 100 lines start at 92.
  pane.keys({"G"});
  ASSERT_TRUE(pane.wait_for("lines 92-100 of 100")) << pane.screen();
  EXPECT_TRUE(pane.screen().starts_with("line 92\n")) << pane.screen();
  // Three rows up from 92 give 89; the page up that follows takes off 9 more and gives 80.
  pane.keys({"k", "k", "Up"});
  ASSERT_TRUE(pane.wait_for("lines 89-97 of 100")) << pane.screen();
  pane.keys({"b"});
  ASSERT_TRUE(pane.wait_for("lines 80-88 of 100")) << pane.screen();
  pane.keys({"g", "Space", "j"});
  ASSERT_TRUE(pane.wait_for("lines 11-19 of 100")) << pane.screen();
  // Moves past the end must leave the view where End put it.
  pane.keys({"End", "PageDown", "Down"});
  ASSERT_TRUE(pane.wait_for("lines 92-100 of 100\n")) << pane.screen();
  pane.keys({"q"});
  ASSERT_TRUE(pane.wait_for("terminal-restored")) << pane.screen();
  // The alternate screen is gone: only what the shell printed is left.
  EXPECT_TRUE(pane.screen().starts_with("before\nexit=0\nterminal-restored\n")) << pane.screen();
}

TEST(TerminalPager, FullScreenModeAndRuler) {
  for (const bool ruler : {true, false}) {
    TempDir dir;
    PagerRun run;
    run.mode = "full-screen-clear-output";
    run.ruler = ruler;
    TmuxPane pane(dir, probe_command(dir, run), 40, 8);
    ASSERT_TRUE(pane.wait_for("line 3")) << pane.screen();
    // Gives a pager that wrongly ended by itself time to print "exit=", whose absence is checked
    // below.
    std::this_thread::sleep_for(300ms);
    const std::string screen = pane.screen();
    EXPECT_TRUE(screen.starts_with("line 1\nline 2\nline 3\n")) << screen;
    EXPECT_EQ(screen.find("lines 1-3 of 3") != std::string::npos, ruler) << screen;
    EXPECT_EQ(screen.find("exit="), std::string::npos) << screen;
    // Must arrive as a typed key: the status is 0, whereas death by SIGINT would make the shell
    // report 130.
    pane.keys({"C-c"});
    ASSERT_TRUE(pane.wait_for("terminal-restored")) << pane.screen();
    EXPECT_TRUE(pane.screen().starts_with("before\nexit=0\n")) << pane.screen();
  }
}

TEST(TerminalPager, WrapsLongLines) {
  const std::string line = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  // The pane is 20 columns wide, and "alpha beta gamma del" is exactly 20 characters.
  const struct {
    std::string wrapping;
    std::string shown;
  } cases[] = {
      {"anywhere", "alpha beta gamma del\nta epsilon zeta eta \ntheta iota kappa\n"},
      {"word", "alpha beta gamma \ndelta epsilon zeta \neta theta iota kappa\n"},
      {"none", "alpha beta gamma del\nline 1\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    PagerRun run;
    run.mode = "full-screen-clear-output";
    run.wrapping = c.wrapping;
    run.lines = 1;
    run.long_line = line;
    TmuxPane pane(dir, probe_command(dir, run), 20, 8);
    ASSERT_TRUE(pane.wait_for("line 1")) << pane.screen();
    std::this_thread::sleep_for(200ms);
    std::string screen = pane.screen();
    // capture-pane drops the blanks at the ends of rows.
    std::string expected = c.shown;
    // Repeats until no blank stands before a line feed, so runs of blanks go too.
    for (std::size_t p; (p = expected.find(" \n")) != std::string::npos;) expected.erase(p, 1);
    EXPECT_TRUE(screen.starts_with(expected)) << c.wrapping << "\n" << screen;
    if (c.wrapping == "none") {
      // Half of 20 columns is 10, so the row now starts at the blank before "gamma", and the 19
      // characters of "gamma delta epsilon" fill the rest.
      pane.keys({"Right"});
      ASSERT_TRUE(pane.wait_for("gamma delta epsilon\n")) << pane.screen();
    }
    pane.keys({"q"});
    ASSERT_TRUE(pane.wait_for("terminal-restored")) << pane.screen();
  }
}

TEST(TerminalPager, DelayedModeGoesFullScreenForSlowOutput) {
  TempDir dir;
  PagerRun run;
  run.mode = "quit-quickly-or-clear-output";
  // Three lines would fit on 8 rows, so only the delay can bring up the full screen. The first two
  // lines must show while the third is still awaited.
  run.pause = 4;
  TmuxPane pane(dir, probe_command(dir, run), 40, 8);
  ASSERT_TRUE(pane.wait_for("(reading)")) << pane.screen();
  EXPECT_TRUE(pane.screen().starts_with("line 1\nline 2\n")) << pane.screen();
  ASSERT_TRUE(pane.wait_for(" lines 1-3 of 3\n")) << pane.screen();
  pane.keys({"q"});
  ASSERT_TRUE(pane.wait_for("terminal-restored")) << pane.screen();
}

TEST(TerminalPager, SignalRestoresTheTerminal) {
  TempDir dir;
  PagerRun run;
  run.lines = 50;
  TmuxPane pane(dir, probe_command(dir, run), 40, 8);
  ASSERT_TRUE(pane.wait_for("lines 1-7 of 50")) << pane.screen();
  const std::string pid = testing::read_file(dir / "pid");
  // The file ends with echo's line feed, which is cut off. The status 143 below is 128 + 15, so
  // the process really died of SIGTERM after the handler had restored the terminal.
  run_ok(dir.path(), {"kill", "-TERM", pid.substr(0, pid.find('\n'))});
  ASSERT_TRUE(pane.wait_for("terminal-restored")) << pane.screen();
  EXPECT_TRUE(pane.screen().starts_with("before\nexit=143\n")) << pane.screen();
}

TEST(TerminalPager, NeedsAControllingTerminal) {
  // setsid gives the probe no controlling terminal.
  const testing::PtyOptions options =
      testing::self_probe_options("TerminalPagerProbe.Run", "no-terminal");
  std::vector<std::string> argv = {"env"};
  for (const auto& [name, value] : options.env) {
    if (value) {
      argv.push_back(name + "=" + *value);
    } else {
      argv.insert(argv.end(), {"-u", name});
    }
  }
  // With -w setsid waits for the program, so its output is complete when run_ok returns. Opening
  // /dev/tty then fails with ENXIO, the second half of the expected message.
  argv.insert(argv.end(), {"setsid", "-w"});
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  TempDir dir;
  EXPECT_EQ(run_ok(dir.path(), argv), "Cannot open the terminal: No such device or address\n");
}

// Not a test in its own right: the tests above start this program again with QV_PROBE set, and
// without it the case is skipped.
TEST(TerminalPagerProbe, Run) {
  const char* probe = std::getenv("QV_PROBE");
  if (probe == nullptr) GTEST_SKIP() << "runs as a child of the TerminalPager tests";
  if (std::string_view(probe) == "no-terminal") {
    try {
      create_builtin_pager(BuiltinPagerOptions{});
      std::printf("set up\n");
    } catch (const Error& e) {
      std::printf("%s\n", format_error_chain(e, ": ").c_str());
    }
    // _Exit need not write out stdio's buffers, so the message could be lost without this.
    std::fflush(stdout);
    std::_Exit(0);
  }
  std::vector<std::string> fields;
  std::istringstream text(testing::read_file(probe));
  for (std::string field; std::getline(text, field, ';');) fields.push_back(field);
  // getline yields no field after a final ';'. With both long_line and error_line empty the text
  // ends in ";;" and gives 6 fields; the resize adds the seventh as an empty string.
  fields.resize(7);
  StackedConfig config;
  StreampagerConfig settings;
  settings.interface = fields[0] == "quit-if-one-page"
                           ? StreampagerAlternateScreenMode::QuitIfOnePage
                       : fields[0] == "full-screen-clear-output"
                           ? StreampagerAlternateScreenMode::FullScreenClearOutput
                           : StreampagerAlternateScreenMode::QuitQuicklyOrClearOutput;
  settings.wrapping = fields[1] == "none"   ? StreampagerWrappingMode::None
                      : fields[1] == "word" ? StreampagerWrappingMode::Word
                                            : StreampagerWrappingMode::Anywhere;
  settings.show_ruler = fields[2] == "1";
  const int lines = std::stoi(fields[3]);
  const int pause = std::stoi(fields[4]);
  {
    // Lives in a block of its own so that it is destroyed before _Exit, which runs no destructors.
    Ui ui(FormatterFactory::plain_text(), PagerBuiltin{settings}, false, true);
    request_pager(ui);
    // A status of its own, shown as "exit=3" in the pane, tells a pager that did not start from
    // one that failed later.
    if (!std::holds_alternative<BuiltinPagedOutput>(ui.output())) std::_Exit(3);
    if (!fields[5].empty()) ui.stdout_target().write_all(fields[5] + "\n");
    for (int i = 1; i <= lines; ++i) {
      if (i == lines && pause > 0) std::this_thread::sleep_for(std::chrono::seconds(pause));
      ui.stdout_target().write_all("line " + std::to_string(i) + "\n");
    }
    if (!fields[6].empty()) ui.stderr_target().write_all(fields[6] + "\n");
    finalize_pager(ui);
  }
  std::_Exit(0);
}

}  // namespace
}  // namespace qv::cli
