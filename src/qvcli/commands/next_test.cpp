/*
 * Checks the parsing of `next` with a table of command lines and their exact outcomes, all run
 * through parse_outcome against one built tree. The rows cover the limits of the offset, the
 * marking of defaults, clashes between flags and the wording of number errors.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace next_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  // A value that came from the default carries the mark `(default)`, so `offset=1(default);`
  // differs from a typed `offset=1;`. Arguments are listed by id and not as typed: `next 0 -e`
  // gives `edit` before `offset`.
  std::string outcome;
};

// The largest offset accepted is 18446744073709551615, which is 2^64 - 1, and the row one above it
// must fail. An empty word does not fall back to the default of 1 but fails as a number.
TEST(NextArgs, ParseTable) {
  const Case cases[] = {
      {{"next"}, "next|offset=1(default);"},
      {{"next", "3"}, "next|offset=3;"},
      {{"next", "+3"}, "next|offset=3;"},
      {{"next", "0", "-e"}, "next|edit=true;offset=0;"},
      {{"next", "18446744073709551615", "--no-edit"},
       "next|no_edit=true;offset=18446744073709551615;"},
      // The default offset is not typed and so does not conflict.
      {{"next", "--conflict"}, "next|conflict=true;offset=1(default);"},
      {{"next", "2", "--conflict"},
       "error: the argument '[OFFSET]' cannot be used with '--conflict'"},
      {{"next", "--conflict", "1"},
       "error: the argument '--conflict' cannot be used with '[OFFSET]'"},
      {{"next", "--edit", "--no-edit"},
       "error: the argument '--edit' cannot be used with '--no-edit'"},
      {{"next", "-n", "-e"}, "error: the argument '--no-edit' cannot be used with '--edit'"},
      // The offset is an unsigned decimal; a leading '-' makes a short flag.
      {{"next", "-1"},
       "error: unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '-- -1'"},
      {{"next", "--", "-1"},
       "error: invalid value '-1' for '[OFFSET]': invalid digit found in string"},
      {{"next", "+"}, "error: invalid value '+' for '[OFFSET]': invalid digit found in string"},
      {{"next", "two"}, "error: invalid value 'two' for '[OFFSET]': invalid digit found in string"},
      {{"next", ""},
       "error: invalid value '' for '[OFFSET]': cannot parse integer from empty string"},
      {{"next", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '[OFFSET]': number too large to fit in "
       "target type"},
      {{"next", "1", "2"}, "error: unexpected argument '2' found"},
  };
  // Built once, before the loop, and handed to parse_outcome for each row.
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace next_test
}  // namespace qv::cli
