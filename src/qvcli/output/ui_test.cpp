// The output handle: the formatter kind chosen for the terminal, the reading of its settings, the
// quiet switch, labelled writers, the stream locks, progress and the terminal's width.
#include "qvcli/output/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qv/config/config_layer.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/services/command_error.h"
#include "qvcli/output/ui_test_streams.h"
#include "support/pty_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using qv::testing::PtyPair;
using qv::testing::read_file;
using qv::testing::TempDir;

// The built-in configuration with a user file on top.
StackedConfig ui_config_with(const std::string& user) {
  // Layers are added from lowest to highest: the defaults, the built-in configuration, then the
  // user's text. A key in `user` therefore replaces the same key of the layers below, and an empty
  // `user` leaves their values in force.
  StackedConfig config = stacked_config_with_defaults();
  extend_config_layers(config, build_builtin_config_layers());
  ConfigLayer layer = parse_config_layer(ConfigSource::User, user);
  // A layer parsed from a string has no file of its own. The error hints expected in
  // ConstructionReadsSettingsInOrder quote this path, so the two must change together.
  layer.path = "/home/me/.config/qv/config.toml";
  add_config_layer(config, std::move(layer));
  return config;
}

// Debug output is not a kind of its own but a colour factory with debug() set, so the Color case
// leaves the switch and is split in two after it.
std::string kind_name(const Ui& ui) {
  switch (ui.formatter_factory().kind()) {
    case FormatterFactory::Kind::PlainText:
      return "plain";
    case FormatterFactory::Kind::Sanitized:
      return "sanitized";
    case FormatterFactory::Kind::Color:
      break;
  }
  return ui.formatter_factory().debug() ? "debug" : "color";
}

TEST(UiTest, FormatterKindFollowsStandardOutput) {
  struct Case {
    std::string color;
    bool out_is_terminal;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"always", true, "color"},    {"always", false, "color"}, {"debug", true, "debug"},
      {"debug", false, "debug"},    {"auto", true, "color"},    {"auto", false, "plain"},
      {"never", true, "sanitized"}, {"never", false, "plain"},
  };
  for (const Case& c : cases) {
    // Standard error is a terminal throughout: only standard output decides, for both streams.
    PtyPair out_terminal;
    // New terminals for each case, so that shown() below holds just the one write of that case.
    PtyPair err_terminal;
    // A null terminal makes TestStreams open a file instead, which is how "auto" comes to see
    // something that is not a terminal.
    TestStreams streams(c.out_is_terminal ? &out_terminal : nullptr, &err_terminal);
    Ui ui = ui_from_config(ui_config_with("ui.color = '" + c.color + "'"), streams.streams);
    EXPECT_EQ(kind_name(ui), c.kind) << c.color << " " << c.out_is_terminal;
    EXPECT_EQ(ui.color_enabled(), c.kind == "color" || c.kind == "debug");
    // A bare escape byte tells the kinds apart: plain text passes it through, while the sanitized
    // and colour kinds replace it with the visible symbol U+241B, which is e2 90 9b in UTF-8.
    ui.make_stderr_formatter()->write_all("a\x1b");
    const std::string shown = c.kind == "plain" ? "a\x1b" : "a\xe2\x90\x9b";
    EXPECT_EQ(err_terminal.shown(), shown) << c.color << " " << c.out_is_terminal;
  }
}

