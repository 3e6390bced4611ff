#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace next_prev_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  // After "<command>|" when parsed; an error is the same for both commands.
  std::string outcome;
};

// `next` and `prev` take the same arguments: each case holds for both.
TEST(NextPrevArgs, ParseTable) {
  const Case cases[] = {
      {{}, "offset=1(default);"},
      {{"3"}, "offset=3;"},
      {{"+3"}, "offset=3;"},
      {{"0"}, "offset=0;"},
      {{"0", "-e"}, "edit=true;offset=0;"},
      {{"-e"}, "edit=true;offset=1(default);"},
      {{"-n"}, "no_edit=true;offset=1(default);"},
      {{"18446744073709551615", "--no-edit"}, "no_edit=true;offset=18446744073709551615;"},
      // The default offset is not typed and so does not conflict.
      {{"--conflict"}, "conflict=true;offset=1(default);"},
      {{"2", "--conflict"}, "error: the argument '[OFFSET]' cannot be used with '--conflict'"},
      {{"--conflict", "1"}, "error: the argument '--conflict' cannot be used with '[OFFSET]'"},
      {{"--edit", "--no-edit"}, "error: the argument '--edit' cannot be used with '--no-edit'"},
      {{"-n", "-e"}, "error: the argument '--no-edit' cannot be used with '--edit'"},
      // The offset is an unsigned decimal; a leading '-' makes a short flag.
      {{"-1"},
       "error: unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '-- -1'"},
      {{"--", "-1"}, "error: invalid value '-1' for '[OFFSET]': invalid digit found in string"},
      {{"+"}, "error: invalid value '+' for '[OFFSET]': invalid digit found in string"},
      {{"two"}, "error: invalid value 'two' for '[OFFSET]': invalid digit found in string"},
      {{""}, "error: invalid value '' for '[OFFSET]': cannot parse integer from empty string"},
      {{"18446744073709551616"},
       "error: invalid value '18446744073709551616' for '[OFFSET]': number too large to fit in "
       "target type"},
      {{"1", "2"}, "error: unexpected argument '2' found"},
  };
  Command root = declared_command_tree().build();
  for (std::string command : {"next", "prev"}) {
    for (const Case& c : cases) {
      std::vector<std::string> words = {command};
      words.insert(words.end(), c.words.begin(), c.words.end());
      std::string expected =
          c.outcome.starts_with("error: ") ? c.outcome : command + "|" + c.outcome;
      EXPECT_EQ(parse_outcome(root, words), expected) << ::testing::PrintToString(words);
    }
  }
}

}  // namespace next_prev_test
}  // namespace qv::cli
