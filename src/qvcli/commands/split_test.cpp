/*
 * Checks how `split` lines parse: the default revision, repeated options and aliases, combinations
 * that are allowed, and refused ones. The rows are run against a command tree built once,
 * comparing a text form of the result with the expected one.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace split_test {

using testing::parse_outcome;

// `outcome` holds the parsed values sorted by id, or the error text.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(SplitArgs, ParseTable) {
  // Aliases fold into the main id in typed order: `--destination a -d b --onto c` gives onto a, b,
  // c. A value that comes from the declaration is marked `(default)`. Errors name the main option
  // even if an alias was typed, and the option typed first comes first. An empty value is accepted
  // for `--tool` and filesets but not for a revision; `--editor` takes no value, so the empty word
  // after it becomes a path.
  const Case cases[] = {
      {{"split"}, "split|revision=\"@\"(default);"},
      // A typed revision replaces the default rather than joining it.
      {{"split", "-r", "x"}, "split|revision=\"x\";"},
      {{"split", "--destination", "a", "-d", "b", "--onto", "c"},
       "split|onto=\"a\",\"b\",\"c\";revision=\"@\"(default);"},
      {{"split", "--after", "a", "-B", "b", "--before", "c", "-A", "d"},
       "split|insert_after=\"a\",\"d\";insert_before=\"b\",\"c\";revision=\"@\"(default);"},
      {{"split", "-p", "-r", "x", "-i", "-m", "a", "-m", "b", "p", "q"},
       "split|interactive=true;message_paragraphs=\"a\",\"b\";parallel=true;paths=\"p\",\"q\";"
       "revision=\"x\";"},
      {{"split", "--tool", "", "--editor", ""},
       "split|editor=true;paths=\"\";revision=\"@\"(default);tool=\"\";"},
      // Conflicts, each declared on one side, in both orders and under the aliases.
      {{"split", "-p", "-o", "x"},
       "error: the argument '--parallel' cannot be used with '--onto <REVSETS>'"},
      {{"split", "-d", "x", "--parallel"},
       "error: the argument '--onto <REVSETS>' cannot be used with '--parallel'"},
      {{"split", "-p", "--after", "x"},
       "error: the argument '--parallel' cannot be used with '--insert-after <REVSETS>'"},
      {{"split", "-B", "x", "-p"},
       "error: the argument '--insert-before <REVSETS>' cannot be used with '--parallel'"},
      {{"split", "-o", "x", "-A", "y"},
       "error: the argument '--onto <REVSETS>' cannot be used with '--insert-after <REVSETS>'"},
      {{"split", "--before", "y", "--destination", "x"},
       "error: the argument '--insert-before <REVSETS>' cannot be used with '--onto <REVSETS>'"},
      {{"split", "-r", ""},
       "error: a value is required for '--revision <REVSET>' but none was supplied"},
      {{"split", "-B", ""},
       "error: a value is required for '--insert-before <REVSETS>' but none was supplied"},
      {{"split", "-r", "a", "-r", "b"},
       "error: the argument '--revision <REVSET>' cannot be used multiple times"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace split_test
}  // namespace qv::cli
