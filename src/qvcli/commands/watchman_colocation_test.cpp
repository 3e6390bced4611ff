/*
 * Checks the `debug watchman` and `git colocation` groups: how words parse, what a bare group
 * does, which candidates completion offers and how the help texts begin. The tests share one tree
 * that holds just these two groups under small parents made here, so other subcommands of `debug`
 * or `git` do not affect them. The tree is built on first use and only read afterwards, so the
 * tests can run in any order.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace watchman_colocation_test {

using testing::candidate_lines;
using testing::expect_outcomes;
using testing::ParseCase;

// `debug watchman` and `git colocation` made as their parents make them: groups that need a
// subcommand.
const Command& tree() {
  static const Command root = [] {
    // The specs are static so that the `.define` lambdas in `top` can use them without capturing
    // them.
    static const ChoiceSpec debug = {
        .subcommands = {
            {.name = "watchman", .define = debug_watchman_command_define, .group = true}}};
    static const ChoiceSpec git = {
        .subcommands = {
            {.name = "colocation", .define = git_colocation_command_define, .group = true}}};
    static const ChoiceSpec top = {
        .subcommands = {
            {.name = "debug",
             .define = [](Command c) { return apply_choice(std::move(c), debug); },
             .group = true},
            {.name = "git",
             .define = [](Command c) { return apply_choice(std::move(c), git); },
             .group = true},
        }};
    return apply_choice(Command("qv"), top).build();
  }();
  return root;
}

TEST(WatchmanAndColocationLists, ParseTable) {
  // The words leave out `qv`. An expected outcome is either an error text or the command path, a
  // `|` and the parsed arguments; these subcommands take none, so nothing follows the `|`. `stat`
  // shows that a prefix is not taken as an abbreviation: it fails, and `status` is only suggested.
  const ParseCase cases[] = {
      {{"debug", "watchman", "status"}, "debug watchman status|"},
      {{"debug", "watchman", "query-clock"}, "debug watchman query-clock|"},
      {{"debug", "watchman", "query-changed-files"}, "debug watchman query-changed-files|"},
      {{"debug", "watchman", "reset-clock"}, "debug watchman reset-clock|"},
      {{"debug", "watchman", "status", "--foo"}, "error: unexpected argument '--foo' found"},
      {{"debug", "watchman", "reset-clock", "now"}, "error: unexpected argument 'now' found"},
      {{"debug", "watchman", "stat"},
       "error: unrecognized subcommand 'stat'\n\n  tip: a similar subcommand exists: 'status'"},
      {{"git", "colocation", "enable"}, "git colocation enable|"},
      {{"git", "colocation", "disable"}, "git colocation disable|"},
      {{"git", "colocation", "status"}, "git colocation status|"},
      {{"git", "colocation", "enable", "--force"}, "error: unexpected argument '--force' found"},
      {{"git", "colocation", "status", "x"}, "error: unexpected argument 'x' found"},
  };
  expect_outcomes(tree(), cases);
}

// The help of a bare group arrives as a thrown CliError, not as a parse result, so a parse that
// returns normally is the failure; the last word then tells which group it was.
TEST(WatchmanAndColocationLists, GroupsGivenNothingShowTheirHelp) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"qv", "debug", "watchman"}, {"qv", "git", "colocation"}}) {
    try {
      parse_command_line(tree(), words);
      ADD_FAILURE() << words.back();
    } catch (const CliError& error) {
      EXPECT_EQ(error.kind(), CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
    }
  }
}

// The last word is the one being completed; an empty one leaves the list unfiltered.
std::vector<std::string> completed(const std::vector<std::string>& words) {
  return candidate_lines(tree(), words);
}

TEST(WatchmanAndColocationLists, CompleteTheSubcommandsInOrderWithTheirAbouts) {
  // A candidate with a description reads `name - description`, one without is the bare name, as
  // `query-clock`. The order is compared too, with `help` last.
  EXPECT_EQ(completed({"qv", "debug", "watchman", ""}),
            (std::vector<std::string>{
                "status - Check whether `watchman` is enabled and whether it's correctly installed",
                "query-clock", "query-changed-files", "reset-clock",
                "help - Print this message or the help of the given subcommand(s)"}));
  EXPECT_EQ(completed({"qv", "git", "colocation", ""}),
            (std::vector<std::string>{
                "disable - Convert into a non-colocated Quarvel/Git repository",
                "enable - Convert into a colocated Quarvel/Git repository",
                "status - Show the current colocation status",
                "help - Print this message or the help of the given subcommand(s)"}));
}

// The long help of enable and disable opens with the short one; status and the watchman
// subcommands other than status have none, and query-clock no description at all.
TEST(WatchmanAndColocationLists, LongHelps) {
  const Command* colocation = tree().find_subcommand("git")->find_subcommand("colocation");
  for (std::string_view name : {"enable", "disable"}) {
    // rfind from position 0 can match only at the very start, so a result of 0 means that the long
    // text begins with the short one, a full stop and a blank line.
    const Command* sub = colocation->find_subcommand(name);
    EXPECT_EQ(sub->get_long_about().rfind(sub->get_about() + ".\n\nThis moves ", 0), 0u)
        << sub->get_long_about();
  }
  EXPECT_EQ(colocation->find_subcommand("status")->get_long_about(), "");
  const Command* query_clock =
      tree().find_subcommand("debug")->find_subcommand("watchman")->find_subcommand("query-clock");
  // With no description to print first, the help begins at its usage line.
  EXPECT_EQ(render_help(*query_clock, true).render(false).rfind("Usage: ", 0), 0u);
}

}  // namespace watchman_colocation_test
}  // namespace qv::cli
