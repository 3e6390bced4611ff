// Paging: an external pager fed through a pipe and waited for, the warnings when it cannot start,
// the conditions under which nothing is paged, the pipe's write end kept from other children, an
// interrupt while paging, and the built-in pager's thread.
#include "qvcli/output/pager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qvcli/services/command_error.h"
#include "qvcli/output/ui.h"
#include "qvcli/output/ui_test_streams.h"
#include "support/pty_child.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;
using qv::testing::PtyPair;
using qv::testing::read_file;

// Each element becomes one argument of the pager command, so no shell splits or expands them.
PagerSettings external(std::vector<std::string> command) {
  return PagerExternal{CommandNameAndArgs(std::move(command))};
}

// A shell pager: `script` runs with the pager's input as its standard input.
PagerSettings shell_pager(const std::string& script) { return external({"sh", "-c", script}); }

// Sends one line through each stream with both set to the same terminal, then checks that the
// pager showed them in order. The file `done` proves the wait: the shell writes it only after
// `cat` has seen the end of its input, so finalize_pager must have closed the pipe and then
// waited.
TEST(PagerTest, ExternalPagerShowsBothStreamsAndIsWaitedFor) {
  PtyPair terminal;
  TestStreams streams(&terminal, &terminal);
  const fs::path done = streams.dir / "done";
  // A command given as a plain list adds no variables of its own. Both are expected to be empty in
  // the pager, which leaves just the "-" between them in the file.
  Ui ui(FormatterFactory::plain_text(),
        shell_pager("cat; echo $LESSCHARSET-$PAGER_VAR > " + done.string()), false, true,
        streams.streams);
  request_pager(ui);
  ASSERT_TRUE(std::holds_alternative<PagedOutput>(ui.output()));
  // While a pager owns the screen, progress output would be drawn over it, so it has to be off.
  EXPECT_FALSE(ui.use_progress_indicator());
  ui.make_stdout_formatter()->write_all("result\n");
  ui.write_warning("careful");
  finalize_pager(ui);
  EXPECT_TRUE(std::holds_alternative<TerminalOutput>(ui.output()));
  // Waited for: the pager has read everything and finished before finalize_pager returned.
  EXPECT_EQ(read_file(done), "-\n");
  EXPECT_EQ(terminal.shown(), "result\nWarning: careful\n");
  // A formatter made after finalize_pager must write straight to the terminal, without the pipe
  // that has been closed.
  ui.make_stdout_formatter()->write_all("after\n");
  EXPECT_EQ(terminal.shown(), "after\n");
}

// The environment entry must reach the pager process. The script echoes it after `cat` ends, so
// "set" comes after the paged text.
TEST(PagerTest, TableFormSetsTheEnvironment) {
  PtyPair terminal;
  TestStreams streams(&terminal, &terminal);
  Ui ui(FormatterFactory::plain_text(),
        PagerExternal{
            StructuredCommand{{{"PAGER_VAR", "set"}}, {"sh", "-c", "cat; echo $PAGER_VAR"}}},
        false, true, streams.streams);
  request_pager(ui);
  ui.make_stdout_formatter()->write_all("x\n");
  finalize_pager(ui);
  EXPECT_EQ(terminal.shown(), "x\nset\n");
}