TEST(UiTest, ConstructionReadsSettingsInOrder) {
  struct Case {
    std::string user;
    std::string outcome;
  };
  // Each outcome is the error chain joined with " | " and then its hints in brackets, or "ok" when
  // construction succeeds.
  const std::vector<Case> cases = {
      {"ui.color = 'Always'",
       "Invalid type or value for ui.color | unknown variant `Always`, expected one of `always`, "
       "`never`, `debug`, `auto` [hint: Check the config file: /home/me/.config/qv/config.toml]"},
      // The colour rules are read only for colour output.
      {"ui.color = 'always'\ncolors.x = 'Red'",
       "Invalid type or value for colors.x | Invalid color: Red [hint: Check the config file: "
       "/home/me/.config/qv/config.toml]"},
      {"ui.color = 'never'\ncolors.x = 'Red'", "ok"},
      {"ui.quiet = 'yes'",
       "Invalid type or value for ui.quiet | invalid type: string \"yes\", expected a boolean "
       "[hint: Check the config file: /home/me/.config/qv/config.toml]"},
      {"ui.pager = []",
       "Invalid type or value for ui.pager | data did not match any variant of untagged enum "
       "CommandNameAndArgs [hint: Check the config file: /home/me/.config/qv/config.toml]"},
      {"ui.progress-indicator = 1",
       "Invalid type or value for ui.progress-indicator | invalid type: integer `1`, expected a "
       "boolean [hint: Check the config file: /home/me/.config/qv/config.toml]"},
  };
  for (const Case& c : cases) {
    TestStreams streams;
    std::string outcome = "ok";
    try {
      // The handle itself is dropped at once; what counts is whether building it throws.
      ui_from_config(ui_config_with(c.user), streams.streams);
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), CommandErrorKind::Config);
      outcome = format_error_chain(e, " | ");
      // std::get throws when a hint holds something other than a string, so a hint of another form
      // fails the test rather than being skipped.
      for (const ErrorHint& hint : e.hints())
        outcome += " [hint: " + std::get<std::string>(hint) + "]";
    }
    EXPECT_EQ(outcome, c.outcome) << c.user;
  }
}

