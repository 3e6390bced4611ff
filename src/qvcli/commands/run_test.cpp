/*
 * Checks how `run` command lines parse and that the unfinished command stays out of sight in help.
 * The first test compares a table of word lists with expected strings, where a value that comes
 * from a default is marked `(default)`. The second renders the help pages and searches their text.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace run_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(RunArgs, ParseTable) {
  // The `--jobs` rows probe the edges of an unsigned 64-bit number: `+4` reads as 4, 0 is
  // accepted, and 18446744073709551616 is 2^64, one more than fits. `--jobs=-1` reaches the number
  // parser and fails on the minus sign, whereas `-j -1` as separate words is reported as a missing
  // value. A lone `-`, or `-c` after `--`, counts as the shell command.
  const Case cases[] = {
      {{"run", "make check"}, "run|revisions=\"@\"(default);shell_command=\"make check\";"},
      // The example of the long about.
      {{"run", "pre-commit run .github/pre-commit.yaml", "-r", "(trunk()..@)", "-j", "4"},
       "run|jobs=4;revisions=\"(trunk()..@)\";shell_command=\"pre-commit run "
       ".github/pre-commit.yaml\";"},
      {{"run", "c", "-r", "a", "--revisions", "b", "--jobs", "+4", "-x"},
       "run|jobs=4;revisions=\"a\",\"b\";shell_command=\"c\";unused_command=true;"},
      {{"run", "c", "-j", "0"}, "run|jobs=0;revisions=\"@\"(default);shell_command=\"c\";"},
      {{"run", "--", "-c"}, "run|revisions=\"@\"(default);shell_command=\"-c\";"},
      {{"run", "-"}, "run|revisions=\"@\"(default);shell_command=\"-\";"},
      {{"run"}, "error: the following required arguments were not provided:\n  <SHELL_COMMAND>"},
      {{"run", "make", "check"}, "error: unexpected argument 'check' found"},
      {{"run", "c", "--clean"},
       "error: unexpected argument '--clean' found\n\n  tip: to pass '--clean' as a value, use "
       "'-- --clean'"},
      {{"run", "c", "--jobs=-1"},
       "error: invalid value '-1' for '--jobs <JOBS>': invalid digit found in string"},
      {{"run", "c", "-j", "four"},
       "error: invalid value 'four' for '--jobs <JOBS>': invalid digit found in string"},
      {{"run", "c", "-j", ""},
       "error: invalid value '' for '--jobs <JOBS>': cannot parse integer from empty string"},
      {{"run", "c", "-j", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--jobs <JOBS>': number too large to fit "
       "in target type"},
      {{"run", "c", "-j", "-1"},
       "error: a value is required for '--jobs <JOBS>' but none was supplied"},
      {{"run", "c", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

// The command is a stub: it stays out of the list of commands, and its no-op flag out of its own
// help, while both parse.
TEST(RunArgs, HiddenFromHelp) {
  // A fresh tree, so this test does not rely on the parse table having run.
  Command root = declared_command_tree().build();
  std::string top = render_help(root, false).render(false);
  // The two leading spaces aim the search at an indented entry of the command list; the bare
  // letters "run" could also turn up inside other text.
  EXPECT_EQ(top.find("  run"), std::string::npos) << top;
  // Guards the check above: if the list were missing or indented differently, "  run" would be
  // absent for the wrong reason, and this line would fail.
  EXPECT_NE(top.find("  rebase"), std::string::npos) << top;
  std::string run = render_help(*root.find_subcommand("run"), false).render(false);
  // Searches the whole page, so it would also catch the flag's own help text, which mentions `git
  // rebase -x`. Any other visible text containing "-x" would fail here as well.
  EXPECT_EQ(run.find("-x"), std::string::npos) << run;
  // Shows that the page does list options, so the absence of `-x` means something.
  EXPECT_NE(run.find("--jobs"), std::string::npos) << run;
}

}  // namespace run_test
}  // namespace qv::cli
