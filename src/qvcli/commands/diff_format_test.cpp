#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace diff_format_test {

using testing::parse_outcome;

// A command that prints diffs: an argument of its own, the diff formatting options, one argument
// after them, and the short forms that a caller may give two of the flattened options.
Command differ() {
  static const RecordSpec spec = {
      .name = "DifferArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .help = "Which revisions"},
              Flatten{diff_format_args_define},
              ArgSpec{.id = "no_patch", .long_name = "no-patch", .help = "Show no patch"},
          },
      .about = "Compare",
      .edits = {{.id = "ignore_all_space", .short_name = 'w'},
                {.id = "ignore_space_change", .short_name = 'b'}},
  };
  return apply_record(Command("differ"), spec).build();
}

struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(DiffFormatArgs, ParseTable) {
  const Case cases[] = {
      {{}, "|"},
      {{"--stat", "--git"}, "|git=true;stat=true;"},
      {{"--summary", "--color-words"}, "|color_words=true;summary=true;"},
      {{"--tool", "x", "--git"}, "|git=true;tool=\"x\";"},
      {{"--summary", "--tool", "x", "--context", "3"}, "|context=3;summary=true;tool=\"x\";"},
      {{"-s", "-r", "a", "-r", "b"}, "|revisions=\"a\",\"b\";summary=true;"},
      // One member of each format group, but never two of the same group.
      {{"--summary", "--stat"}, "error: the argument '--summary' cannot be used with '--stat'"},
      {{"--types", "--name-only"},
       "error: the argument '--types' cannot be used with '--name-only'"},
      {{"--git", "--color-words"},
       "error: the argument '--git' cannot be used with '--color-words'"},
      // The one pairwise conflict, declared on one side, holds both ways and under short forms.
      {{"--ignore-all-space", "--ignore-space-change"},
       "error: the argument '--ignore-all-space' cannot be used with '--ignore-space-change'"},
      {{"-b", "-w"},
       "error: the argument '--ignore-space-change' cannot be used with '--ignore-all-space'"},
      {{"-w", "--stat"}, "|ignore_all_space=true;stat=true;"},
      // context: an unsigned 64-bit integer.
      {{"--context", "5"}, "|context=5;"},
      {{"--context", "+5"}, "|context=5;"},
      {{"--context", "18446744073709551615"}, "|context=18446744073709551615;"},
      {{"--context=-1"},
       "error: invalid value '-1' for '--context <CONTEXT>': invalid digit found in string"},
      {{"--context", ""},
       "error: invalid value '' for '--context <CONTEXT>': cannot parse integer from empty "
       "string"},
      {{"--context", "5x"},
       "error: invalid value '5x' for '--context <CONTEXT>': invalid digit found in string"},
      {{"--context", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--context <CONTEXT>': number too large "
       "to fit in target type"},
      {{"--context", "-1"},
       "error: a value is required for '--context <CONTEXT>' but none was supplied"},
      // tool: any text, the empty one too, but a value there must be.
      {{"--tool", ""}, "|tool=\"\";"},
      {{"--tool"}, "error: a value is required for '--tool <TOOL>' but none was supplied"},
      {{"--tool", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      // None of the ten repeats; flags take no value.
      {{"--git", "--git"}, "error: the argument '--git' cannot be used multiple times"},
      {{"--context", "3", "--context", "4"},
       "error: the argument '--context <CONTEXT>' cannot be used multiple times"},
      {{"--git=true"}, "error: unexpected value 'true' for '--git' found; no more were expected"},
      {{"--name_only"},
       "error: unexpected argument '--name_only' found\n\n  tip: a similar argument exists: "
       "'--name-only'"},
  };
  Command command = differ();
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(command, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

// The heading is set before the options and stays set: an argument declared after the record,
// without a heading of its own, is listed with them; one declared before is not.
TEST(DiffFormatArgs, HelpListsTheOptionsUnderTheirHeadingInOrder) {
  std::string help = render_help(differ(), false).render(false);
  std::size_t heading = help.find("Diff Formatting Options:");
  ASSERT_NE(heading, std::string::npos) << help;
  std::size_t at = heading;
  for (std::string_view option :
       {"-s, --summary", "--stat", "--types", "--name-only", "--git", "--color-words", "--tool",
        "--context", "-w, --ignore-all-space", "-b, --ignore-space-change", "--no-patch"}) {
    std::size_t found = help.find(option, at);
    ASSERT_NE(found, std::string::npos) << option << " in\n" << help;
    at = found;
  }
  EXPECT_LT(help.find("--revisions"), heading);
}

}  // namespace diff_format_test
}  // namespace qv::cli
