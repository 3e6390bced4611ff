// The qv-vanto program as users run it: streams, exit statuses, the pre-scanned options, the
// util commands and a closed standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace {

class Program : public ::testing::Test {
 protected:
  qv::ProcessOutput run(std::vector<std::string> args,
                        std::map<std::string, std::optional<std::string>> env = {}) {
    qv::ProcessSpec spec;
    spec.argv = {QV_VANTO_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = home_.path();
    spec.env = {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt},
                {"QV_CONFIG", std::nullopt},     {"COMPLETE", std::nullopt},
                {"NO_COLOR", std::nullopt},      {"COLUMNS", "100"}};
    for (auto& [name, value] : env) spec.env[name] = value;
    spec.stdin_mode = qv::Stdio::Null;
    return qv::run_process(spec);
  }
  std::filesystem::path config_file() const { return home_.path() / ".config/qv/config.toml"; }

  qv::testing::TempDir home_;
};

// The error of a `ui.color` value that is none of the four choices, typed on the command line.
std::string bad_color(std::string_view value) {
  return "error: Invalid type or value for ui.color\n  caused by: unknown variant `" +
         std::string(value) + "`, expected one of `always`, `never`, `debug`, `auto`\n";
}

TEST_F(Program, StreamsAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Which stream holds the text; the other stays empty.
    bool on_stdout;
    // The text's beginning; for status 1, the whole text.
    std::string begins;
  };
  std::vector<Case> cases = {
      {{"--help"}, 0, true, "CLI for qv-vanto — stacked change requests for Quarvel VCS\n\nUsage:"},
      {{"-h"}, 0, true, "CLI for qv-vanto"},
      {{"--version"}, 0, true, "qv-vanto 0.3.0\n"},
      {{"-V"}, 0, true, "qv-vanto 0.3.0\n"},
      {{"stack", "log", "--help"}, 0, true, "Show the bookmark DAG with change request status\n"},
      {{"help", "util", "completion"}, 0, true, "Print a command-line-completion script.\n"},
      {{"help", "help"}, 0, true, "Print this message or the help of the given subcommand(s)\n"},
      {{"help", "--help"}, 0, true, "Print this message or the help of the given subcommand(s)\n"},
      {{"stack", "help", "help"},
       0,
       true,
       "Print this message or the help of the given subcommand(s)\n"},
      {{"help", "nothing"}, 2, false, "error: unrecognized subcommand 'nothing'\n"},
      {{}, 2, false, "CLI for qv-vanto"},
      {{"stack"}, 2, false, "Manage the bookmark stack\n"},
      {{"util"}, 2, false, "Miscellaneous utility commands\n"},
      {{"util", "completion"},
       2,
       false,
       "error: the following required arguments were not provided:\n  <SHELL>\n"},
      {{"util", "completion", "powershell"}, 2, false, "error: invalid value 'powershell'"},
      {{"--bogus"}, 2, false, "error: unexpected argument '--bogus' found"},
      // The output handle's set-up fails: its error, then what the value was.
      {{"--color="}, 1, false, bad_color("")},
      {{"--color", "--no-pager"}, 1, false, bad_color("--no-pager")},
      {{"--color=sometimes", "--help"}, 1, false, bad_color("sometimes")},
  };
  for (const Case& c : cases) {
    qv::ProcessOutput out = run(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(out.exit_code, c.status) << label << out.stderr_data;
    const std::string& text = c.on_stdout ? out.stdout_data : out.stderr_data;
    const std::string& other = c.on_stdout ? out.stderr_data : out.stdout_data;
    EXPECT_TRUE(text.starts_with(c.begins)) << label << "\n" << text;
    EXPECT_EQ(other, "") << label;
    if (c.status == 1) {
      EXPECT_EQ(text, c.begins) << label;
    }
  }
}

