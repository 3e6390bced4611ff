/*
 * Runs word lists for `qv describe` through the full declared command tree and compares the
 * rendered matches or error text. It pins the ids under which values arrive, which options exclude
 * each other, and which author, revision and message texts are accepted.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace describe_test {

using testing::parse_outcome;

// Lives in its own namespace, so it does not clash with the struct of the same name in the tests
// of the declaration layer. The words start at the subcommand, without the program name.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

// Options that were not given are absent from the outcome, so plain `describe` ends right after
// the bar. Matches are listed by id in alphabetical order, which puts revisions_opt ahead of
// revisions_pos even though `a` was typed first.
TEST(DescribeArgs, ParseTable) {
  const Case cases[] = {
      // Nothing is declared as a default: "@" is the command's choice.
      {{"describe"}, "describe|"},
      // The positional list and the hidden -r fill their own fields, each in order.
      {{"describe", "a", "-r", "c", "b", "-r", "d"},
       "describe|revisions_opt=\"c\",\"d\";revisions_pos=\"a\",\"b\";"},
      {{"describe", "-m", "first", "--message", "", "-m", "third"},
       "describe|message_paragraphs=\"first\",\"\",\"third\";"},
      {{"describe", "--no-edit", "--reset-author", "--stdin"},
       "describe|no_edit=true;reset_author=true;stdin=true;"},
      {{"describe", "--editor", "-m", "x"}, "describe|editor=true;message_paragraphs=\"x\";"},
      {{"describe", "--edit", "--stdin"}, "describe|edit=true;stdin=true;"},
      // Conflicts, each declared on one side, hold in both orders.
      {{"describe", "-m", "x", "--stdin"},
       "error: the argument '--message <MESSAGE>' cannot be used with '--stdin'"},
      {{"describe", "--stdin", "--message=x"},
       "error: the argument '--stdin' cannot be used with '--message <MESSAGE>'"},
      {{"describe", "--no-edit", "--edit"},
       "error: the argument '--no-edit' cannot be used with '--edit'"},
      {{"describe", "--editor", "--no-edit"},
       "error: the argument '--editor' cannot be used with '--no-edit'"},
      {{"describe", "--edit", "--editor"},
       "error: the argument '--edit' cannot be used with '--editor'"},
      {{"describe", "--editor", "--edit"},
       "error: the argument '--editor' cannot be used with '--edit'"},
      {{"describe", "--author", "A <a@b>", "--reset-author"},
       "error: the argument '--author <AUTHOR>' cannot be used with '--reset-author'"},
      {{"describe", "--reset-author", "--author", "A <a@b>"},
       "error: the argument '--reset-author' cannot be used with '--author <AUTHOR>'"},
      // Author strings: the name loses the blanks before '<', and may be empty.
      {{"describe", "--author", "Ann Lee  <ann@example.com>"},
       "describe|author=author[Ann Lee][ann@example.com];"},
      {{"describe", "--author", "<ann@example.com>"}, "describe|author=author[][ann@example.com];"},
      {{"describe", "--author", "Ann <ann@example.com"},
       "error: invalid value 'Ann <ann@example.com' for '--author <AUTHOR>': Invalid author "
       "string"},
      {{"describe", "--author", "Ann <>"},
       "error: invalid value 'Ann <>' for '--author <AUTHOR>': Invalid author string"},
      {{"describe", "--author", "Ann <a@b> x"},
       "error: invalid value 'Ann <a@b> x' for '--author <AUTHOR>': Invalid author string"},
      // Revision expressions are never empty; no value is UTF-8-less.
      {{"describe", ""}, "error: a value is required for '[REVSETS]...' but none was supplied"},
      {{"describe", "-r", ""},
       "error: a value is required for '-r <REVSETS>' but none was supplied"},
      {{"describe", "a\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"describe", "-m", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"describe", "--author", "<a@b>", "--author", "<c@d>"},
       "error: the argument '--author <AUTHOR>' cannot be used multiple times"},
  };
  // Built once and used for all rows, so no row may rely on an earlier one.
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // A mismatch does not end the loop, and the printed words tell which row it came from.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace describe_test
}  // namespace qv::cli
