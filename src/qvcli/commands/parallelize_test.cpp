/*
 * Checks parallelize against the complete declared command tree rather than a group built for the
 * test, so the command's registration is covered along with its arguments.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace parallelize_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(ParallelizeArgs, ParseTable) {
  // Neither list is required, so the bare command leaves nothing after the bar, while an empty
  // string is refused in both forms.
  const Case cases[] = {
      {{"parallelize"}, "parallelize|"},
      {{"parallelize", "a", "b"}, "parallelize|revisions_pos=\"a\",\"b\";"},
      // The hidden -r fills its own list, beside the positional values.
      {{"parallelize", "a", "-r", "b", "-r", "c"},
       "parallelize|revisions_opt=\"b\",\"c\";revisions_pos=\"a\";"},
      {{"parallelize", "--revisions", "a"},
       "error: unexpected argument '--revisions' found\n\n  tip: to pass '--revisions' as a "
       "value, use '-- --revisions'"},
      {{"parallelize", "a", ""},
       "error: a value is required for '[REVSETS]...' but none was supplied"},
      {{"parallelize", "-r", ""},
       "error: a value is required for '-r <REVSETS>' but none was supplied"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // parse_outcome adds the program name to its own copy, so a failure prints the row's words as
    // written.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace parallelize_test
}  // namespace qv::cli