// A pager that cannot be started leaves the handle on the terminal, and finalize_pager then has
// nothing to wait for and adds no message. Being quiet removes the hint but keeps the warning,
// because the user still needs to know why nothing was paged.
TEST(PagerTest, PagerThatCannotStart) {
  struct Case {
    PagerSettings pager;
    bool quiet;
    std::string err;
  };
  const std::string missing = "/nonexistent/qv-pager";
  const std::vector<Case> cases = {
      {external({missing, "-R"}), false,
       "Warning: Failed to spawn pager '" + missing +
           "': No such file or directory\nHint: Consider using the `:builtin` pager.\n"},
      {external({missing}), true,
       "Warning: Failed to spawn pager '" + missing + "': No such file or directory\n"},
      // The string form names only its first word.
      {PagerExternal{missing + " -R --x"}, false,
       "Warning: Failed to spawn pager '" + missing +
           "': No such file or directory\nHint: Consider using the `:builtin` pager.\n"},
  };
  for (const Case& c : cases) {
    PtyPair terminal;
    // Only the output stream is given the terminal, so warnings are read separately through
    // streams.err().
    TestStreams streams(&terminal);
    Ui ui(FormatterFactory::plain_text(), c.pager, c.quiet, true, streams.streams);
    request_pager(ui);
    EXPECT_TRUE(std::holds_alternative<TerminalOutput>(ui.output()));
    ui.make_stdout_formatter()->write_all("unpaged\n");
    finalize_pager(ui);
    EXPECT_EQ(streams.err(), c.err);
    EXPECT_EQ(terminal.shown(), "unpaged\n");
  }
}

TEST(PagerTest, NothingIsPaged) {
  struct Case {
    std::string what;
    bool out_is_terminal;
    bool disabled;
  };
  // With redirected output a working pager is configured, and its script would create `started` as
  // its first act. The missing file therefore shows that no process was launched, beyond the
  // handle staying on the terminal.
  for (const Case& c :
       std::vector<Case>{{"output redirected", false, false}, {"paging disabled", true, true}}) {
    PtyPair terminal;
    TestStreams streams(c.out_is_terminal ? &terminal : nullptr);
    const fs::path started = streams.dir / "started";
    Ui ui(FormatterFactory::plain_text(),
          c.disabled ? PagerSettings(PagerDisabled{})
                     : shell_pager("touch " + started.string() + "; cat"),
          false, true, streams.streams);
    request_pager(ui);
    EXPECT_TRUE(std::holds_alternative<TerminalOutput>(ui.output())) << c.what;
    finalize_pager(ui);
    EXPECT_FALSE(fs::exists(started)) << c.what;
    EXPECT_EQ(streams.err(), "") << c.what;
  }
}

// Both functions may be called more often than needed: finalize_pager without a pager does
// nothing, and a second request keeps the running one. The script appends one empty line per
// start, so a file holding exactly "\n" means one start.
TEST(PagerTest, SecondRequestKeepsTheFirstPager) {
  PtyPair terminal;
  TestStreams streams(&terminal, &terminal);
  const fs::path starts = streams.dir / "starts";
  Ui ui(FormatterFactory::plain_text(), shell_pager("echo >> " + starts.string() + "; cat"), false,
        true, streams.streams);
  finalize_pager(ui);
  EXPECT_EQ(terminal.shown(), "");
  request_pager(ui);
  request_pager(ui);
  ui.make_stdout_formatter()->write_all("once\n");
  finalize_pager(ui);
  finalize_pager(ui);
  EXPECT_EQ(read_file(starts), "\n");
  EXPECT_EQ(terminal.shown(), "once\n");
}