TEST_F(Program, ColourFollowsThePreScannedChoiceWhereverItIsTyped) {
  EXPECT_NE(run({"--help", "--color=always"}).stdout_data.find("\x1b[1m\x1b[33mUsage:"),
            std::string::npos);
  EXPECT_NE(run({"--color", "always", "--bogus"}).stderr_data.find("\x1b[1m\x1b[31merror:"),
            std::string::npos);
  EXPECT_EQ(run({"--help", "--color=never"}).stdout_data.find('\x1b'), std::string::npos);
  // The first occurrence counts; later ones are parsed but ignored by the pre-scan.
  EXPECT_EQ(run({"--color=never", "--help", "--color=always"}).stdout_data.find('\x1b'),
            std::string::npos);
  // Not a terminal: no colour unless asked for.
  EXPECT_EQ(run({"--help"}).stdout_data.find('\x1b'), std::string::npos);
  EXPECT_EQ(
      run({"--help"}, {{"QV_CONFIG", std::nullopt}, {"NO_COLOR", "1"}}).stdout_data.find('\x1b'),
      std::string::npos);
}

TEST_F(Program, InstallAliasesPrintOnlyPrints) {
  qv::ProcessOutput out = run({"util", "install-aliases", "--print"}, {{"HOME", std::nullopt}});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_data,
            "[aliases]\n"
            "stack = [\"util\", \"exec\", \"--\", \"qv-vanto\", \"stack\"]\n"
            "vanto = [\"util\", \"exec\", \"--\", \"qv-vanto\"]\n");
  EXPECT_EQ(out.stderr_data, "");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config"));
}

// python3's tomllib reads the saved file: the aliases and the user's other settings.
std::string tomllib_dump(const std::filesystem::path& file) {
  qv::ProcessSpec spec;
  spec.argv = {"python3", "-c",
               "import sys, tomllib, json; d = tomllib.load(open(sys.argv[1], 'rb')); "
               "print(json.dumps(d, sort_keys=True))",
               file.string()};
  qv::ProcessOutput out = qv::run_process(spec);
  EXPECT_TRUE(out.success()) << out.stderr_data;
  return out.stdout_data;
}

TEST_F(Program, InstallAliasesWritesTheUserFileAndKeepsTheRest) {
  // No file yet: created with its directory.
  qv::ProcessOutput first = run({"util", "install-aliases"});
  ASSERT_EQ(first.exit_code, 0) << first.stderr_data;
  EXPECT_EQ(first.stdout_data, "");
  EXPECT_EQ(first.stderr_data, "Aliases written to " + config_file().string() +
                                   "\n\nYou can now use:\n"
                                   "  qv stack log       (instead of qv-vanto stack log)\n"
                                   "  qv stack submit    (instead of qv-vanto stack submit)\n"
                                   "  qv stack sync      (instead of qv-vanto stack sync)\n"
                                   "  qv vanto <cmd>     (instead of qv-vanto <cmd>)\n");
  EXPECT_EQ(tomllib_dump(config_file()),
            R"({"aliases": {"stack": ["util", "exec", "--", "qv-vanto", "stack"], )"
            R"("vanto": ["util", "exec", "--", "qv-vanto"]}})"
            "\n");

  // An existing file: other settings, other aliases and comments stay; a different stack alias
  // is replaced; a second run changes nothing.
  qv::testing::write_file(config_file(),
                          "# my settings\n[user]\nname = \"A\" # trailing\n\n[aliases]\n"
                          "l = [\"log\"]\nstack = [\"old\"]\n");
  ASSERT_EQ(run({"util", "install-aliases"}).exit_code, 0);
  std::string once = qv::testing::read_file(config_file());
  ASSERT_EQ(run({"util", "install-aliases"}).exit_code, 0);
  EXPECT_EQ(qv::testing::read_file(config_file()), once);
  EXPECT_NE(once.find("# my settings\n"), std::string::npos) << once;
  EXPECT_NE(once.find("# trailing"), std::string::npos) << once;
  EXPECT_EQ(tomllib_dump(config_file()),
            R"({"aliases": {"l": ["log"], "stack": ["util", "exec", "--", "qv-vanto", "stack"], )"
            R"("vanto": ["util", "exec", "--", "qv-vanto"]}, "user": {"name": "A"}})"
            "\n");
}

