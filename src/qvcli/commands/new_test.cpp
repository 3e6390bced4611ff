/*
 * Checks how the words after the program name are parsed for `new`, using a table that pairs each
 * command line with the exact text it should give. One command tree is built and every row is run
 * through parse_outcome against it. The returned string is compared whole, so argument ids, value
 * order, quoting and error wording are all fixed by these rows.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace new_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  // A parsed row reads as the command, a bar, then `id=values;` for each argument given, while a
  // rejected row starts with `error: `.
  std::string outcome;
};

// A conflict message names the argument typed first, so each clashing pair needs a row per order.
// Aliases are reported under the main name: `--before x -r a` complains about `--insert-before`
// and `-o`. An empty word counts as a value that was given, so `new ""` is an error although plain
// `new` is accepted.
TEST(NewArgs, ParseTable) {
  const Case cases[] = {
      // "[default: @]" is help text only.
      {{"new"}, "new|"},
      {{"new", "b", "a"}, "new|revisions_pos=\"b\",\"a\";"},
      // -o and its hidden short aliases fill one list; both lists may be given together.
      {{"new", "-o", "a", "-r", "b", "-d", "c", "x"},
       "new|revisions_opt=\"a\",\"b\",\"c\";revisions_pos=\"x\";"},
      {{"new", "-A", "a", "--after", "b", "-B", "c", "--before", "d", "-m", "one", "-m", "two"},
       "new|insert_after=\"a\",\"b\";insert_before=\"c\",\"d\";message_paragraphs=\"one\","
       "\"two\";"},
      {{"new", "--edit"}, "new|_edit=true;"},
      {{"new", "--no-edit", "a"}, "new|no_edit=true;revisions_pos=\"a\";"},
      {{"new", "--edit", "--no-edit"},
       "error: the argument '--edit' cannot be used with '--no-edit'"},
      {{"new", "--no-edit", "--edit"},
       "error: the argument '--no-edit' cannot be used with '--edit'"},
      // Insertion points conflict with every member of the parents' group, in both orders.
      {{"new", "a", "--insert-after", "x"},
       "error: the argument '[REVSETS]...' cannot be used with '--insert-after <REVSETS>'"},
      {{"new", "--after", "x", "a"},
       "error: the argument '--insert-after <REVSETS>' cannot be used with '[REVSETS]...'"},
      {{"new", "-o", "a", "--insert-before", "x"},
       "error: the argument '-o <REVSETS>' cannot be used with '--insert-before <REVSETS>'"},
      {{"new", "--before", "x", "-r", "a"},
       "error: the argument '--insert-before <REVSETS>' cannot be used with '-o <REVSETS>'"},
      {{"new", ""}, "error: a value is required for '[REVSETS]...' but none was supplied"},
      {{"new", "-d", ""}, "error: a value is required for '-o <REVSETS>' but none was supplied"},
      {{"new", "-B", ""},
       "error: a value is required for '--insert-before <REVSETS>' but none was supplied"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // EXPECT_EQ lets the remaining rows run after a mismatch. The words are printed because rows
    // have no names of their own.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace new_test
}  // namespace qv::cli
