/*
 * Runs `diffedit` command lines through the complete declared command tree and compares each
 * result, success or error, with an expected text. The whole tree is built once and serves all
 * cases.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace diffedit_test {

using testing::parse_outcome;

// One command line and the exact text it must produce.
struct Case {
  // Starts with the subcommand and leaves out the program name. Byte strings allow input that is
  // not valid UTF-8, such as `p\xff`.
  std::vector<std::string> words;
  // Either `diffedit|` followed by the set ids in alphabetical order, or the full error message.
  std::string outcome;
};

TEST(DiffeditArgs, ParseTable) {
  const Case cases[] = {
      // "@" for a missing side is the command's.
      {{"diffedit"}, "diffedit|"},
      {{"diffedit", "--from", "a", "--to", "b"}, "diffedit|from=\"a\";to=\"b\";"},
      {{"diffedit", "-f", "a"}, "diffedit|from=\"a\";"},
      {{"diffedit", "-t", "b"}, "diffedit|to=\"b\";"},
      {{"diffedit", "-r", "a", "-f", "b"},
       "error: the argument '--revision <REVSET>' cannot be used with '--from <REVSET>'"},
      {{"diffedit", "-t", "b", "-r", "a"},
       "error: the argument '--to <REVSET>' cannot be used with '--revision <REVSET>'"},
      {{"diffedit", "p", "--tool", "meld", "q", "r"},
       "diffedit|paths=\"p\",\"q\",\"r\";tool=\"meld\";"},
      // The flag takes no value: the next word is a path.
      {{"diffedit", "--restore-descendants", "p"},
       "diffedit|paths=\"p\";restore_descendants=true;"},
      {{"diffedit", "-r", ""},
       "error: a value is required for '--revision <REVSET>' but none was supplied"},
      {{"diffedit", "--to", ""},
       "error: a value is required for '--to <REVSET>' but none was supplied"},
      {{"diffedit", "p\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // A mismatch does not stop the loop; the printed words tell which case failed.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace diffedit_test
}  // namespace qv::cli