TEST(UiTest, PagerSettings) {
  // The built-in pager cases compare with a default-constructed table, so the values in the
  // built-in configuration have to agree with the member defaults of StreampagerConfig.
  const StreampagerConfig defaults;
  struct Case {
    std::string user;
    PagerSettings settings;
  };
  // The form of the value matters as well as its text: the string ':builtin' selects the built-in
  // pager, but the one-element array [':builtin'] is an external command of that name. A plain
  // string such as 'less -R' is kept whole, not split into arguments.
  const std::vector<Case> cases = {
      {"", PagerExternal{StructuredCommand{{{"LESSCHARSET", "utf-8"}}, {"less", "-FRX"}}}},
      // Nothing more is read once paging is off.
      {"ui.paginate = 'never'\nui.pager = 5", PagerDisabled{}},
      {"ui.pager = ':builtin'", PagerBuiltin{defaults}},
      {"ui.pager = [':builtin']", PagerExternal{std::vector<std::string>{":builtin"}}},
      {"ui.pager = 'less -R'", PagerExternal{std::string("less -R")}},
      {"ui.pager = ':builtin'\nui.streampager.wrapping = 'word'",
       PagerBuiltin{
           {StreampagerAlternateScreenMode::QuitIfOnePage, StreampagerWrappingMode::Word, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pager_settings_from_config(ui_config_with(c.user)), c.settings) << c.user;
  }
  // Every key of the built-in pager's table is required in the merged table.
  StackedConfig bare;
  // This stack has no layers beneath the user's, so nothing supplies the streampager keys that the
  // text leaves out. In the last case above, the same single key is enough because the built-in
  // layers fill in the rest.
  add_config_layer(bare, parse_config_layer(ConfigSource::User,
                                            "ui.paginate = 'auto'\nui.pager = ':builtin'\n"
                                            "ui.streampager.wrapping = 'word'"));
  try {
    pager_settings_from_config(bare);
    // Without this line a call that returned normally would let the test pass.
    ADD_FAILURE() << "read a table without `interface`";
  } catch (const ConfigLookupError& e) {
    // Called directly, the function lets the lookup error out as it is. Going through
    // ui_from_config, as the construction test does, gives a CommandError with a hint about the
    // config file instead.
    EXPECT_EQ(format_error_chain(e, " | "),
              "Invalid type or value for ui.streampager | missing field `interface`");
  }
}

TEST(UiTest, QuietDropsHintsAndStatusButNotWarnings) {
  for (const bool quiet : {false, true}) {
    TestStreams streams;
    {
      // The inner block ends the handle before the files are read back. The third argument is the
      // quiet switch and the fourth allows progress.
      Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, quiet, true, streams.streams);
      // The two sink calls go through the interface, as the configuration code would make them.
      UiMessageSink& sink = ui;
      sink.write_warning("careful");
      sink.write_hint("try this");
      ui.make_hint_output_no_heading().write_all("bare hint\n");
      ui.make_status_output()->write_all("status\n");
      // When quiet there are two ways to meet a dropped status: make_status_output() still returns
      // a writer that can be used, while make_status_formatter() returns null and its caller has
      // to check.
      EXPECT_EQ(ui.make_status_formatter() == nullptr, quiet);
      ui.make_warning_output_no_heading().write_all("bare warning\n");
      ui.make_stdout_formatter()->write_all("result\n");
      EXPECT_EQ(ui.quiet(), quiet);
    }
    EXPECT_EQ(streams.out(), "result\n");
    // The whole stream is compared, so the order of the messages is tested along with their
    // presence.
    EXPECT_EQ(streams.err(), quiet ? "Warning: careful\nbare warning\n"
                                   : "Warning: careful\nHint: try this\nbare hint\nstatus\n"
                                     "bare warning\n")
        << quiet;
  }
}

TEST(UiTest, LabelledWritersUnderColour) {
  TestStreams streams;
  Ui ui(load_color_rules(ui_config_with(""), false), PagerDisabled{}, false, true, streams.streams);
  ui.write_warning("careful");
  ui.write_hint("try");
  // Made and dropped without a write: not even the heading.
  { HeadedLabelledOutput unused = ui.make_warning_output(); }
  // Code 39 resets only the foreground colour, so the warning's text stays bold after its heading.
  // The hint's heading ends with the full reset 0, so its text is not bold. In the warning the
  // reset comes before the line feed.
  EXPECT_EQ(streams.err(),
            "\x1b[1m\x1b[38;5;3mWarning: \x1b[39mcareful\x1b[0m\n"
            "\x1b[1m\x1b[38;5;6mHint: \x1b[0m\x1b[39mtry\x1b[39m\n");
}

// Fails its first write; keeps what comes later.
class FailFirstWrite : public Writer {
 public:
  std::size_t write(std::string_view bytes) override {
    if (!failed_) {
      failed_ = true;
      // Thrown before anything is stored, so `kept` shows only what was written after the failure.
      throw IoError(EPIPE);
    }
    kept.append(bytes);
    return bytes.size();
  }
  void flush() override {}
  std::string kept;

 private:
  bool failed_ = false;
};

TEST(UiTest, HeadingThatCannotBeWrittenStopsTheText) {
  FailFirstWrite out;
  HeadedLabelledOutput warning(std::make_unique<PlainTextFormatter>(out), "warning", "Warning: ");
  // The heading goes out first and uses up the one failure. Had the text been tried after it, that
  // write would have succeeded and shown up in `kept`.
  EXPECT_THROW(warning.write_all("text\n"), IoError);
  EXPECT_EQ(out.kept, "");
  // The heading is spent by the first attempt even though that failed: later text goes out without
  // "Warning: ".
  warning.write_all("more\n");
  EXPECT_EQ(out.kept, "more\n");
}

TEST(UiTest, NullOutputDiscards) {
  TestStreams streams;
  Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams);
  // From here on writers for both streams discard their text, though the handle was built on real
  // files.
  ui.replace_output(NullOutput{});
  ui.make_stdout_formatter()->write_all("a\n");
  ui.stderr_target().write_all("b\n");
  ui.write_warning("c");
  EXPECT_EQ(streams.out() + streams.err(), "");
}

// A writer on a terminal stream holds the stream for its whole life: another thread's text comes
// after all of it, however the threads are scheduled.
TEST(UiTest, WriterHoldsTheStream) {
  TestStreams streams;
  Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams);
  // Declared outside the block so that it can be joined after the formatter is gone. Joining
  // inside would deadlock, since the thread waits for the stream that the formatter holds.
  std::thread other;
  {
    auto formatter = ui.make_stdout_formatter();
    formatter->write_all("first ");
    other = std::thread([&] { StreamWriter(streams.streams.out).write_all("other\n"); });
    // Gives the other thread time to reach the stream while it is held. The expected text does not
    // depend on the delay, but without it a missing lock could easily go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    formatter->write_all("second\n");
    // A second writer in the same thread nests.
    ui.stdout_target().write_all("nested\n");
  }
  other.join();
  EXPECT_EQ(streams.out(), "first second\nnested\nother\n");
}

