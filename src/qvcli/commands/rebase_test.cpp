/*
 * Checks how `rebase` command lines parse by running a table of word lists through the whole
 * declared command tree and comparing one string per row. An accepted line becomes the command
 * name, a bar, then `id=value;` pairs in alphabetical order of id; a refused line becomes its
 * error text. Arguments that were not given leave no pair behind.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace rebase_test {

using testing::parse_outcome;

// One row: the words as typed, starting at the subcommand, and the exact string parse_outcome must
// return for them.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

// A view does not convert to std::string implicitly, so the rows that expect this text wrap it in
// std::string(...).
constexpr std::string_view kNoDestination =
    "error: the following required arguments were not provided:\n  "
    "<--onto <REVSETS>|--insert-after <REVSETS>|--insert-before <REVSETS>>";

TEST(RebaseArgs, ParseTable) {
  // When two options clash, the expected error names the one typed first, under its main long name
  // even if an alias was typed: `--after y --destination x` reports `--insert-after`, then
  // `--onto`.
  const Case cases[] = {
      {{"rebase", "-o", "x"}, "rebase|onto=\"x\";"},
      // One selector may repeat; two different ones may not.
      {{"rebase", "-s", "a", "--source", "b", "-o", "x"}, "rebase|onto=\"x\";source=\"a\",\"b\";"},
      {{"rebase", "-s", "a", "-r", "b", "-o", "x"},
       "error: the argument '--source <REVSETS>' cannot be used with '--revisions <REVSETS>'"},
      {{"rebase", "--branch", "a", "-s", "b", "-o", "x"},
       "error: the argument '--branch <REVSETS>' cannot be used with '--source <REVSETS>'"},
      {{"rebase", "-r", "a", "-b", "b", "-o", "x"},
       "error: the argument '--revisions <REVSETS>' cannot be used with '--branch <REVSETS>'"},
      // Destinations: -A and -B combine, -o repeats into a merge, the aliases fill -o.
      {{"rebase", "-r", "a", "-A", "x", "--before", "y", "--after", "z"},
       "rebase|insert_after=\"x\",\"z\";insert_before=\"y\";revisions=\"a\";"},
      {{"rebase", "-b", "a", "-o", "x", "-d", "y", "--destination", "z"},
       "rebase|branch=\"a\";onto=\"x\",\"y\",\"z\";"},
      {{"rebase", "-r", "a", "-o", "x", "-B", "y"},
       "error: the argument '--onto <REVSETS>' cannot be used with '--insert-before <REVSETS>'"},
      {{"rebase", "--after", "y", "--destination", "x"},
       "error: the argument '--insert-after <REVSETS>' cannot be used with '--onto <REVSETS>'"},
      // The destination group is required, whatever else is given.
      {{"rebase", "-r", "a"}, std::string(kNoDestination)},
      {{"rebase", "--skip-emptied", "--keep-divergent"}, std::string(kNoDestination)},
      {{"rebase", "--skip-emptied", "--keep-divergent", "-A", "x"},
       "rebase|insert_after=\"x\";keep_divergent=true;skip_emptied=true;"},
      {{"rebase", "--skip-emptied=true", "-o", "x"},
       "error: unexpected value 'true' for '--skip-emptied' found; no more were expected"},
      {{"rebase", "-o", ""},
       "error: a value is required for '--onto <REVSETS>' but none was supplied"},
      {{"rebase", "-s", "", "-o", "x"},
       "error: a value is required for '--source <REVSETS>' but none was supplied"},
      {{"rebase", "-o", "x", "a"}, "error: unexpected argument 'a' found"},
  };
  // One tree serves every row, so the outcome of a row must not depend on the rows parsed before
  // it.
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // EXPECT_EQ does not stop the loop, so one run reports every row that differs, and the printed
    // words tell which row it was.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace rebase_test
}  // namespace qv::cli