TEST_F(Program, InstallAliasesFailuresAreOneErrorWithItsCauses) {
  qv::testing::write_file(config_file(), "aliases = 3\n");
  qv::ProcessOutput not_table = run({"util", "install-aliases"});
  EXPECT_EQ(not_table.exit_code, 1);
  EXPECT_TRUE(not_table.stderr_data.starts_with("error: failed to set aliases.stack: "))
      << not_table.stderr_data;
  EXPECT_EQ(qv::testing::read_file(config_file()), "aliases = 3\n");
  qv::testing::write_file(config_file(), "[aliases\n");
  // The user file is read at start-up already: its load error is the message.
  qv::ProcessOutput bad = run({"util", "install-aliases"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.stderr_data,
            "error: Configuration cannot be parsed as TOML document\n"
            "  caused by: TOML parse error at line 1, column 9\n"
            "  |\n"
            "1 | [aliases\n"
            "  |         ^\n"
            "expected `]`\n"
            "Hint: Check the config file: " +
                config_file().string() + "\n");
}

// What the user needs to mend a failure is in its causes: the value refused and the file that
// holds it, the file that does not parse and where, the repository file that cannot be read and
// why. Each cause is on a line of its own under the unchanged first line.
TEST_F(Program, AFailurePrintsItsCausesAndTheFileToMend) {
  const std::filesystem::path workspace = home_.path() / "ws";
  const std::filesystem::path bad_file = home_.path() / "bad.toml";
  std::filesystem::create_directories(workspace / ".qv");
  qv::testing::write_file(bad_file, "a = \n");
  struct Case {
    const char* name;
    // The user configuration file's text; none: no file.
    std::optional<std::string> user_config;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a refused value in the user file",
       "[ui]\ncolor = \"bogus\"\n",
       {"util", "install-aliases", "--print"},
       "error: Invalid type or value for ui.color\n"
       "  caused by: unknown variant `bogus`, expected one of `always`, `never`, `debug`, `auto`\n"
       "Hint: Check the config file: " +
           config_file().string() + "\n"},
      {"a file of --config-file that does not parse",
       std::nullopt,
       {"--repository", workspace.string(), "--config-file", bad_file.string(), "stack", "log"},
       "error: Configuration cannot be parsed as TOML document\n"
       "  caused by: TOML parse error at line 1, column 5\n"
       "  |\n"
       "1 | a = \n"
       "  |     ^\n"
       "expected a value\n"
       "Hint: Check the config file: " +
           bad_file.string() + "\n"},
      {"a workspace without its repository",
       std::nullopt,
       {"--repository", workspace.string(), "stack", "log"},
       "error: Cannot read the repo\n"
       "  caused by: Failed to read commit backend type\n"
       "  caused by: Cannot access " +
           (workspace / ".qv/repo/store/type").string() +
           "\n"
           "  caused by: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(config_file());
    if (c.user_config) qv::testing::write_file(config_file(), *c.user_config);
    qv::ProcessOutput out = run(c.args);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.stderr_data, c.err);
    EXPECT_EQ(out.stdout_data, "");
  }
}

TEST_F(Program, ClosedStandardOutputEndsQuietly) {
  // The reader is gone before the program writes: the default action of SIGPIPE for the
  // command's output, a silent success for help.
  for (const char* args : {"util completion bash", "--help"}) {
    qv::ProcessSpec spec;
    spec.argv = {
        "bash", "-c",
        std::string("{ sleep 0.3; \"$0\" ") + args + " 2>\"$1\"; echo \"status=$?\" >&2; } | true",
        QV_VANTO_BINARY, (home_.path() / "err").string()};
    spec.env = {{"HOME", home_.path().string()}, {"COMPLETE", std::nullopt}};
    qv::ProcessOutput out = qv::run_process(spec);
    EXPECT_EQ(qv::testing::read_file(home_.path() / "err"), "") << args;
    EXPECT_EQ(out.stderr_data, std::string(args) == "--help" ? "status=0\n" : "status=141\n")
        << args;
  }
}

TEST_F(Program, FullOrClosedStandardOutputFailsTheCommand) {
  for (const char* redirect : {"> /dev/full", ">&-"}) {
    qv::ProcessSpec spec;
    spec.argv = {"bash", "-c", std::string("\"$0\" util completion zsh ") + redirect,
                 QV_VANTO_BINARY};
    spec.env = {{"HOME", home_.path().string()}, {"COMPLETE", std::nullopt}};
    qv::ProcessOutput out = qv::run_process(spec);
    EXPECT_EQ(out.exit_code, 1) << redirect;
    EXPECT_TRUE(out.stderr_data.starts_with("error: ")) << out.stderr_data;
    EXPECT_EQ(std::count(out.stderr_data.begin(), out.stderr_data.end(), '\n'), 1)
        << out.stderr_data;
  }
}

}  // namespace