TEST(UiTest, ProgressIndicator) {
  PtyPair err_terminal;
  TestStreams on_terminal(nullptr, &err_terminal);
  // Standard output is a file in these cases, so it is standard error being a terminal that
  // counts. The checks that follow take away one condition at a time: not quiet, progress allowed,
  // output not discarded, and standard error on a terminal.
  EXPECT_TRUE(Ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, on_terminal.streams)
                  .use_progress_indicator());
  EXPECT_FALSE(Ui(FormatterFactory::plain_text(), PagerDisabled{}, true, true, on_terminal.streams)
                   .use_progress_indicator());
  EXPECT_FALSE(
      Ui(FormatterFactory::plain_text(), PagerDisabled{}, false, false, on_terminal.streams)
          .use_progress_indicator());
  Ui nowhere(FormatterFactory::plain_text(), PagerDisabled{}, false, true, on_terminal.streams);
  nowhere.replace_output(NullOutput{});
  EXPECT_FALSE(nowhere.use_progress_indicator());
  TestStreams to_files;
  EXPECT_FALSE(Ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, to_files.streams)
                   .use_progress_indicator());
}

// Runs `body` in a forked child whose standard streams are /dev/null, or whose standard output is
// a terminal `columns` wide; true when the body returned true.
bool in_child(std::optional<unsigned short> columns, const std::function<bool()>& body) {
  // A child process lets a test replace descriptors 0 to 2 without disturbing the test runner's
  // own. Only the exit status comes back, so `body` must report through its result; a failed
  // EXPECT inside it would be lost with the child.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) dup2(null, fd);
    if (columns) {
      int master = -1;
      int slave = -1;
      winsize size{};
      size.ws_col = *columns;
      size.ws_row = 24;
      if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) _exit(3);
      // Only standard output becomes the terminal; standard input and standard error stay on
      // /dev/null.
      dup2(slave, 1);
    }
    // _exit skips exit handlers, static destructors and the flushing of stdio buffers copied from
    // the parent, which would otherwise print pending test output twice.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and counts as false, as does the status 3 of a
  // failed openpty.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(UiTest, TerminalColumns) {
  struct Case {
    std::optional<std::string> columns_variable;
    std::optional<unsigned short> console;
    std::optional<std::uint16_t> expected;
  };
  // A readable COLUMNS wins over the terminal, even when it is 0: "+120" on a terminal 100 wide
  // gives 120. The value must fit 16 bits, so 65535 is taken, while 65536 falls back to the
  // terminal's 100, or to nothing when there is no terminal.
  const std::vector<Case> cases = {
      {"+120", 100, 120},
      {"0", 100, 0},
      {"65535", std::nullopt, 65535},
      {"080", std::nullopt, 80},
      {"65536", 100, 100},
      {"-1", 100, 100},
      {"80x", 100, 100},
      {"", 100, 100},
      {"+", 100, 100},
      {std::nullopt, 100, 100},
      {"65536", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    qv::testing::ScopedEnv env;
    if (c.columns_variable) {
      env.set("COLUMNS", *c.columns_variable);
    } else {
      // Otherwise a COLUMNS inherited from the shell running the tests would decide the result.
      env.unset("COLUMNS");
    }
    // The variable is set before the fork, so the child inherits it.
    EXPECT_TRUE(in_child(c.console, [&] { return terminal_columns() == c.expected; }))
        << c.columns_variable.value_or("(unset)");
  }
}

TEST(UiTest, ColorChoiceNames) {
  for (const auto choice :
       {ColorChoice::Always, ColorChoice::Never, ColorChoice::Debug, ColorChoice::Auto}) {
    // Each name must read back as the choice it was made from, which keeps the two functions in
    // step.
    EXPECT_EQ(parse_color_choice(fmt_color_choice(choice)), choice);
  }
  try {
    parse_color_choice("Always");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "unknown variant `Always`, expected one of `always`, `never`, `debug`, `auto`");
  }
}

TEST(UiTest, RestoreTextGuardWritesToStandardError) {
  TempDir dir;
  const auto path = dir / "err";
  // Run in a child because descriptor 2 is replaced. The child leaves through _exit, so its copy
  // of `dir` is not destroyed and the file is still there for the parent to read.
  EXPECT_TRUE(in_child(std::nullopt, [&] {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    { RestoreTextGuard guard("\x1b[?25h"); }
    return true;
  }));
  EXPECT_EQ(read_file(path), "\x1b[?25h");
}

}  // namespace
}  // namespace qv::cli
