/*
 * Checks how `show` and `status` lines parse and what the help of `show` lists. The parse table
 * pairs a command line with one outcome string, either the parsed values or an error message. Both
 * tests start from the declared command tree, so options shared between commands are covered as
 * they end up on the command.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace show_test {

using testing::expect_outcomes;
using testing::ParseCase;

TEST(ShowAndStatusArgs, ParseTable) {
  // A successful outcome is the command, a bar, then `id=value;` for each value present, sorted by
  // id and not by typed order: `-T description -r x --git --stat` reads back as git, revision_opt,
  // stat, template. A conflict names the argument typed first, then the other.
  const ParseCase cases[] = {
      // "@" is named in the help only: the parse yields no revision.
      {{"show"}, "show|"},
      {{"show", "main"}, "show|revision_pos=\"main\";"},
      {{"show", "-r", "main"}, "show|revision_opt=\"main\";"},
      {{"show", "main", "-r", "feature"},
       "error: the argument '[REVSET]' cannot be used with '-r <REVSET>'"},
      {{"show", "-r", "feature", "main"},
       "error: the argument '-r <REVSET>' cannot be used with '[REVSET]'"},
      {{"show", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"show", ""}, "error: a value is required for '[REVSET]' but none was supplied"},
      {{"show", "-r", ""}, "error: a value is required for '-r <REVSET>' but none was supplied"},
      // --no-patch against every diff formatting option, whitespace ones included.
      {{"show", "--no-patch"}, "show|no_patch=true;"},
      {{"show", "--no-patch", "--git"},
       "error: the argument '--no-patch' cannot be used with '--git'"},
      {{"show", "--stat", "--no-patch"},
       "error: the argument '--stat' cannot be used with '--no-patch'"},
      {{"show", "--no-patch", "--context", "3"},
       "error: the argument '--no-patch' cannot be used with '--context <CONTEXT>'"},
      {{"show", "--no-patch", "-w"},
       "error: the argument '--no-patch' cannot be used with '--ignore-all-space'"},
      {{"show", "-w"}, "show|ignore_all_space=true;"},
      {{"show", "-b"}, "show|ignore_space_change=true;"},
      {{"show", "-w", "-b"},
       "error: the argument '--ignore-all-space' cannot be used with '--ignore-space-change'"},
      {{"show", "-T", ""}, "show|template=\"\";"},
      {{"show", "-T", "description", "-r", "x", "--git", "--stat"},
       "show|git=true;revision_opt=\"x\";stat=true;template=\"description\";"},
      {{"status"}, "status|"},
      {{"status", "src", "docs"}, "status|paths=\"src\",\"docs\";"},
      {{"status", "--", "-odd-name"}, "status|paths=\"-odd-name\";"},
      {{"status", "--summary"},
       "error: unexpected argument '--summary' found\n\n  tip: to pass '--summary' as a value, use "
       "'-- --summary'"},
  };
  expect_outcomes(declared_command_tree().build(), cases);
}

// -r is accepted but not shown; --no-patch, added after the diff formatting options, is listed
// with them.
TEST(ShowAndStatusArgs, ShowHelp) {
  Command root = declared_command_tree().build();
  std::string help = render_help(*root.find_subcommand("show"), false).render(false);
  EXPECT_EQ(help.find("-r <REVSET>"), std::string::npos) << help;
  std::size_t heading = help.find("Diff Formatting Options:");
  // ASSERT ends the test here when the heading is missing, since the comparisons below need a real
  // position.
  ASSERT_NE(heading, std::string::npos) << help;
  EXPECT_GT(help.find("--no-patch"), heading) << help;
  // The template option is declared before the flattened diff options, so it must appear above
  // their heading.
  EXPECT_LT(help.find("--template"), heading) << help;
  EXPECT_NE(help.find("-w, --ignore-all-space"), std::string::npos) << help;
}

}  // namespace show_test
}  // namespace qv::cli
