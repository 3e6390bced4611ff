/*
 * Parses short command lines against a small command tree and checks the record that the global
 * option readers build from the matches. Each case goes from words through parse_command_line to
 * an ArgMatches, which global_args_from_matches then empties of what it reads. Cases that need the
 * matches afterwards, or need an entry taken out first, parse for themselves instead of going
 * through the shared helper.
 */
#include "qvcli/cli/global_args.h"

#include <gtest/gtest.h>

#include "qvcli/cli/cli_error.h"
#include "qvcli/cli/cli_parser.h"

namespace qv::cli {
namespace {

// The "log" subcommand is there so that options can be placed on either side of it.
Command global_args_tree() {
  Command root = global_args_define(Command("qv"));
  root.subcommand(Command("log"));
  return root.build();
}

GlobalArgs read(std::vector<std::string> words) {
  // The parser expects the program name as the first word, so the cases can leave it out.
  words.insert(words.begin(), "qv");
  ArgMatches matches = parse_command_line(global_args_tree(), words);
  return global_args_from_matches(matches);
}

TEST(GlobalArgs, FormsAndPlacesGiveTheSameRecord) {
  EXPECT_EQ(read({"-R", "repo", "log"}).repository, "repo");
  EXPECT_EQ(read({"--repository", "repo", "log"}).repository, "repo");
  EXPECT_EQ(read({"log", "--repository=repo"}).repository, "repo");
  EXPECT_EQ(read({"log", "--at-op", "abc"}).at_operation, "abc");
  EXPECT_EQ(read({"--at-operation=abc", "log"}).at_operation, "abc");
  GlobalArgs flags = read({"log", "--debug", "--ignore-immutable", "--quiet", "--color", "debug"});
  EXPECT_TRUE(flags.debug && flags.ignore_immutable);
  EXPECT_FALSE(flags.ignore_working_copy);
  EXPECT_EQ(flags.early_args.quiet, true);
  // An empty optional does not equal false, so this also demands that a flag nobody typed still
  // has an entry.
  EXPECT_EQ(flags.early_args.no_pager, false);
  EXPECT_EQ(flags.early_args.color, ColorChoice::Debug);
  EXPECT_FALSE(read({"log"}).early_args.color);
}

TEST(GlobalArgs, ConfigValuesKeepTheirOrderAndPositions) {
  GlobalArgs args = read({"--config", "a=1", "log", "--config-file", "f.toml", "--config=b=2"});
  ASSERT_EQ(args.early_args.config.size(), 2u);
  EXPECT_EQ(args.early_args.config[0].value, "a=1");
  EXPECT_EQ(args.early_args.config[1].value, "b=2");
  ASSERT_EQ(args.early_args.config_file.size(), 1u);
  EXPECT_EQ(args.early_args.config_file[0].value, "f.toml");
  // Merging goes by recorded position, not by option: "f.toml" was typed between the two `config`
  // values and lands between them.
  std::vector<ConfigArgument> merged =
      config_args_from_matches(args.early_args.config, args.early_args.config_file);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].text, "a=1");
  EXPECT_EQ(merged[1].text, "f.toml");
  EXPECT_EQ(merged[2].text, "b=2");
}

TEST(GlobalArgs, ReadingRemovesWhatItReadAndNamesAMissingFlag) {
  ArgMatches matches = parse_command_line(global_args_tree(), {"qv", "--quiet", "log"});
  global_args_from_matches(matches);
  EXPECT_FALSE(matches.contains_id("quiet"));
  EXPECT_FALSE(matches.contains_id("debug"));

  ArgMatches without_debug = parse_command_line(global_args_tree(), {"qv", "log"});
  // Both flags are missing, yet the error names "debug": it is read before the early arguments
  // that hold "quiet".
  without_debug.erase("debug");
  without_debug.erase("quiet");
  try {
    global_args_from_matches(without_debug);
    FAIL();
  } catch (const CliError& e) {
    EXPECT_EQ(e.kind(), CliErrorKind::MissingRequiredArgument);
    EXPECT_EQ(e.message(), "the following required argument was not provided: debug");
  }
  ArgMatches without_quiet = parse_command_line(global_args_tree(), {"qv", "log"});
  without_quiet.erase("quiet");
  // Tests for an empty optional, not for the value false: a missing early flag is no error.
  EXPECT_FALSE(early_args_from_matches(without_quiet).quiet);
  // args_from_matches reads a copy.
  ArgMatches kept = parse_command_line(global_args_tree(), {"qv", "-R", "r", "log"});
  EXPECT_EQ(args_from_matches(kept).global_args.repository, "r");
  EXPECT_TRUE(kept.contains_id("repository"));
}

TEST(GlobalArgs, BadColourIsRefusedWhileParsing) {
  try {
    read({"--color", "sometimes", "log"});
    FAIL();
  } catch (const CliError& e) {
    EXPECT_EQ(e.kind(), CliErrorKind::InvalidValue);
  }
}

}  // namespace
}  // namespace qv::cli
