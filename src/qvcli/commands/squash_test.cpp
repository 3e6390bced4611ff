/*
 * Checks how the `squash` command line parses, by running a table of word lists through the
 * declared command tree and comparing each result with an expected text. That text is either the
 * command name, a bar and the parsed arguments, or an error message. The accepted rows show which
 * argument id the long, short and alias spellings feed. The rejected rows show which arguments
 * exclude each other and which refuse an empty or repeated value.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace squash_test {

using testing::parse_outcome;

// One row of the table. `words` starts with the subcommand, without the program name. In `outcome`
// the arguments stand in alphabetical order of id, not in typed order: `-u -i --into x` lists
// interactive, into and then use_destination_message. Values of one id keep their typed order.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

// A conflict message names the argument typed first before the other, and by its main long name
// whatever alias was used: `-t a -B b` reports `--into` against `--insert-before`. Renaming an
// argument or its value name therefore means changing these rows too.
TEST(SquashArgs, ParseTable) {
  const Case cases[] = {
      // "(default: @)" is help text only.
      {{"squash"}, "squash|"},
      {{"squash", "--from", "a", "-f", "b", "--to", "c"}, "squash|from=\"a\",\"b\";into=\"c\";"},
      {{"squash", "--destination", "a", "-d", "b", "-o", "c", "--from", "f"},
       "squash|from=\"f\";onto=\"a\",\"b\",\"c\";"},
      {{"squash", "--after", "a", "-A", "b", "--before", "c", "-B", "d", "-f", "f"},
       "squash|from=\"f\";insert_after=\"a\",\"b\";insert_before=\"c\",\"d\";"},
      {{"squash", "-m", "one", "--message", "", "-r", "x", "--editor", "-k"},
       "squash|editor=true;keep_emptied=true;message_paragraphs=\"one\",\"\";revision=\"x\";"},
      {{"squash", "--tool", "meld", "b", "a"}, "squash|paths=\"b\",\"a\";tool=\"meld\";"},
      {{"squash", "-u", "-i", "--into", "x"},
       "squash|interactive=true;into=\"x\";use_destination_message=true;"},
      // Conflicts declared on one side hold in both orders and under every alias.
      {{"squash", "-r", "a", "--from", "b"},
       "error: the argument '--revision <REVSET>' cannot be used with '--from <REVSETS>'"},
      {{"squash", "--from", "b", "-r", "a"},
       "error: the argument '--from <REVSETS>' cannot be used with '--revision <REVSET>'"},
      {{"squash", "--to", "b", "-r", "a"},
       "error: the argument '--into <REVSET>' cannot be used with '--revision <REVSET>'"},
      {{"squash", "-r", "a", "-d", "b"},
       "error: the argument '--revision <REVSET>' cannot be used with '--onto <REVSETS>'"},
      {{"squash", "--after", "b", "-r", "a"},
       "error: the argument '--insert-after <REVSETS>' cannot be used with '--revision "
       "<REVSET>'"},
      {{"squash", "-r", "a", "--before", "b"},
       "error: the argument '--revision <REVSET>' cannot be used with '--insert-before "
       "<REVSETS>'"},
      {{"squash", "--into", "a", "--onto", "b"},
       "error: the argument '--into <REVSET>' cannot be used with '--onto <REVSETS>'"},
      {{"squash", "-t", "a", "-B", "b"},
       "error: the argument '--into <REVSET>' cannot be used with '--insert-before <REVSETS>'"},
      {{"squash", "-A", "b", "-t", "a"},
       "error: the argument '--insert-after <REVSETS>' cannot be used with '--into <REVSET>'"},
      {{"squash", "-o", "a", "-A", "b"},
       "error: the argument '--onto <REVSETS>' cannot be used with '--insert-after <REVSETS>'"},
      {{"squash", "-B", "b", "-o", "a"},
       "error: the argument '--insert-before <REVSETS>' cannot be used with '--onto <REVSETS>'"},
      {{"squash", "-u", "-m", "x"},
       "error: the argument '--use-destination-message' cannot be used with '--message "
       "<MESSAGE>'"},
      {{"squash", "-m", "x", "-u"},
       "error: the argument '--message <MESSAGE>' cannot be used with "
       "'--use-destination-message'"},
      // Revision expressions are never empty; the others may be.
      {{"squash", "--into", ""},
       "error: a value is required for '--into <REVSET>' but none was supplied"},
      {{"squash", "--after", ""},
       "error: a value is required for '--insert-after <REVSETS>' but none was supplied"},
      {{"squash", "--tool", "", ""}, "squash|paths=\"\";tool=\"\";"},
      {{"squash", "-r", "a", "-r", "b"},
       "error: the argument '--revision <REVSET>' cannot be used multiple times"},
  };
  // One tree serves all rows, so no row may depend on what an earlier parse did.
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch; the printed words tell which row
    // failed.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace squash_test
}  // namespace qv::cli