// What the descriptors of process `pid` that are open for writing refer to ("pipe:[inode]" for a
// pipe; both ends of a pipe name the same inode).
std::set<std::string> files_open_for_writing(pid_t pid) {
  // Relies on the Linux /proc layout, where `fd` holds one link per descriptor and `fdinfo` a text
  // file of the same name with its open flags.
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::set<std::string> targets;
  for (const auto& entry : fs::directory_iterator(proc / "fd")) {
    // A descriptor may close while it is looked at (the listing's own, for one).
    std::ifstream file(proc / "fdinfo" / entry.path().filename());
    const std::string info((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const std::size_t flags = info.find("flags:");
    // A descriptor that closed in the meantime yields empty text and is skipped.
    if (flags == std::string::npos) continue;
    // The flags are octal and their two lowest bits are the access mode: 0 reads only, 1 writes
    // only, 2 does both. "flags: 0100001" gives 1 and is kept, while a read end gives 0 and is
    // left out, which is what tells the two ends of one pipe apart.
    const unsigned long mode = std::stoul(info.substr(flags + 6), nullptr, 8) & 3;
    // With an error code the link lookup does not throw when the descriptor is gone. It then adds
    // an empty string, which matches no pipe name.
    std::error_code ec;
    if (mode != 0) targets.insert(fs::read_symlink(entry.path(), ec).string());
  }
  return targets;
}

// If any child held a copy of the write end, the pager would not see the end of its input and
// finalize_pager would wait until that child exited.
TEST(PagerTest, NoChildHoldsTheWriteEnd) {
  PtyPair terminal;
  TestStreams streams(&terminal, &terminal);
  Ui ui(FormatterFactory::plain_text(), external({"cat"}), false, true, streams.streams);
  request_pager(ui);
  const auto* paged = std::get_if<PagedOutput>(&ui.output());
  ASSERT_NE(paged, nullptr);
  const std::string write_end =
      fs::read_symlink("/proc/self/fd/" + std::to_string(paged->pager.input()->fd())).string();
  ASSERT_TRUE(write_end.starts_with("pipe:")) << write_end;
  // This child starts while the pipe is open, which is when a descriptor could leak into it. It
  // sleeps for far longer than the checks take, so its /proc entries are still there to be read.
  ProcessSpec spec;
  spec.argv = {"sleep", "60"};
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Null;
  ChildProcess other(spec);
  // The control case: this process does hold the write end, so a count of 0 for the children below
  // means absence and not a failed lookup.
  EXPECT_EQ(files_open_for_writing(getpid()).count(write_end), 1u);
  EXPECT_EQ(files_open_for_writing(other.pid()).count(write_end), 0u);
  // The pager's standard input has the same "pipe:[inode]" name, but it is open for reading only
  // and so is not counted.
  EXPECT_EQ(files_open_for_writing(paged->pager.pid()).count(write_end), 0u);
  finalize_pager(ui);
  other.kill_and_wait();
}

// `true` exits without reading. Writing must then fail with an error that is classified as a
// broken pipe, and finalize_pager must still end without a warning.
TEST(PagerTest, WritesAfterThePagerQuitFail) {
  PtyPair terminal;
  TestStreams streams(&terminal);
  Ui ui(FormatterFactory::plain_text(), external({"true"}), false, true, streams.streams);
  request_pager(ui);
  auto formatter = ui.make_stdout_formatter();
  try {
    // About 100 MB in total, far more than a pipe holds, so the loop cannot finish however late
    // the pager exits. Early writes may still succeed into the pipe's buffer.
    for (int i = 0; i < 100000; ++i) formatter->write_all(std::string(1000, 'x') + "\n");
    ADD_FAILURE() << "the pipe took everything";
  } catch (const IoError& e) {
    EXPECT_EQ(command_error_from_io_error(e).kind(), CommandErrorKind::BrokenPipe);
  }
  formatter.reset();
  finalize_pager(ui);
  EXPECT_EQ(streams.err(), "");
}

// Once the child has been reaped here, the wait inside finalize_pager fails. The failure must come
// out as a warning on the error stream and not as an exception to the caller.
TEST(PagerTest, WaitThatFails) {
  PtyPair terminal;
  TestStreams streams(&terminal);
  Ui ui(FormatterFactory::plain_text(), external({"true"}), false, true, streams.streams);
  request_pager(ui);
  const auto& paged = std::get<PagedOutput>(ui.output());
  // Someone else reaps the pager first.
  ASSERT_EQ(waitpid(paged.pager.pid(), nullptr, 0), paged.pager.pid());
  finalize_pager(ui);
  EXPECT_EQ(streams.err(), "Warning: Failed to wait on pager: No child processes\n");
}

// An interrupt typed while an external pager runs: the pager (which ignores it) sees the end of
// its input, finishes, and only then does the program end, by the interrupt.
TEST(PagerTest, InterruptClosesAndWaitsForThePager) {
  // Runs this test binary again as a child on its own terminal, limited to PagerProbe.Run. The
  // interrupt has to end a whole process, which must not be the one running the tests.
  qv::testing::PtyChild child(qv::testing::self_probe_options("PagerProbe.Run", "interrupt"));
  ASSERT_TRUE(child.wait_for("paged line")) << child.output();
  // The terminal turns this byte (Ctrl-C) into SIGINT for its foreground processes, so the program
  // and the pager both get it.
  child.type("\x03");
  while (!child.has_exited()) child.wait_for("(keeps reading)", std::chrono::milliseconds(20));
  // What the pager wrote before the program ended is in the terminal already.
  child.wait_for("pager done", std::chrono::milliseconds(10));
  // The terminal writes "\n" as "\r\n". The pager sleeps between the two messages, so the second
  // one shows that the program waited for the pager's exit and not merely for its input to be
  // closed.
  EXPECT_NE(child.output().find("pager saw the end\r\npager done"), std::string::npos)
      << child.output();
  const auto status = child.finish();
  ASSERT_TRUE(status);
  // The program must die of the signal itself, so that its parent sees an interrupted command and
  // not an ordinary exit code.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
}

// The child side of the interrupt test. Without QV_PROBE in the environment it skips itself, so an
// ordinary run of all tests passes over it.
TEST(PagerProbe, Run) {
  const char* probe = std::getenv("QV_PROBE");
  if (probe == nullptr) GTEST_SKIP() << "runs as a child of PagerTest";
  if (std::string_view(probe) == "interrupt") {
    // An ignored signal stays ignored in programs the shell starts, so `cat` survives the
    // interrupt too and ends only when the pipe is closed.
    Ui ui(FormatterFactory::plain_text(),
          shell_pager("trap '' INT; cat; echo pager saw the end; sleep 0.3; echo pager done"),
          false, true);
    request_pager(ui);
    // Exits before anything is written when no pager started, so the parent's wait for "paged
    // line" fails instead of testing an unpaged program.
    if (!std::holds_alternative<PagedOutput>(ui.output())) std::_Exit(3);
    ui.stdout_target().write_all("paged line\n");
    while (true) pause();
  }
  std::_Exit(0);
}

// A built-in pager that reads its streams to the end and then does what `end` says.
class FakePager : public BuiltinPager {
 public:
  // What the pager received. It lives outside the pager, so a test can still look at it after the
  // pager has gone.
  struct Seen {
    std::vector<std::string> titles;
    std::string main;
    std::string errors;
  };
  FakePager(Seen& seen, std::function<void()> end) : seen_(seen), end_(std::move(end)) {}
  void add_stream(File read_end, std::string title) override {
    main_ = std::move(read_end);
    seen_.titles.push_back(title);
  }
  void add_error_stream(File read_end, std::string title) override {
    errors_ = std::move(read_end);
    seen_.titles.push_back(title);
  }
  // Reads the main stream to its end before touching the error stream. A test must therefore write
  // less to the error stream than a pipe holds, or the writer would block with neither pipe
  // closed.
  void run() override {
    seen_.main = read_all(main_);
    seen_.errors = read_all(errors_);
    end_();
  }

 private:
  static std::string read_all(const File& file) {
    std::string text;
    char buf[4096];
    ssize_t got;
    // Zero means that all write ends are closed. A read error is negative and ends the loop as
    // well.
    while ((got = ::read(file.fd(), buf, sizeof buf)) > 0)
      text.append(buf, static_cast<std::size_t>(got));
    return text;
  }
  Seen& seen_;
  std::function<void()> end_;
  File main_;
  File errors_;
};

// Covers the three ways a run can end. An Error is reported with its cause appended after a colon,
// and any other exception only as a crash; neither leaves finalize_pager as an exception.
TEST(PagerTest, BuiltinPager) {
  struct Case {
    std::string what;
    std::function<void()> end;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"ends normally", [] {}, ""},
      {"ends with an error", [] { throw Error("screen lost", Error("terminal gone")); },
       "Warning: Failed to run builtin pager: screen lost: terminal gone\n"},
      {"crashes", [] { throw std::logic_error("bug"); }, "Warning: Builtin pager crashed.\n"},
  };
  for (const Case& c : cases) {
    PtyPair terminal;
    TestStreams streams(&terminal);
    // Declared before the handle, so it outlives the pager that refers to it.
    FakePager::Seen seen;
    std::optional<BuiltinPagerOptions> options;
    Ui ui(FormatterFactory::plain_text(), PagerBuiltin{StreampagerConfig{}}, false, true,
          streams.streams, [&](const BuiltinPagerOptions& o) {
            options = o;
            return std::make_unique<FakePager>(seen, c.end);
          });
    request_pager(ui);
    ASSERT_TRUE(std::holds_alternative<BuiltinPagedOutput>(ui.output())) << c.what;
    ui.make_stdout_formatter()->write_all("result\n");
    ui.write_warning("careful");
    finalize_pager(ui);
    EXPECT_EQ(seen.titles, (std::vector<std::string>{"", "stderr"}));
    // Reading `seen` is free of races here because finalize_pager has already waited for the
    // pager's thread.
    EXPECT_EQ(seen.main, "result\n");
    EXPECT_EQ(seen.errors, "Warning: careful\n");
    // The "careful" warning went into the pager's error pipe, so only a message about the pager
    // itself may appear on the real error stream.
    EXPECT_EQ(streams.err(), c.warning) << c.what;
    EXPECT_EQ(options, builtin_pager_options(StreampagerConfig{}));
  }
}

// The factory throws before any pager exists, so each handle stays on the terminal. All three
// handles share one error stream, which is why the warnings are compared together at the end.
TEST(PagerTest, BuiltinPagerThatCannotBeSetUp) {
  PtyPair terminal;
  TestStreams streams(&terminal);
  for (const bool quiet : {false, true}) {
    // Quiet or not, no hint follows the warning.
    Ui ui(FormatterFactory::plain_text(), PagerBuiltin{StreampagerConfig{}}, quiet, true,
          streams.streams, [](const BuiltinPagerOptions&) -> std::unique_ptr<BuiltinPager> {
            throw Error("the built-in pager is not available in this build");
          });
    request_pager(ui);
    EXPECT_TRUE(std::holds_alternative<TerminalOutput>(ui.output()));
  }
  Ui failing(FormatterFactory::plain_text(), PagerBuiltin{StreampagerConfig{}}, false, true,
             streams.streams, [](const BuiltinPagerOptions&) -> std::unique_ptr<BuiltinPager> {
               // The system error is passed as the cause, and its text must follow the message in
               // the warning.
               throw Error("no terminal", IoError(ENOTTY));
             });
  request_pager(failing);
  EXPECT_TRUE(std::holds_alternative<TerminalOutput>(failing.output()));
  EXPECT_EQ(
      streams.err(),
      "Warning: Failed to set up builtin pager: the built-in pager is not available in this "
      "build\n"
      "Warning: Failed to set up builtin pager: the built-in pager is not available in this "
      "build\n"
      "Warning: Failed to set up builtin pager: no terminal: Inappropriate ioctl for device\n");
}

TEST(PagerTest, BuiltinPagerOptions) {
  using I = StreampagerAlternateScreenMode;
  using W = StreampagerWrappingMode;
  struct Case {
    StreampagerConfig settings;
    BuiltinPagerOptions options;
  };
  // The three interface modes become Hybrid, FullScreen and Delayed. Only the delayed mode has a
  // waiting time, two seconds; wrapping and the first flag carry over unchanged, and the last flag
  // is false in each case.
  const std::vector<Case> cases = {
      {{I::QuitIfOnePage, W::Anywhere, true},
       {BuiltinPagerMode::Hybrid, std::chrono::milliseconds(0), BuiltinPagerWrapping::Anywhere,
        true, false}},
      {{I::FullScreenClearOutput, W::None, false},
       {BuiltinPagerMode::FullScreen, std::chrono::milliseconds(0), BuiltinPagerWrapping::None,
        false, false}},
      {{I::QuitQuicklyOrClearOutput, W::Word, true},
       {BuiltinPagerMode::Delayed, std::chrono::seconds(2), BuiltinPagerWrapping::Word, true,
        false}},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin_pager_options(c.settings), c.options);
}

}  // namespace
}  // namespace qv::cli
