/*
 * Parses `duplicate` and `simplify-parents` command lines through the complete declared command
 * tree and compares the results as text. The table concentrates on which options exclude or join
 * each other.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace duplicate_simplify_parents_test {

using testing::expect_outcomes;
using testing::ParseCase;

// The tree is built on the first call and lives until the program ends, so the returned reference
// stays valid for any test that asks for it.
const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

TEST(DuplicateSimplifyParents, ParseTable) {
  // Aliases are stored under the id of the main option, in typed order: `-d b --destination c -o
  // d` becomes `onto` with b, c, d. An empty word after `--onto` counts as no value. For
  // `simplify-parents`, `-s` and `--source` likewise fill one list, while `-r` fills another.
  const ParseCase cases[] = {
      {{"duplicate"}, "duplicate|"},
      // --onto rules out both insertion points, which combine with each other.
      {{"duplicate", "a", "--onto", "b", "--insert-after", "c"},
       "error: the argument '--onto <REVSETS>' cannot be used with '--insert-after <REVSETS>'"},
      {{"duplicate", "a", "-B", "c", "-o", "b"},
       "error: the argument '--insert-before <REVSETS>' cannot be used with '--onto <REVSETS>'"},
      {{"duplicate", "a", "-A", "b", "-B", "c"},
       "duplicate|insert_after=\"b\";insert_before=\"c\";revisions_pos=\"a\";"},
      // The visible aliases.
      {{"duplicate", "a", "-d", "b", "--destination", "c", "-o", "d"},
       "duplicate|onto=\"b\",\"c\",\"d\";revisions_pos=\"a\";"},
      {{"duplicate", "--after", "b", "--before", "c"},
       "duplicate|insert_after=\"b\";insert_before=\"c\";"},
      {{"duplicate", "a", "b", "-r", "c"},
       "duplicate|revisions_opt=\"c\";revisions_pos=\"a\",\"b\";"},
      {{"duplicate", "--onto", ""},
       "error: a value is required for '--onto <REVSETS>' but none was supplied"},
      // simplify-parents: both selections together, nothing positional.
      {{"simplify-parents"}, "simplify-parents|"},
      {{"simplify-parents", "-s", "a", "-r", "b", "--source", "c"},
       "simplify-parents|revisions=\"b\";source=\"a\",\"c\";"},
      {{"simplify-parents", "a"}, "error: unexpected argument 'a' found"},
  };
  expect_outcomes(tree(), cases);
}

}  // namespace duplicate_simplify_parents_test
}  // namespace qv::cli
