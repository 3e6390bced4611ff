/*
 * Checks how `restore` command lines parse, comparing each row of words with the string expected
 * for it. The rows cover a bare command, aliases, the conflicts of `--changes-in` typed in either
 * order, and empty values. They pin down what the parser alone decides, before the command acts on
 * it.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace restore_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(RestoreArgs, ParseTable) {
  // Pairs are sorted by id, but the values within one keep their typed order: `b a` stays "b","a".
  // An empty word is a valid value for the plain text arguments, paths and `--tool`, while for a
  // revision option such as `--from` it counts as no value given.
  const Case cases[] = {
      {{"restore"}, "restore|"},
      {{"restore", "b", "a", "--from", "x", "--to", "y"},
       "restore|from=\"x\";into=\"y\";paths=\"b\",\"a\";"},
      {{"restore", "-c", "x", "-i", "--restore-descendants", "p"},
       "restore|changes_in=\"x\";interactive=true;paths=\"p\";restore_descendants=true;"},
      // The tool implies --interactive only in the command.
      {{"restore", "--tool", "meld"}, "restore|tool=\"meld\";"},
      // The hidden option parses; refusing it is the command's.
      {{"restore", "-r", "x"}, "restore|revision=\"x\";"},
      {{"restore", "--changes-in", "x", "--into", "y"},
       "error: the argument '--changes-in <REVSET>' cannot be used with '--into <REVSET>'"},
      {{"restore", "--to", "y", "-c", "x"},
       "error: the argument '--into <REVSET>' cannot be used with '--changes-in <REVSET>'"},
      {{"restore", "-c", "x", "-f", "y"},
       "error: the argument '--changes-in <REVSET>' cannot be used with '--from <REVSET>'"},
      {{"restore", "--from", "y", "--changes-in", "x"},
       "error: the argument '--from <REVSET>' cannot be used with '--changes-in <REVSET>'"},
      {{"restore", "--from", ""},
       "error: a value is required for '--from <REVSET>' but none was supplied"},
      {{"restore", "--revision", ""},
       "error: a value is required for '--revision <REVISION>' but none was supplied"},
      {{"restore", "", "--tool", ""}, "restore|paths=\"\";tool=\"\";"},
  };
  // Built from the full tree, so the rows test `restore` as it is declared among the other
  // commands.
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace restore_test
}  // namespace qv::cli
