/*
 * Checks how `revert` command lines parse, one expected string per row. The rows cover the
 * required location, which placements combine, the aliases, and input refused for its content.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace revert_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(RevertArgs, ParseTable) {
  // All spellings of one option fill one list in typed order: `-o y --destination z -d w` gives
  // "y","z","w". The byte 0xff cannot occur in valid UTF-8, so the last row is refused for its
  // encoding and not for its meaning.
  const Case cases[] = {
      {{"revert", "-r", "x", "-o", "y"}, "revert|onto=\"y\";revisions=\"x\";"},
      {{"revert", "-o", "y"}, "revert|onto=\"y\";"},
      // A location is required; the revisions are not.
      {{"revert", "-r", "x"},
       "error: the following required arguments were not provided:\n  "
       "<--onto <REVSETS>|--insert-after <REVSETS>|--insert-before <REVSETS>>"},
      {{"revert", "-r", "x", "-A", "y", "-B", "z"},
       "revert|insert_after=\"y\";insert_before=\"z\";revisions=\"x\";"},
      {{"revert", "-o", "y", "--destination", "z", "-d", "w", "--revisions", "x"},
       "revert|onto=\"y\",\"z\",\"w\";revisions=\"x\";"},
      {{"revert", "--after", "a", "--before", "b", "--after", "c"},
       "revert|insert_after=\"a\",\"c\";insert_before=\"b\";"},
      {{"revert", "-r", "x", "-o", "y", "-A", "z"},
       "error: the argument '--onto <REVSETS>' cannot be used with '--insert-after <REVSETS>'"},
      {{"revert", "-r", "x", "-B", "z", "-d", "y"},
       "error: the argument '--insert-before <REVSETS>' cannot be used with '--onto <REVSETS>'"},
      {{"revert", "-r", "", "-o", "y"},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
      {{"revert", "-o", "y\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // Compares whole strings, so a change in the wording of an error or in the order of the pairs
    // fails the row too.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace revert_test
}  // namespace qv::cli
