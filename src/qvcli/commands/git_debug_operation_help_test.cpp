/*
 * Checks the help side of the declared command tree: a group given without a subcommand must end
 * in a help error, and rendered help must show visible entries and leave hidden ones out. The
 * first test runs the parser and inspects the error it throws; the second walks to a command by
 * name and searches its help text. Both read one shared tree.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace git_debug_operation_help_test {

const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

TEST(GroupsOfGitDebugGerritOperation, GivenNothingShowTheirHelp) {
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"qv", "debug"},
           {"qv", "debug", "object"},
           {"qv", "debug", "watchman"},
           {"qv", "git"},
           {"qv", "git", "colocation"},
           {"qv", "git", "remote"},
           {"qv", "gerrit"},
           {"qv", "operation"},
           {"qv", "op"},
       }) {
    try {
      parse_command_line(tree(), words);
      // Reached when the parser returns instead of throwing; the failure is recorded and the loop
      // goes on to the next words.
      ADD_FAILURE() << ::testing::PrintToString(words);
    } catch (const CliError& error) {
      EXPECT_EQ(error.kind(), CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand)
          << ::testing::PrintToString(words);
    }
  }
}

// What help shows and leaves out: hidden commands, arguments and aliases are accepted (see the
// parse tables) but not listed; visible aliases are.
struct HelpCase {
  // Subcommand names from the root down; an empty path means the root itself.
  std::vector<std::string_view> path;
  std::vector<std::string_view> shown;
  std::vector<std::string_view> left_out;
};

TEST(GroupsOfGitDebugGerritOperation, HelpListsOnlyWhatIsVisible) {
  // The leading newline and two spaces tie a name to the start of a listing line, so the word
  // "git" inside a description does not count. Option texts are matched anywhere in the help,
  // descriptions included.
  const HelpCase cases[] = {
      {{}, {"\n  gerrit ", "\n  git ", "\n  operation "}, {"\n  debug "}},
      {{"debug"}, {"\n  object ", "\n  watchman", "\n  working-copy "}, {}},
      {{"git", "clone"}, {"-b, --branch <BRANCH>"}, {"--bookmark"}},
      {{"git", "fetch"}, {"-b, --branch <BRANCH>", "--tracked"}, {"--bookmark", "--tag"}},
      {{"git", "push"},
       {"-b, --bookmark <BOOKMARK>", "--allow-empty-description"},
       {"--allow-new", "--branch"}},
      {{"operation"}, {"\n  revert ", "\n  show "}, {"\n  undo "}},
      {{"edit"}, {"The commit to edit [aliases: -r]"}, {"-r <REVSET>"}},
      {{"metaedit"}, {"--force-rewrite"}, {"--update-committer-timestamp"}},
      {{"duplicate"},
       {"-o, --onto <REVSETS>", "[aliases: --destination, -d]", "[aliases: --after]",
        "[aliases: --before]"},
       {"-r <REVSETS>"}},
  };
  for (const HelpCase& c : cases) {
    const Command* command = &tree();
    // The result is used without a check, so each name in a path must exist in the tree. Hidden
    // commands such as `debug` are looked up here too.
    for (std::string_view name : c.path) command = command->find_subcommand(name);
    std::string help = render_help(*command, false).render(false);
    for (std::string_view text : c.shown) {
      EXPECT_NE(help.find(text), std::string::npos) << text << " in\n" << help;
    }
    for (std::string_view text : c.left_out) {
      EXPECT_EQ(help.find(text), std::string::npos) << text << " in\n" << help;
    }
  }
}

}  // namespace git_debug_operation_help_test
}  // namespace qv::cli
