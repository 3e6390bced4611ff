/*
 * Checks how `sign` and `unsign` lines parse, from repeated and attached forms of -r to refused
 * positionals, empty revisions and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace sign_test {

using testing::parse_outcome;

// One row: the words of a command line and the expected text, which is either the parsed values by
// id or an error.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(SignAndUnsignArgs, ParseTable) {
  // Repeated values keep the typed order, so `--revisions=b -ra` gives b, then a.
  const Case cases[] = {
      // No default: `revsets.sign` is the command's.
      {{"sign"}, "sign|"},
      {{"unsign"}, "unsign|"},
      {{"sign", "-r", "a", "--revisions", "b", "--key", ""},
       "sign|key=\"\";revisions=\"a\",\"b\";"},
      {{"unsign", "--revisions=b", "-ra"}, "unsign|revisions=\"b\",\"a\";"},
      // Revisions are named only through -r.
      {{"sign", "a"}, "error: unexpected argument 'a' found"},
      {{"unsign", "a"}, "error: unexpected argument 'a' found"},
      {{"unsign", "--key", "k"}, "error: unexpected argument '--key' found"},
      {{"sign", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
      {{"unsign", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
      {{"sign", "--key", "a", "--key", "b"},
       "error: the argument '--key <KEY>' cannot be used multiple times"},
      {{"sign", "--key", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  Command root = declared_command_tree().build();
  // A mismatch does not end the loop, as EXPECT_EQ is non-fatal; the printed words tell which row
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace sign_test
}  // namespace qv::cli
