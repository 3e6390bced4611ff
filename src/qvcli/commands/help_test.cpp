/*
 * Parses command lines with the full declared command tree and compares each outcome, written as
 * one text, with the expected one. A successful parse reads as the subcommand path, a bar and the
 * arguments that were set, each as `id=values;`. A failed one reads as `error: ` and the message,
 * tips included.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace help_test {

using testing::expect_outcomes;
using testing::ParseCase;

TEST(HelpAndBisectArgs, ParseTable) {
  // Arguments are listed alphabetically by id, not as typed: `bisect run -r A -r B make check`
  // gives `args`, `command`, `range`. The first positional word becomes `command` and the rest
  // `args`, but a word like `-k` gets there only after `--`. An empty text is refused for
  // `--range` and kept for `--command`. Conflict errors name the argument typed first, which is
  // why `help` has a row for each order.
  const ParseCase cases[] = {
      {{"help"}, "help|"},
      {{"help", "git", "push"}, "help|command=\"git\",\"push\";"},
      {{"help", "-k", "revsets"}, "help|keyword=\"revsets\";"},
      {{"help", "--keyword=tutorial"}, "help|keyword=\"tutorial\";"},
      {{"help", "-k", "revset"},
       "error: invalid value 'revset' for '--keyword <KEYWORD>'\n\n  [possible values: bookmarks, "
       "config, filesets, glossary, revsets, templates, tutorial]\n\n  tip: a similar value "
       "exists: 'revsets'"},
      {{"help", "-k", "Revsets"},
       "error: invalid value 'Revsets' for '--keyword <KEYWORD>'\n\n  [possible values: bookmarks, "
       "config, filesets, glossary, revsets, templates, tutorial]\n\n  tip: a similar value "
       "exists: 'revsets'"},
      {{"help", "-k", "revsets", "log"},
       "error: the argument '--keyword <KEYWORD>' cannot be used with '[COMMAND]...'"},
      {{"help", "log", "-k", "revsets"},
       "error: the argument '[COMMAND]...' cannot be used with '--keyword <KEYWORD>'"},
      {{"bisect", "foo"}, "error: unrecognized subcommand 'foo'"},
      {{"bisect", "run"},
       "error: the following required arguments were not provided:\n  --range <REVSETS>"},
      {{"bisect", "run", "-r", "A"}, "bisect run|range=\"A\";"},
      {{"bisect", "run", "-r", "A", "-r", "B", "make", "check"},
       "bisect run|args=\"check\";command=\"make\";range=\"A\",\"B\";"},
      {{"bisect", "run", "-r", "A", "--", "make", "-k"},
       "bisect run|args=\"-k\";command=\"make\";range=\"A\";"},
      {{"bisect", "run", "-r", "A", "make", "-k"},
       "error: unexpected argument '-k' found\n\n  tip: to pass '-k' as a value, use '-- -k'"},
      // The hidden --command keeps the whole command line in one text.
      {{"bisect", "run", "-r", "A", "--command", "make check"},
       "bisect run|legacy_command=command \"make check\";range=\"A\";"},
      {{"bisect", "run", "-r", "A", "--command", ""},
       "bisect run|legacy_command=command \"\";range=\"A\";"},
      {{"bisect", "run", "-r", "A", "--command", "x", "make"},
       "error: the argument '--command <COMMAND>' cannot be used with '[COMMAND]'"},
      {{"bisect", "run", "-r", ""},
       "error: a value is required for '--range <REVSETS>' but none was supplied"},
      {{"bisect", "run", "-r", "A", "--find-good"}, "bisect run|find_good=true;range=\"A\";"},
  };
  expect_outcomes(declared_command_tree().build(), cases);
}

}  // namespace help_test
}  // namespace qv::cli
