/*
 * Runs the command-line parser over one fixed command tree and checks both what it accepts and how
 * it refuses. A table of argument lists covers most of the syntax: a successful parse is flattened
 * into one line of text and compared whole, and a refusal is matched by its error kind and a
 * fragment of its message. The separate tests below the table look at what that line leaves out:
 * value positions, defaults, tolerant parsing and the full error text. Each test builds its own
 * tree, so a setting changed in one does not reach another.
 */
#include "qvcli/cli/cli_parser.h"

#include <gtest/gtest.h>

#include "qvcli/cli/cli_error.h"

namespace qv::cli {
namespace {

// Declares two subcommands: "run" carries nearly every kind of argument, while "pair" exists for a
// group that must be given. Changing an argument here can shift many expected strings in the
// table, as well as the usage text compared in the last test. The tree is built at the end because
// the parser accepts only a built root.
Command fixture() {
  Command root("tool");
  root.version("1.2.3");
  // The two settings answer different inputs: an empty command line shows help, whereas "-v" alone
  // counts as something given and is refused for its missing subcommand.
  root.subcommand_required().arg_required_else_help();
  root.arg(Arg("verbose").short_name('v').long_name("verbose").kind(ArgKind::Count).global());
  root.arg(Arg("config").long_name("config").kind(ArgKind::Repeatable).global());

  Command run("run");
  run.arg(Arg("all").short_name('a').long_name("all"));
  // The conflict is declared on this side only and names a group, not an argument. The cases
  // "--brief --detail" and "--deep --brief" then show that it reaches each member and holds in
  // either order.
  run.arg(Arg("brief")
              .short_name('b')
              .long_name("brief")
              .alias("short")
              .alias("terse", true)
              .conflicts_with("detail_group"));
  run.arg(Arg("detail").long_name("detail").group("detail_group"));
  run.arg(Arg("deep").long_name("deep").group("detail_group"));
  run.arg(Arg("level").short_name('l').long_name("level").kind(ArgKind::One));
  // Lets "--offset -5" take "-5" as its value; "--level", which lacks this setting, refuses a
  // separate token such as "-a".
  run.arg(Arg("offset").long_name("offset").kind(ArgKind::One).allow_hyphen_values());
  // Its default makes mode appear in the summary of every successful "run" case, even when the
  // case is about something else.
  run.arg(
      Arg("mode")
          .long_name("mode")
          .kind(ArgKind::One)
          .value_parser(ValueParser::one_of(
              {{"fast", {"quick"}, "", false}, {"slow", {}, "", false}, {"secret", {}, "", true}}))
          .default_value("fast"));
  // Refuses an empty value, in contrast to level, where "--level=" is accepted and yields an empty
  // string.
  run.arg(
      Arg("name").long_name("name").kind(ArgKind::One).value_parser(ValueParser::non_empty_text()));
  // Level stays optional by itself and becomes required only once "--needs" is given.
  run.arg(Arg("needs").long_name("needs").requires_arg("level"));
  run.arg(Arg("x").long_name("x"));
  run.arg(Arg("y").long_name("y"));
  run.arg(Arg("hidden").long_name("hidden").hidden());
  // This group is declared from the command's side, whereas detail_group arises from its members
  // naming it. Both admit at most one member, and neither has to be given.
  run.group(ArgGroup("pick").arg("x").arg("y"));
  // Having neither a long nor a short name, target and rest are filled by position in declaration
  // order: "t a b" gives target=t and rest=a,b. As target is required, a "run" case without a
  // positional value is refused.
  run.arg(Arg("target").kind(ArgKind::One).required());
  run.arg(Arg("rest").kind(ArgKind::Several));
  root.subcommand(std::move(run));

  Command pair("pair");
  pair.arg(Arg("first").long_name("first"));
  pair.arg(Arg("second").long_name("second"));
  pair.group(ArgGroup("either").arg("first").arg("second").required());
  root.subcommand(std::move(pair));
  return root.build();
}

// The innermost command's given values: "id=v1,v2" joined by ";" in id order, defaults marked.
std::string summary(const ArgMatches& top) {
  // Descends to the deepest subcommand, collecting names on the way. Global options typed before
  // the subcommand still show up, since the inner matches hold them too.
  const ArgMatches* m = &top;
  std::string path;
  while (m->subcommand_name()) {
    path += *m->subcommand_name() + " ";
    m = m->subcommand_matches();
  }
  std::string out = path + "|";
  for (const auto& [id, arg] : m->entries()) {
    // Other arguments filled by default are dropped to keep the expected strings short; mode stays
    // so that the table can show a default being applied or replaced.
    if (arg.source == ValueSource::Default && id != "mode") continue;
    out += id + "=";
    // Marks an entry without values, which would otherwise look like an option given an empty
    // value.
    if (arg.values.empty()) out += "?";
    // Indexes values and raw_values together, so it relies on there being a parsed value for each
    // raw one.
    for (std::size_t i = 0; i < arg.raw_values.size(); ++i) {
      if (i > 0) out += ",";
      // An empty raw text has two meanings. For a flag or a count there was no text, so the number
      // of occurrences is printed, as in "verbose=3" for "-vv run -v". For a string value the user
      // typed an empty one, and "level=" is printed.
      bool text = arg.values[i].type() == typeid(std::string);
      out +=
          arg.raw_values[i].empty() && !text ? std::to_string(arg.occurrences) : arg.raw_values[i];
    }
    if (arg.source == ValueSource::Default) out += "(default)";
    out += ";";
  }
  return out;
}

struct ParseCase {
  // Excludes the program name, which the test body puts in front.
  std::vector<std::string> argv;
  // The summary for a success; otherwise empty and `error` set.
  std::string expected;
  // Left unset in a case that should succeed, so such a case needs just its first two members.
  std::optional<CliErrorKind> error = std::nullopt;
  // A fragment to be found anywhere in the rendered error; left empty, it would match every error.
  std::string message = "";
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ParsesOrRefuses) {
  const ParseCase& c = GetParam();
  std::vector<std::string> argv = {"tool"};
  argv.insert(argv.end(), c.argv.begin(), c.argv.end());
  Command root = fixture();
  if (!c.error) {
    EXPECT_EQ(summary(parse_command_line(root, argv)), c.expected);
    return;
  }
  try {
    parse_command_line(root, argv);
    // Reached only if the parser returns normally; without it a wrongly accepted command line
    // would pass.
    FAIL() << "accepted";
  } catch (const CliError& e) {
    EXPECT_EQ(e.kind(), *c.error) << e.render(false);
    // The kind alone cannot tell one conflict from another, so the fragment pins down which
    // arguments are named and in what order.
    EXPECT_NE(e.render(false).find(c.message), std::string::npos) << e.render(false);
  }
}

// Summaries list ids alphabetically, not in the order typed. In "run -- -a --all --" the first
// "--" ends option parsing, "-a" fills target and the remaining two tokens go to rest, yet rest is
// printed before target.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        // Values: attached, separate, short forms, clusters.
        ParseCase{{"run", "--level=3", "t"}, "run |level=3;mode=fast(default);target=t;"},
        ParseCase{{"run", "--level", "3", "t"}, "run |level=3;mode=fast(default);target=t;"},
        ParseCase{{"run", "-l3", "t"}, "run |level=3;mode=fast(default);target=t;"},
        ParseCase{{"run", "-l=3", "t"}, "run |level=3;mode=fast(default);target=t;"},
        ParseCase{{"run", "-abl", "3", "t"},
                  "run |all=1;brief=1;level=3;mode=fast(default);target=t;"},
        ParseCase{{"run", "-abl4", "t"}, "run |all=1;brief=1;level=4;mode=fast(default);target=t;"},
        ParseCase{{"run", "--level=", "t"}, "run |level=;mode=fast(default);target=t;"},
        // A dash-led token is not a value unless attached or allowed.
        ParseCase{{"run", "--level", "-a", "t"},
                  "",
                  CliErrorKind::InvalidValue,
                  "a value is required for '--level <LEVEL>' but none was supplied"},
        ParseCase{{"run", "--level=-5", "t"}, "run |level=-5;mode=fast(default);target=t;"},
        ParseCase{{"run", "--offset", "-5", "t"}, "run |mode=fast(default);offset=-5;target=t;"},
        ParseCase{{"run", "--level"}, "", CliErrorKind::InvalidValue, "a value is required"},
        // "-" alone and everything after "--" are positional values.
        ParseCase{{"run", "-"}, "run |mode=fast(default);target=-;"},
        ParseCase{{"run", "--", "-a", "--all", "--"},
                  "run |mode=fast(default);rest=--all,--;target=-a;"},
        ParseCase{{"run", "t", "a", "-a", "b"}, "run |all=1;mode=fast(default);rest=a,b;target=t;"},
        // Flags refuse values and a second occurrence; counts and repeatables collect.
        ParseCase{{"run", "--all=true", "t"},
                  "",
                  CliErrorKind::TooManyValues,
                  "unexpected value 'true' for '--all' found; no more were expected"},
        ParseCase{{"run", "--all", "-a", "t"},
                  "",
                  CliErrorKind::ArgumentConflict,
                  "the argument '--all' cannot be used multiple times"},
        ParseCase{{"run", "--level", "1", "--level", "2", "t"},
                  "",
                  CliErrorKind::ArgumentConflict,
                  "the argument '--level <LEVEL>' cannot be used multiple times"},
        ParseCase{{"-vv", "run", "-v", "t", "--config", "a", "--config=b"},
                  "run |config=a,b;mode=fast(default);target=t;verbose=3;"},
        // Aliases: hidden and visible both accepted.
        ParseCase{{"run", "--short", "t"}, "run |brief=1;mode=fast(default);target=t;"},
        ParseCase{{"run", "--terse", "t"}, "run |brief=1;mode=fast(default);target=t;"},
        ParseCase{{"run", "--hidden", "t"}, "run |hidden=1;mode=fast(default);target=t;"},
        // Conflicts hold both ways and through groups; one-at-most and required groups.
        ParseCase{{"run", "--brief", "--detail", "t"},
                  "",
                  CliErrorKind::ArgumentConflict,
                  "the argument '--brief' cannot be used with '--detail'"},
        ParseCase{{"run", "--deep", "--brief", "t"},
                  "",
                  CliErrorKind::ArgumentConflict,
                  "the argument '--deep' cannot be used with '--brief'"},
        ParseCase{{"run", "--detail", "--deep", "t"},
                  "",
                  CliErrorKind::ArgumentConflict,
                  "the argument '--detail' cannot be used with '--deep'"},
        ParseCase{{"run", "--x", "--y", "t"},
                  "",
                  CliErrorKind::ArgumentConflict,
                  "the argument '--x' cannot be used with '--y'"},
        ParseCase{{"pair"}, "", CliErrorKind::MissingRequiredArgument, "<--first|--second>"},
        ParseCase{{"pair", "--second"}, "pair |second=1;"},
        ParseCase{
            {"run", "--needs", "t"}, "", CliErrorKind::MissingRequiredArgument, "--level <LEVEL>"},
        ParseCase{{"run"},
                  "",
                  CliErrorKind::MissingRequiredArgument,
                  "the following required arguments were not provided:\n  <TARGET>"},
        // Possible values: aliases accepted, hidden ones accepted but never listed.
        ParseCase{{"run", "--mode", "quick", "t"}, "run |mode=quick;target=t;"},
        ParseCase{{"run", "--mode", "secret", "t"}, "run |mode=secret;target=t;"},
        ParseCase{{"run", "--mode", "SLOW", "t"},
                  "",
                  CliErrorKind::InvalidValue,
                  "[possible values: fast, slow]"},
        ParseCase{{"run", "--name", "", "t"},
                  "",
                  CliErrorKind::InvalidValue,
                  "a value is required for '--name <NAME>'"},
        ParseCase{
            {"run", "t", std::string("\xff")}, "", CliErrorKind::InvalidUtf8, "invalid UTF-8"},
        // Unknown names, subcommands and their suggestions.
        ParseCase{{"run", "--levle", "3", "t"},
                  "",
                  CliErrorKind::UnknownArgument,
                  "tip: a similar argument exists: '--level'"},
        ParseCase{{"run", "-z", "t"},
                  "",
                  CliErrorKind::UnknownArgument,
                  "tip: to pass '-z' as a value, use '-- -z'"},
        ParseCase{{"rum"},
                  "",
                  CliErrorKind::InvalidSubcommand,
                  "unrecognized subcommand 'rum'\n\n  tip: a similar subcommand exists: 'run'"},
        // Help, version, a command given nothing, a missing subcommand.
        ParseCase{{"run", "-h"}, "", CliErrorKind::DisplayHelp, "Usage: tool run"},
        ParseCase{{"help", "run"}, "", CliErrorKind::DisplayHelp, "Usage: tool run"},
        ParseCase{{"-V"}, "", CliErrorKind::DisplayVersion, "tool 1.2.3\n"},
        ParseCase{{}, "", CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Commands:"},
        ParseCase{{"-v"},
                  "",
                  CliErrorKind::MissingSubcommand,
                  "'tool' requires a subcommand but one was not provided"}));

TEST(ParseCommandLine, GlobalsTypedAfterTheSubcommandAreSeenFromTheTopAndKeepTheirPositions) {
  ArgMatches m = parse_command_line(fixture(), {"tool", "--config", "a", "run", "t", "--config=b"});
  EXPECT_EQ(m.get_many<std::string>("config"), (std::vector<std::string>{"a", "b"}));
  // Counting the program name as 0, "a" is token 2 and "--config=b" is token 5; an attached value
  // takes the position of the token it sits in.
  EXPECT_EQ(m.indices_of("config"), (std::vector<std::size_t>{2, 5}));
  EXPECT_EQ(m.subcommand_matches()->get_many<std::string>("config"),
            (std::vector<std::string>{"a", "b"}));
}

TEST(ParseCommandLine, DefaultsApplyOnlyWhenTheArgumentIsAbsent) {
  ArgMatches absent = parse_command_line(fixture(), {"tool", "run", "t"});
  // Refers into the parse result, which is therefore kept in a named variable.
  const ArgMatches& run = *absent.subcommand_matches();
  EXPECT_EQ(run.get_one<std::string>("mode"), "fast");
  // Tells a default apart from the same value typed by the user, which get_one cannot do.
  EXPECT_FALSE(run.was_given("mode"));
  EXPECT_EQ(run.get_flag("all"), false);
  EXPECT_EQ(run.get_one<std::size_t>("verbose"), 0u);
  ArgMatches given = parse_command_line(fixture(), {"tool", "run", "--mode", "slow", "t"});
  // A given value replaces the default instead of joining it, so "fast" is absent from the list.
  EXPECT_EQ(given.subcommand_matches()->get_many<std::string>("mode"),
            (std::vector<std::string>{"slow"}));
}

TEST(ParseCommandLine, IgnoringErrorsKeepsWhatCouldBeRead) {
  Command root = fixture();
  root.ignore_errors();
  // Holds several errors at once: an unknown option before the subcommand, a value mode does not
  // accept, a repeated flag and a missing target. Level, placed after the bad value, shows that
  // reading continues, and mode falls back to its default.
  ArgMatches m = parse_command_line(
      root, {"tool", "--bogus", "run", "--mode", "nope", "--level", "2", "--all", "--all"});
  const ArgMatches& run = *m.subcommand_matches();
  EXPECT_EQ(*m.subcommand_name(), "run");
  EXPECT_EQ(run.get_one<std::string>("level"), "2");
  EXPECT_TRUE(run.get_flag("all"));
  EXPECT_EQ(run.get_one<std::string>("mode"), "fast");
}

TEST(ParseCommandLine, ErrorsCarryTheUsageOfTheCommandThatRefused) {
  try {
    parse_command_line(fixture(), {"tool", "run", "--x", "--y", "t"});
    FAIL();
  } catch (const CliError& e) {
    // Compared whole, so spacing and line order count too. The usage line names "tool run", not
    // just "tool", because the broken rule belongs to the subcommand.
    EXPECT_EQ(e.render(false),
              "error: the argument '--x' cannot be used with '--y'\n\n"
              "Usage: tool run [OPTIONS] <TARGET> [REST]...\n\n"
              "For more information, try '--help'.\n");
    EXPECT_TRUE(e.use_stderr());
    EXPECT_EQ(e.exit_code(), 2);
  }
}

}  // namespace
}  // namespace qv::cli
