/*
 * Pins down how the util, version and root commands parse, by comparing each command line with one
 * text that holds either the parsed record or the full refusal. The first test hands its table to
 * expect_outcomes together with the real declared command tree, so it covers the declarations as
 * well as the value parsers behind them. The second parses bare group names and looks only at the
 * kind of the error thrown.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_error.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace util_test {

using testing::expect_outcomes;
using testing::ParseCase;

TEST(UtilVersionRootArgs, ParseTable) {
  // In an outcome the command path stands before the bar and the given arguments after it, so
  // "util gc|" means that --expire was left out. The number after "#" is the zero-based place in
  // the enumeration: zsh is the sixth shell and reads ShellChoice#5.
  const ParseCase cases[] = {
      {{"util", "completion"},
       "error: the following required arguments were not provided:\n  <SHELL>"},
      {{"util", "completion", "zsh"}, "util completion|shell=ShellChoice#5;"},
      {{"util", "completion", "power-shell"}, "util completion|shell=ShellChoice#4;"},
      {{"util", "completion", "Bash"},
       "error: invalid value 'Bash' for '<SHELL>'\n\n  [possible values: bash, elvish, fish, "
       "nushell, power-shell, zsh]\n\n  tip: a similar value exists: 'bash'"},
      {{"util", "exec"}, "error: the following required arguments were not provided:\n  <COMMAND>"},
      {{"util", "exec", "--", "ls", "-la"}, "util exec|args=\"-la\";command=\"ls\";"},
      {{"util", "exec", "ls", "-la"},
       "error: unexpected argument '-l' found\n\n  tip: to pass '-l' as a value, use '-- -l'"},
      {{"util", "exec", "ls", "a", "b"}, "util exec|args=\"a\",\"b\";command=\"ls\";"},
      {{"util", "gc"}, "util gc|"},
      // Only "now" works today, but that is the command's check, not the parser's.
      {{"util", "gc", "--expire", "yesterday"}, "util gc|expire=\"yesterday\";"},
      {{"util", "install-man-pages"},
       "error: the following required arguments were not provided:\n  <PATH>"},
      {{"util", "install-man-pages", ""},
       "error: a value is required for '<PATH>' but none was supplied"},
      {{"util", "install-man-pages", "/usr/share/man"},
       "util install-man-pages|path=path \"/usr/share/man\";"},
      {{"util", "config-schema", "x"}, "error: unexpected argument 'x' found"},
      {{"util", "markdown-help", "x"}, "error: unexpected argument 'x' found"},
      {{"version", "x"}, "error: unexpected argument 'x' found"},
      {{"root", "x"}, "error: unexpected argument 'x' found"},
      {{"version"}, "version|"},
  };
  expect_outcomes(declared_command_tree().build(), cases);
}

// A group given nothing shows its help instead of parsing.
TEST(UtilVersionRootArgs, GroupsGivenNothingShowTheirHelp) {
  Command root = declared_command_tree().build();
  for (const char* group : {"bisect", "config", "file", "sparse", "util", "workspace"}) {
    try {
      parse_command_line(root, {"qv", group});
      // Reached only when the parse did not throw. ADD_FAILURE records that and lets the loop go
      // on to the remaining groups.
      ADD_FAILURE() << group << " parsed";
    } catch (const CliError& error) {
      EXPECT_EQ(error.kind(), CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand) << group;
    }
  }
}

}  // namespace util_test
}  // namespace qv::cli
