/*
 * Checks how `qv commit` command lines parse, by running a table of word lists through the
 * declared command tree and comparing the text that parse_outcome gives with the expected text.
 * Both accepted lines and error messages are compared whole, so a change of wording in an error
 * fails a row too.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace commit_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

// An accepted line reads as the command, a bar, then `id=value;` for each argument given, in id
// order rather than typing order: `-i --editor --tool=vimdiff` gives editor, interactive, tool.
// Empty words count as values, so `--tool ""` parses while a bare `--tool` is an error.
TEST(CommitArgs, ParseTable) {
  const Case cases[] = {
      {{"commit"}, "commit|"},
      {{"commit", "b", "", "a", "-m", "one", "-m", "two"},
       "commit|message_paragraphs=\"one\",\"two\";paths=\"b\",\"\",\"a\";"},
      // The tool implies --interactive only in the command.
      {{"commit", "--tool", ""}, "commit|tool=\"\";"},
      {{"commit", "-i", "--editor", "--tool=vimdiff"},
       "commit|editor=true;interactive=true;tool=\"vimdiff\";"},
      // The command always acts on the working-copy commit.
      {{"commit", "-r", "x"},
       "error: unexpected argument '-r' found\n\n  tip: to pass '-r' as a value, use '-- -r'"},
      {{"commit", "--reset-author", "--author", "<a@b>"},
       "error: the argument '--reset-author' cannot be used with '--author <AUTHOR>'"},
      {{"commit", "--author", "<a@b>", "--reset-author"},
       "error: the argument '--author <AUTHOR>' cannot be used with '--reset-author'"},
      {{"commit", "--author", "<a@b>", "p"}, "commit|author=author[][a@b];paths=\"p\";"},
      {{"commit", "--reset-author", "-i"}, "commit|interactive=true;reset_author=true;"},
      {{"commit", "--author", "Ann <a@b"},
       "error: invalid value 'Ann <a@b' for '--author <AUTHOR>': Invalid author string"},
      {{"commit", "p\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"commit", "--tool"},
       "error: a value is required for '--tool <NAME>' but none was supplied"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // A non-fatal check, so one bad row does not hide the rest; the printed words tell which row
    // failed.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace commit_test
}  // namespace qv::cli
