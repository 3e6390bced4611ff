/*
 * Checks how `diff` and `interdiff` parse and how the help of `diff` is laid out, using the
 * complete declared command tree instead of a command made for the test. This also covers what the
 * flattened formatting options and their edits add. A parse is compared as text: the subcommand, a
 * bar, then the ids that were set in alphabetical order, or else the error message.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace diff_test {

using testing::expect_outcomes;
using testing::ParseCase;

// Both commands share one table so that their differences stand side by side: `diff` accepts no
// revision at all, while `interdiff` demands `--from` or `--to` and has no `-r`.
TEST(DiffAndInterdiffArgs, ParseTable) {
  // Conflict messages name the argument typed first, so `-t B -r A` complains about `--to` before
  // `--revisions`. Values keep the order in which they were typed, but ids are sorted: `-T x -w
  // --context 5` gives context, ignore_all_space, template.
  const ParseCase cases[] = {
      // "-r @" is named in the help only: the parse yields no revision.
      {{"diff"}, "diff|"},
      {{"diff", "-r", "A", "-r", "B"}, "diff|revisions=\"A\",\"B\";"},
      {{"diff", "--revision", "A"}, "diff|revisions=\"A\";"},
      {{"diff", "-r", "A", "--from", "B"},
       "error: the argument '--revisions <REVSETS>' cannot be used with '--from <REVSET>'"},
      {{"diff", "-t", "B", "-r", "A"},
       "error: the argument '--to <REVSET>' cannot be used with '--revisions <REVSETS>'"},
      {{"diff", "--from", "A", "--to", "B"}, "diff|from=\"A\";to=\"B\";"},
      {{"diff", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
      // A template excludes the formats and --tool, not the whitespace options or the context.
      {{"diff", "-T", "x", "--summary"},
       "error: the argument '--template <TEMPLATE>' cannot be used with '--summary'"},
      {{"diff", "--git", "-T", "x"},
       "error: the argument '--git' cannot be used with '--template <TEMPLATE>'"},
      {{"diff", "-T", "x", "--tool", "y"},
       "error: the argument '--template <TEMPLATE>' cannot be used with '--tool <TOOL>'"},
      {{"diff", "-T", "x", "-w", "--context", "5"},
       "diff|context=5;ignore_all_space=true;template=\"x\";"},
      {{"diff", "src", "lib"}, "diff|paths=\"src\",\"lib\";"},
      {{"diff", "-w", "-b"},
       "error: the argument '--ignore-all-space' cannot be used with '--ignore-space-change'"},
      // interdiff needs --from or --to, or both.
      {{"interdiff"},
       "error: the following required arguments were not provided:\n  <--from <REVSET>|--to "
       "<REVSET>>"},
      {{"interdiff", "--to", "X"}, "interdiff|to=\"X\";"},
      {{"interdiff", "--from", "A"}, "interdiff|from=\"A\";"},
      {{"interdiff", "--from", "A", "--to", "B", "src"},
       "interdiff|from=\"A\";paths=\"src\";to=\"B\";"},
      {{"interdiff", "-f", "A", "-b"}, "interdiff|from=\"A\";ignore_space_change=true;"},
      {{"interdiff", "-r", "A"},
       "error: unexpected argument '-r' found\n\n  tip: to pass '-r' as a value, use '-- -r'"},
  };
  expect_outcomes(declared_command_tree().build(), cases);
}

// The template is declared first but carries the heading of the formatting options.
TEST(DiffAndInterdiffArgs, DiffTemplateIsListedWithTheFormattingOptions) {
  Command root = declared_command_tree().build();
  std::string help = render_help(*root.find_subcommand("diff"), false).render(false);
  std::size_t heading = help.find("Diff Formatting Options:");
  // Must hold before positions are compared: a missing heading would be `npos`, the largest value,
  // and the `--from` check below would then pass for the wrong reason.
  ASSERT_NE(heading, std::string::npos) << help;
  EXPECT_GT(help.find("--template"), heading) << help;
  // `--from` is declared ahead of the formatting options and has no heading of its own, so its
  // first mention must come earlier.
  EXPECT_LT(help.find("--from"), heading) << help;
}

}  // namespace diff_test
}  // namespace qv::cli
