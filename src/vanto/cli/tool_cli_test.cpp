/*
 * Drives the tool's command line from typed words to the records read out of them, and also checks
 * refusals, help texts and one configuration value. Tests that parse go through parse(), which
 * builds and finishes a new command, runs the parser and hands the matches to cli_from_matches();
 * refusal() wraps it and turns a thrown CliError into a kind and a text. The record reader is also
 * fed hand-made matches, and the help tests render the built command without parsing. No test
 * leaves state behind for another, so their order does not matter.
 */
#include "vanto/cli/tool_cli.h"

#include <gtest/gtest.h>

#include "qv/config/config_edit.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/cli/cli_help.h"
#include "qvcli/cli/cli_parser.h"

namespace vanto {
namespace {

using qv::cli::CliError;
using qv::cli::CliErrorKind;

// Any CliError, from the parser or from the record reader, passes through to the caller. build()
// has to come before parsing because build_cli_command() returns an unfinished command.
Cli parse(std::vector<std::string> words) {
  // The word list starts with the program name, so {"stack", "log"} is parsed as `qv-vanto stack
  // log`.
  words.insert(words.begin(), "qv-vanto");
  qv::cli::Command command = build_cli_command();
  command.build();
  return cli_from_matches(qv::cli::parse_command_line(command, words));
}

// The refusal's kind and rendered text, or nullopt when the words parse.
std::optional<std::pair<CliErrorKind, std::string>> refusal(std::vector<std::string> words) {
  try {
    parse(std::move(words));
    return std::nullopt;
  } catch (const CliError& e) {
    // Rendered without colour so that the cases can search for plain text with no escape sequences
    // in between.
    return std::make_pair(e.kind(), e.render(false));
  }
}

// std::get throws when a variant holds another alternative, so these lookups also prove that the
// words selected the right group and command, not only that the fields are right.
TEST(ToolCli, RecordsReadBackAsTyped) {
  Cli log = parse({"stack", "log", "-r", "trunk()..@"});
  EXPECT_EQ(std::get<LogArgs>(std::get<StackArgs>(log.command).command).revisions, "trunk()..@");
  Cli log_long = parse({"stack", "log", "--revisions", "trunk()..@"});
  EXPECT_EQ(std::get<LogArgs>(std::get<StackArgs>(log_long.command).command).revisions,
            "trunk()..@");
  Cli plain_log = parse({"stack", "log"});
  // A missing -r stays an empty optional and is not replaced by a default expression at this
  // level.
  EXPECT_FALSE(std::get<LogArgs>(std::get<StackArgs>(plain_log.command).command).revisions);

  // The record is taken by value because the Cli it comes from is a temporary that ends with this
  // statement; a reference into it would dangle.
  auto submit = std::get<SubmitArgs>(
      std::get<StackArgs>(parse({"stack", "submit", "--no-draft", "--auto-accept"}).command)
          .command);
  EXPECT_TRUE(submit.no_draft && submit.auto_accept);
  EXPECT_FALSE(submit.draft || submit.allow_inactive || submit.auto_track_bookmarks);

  auto sync = std::get<SyncArgs>(
      std::get<StackArgs>(parse({"stack", "sync", "--restack", "--allow-inactive"}).command)
          .command);
  EXPECT_TRUE(sync.restack && sync.allow_inactive);
  EXPECT_FALSE(sync.force);

  auto untrack = std::get<UntrackArgs>(
      std::get<StackArgs>(parse({"stack", "untrack", "a", "b", "c"}).command).command);
  EXPECT_EQ(untrack.bookmarks, (std::vector<std::string>{"a", "b", "c"}));
  // Neither names nor --all-inactive still parses, giving an empty list and a false flag, so code
  // that receives UntrackArgs has to expect that pair.
  auto untrack_none =
      std::get<UntrackArgs>(std::get<StackArgs>(parse({"stack", "untrack"}).command).command);
  EXPECT_TRUE(untrack_none.bookmarks.empty());
  EXPECT_FALSE(untrack_none.all_inactive);

  auto clean = std::get<CleanArgs>(
      std::get<StackArgs>(parse({"--quiet", "stack", "clean", "--dry-run"}).command).command);
  EXPECT_TRUE(clean.dry_run);

  // The index serves as the expected enumerator: "fish" is at index 2 and must read back as Fish =
  // 2. Reordering either the names or the enumeration alone fails here.
  for (std::size_t i = 0; i < completion_shell_names().size(); ++i) {
    Cli cli = parse({"util", "completion", completion_shell_names()[i]});
    EXPECT_EQ(static_cast<std::size_t>(
                  std::get<CompletionArgs>(std::get<UtilArgs>(cli.command).command).shell),
              i);
  }
  // Global options are accepted after the subcommand too, with the value as a separate word (-R
  // repo) or joined by an equals sign (--color=never).
  Cli aliases = parse({"util", "install-aliases", "--print", "-R", "repo", "--color=never"});
  EXPECT_TRUE(std::get<InstallAliasesArgs>(std::get<UtilArgs>(aliases.command).command).print);
  EXPECT_EQ(aliases.global_args.repository, "repo");
  EXPECT_EQ(aliases.global_args.early_args.color, qv::cli::ColorChoice::Never);
}

TEST(ToolCli, UsageErrorsAreRefusedBeforeAnyCommandRuns) {
  // The text is a fragment that must occur somewhere in the rendered error, so usage lines around
  // it do not need to be spelled out.
  struct Case {
    std::vector<std::string> words;
    CliErrorKind kind;
    std::string text;
  };
  // In a conflict the argument typed first is named first, which is why both orders of --draft and
  // --no-draft are listed. Shell names must match exactly: the accepted spelling is "power-shell",
  // so "powershell" is refused, and so is "Bash" with a capital. A group without its command, or
  // no words at all, yields help text under its own error kind instead of a plain missing-argument
  // error.
  std::vector<Case> cases = {
      {{"stack", "submit", "--draft", "--no-draft"},
       CliErrorKind::ArgumentConflict,
       "the argument '--draft' cannot be used with '--no-draft'"},
      {{"stack", "submit", "--no-draft", "--draft"},
       CliErrorKind::ArgumentConflict,
       "the argument '--no-draft' cannot be used with '--draft'"},
      {{"stack", "untrack", "feature-a", "--all-inactive"},
       CliErrorKind::ArgumentConflict,
       "the argument '[BOOKMARKS]...' cannot be used with '--all-inactive'"},
      {{"stack", "untrack", "--all-inactive", "feature-a"},
       CliErrorKind::ArgumentConflict,
       "cannot be used with '[BOOKMARKS]...'"},
      {{"util", "completion"},
       CliErrorKind::MissingRequiredArgument,
       "the following required arguments were not provided:\n  <SHELL>"},
      {{"util", "completion", "powershell"},
       CliErrorKind::InvalidValue,
       "invalid value 'powershell' for '<SHELL>'\n\n"
       "  [possible values: bash, elvish, fish, nushell, power-shell, zsh]"},
      {{"util", "completion", "Bash"}, CliErrorKind::InvalidValue, "invalid value 'Bash'"},
      {{"stack", "clean", "--dry-run=yes"},
       CliErrorKind::TooManyValues,
       "unexpected value 'yes' for '--dry-run' found"},
      {{"stack", "log", "-r"},
       CliErrorKind::InvalidValue,
       "a value is required for '--revisions <REVISIONS>'"},
      {{"--color", "sometimes", "util", "install-aliases"},
       CliErrorKind::InvalidValue,
       "[possible values: always, never, debug, auto]"},
      {{"stack", "frobnicate"},
       CliErrorKind::InvalidSubcommand,
       "unrecognized subcommand 'frobnicate'"},
      {{},
       CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
       "Usage: qv-vanto [OPTIONS] <COMMAND>"},
      {{"stack"},
       CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
       "Manage the bookmark stack\n\nUsage: qv-vanto stack [OPTIONS] <COMMAND>"},
      {{"util"},
       CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
       "Usage: qv-vanto util [OPTIONS] <COMMAND>"},
      {{"--version"}, CliErrorKind::DisplayVersion, "qv-vanto 0.3.0\n"},
  };
  for (const Case& c : cases) {
    auto result = refusal(c.words);
    // This must be an ASSERT: the next lines dereference the result, which is empty when the words
    // were accepted.
    ASSERT_TRUE(result) << c.text;
    EXPECT_EQ(result->first, c.kind) << result->second;
    EXPECT_NE(result->second.find(c.text), std::string::npos) << result->second;
  }
}

// Matches are filled by hand because the parser stops such input earlier with its own errors; an
// empty command line, for example, already ends as a help display. This reaches the checks inside
// cli_from_matches() itself.
TEST(ToolCli, RecordReadersNameWhatIsMissing) {
  qv::cli::ArgMatches top;
  // The reader demands a value for these flags even when they are off, so they get an explicit
  // false. Without them the error would name a flag and hide the one under test.
  for (const char* flag : {"ignore_working_copy", "ignore_immutable", "debug"}) {
    top.entry(flag).values = {std::any(false)};
  }
  // Unexpected success becomes the text "accepted", so it shows up as an ordinary mismatch in the
  // comparison.
  auto message = [](const qv::cli::ArgMatches& m) {
    try {
      cli_from_matches(m);
      return std::string("accepted");
    } catch (const CliError& e) {
      return e.message();
    }
  };
  EXPECT_EQ(message(top), "a subcommand is required but one was not provided");
  qv::cli::ArgMatches other = top;
  other.set_subcommand("other", {});
  EXPECT_EQ(message(other), "the subcommand 'other' wasn't recognized");
  qv::cli::ArgMatches util = top;
  qv::cli::ArgMatches util_matches;
  // The shell is left out of the inner matches, so the reader finds the command but not its
  // required value.
  util_matches.set_subcommand("completion", {});
  util.set_subcommand("util", util_matches);
  EXPECT_EQ(message(util), "the following required argument was not provided: shell");
  // Both debug and the subcommand are missing here. Expecting the error about debug fixes the
  // order: global flags are read before the subcommand is looked for.
  qv::cli::ArgMatches no_debug;
  no_debug.entry("ignore_working_copy").values = {std::any(false)};
  no_debug.entry("ignore_immutable").values = {std::any(false)};
  EXPECT_EQ(message(no_debug), "the following required argument was not provided: debug");
}

TEST(ToolCli, ConfigurationSectionOnlyInLongHelp) {
  qv::cli::Command command = build_cli_command();
  command.build();
  const qv::cli::Command& stack = *command.find_subcommand("stack");
  const qv::cli::Command& submit = *stack.find_subcommand("submit");
  std::string long_help = qv::cli::render_help(submit, true).plain();
  std::string expected =
      "Configuration:\n"
      "      vanto.auto-accept-changes\n"
      "          Skip the push-confirmation prompt (bool, default: unset).\n"
      "          Set, it wins over --auto-accept: false asks even with the flag.\n"
      "\n"
      "      vanto.auto-clean\n"
      "          Remove closed CRs from tracking automatically (bool, default: true).\n";
  // Guards the subtraction below: with a shorter help text the unsigned difference would wrap
  // round and substr would throw.
  ASSERT_GE(long_help.size(), expected.size());
  // Comparing the tail, not searching for it, proves that the section comes last with nothing
  // printed after it.
  EXPECT_EQ(long_help.substr(long_help.size() - expected.size()), expected);
  EXPECT_EQ(qv::cli::render_help(submit, false).plain().find("Configuration:"), std::string::npos);
  EXPECT_NE(qv::cli::render_help(*stack.find_subcommand("log"), true)
                .plain()
                .find("      vanto.output\n"),
            std::string::npos);
  EXPECT_NE(qv::cli::render_help(stack, true).plain().find("vanto.forges.<hostname>.type"),
            std::string::npos);
  // These commands have no configuration section, so even their long help must not show the
  // heading.
  for (const char* name : {"clean", "untrack"}) {
    EXPECT_EQ(
        qv::cli::render_help(*stack.find_subcommand(name), true).plain().find("Configuration:"),
        std::string::npos);
  }
  // The section is styled as the help is: heading bold yellow, keys bold green.
  std::string colored = format_config_help(std::vector<ConfigHelpEntry>{{"a.b", "x\ny\n"}}).ansi();
  // The description "x\ny\n" ends in a line break, yet gives just two indented lines and no blank
  // third one.
  EXPECT_EQ(colored,
            "\x1b[1m\x1b[33mConfiguration:\x1b[0m\n      \x1b[1m\x1b[32ma.b\x1b[0m\n"
            "          x\n          y\n");
}

// The sentences are matched letter for letter, so an edit to one of these help texts has to be
// made here as well.
TEST(ToolCli, HelpKeepsTheTextsAsWritten) {
  qv::cli::Command command = build_cli_command();
  command.build();
  const qv::cli::Command& stack = *command.find_subcommand("stack");
  std::string submit = qv::cli::render_help(*stack.find_subcommand("submit"), true).plain();
  EXPECT_NE(submit.find("Allow intactive (merged and closed) change requests to be tracked."),
            std::string::npos);
  EXPECT_NE(submit.find("By default, the user is prompt to choose the CR state."),
            std::string::npos);
  std::string sync = qv::cli::render_help(*stack.find_subcommand("sync"), true).plain();
  EXPECT_NE(sync.find("Allow inactive (merged and closed) change requests to be tracked."),
            std::string::npos);
  std::string top = qv::cli::render_help(command, false).plain();
  // "Options:" is also the end of "Global Options:". If the command's own section were gone, the
  // first hit would lie seven characters after the start of the global heading and the comparison
  // would fail.
  EXPECT_LT(top.find("Options:"), top.find("Global Options:"));
  EXPECT_LT(top.find("--repository"), top.find("--config-file"));
  EXPECT_NE(top.find("[aliases: --at-op]"), std::string::npos);
}

TEST(ToolCli, ColouredErrorsShowThePossibleValuesInThePlainDefaultContextStyles) {
  try {
    parse({"util", "completion", "powershell"});
    // FAIL() returns from the test and throws no CliError, so the handler below does not swallow
    // it.
    FAIL() << "accepted";
  } catch (const CliError& e) {
    std::string colored = e.render(true);
    // Brackets and label without style, the values green, the offending text yellow.
    EXPECT_NE(colored.find("[possible values: \x1b[32mbash\x1b[0m, \x1b[32melvish\x1b[0m"),
              std::string::npos)
        << colored;
    EXPECT_NE(colored.find("\x1b[33mpowershell\x1b[0m"), std::string::npos) << colored;
  }
}

TEST(ToolCli, OutputFidelityFromConfiguration) {
  struct Case {
    std::optional<qv::ConfigValue> value;
    OutputFidelity expected;
  };
  // Letter case is ignored but blanks are not trimmed, so "classic " counts as an unknown text. A
  // value of another type, such as the number 1, falls back to Modern without an error.
  std::vector<Case> cases = {
      {qv::ConfigValue("classic"), OutputFidelity::Classic},
      {qv::ConfigValue("CLASSIC"), OutputFidelity::Classic},
      {qv::ConfigValue("Classic"), OutputFidelity::Classic},
      {qv::ConfigValue("classic "), OutputFidelity::Modern},
      {qv::ConfigValue("modern"), OutputFidelity::Modern},
      {qv::ConfigValue(1), OutputFidelity::Modern},
      {std::nullopt, OutputFidelity::Modern},
  };
  for (const Case& c : cases) {
    // A new configuration for each case keeps the previous case's user layer from deciding this
    // one. The case without a value adds no layer and so tests the defaults alone.
    qv::StackedConfig config = qv::stacked_config_with_defaults();
    if (c.value) {
      qv::ConfigLayer layer = qv::empty_config_layer(qv::ConfigSource::User);
      qv::set_config_value(layer, "vanto.output", *c.value);
      qv::add_config_layer(config, std::move(layer));
    }
    EXPECT_EQ(configured_output_fidelity(config), c.expected);
  }
}

}  // namespace
}  // namespace vanto
