/*
 * Checks how `log` and `evolog` parse their arguments and how the top-level help lists the aliases
 * of `evolog`. The parse table runs each command line through the whole declared tree and compares
 * the outcome as text, with set arguments sorted by id. The help test renders the same tree and
 * searches the result.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace log_test {

using testing::expect_outcomes;
using testing::ParseCase;

TEST(LogAndEvologArgs, ParseTable) {
  // `--limit=-1` and `-n -1` fail differently: joined by `=`, the `-1` reaches the number parser,
  // which refuses the minus sign, but after a space it is not taken as a value at all. `-T ""` is
  // kept as an empty text, whereas `-r ""` counts as no value. `(default)` marks values that were
  // not typed, and `evolog -r a` replaces the default `@` instead of adding to it.
  const ParseCase cases[] = {
      // Nothing declared as a default in log; evolog follows "@" unless told otherwise.
      {{"log"}, "log|"},
      {{"evolog"}, "evolog|revisions=\"@\"(default);"},
      {{"evolog", "-r", "a"}, "evolog|revisions=\"a\";"},
      {{"log", "-r", "a", "--revisions", "b"}, "log|revisions=\"a\",\"b\";"},
      {{"evolog", "-r", "a", "-r", "b"}, "evolog|revisions=\"a\",\"b\";"},
      // The hidden --revision is evolog's only.
      {{"evolog", "--revision", "x"}, "evolog|revisions=\"x\";"},
      {{"log", "--revision", "x"},
       "error: unexpected argument '--revision' found\n\n  tip: a similar argument exists: "
       "'--revisions'"},
      {{"log", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was "
       "supplied"},
      // Paths take every positional value, with options between them.
      {{"log", "src", "lib"}, "log|paths=\"src\",\"lib\";"},
      {{"log", "src", "-r", "x", "lib"}, "log|paths=\"src\",\"lib\";revisions=\"x\";"},
      {{"log", "-n", "5"}, "log|limit=5;"},
      {{"log", "--limit=-1"},
       "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"log", "-n", "x"},
       "error: invalid value 'x' for '--limit <LIMIT>': invalid digit found in string"},
      {{"log", "-n", "-1"},
       "error: a value is required for '--limit <LIMIT>' but none was "
       "supplied"},
      // --count takes revisions, paths and a limit, and nothing that shapes the output.
      {{"log", "--count", "-n", "5", "-r", "x", "src"},
       "log|count=true;limit=5;paths=\"src\";revisions=\"x\";"},
      {{"log", "--count", "--git"}, "error: the argument '--count' cannot be used with '--git'"},
      {{"log", "--tool", "x", "--count"},
       "error: the argument '--tool <TOOL>' cannot be used with '--count'"},
      {{"log", "--count", "--context", "3"},
       "error: the argument '--count' cannot be used with '--context <CONTEXT>'"},
      {{"log", "--count", "-w"},
       "error: unexpected argument '-w' found\n\n  tip: to pass '-w' as a value, use '-- -w'"},
      {{"log", "--ignore-all-space", "--count"},
       "error: the argument '--ignore-all-space' cannot be used with '--count'"},
      {{"log", "--count", "-G"}, "error: the argument '--count' cannot be used with '--no-graph'"},
      {{"log", "-p", "--count"}, "error: the argument '--patch' cannot be used with '--count'"},
      {{"log", "--count", "--reversed"},
       "error: the argument '--count' cannot be used with '--reversed'"},
      {{"log", "--count", "-T", "x"},
       "error: the argument '--count' cannot be used with '--template <TEMPLATE>'"},
      {{"log", "-p", "--git", "-s"}, "log|git=true;patch=true;summary=true;"},
      {{"log", "--git", "--color-words"},
       "error: the argument '--git' cannot be used with '--color-words'"},
      {{"log", "-G", "-G"}, "error: the argument '--no-graph' cannot be used multiple times"},
      // evolog has neither --count nor paths, but the diff options and the output options.
      {{"evolog", "--count"},
       "error: unexpected argument '--count' found\n\n  tip: a similar argument exists: "
       "'--context'"},
      {{"evolog", "src"}, "error: unexpected argument 'src' found"},
      {{"evolog", "-p", "--stat", "-G", "--reversed", "-n", "2", "-T", ""},
       "evolog|limit=2;no_graph=true;patch=true;reversed=true;revisions=\"@\"(default);stat=true;"
       "template=\"\";"},
      {{"evolution-log"}, "evolog|revisions=\"@\"(default);"},
      {{"obslog", "-r", "a"}, "evolog|revisions=\"a\";"},
  };
  // Tips name a similar option of the same command, so adding an option can change an expected
  // text: `evolog --count` now suggests `--context`.
  expect_outcomes(declared_command_tree().build(), cases);
}

// The command list of the top-level help names the visible alias only.
TEST(LogAndEvologArgs, HelpListsTheVisibleAliasOnly) {
  std::string help = render_help(declared_command_tree().build(), false).render(false);
  std::size_t evolog = help.find("  evolog");
  // Has to stop the test on failure, since `substr` throws when its start is npos.
  ASSERT_NE(evolog, std::string::npos) << help;
  // Keeps only the text from the command's name to the end of its line, so that the alias must
  // stand in that entry and not just somewhere in the help. Without a newline, the length is still
  // large enough for `substr` to run to the end.
  std::string line = help.substr(evolog, help.find('\n', evolog) - evolog);
  EXPECT_NE(line.find("evolution-log"), std::string::npos) << line;
  // Searches the whole help, because the hidden alias may appear nowhere in it, although `obslog`
  // still parses as `evolog`.
  EXPECT_EQ(help.find("obslog"), std::string::npos) << help;
}

}  // namespace log_test
}  // namespace qv::cli
