/*
 * Checks how `abandon` command lines parse: each table row pairs the words typed with the text
 * that parse_outcome must give for them, run against a command tree built once from the declared
 * commands.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace abandon_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  // A command path, a bar and the fields that got a value, sorted by id, or else the full error
  // text.
  std::string outcome;
};

TEST(AbandonArgs, ParseTable) {
  const Case cases[] = {
      {{"abandon"}, "abandon|"},
      {{"abandon", "a", "-r", "b", "c", "-r", "d"},
       "abandon|revisions_opt=\"b\",\"d\";revisions_pos=\"a\",\"c\";"},
      // The flags take no value: the next word is a revision.
      {{"abandon", "--retain-bookmarks", "a", "--restore-descendants", "-r", "b"},
       "abandon|restore_descendants=true;retain_bookmarks=true;revisions_opt=\"b\";"
       "revisions_pos=\"a\";"},
      {{"abandon", ""}, "error: a value is required for '[REVSETS]...' but none was supplied"},
      {{"abandon", "-r", ""},
       "error: a value is required for '-r <REVSETS>' but none was supplied"},
      {{"abandon", "--revisions", "a"},
       "error: unexpected argument '--revisions' found\n\n  tip: to pass '--revisions' as a "
       "value, use '-- --revisions'"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed
    // words tell which row failed.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace abandon_test
}  // namespace qv::cli
