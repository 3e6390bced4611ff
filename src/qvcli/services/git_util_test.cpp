// The terminal side of a push or fetch: the progress line byte for byte under a fake clock, the
// message lines, the cursor restored however the printer goes, and the push report.
#include "qvcli/services/git_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/output/ui_test_streams.h"
#include "support/hex_text.h"
#include "support/pty_child.h"
#include "support/scoped_env.h"

namespace qv::cli {
namespace {

using namespace std::chrono_literals;
using qv::testing::PtyPair;
using Clock = std::chrono::steady_clock;

// Adds the user text to the defaults and the built-in layers, so a test names just the settings it
// changes; an empty text leaves them as they are.
StackedConfig config_with(const std::string& user) {
  StackedConfig config = stacked_config_with_defaults();
  extend_config_layers(config, build_builtin_config_layers());
  add_config_layer(config, parse_config_layer(ConfigSource::User, user));
  return config;
}

// A clock the test moves by hand.
struct FakeClock {
  Clock::time_point now = Clock::time_point(1000s);
  ProgressClock clock() {
    // Captures the address of this object, so a moved time is seen at the printer's next call. The
    // fake clock must stay in place and outlive the printer.
    return [this] { return now; };
  }
};

// Leaves the other counters at zero, so the drawn fraction is exactly `done` of `total`.
GitProgress objects(std::uint64_t done, std::uint64_t total) {
  GitProgress progress;
  progress.objects = {done, total};
  return progress;
}

// The label names of debug colour output, without the colour sequences.
std::string without_sgr(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips from the escape to the next `m`. Text passed in should hold colour sequences only,
    // since one with another final letter would swallow what follows up to an `m`. A sequence
    // without any `m` is kept as it is.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find('m', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Starts from an empty buffer, as the function under test appends.
std::string bar(float fraction, std::size_t width) {
  std::string out;
  draw_progress_bar(fraction, out, width);
  return out;
}

TEST(DrawProgressBarTest, EighthsOfACellRoundedHalfAwayFromZero) {
  struct Case {
    float fraction;
    std::size_t width;
    std::string bar;
  };
  // Each result has exactly `width` cells, also for fractions outside 0 to 1. For 0.97 of width 4
  // the count is 31.04 eighths, rounded to 31: three full cells and one of seven eighths.
  const std::vector<Case> cases = {
      {0.5f, 3, "\u2588\u258c "},
      {0.0f, 3, "   "},
      {1.0f, 3, "\u2588\u2588\u2588"},
      {2.0f, 2, "\u2588\u2588"},
      {-1.0f, 2, "  "},
      {0.5f, 0, ""},
      // 2.5 eighths: a half rounds up to three, not to the even two.
      {0.3125f, 1, "\u258d"},
      {0.0625f, 2, "\u258f "},
      {0.97f, 4, "\u2588\u2588\u2588\u2589"},
      // Nothing done, as the conversion saturates.
      {std::numeric_limits<float>::quiet_NaN(), 3, "   "},
      {-std::numeric_limits<float>::quiet_NaN(), 2, "  "},
      {std::numeric_limits<float>::infinity(), 2, "\u2588\u2588"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar(c.fraction, c.width), c.bar) << c.fraction << " " << c.width;
  }
}

// Fixes the width at 20 columns, which the expected bars rely on. The clock belongs to the fixture
// and so outlives the printers, which are locals of the test bodies.
class SidebandPrinterTest : public ::testing::Test {
 protected:
  SidebandPrinterTest() { env_.set("COLUMNS", "20"); }

  qv::testing::ScopedEnv env_;
  FakeClock clock_;
};

// One printer is followed through its life, and the order of the steps matters: each depends on
// the time of the last drawn line and on whether the cursor is hidden already.
TEST_F(SidebandPrinterTest, ProgressLinesOnATerminalFollowTheClock) {
  PtyPair err;
  TestStreams streams(nullptr, &err);
  Ui ui = ui_from_config(config_with(""), streams.streams);
  {
    // The inner block ends the printer's life before the last check, which looks for the bytes its
    // clean-up writes.
    GitSidebandPrinter printer(ui, clock_.clock());
    EXPECT_TRUE(printer.progress_enabled());

    // Nothing before 250 ms have passed.
    clock_.now += 249ms;
    printer.report_progress(objects(1, 4));
    EXPECT_EQ(err.shown(), "");

    // The first line hides the cursor; 20 columns leave 13 cells for the bar.
    clock_.now += 1ms;
    // Exactly 250 ms after construction is late enough. Half of 13 cells is 52 eighths: six full
    // cells, a half cell and six spaces.
    printer.report_progress(objects(1, 2));
    EXPECT_EQ(err.shown(),
              "\x1b[?25l\r 50% [\u2588\u2588\u2588\u2588\u2588\u2588\u258c      ]"
              "\x1b[K\r");

    // At most one line per 33,333,333 ns.
    clock_.now += 33ms;
    // 33 ms falls just short of the interval. The dropped report does not move the deadline, so
    // one more millisecond is enough for the next line.
    printer.report_progress(objects(2, 3));
    EXPECT_EQ(err.shown(), "");
    clock_.now += 1ms;
    // The counters add up to 1 of 4. A quarter of 13 cells is 26 eighths: three full cells, two
    // eighths and nine spaces. The hide sequence is not expected again.
    GitProgress two_counters = objects(1, 3);
    two_counters.deltas = {0, 1};
    printer.report_progress(two_counters);
    EXPECT_EQ(err.shown(), "\r 25% [\u2588\u2588\u2588\u258e         ]\x1b[K\r");

    // Completion clears the line at once, whatever the clock says; the cursor stays hidden.
    printer.report_progress(objects(3, 3));
    EXPECT_EQ(err.shown(), "\r\x1b[2K");

    // Messages are not held back by the clock. The empty one shows that it gets no erase sequence
    // and that a missing terminator becomes a newline.
    printer.remote_sideband_message("Counting", GitSidebandLineTerminator::Cr);
    printer.local_sideband_message("", std::nullopt);
    EXPECT_EQ(err.shown(), "remote: Counting\x1b[K\rgit: \n");
  }
  // Destroying the printer writes the show sequence and nothing else.
  EXPECT_EQ(err.shown(), "\x1b[?25h");
}

// Without any total there is nothing to divide by, and the transfer must not count as complete: a
// line at 0% is drawn instead of the clearing sequence.
TEST_F(SidebandPrinterTest, TotalZeroShowsZeroPercentAndAnEmptyBar) {
  PtyPair err;
  TestStreams streams(nullptr, &err);
  Ui ui = ui_from_config(config_with(""), streams.streams);
  GitSidebandPrinter printer(ui, clock_.clock());
  clock_.now += 1s;
  printer.report_progress(GitProgress{});
  EXPECT_EQ(err.shown(), "\x1b[?25l\r  0% [             ]\x1b[K\r");
}

// Covers three reasons for drawing no progress: standard error is no terminal, the setting is off,
// or the output is quiet. Only the last silences the message lines as well.
TEST_F(SidebandPrinterTest, WithoutProgressNothingIsDrawnAndMessagesArePadded) {
  struct Case {
    std::string name;
    std::string config;
    bool err_terminal;
  };
  const std::vector<Case> cases = {
      {"not a terminal", "", false},
      {"indicator off", "ui.progress-indicator = false", true},
  };
  for (const Case& c : cases) {
    PtyPair err;
    TestStreams streams(nullptr, c.err_terminal ? &err : nullptr);
    Ui ui = ui_from_config(config_with(c.config), streams.streams);
    {
      GitSidebandPrinter printer(ui, clock_.clock());
      EXPECT_FALSE(printer.progress_enabled()) << c.name;
      clock_.now += 1s;
      printer.report_progress(objects(1, 2));
      // A completed counter must not write the clearing sequence either when progress is off.
      printer.report_progress(objects(2, 2));
      printer.local_sideband_message("hint: x", GitSidebandLineTerminator::Lf);
      printer.remote_sideband_message("", GitSidebandLineTerminator::Cr);
    }
    // Eight spaces follow the non-empty message, while the empty one goes straight to its
    // terminator.
    const std::string expected = "git: hint: x        \nremote: \r";
    // The output is read from the terminal pair or from the captured stream, depending on which of
    // them stood for standard error.
    EXPECT_EQ(c.err_terminal ? err.shown() : streams.err(), expected) << c.name;
  }

  // Quiet: no progress and no message lines at all.
  PtyPair err;
  TestStreams streams(nullptr, &err);
  Ui ui = ui_from_config(config_with("ui.quiet = true"), streams.streams);
  {
    GitSidebandPrinter printer(ui, clock_.clock());
    EXPECT_FALSE(printer.progress_enabled());
    clock_.now += 1s;
    printer.report_progress(objects(1, 2));
    printer.local_sideband_message("x", std::nullopt);
  }
  EXPECT_EQ(err.shown(), "");
}

TEST_F(SidebandPrinterTest, TheRemotesTextCannotDriveTheTerminal) {
  // A hook's line that would retitle the window, recolour, overwrite the line and (on an 8-bit
  // terminal) clear the screen; the printer's own terminator and erase sequence stay.
  PtyPair err;
  TestStreams streams(nullptr, &err);
  Ui ui = ui_from_config(config_with(""), streams.streams);
  {
    GitSidebandPrinter printer(ui, clock_.clock());
    // The literal is split before `2J` because a hex escape takes as many digits as follow:
    // written in one piece, the `2` would become part of `\x9b`.
    printer.remote_sideband_message(
        "\x1b]0;OWNED\x07\x1b[31mRED\rx\xc2\x9b"
        "2J",
        GitSidebandLineTerminator::Lf);
    // The escape character shows as a visible symbol and the other controls as escaped text, while
    // the closing erase sequence and newline are real bytes.
    EXPECT_EQ(err.shown(), "remote: \u241b]0;OWNED\\u{7}\u241b[31mRED\\rx\\u{9b}2J\x1b[K\n");
  }

  TestStreams plain;
  Ui plain_ui = ui_from_config(config_with(""), plain.streams);
  GitPushStats stats;
  // A rejection reason takes another path than sideband lines and needs its own check. Its newline
  // must appear as `\n` in the text, so that it cannot begin a line that looks like separate
  // output.
  stats.remote_rejected = {{GitRefNameBuf("refs/heads/x"), "denied\x1b[2J\nnext"}};
  report_push_stats(plain_ui, stats);
  EXPECT_NE(plain.err().find("  refs/heads/x (reason: denied\u241b[2J\\nnext)\n"),
            std::string::npos)
      << plain.err();
}

// Fills every list of the report. One rejected ref has no reason and a space in its name, to check
// the missing parenthesis and the quoting; the pushed ref must not show up in the output.
GitPushStats failed_push() {
  GitPushStats stats;
  stats.pushed.emplace_back("refs/heads/ok");
  stats.rejected = {{GitRefNameBuf("refs/heads/main"), "stale info"},
                    {GitRefNameBuf("refs/heads/a b"), std::nullopt}};
  stats.remote_rejected = {{GitRefNameBuf("refs/heads/x"), "hook declined"}};
  stats.unexported_bookmarks.emplace_back(
      RemoteRefSymbolBuf{RefNameBuf("feat"), RemoteNameBuf("my remote")},
      RefExportFailureKind::failed_to_set(std::make_exception_ptr(Error("lock exists"))));
  return stats;
}

// Debug colour writes label names into the text, so the expected string also fixes where each
// label ends: the reasons and the error chain stand outside the brackets. In `feat@"my remote"`
// only the part that needs quotes has them.
TEST(ReportPushStatsTest, ThreeBlocksWithLabelsAndHints) {
  TestStreams streams;
  Ui ui = ui_from_config(config_with("ui.color = 'debug'"), streams.streams);
  report_push_stats(ui, failed_push());
  EXPECT_EQ(without_sgr(streams.err()),
            "<<warning heading::Warning: >><<warning::The following references unexpectedly "
            "moved on the remote:>>\n"
            "  <<git_ref::refs/heads/main>> (reason: stale info)\n"
            "  <<git_ref::\"refs/heads/a b\">>\n"
            "<<hint heading::Hint: >><<hint::Try fetching from the remote, then make the "
            "bookmark point to where you want it to be, and push again.>>\n"
            "<<warning heading::Warning: >><<warning::The remote rejected the following "
            "updates:>>\n"
            "  <<git_ref::refs/heads/x>> (reason: hook declined)\n"
            "<<hint heading::Hint: >><<hint::Try checking if you have permission to push to all "
            "the bookmarks.>>\n"
            "<<warning heading::Warning: >><<warning::The following bookmarks couldn't be "
            "updated locally:>>\n"
            "  <<bookmark::feat@\"my remote\">>: Failed to set: lock exists\n");
}

TEST(ReportPushStatsTest, QuietDropsOnlyTheHints) {
  TestStreams streams;
  Ui ui = ui_from_config(config_with("ui.quiet = true"), streams.streams);
  GitPushStats stats = failed_push();
  // Leaves the two blocks that normally end in a hint, so the output shows that quiet drops the
  // hints and keeps the warnings.
  stats.unexported_bookmarks.clear();
  report_push_stats(ui, stats);
  EXPECT_EQ(streams.err(),
            "Warning: The following references unexpectedly moved on the remote:\n"
            "  refs/heads/main (reason: stale info)\n"
            "  \"refs/heads/a b\"\n"
            "Warning: The remote rejected the following updates:\n"
            "  refs/heads/x (reason: hook declined)\n");

  // A push with nothing but successes must print nothing, even when not quiet.
  TestStreams nothing;
  Ui quiet_ui = ui_from_config(config_with(""), nothing.streams);
  GitPushStats clean;
  clean.pushed.emplace_back("refs/heads/ok");
  report_push_stats(quiet_ui, clean);
  EXPECT_EQ(nothing.err(), "");
}

// The bytes a real terminal receives, read by Python's pty module from a fresh process whose
// printer is unwound by an exception.
TEST(SidebandPrinterPtyTest, CursorComesBackWhenAnErrorUnwindsThePrinter) {
  // The command line and environment for running the probe test below in a child process.
  const qv::testing::PtyOptions probe =
      qv::testing::self_probe_options("SidebandPrinterProbe.Run", "unwind");
  ProcessSpec spec;
  // Raw mode keeps the terminal from turning "\n" into "\r\n", which would alter the compared
  // bytes. A read error counts as the end of output, since that is how a closed terminal can show
  // itself. The bytes are passed on as hex so that control characters survive, and the child's
  // exit code becomes the script's own.
  spec.argv = {"python3", "-c",
               "import os, pty, sys, tty\n"
               "pid, fd = pty.fork()\n"
               "if pid == 0:\n"
               "    tty.setraw(0)\n"
               "    os.execv(sys.argv[1], sys.argv[1:])\n"
               "out = b''\n"
               "while True:\n"
               "    try:\n"
               "        chunk = os.read(fd, 65536)\n"
               "    except OSError:\n"
               "        break\n"
               "    if not chunk:\n"
               "        break\n"
               "    out += chunk\n"
               "_, status = os.waitpid(pid, 0)\n"
               "sys.stdout.write(out.hex())\n"
               "sys.exit(os.waitstatus_to_exitcode(status))\n"};
  // After `-c`, Python sees these as `sys.argv[1:]`, which the script hands to execv.
  spec.argv.insert(spec.argv.end(), probe.argv.begin(), probe.argv.end());
  for (const auto& [name, value] : probe.env) spec.env[name] = value;
  spec.env["COLUMNS"] = "30";
  const ProcessOutput output = run_process(spec);
  ASSERT_TRUE(output.success()) << output.stderr_data << output.stdout_data;
  // 30 columns: 23 cells; a quarter is 46 eighths, five full cells and six eighths.
  const std::string expected =
      "\x1b[?25l\r 25% [\u2588\u2588\u2588\u2588\u2588\u258a                 ]\x1b[K\r"
      "remote: Resolving\x1b[K\r"
      "\x1b[?25h"
      "caught\n";
  EXPECT_EQ(qv::testing::from_hex(output.stdout_data), expected);
}

// Does its work only as the child of the test above; in a normal run QV_PROBE is unset and it is
// skipped.
TEST(SidebandPrinterProbe, Run) {
  const char* probe = std::getenv("QV_PROBE");
  if (probe == nullptr) GTEST_SKIP() << "runs as a child of SidebandPrinterPtyTest";
  try {
    Ui ui = ui_from_config(config_with("ui.color = 'never'"));
    FakeClock clock;
    try {
      GitSidebandPrinter printer(ui, clock.clock());
      // Past the 250 ms delay, so the first report draws at once and hides the cursor.
      clock.now += 300ms;
      printer.report_progress(objects(1, 4));
      printer.remote_sideband_message("Resolving", GitSidebandLineTerminator::Cr);
      // Leaving the inner block destroys the printer before the handler runs, which is why the
      // show sequence is expected ahead of "caught".
      throw std::runtime_error("push failed");
    } catch (const std::runtime_error&) {
      ui.make_stderr_formatter()->write_all("caught\n");
    }
  } catch (...) {
    // A distinct exit code makes the parent's success check fail if anything else goes wrong.
    std::_Exit(3);
  }
  // Ends the process here, before the test framework can print its result to the terminal whose
  // bytes the parent compares.
  std::_Exit(0);
}

}  // namespace
}  // namespace qv::cli
