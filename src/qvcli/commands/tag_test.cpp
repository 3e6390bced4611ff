/*
 * Checks the `tag` command group from two sides: what its command lines parse to, and what the
 * help of `tag list` shows. Both tests read the same command tree, built once. Together they pin
 * down that the hidden filters of `tag list` are absent from the help yet still parse and still
 * take part in conflicts.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace tag_test {

using testing::expect_outcomes;
using testing::ParseCase;

// The static local is built at the first call and shared by the tests; returning it as const keeps
// one test from altering the tree for another.
const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

// Parsed sort keys appear as zero-based positions in the list of possible values: `name-` is
// second and prints as `ListSortKey#1`, `author-date` is seventh and prints as `ListSortKey#6`.
// Inserting a key before them would change these numbers. A value followed by `(default)` was
// filled in by the declaration, not typed.
TEST(TagGroup, ParseTable) {
  const ParseCase cases[] = {
      {{"tag", "d", "stable"}, "tag delete|names=\"stable\";"},
      {{"tag", "l"}, "tag list|"},
      {{"tag", "s", "stable"}, "tag set|names=\"stable\";revision=\"@\"(default);"},
      {{"tag", "x"}, "error: unrecognized subcommand 'x'"},
      // delete: patterns as typed, at least one.
      {{"tag", "delete", "v1.*", "x|y"}, "tag delete|names=\"v1.*\",\"x|y\";"},
      {{"tag", "delete"},
       "error: the following required arguments were not provided:\n  <NAMES>..."},
      // set: names, not patterns; --to is the revision; --allow-move has no short form.
      {{"tag", "set", "stable", "--to", "abc", "--allow-move"},
       "tag set|allow_move=true;names=\"stable\";revision=\"abc\";"},
      {{"tag", "set", "-B", "stable"},
       "error: unexpected argument '-B' found\n\n  tip: to pass '-B' as a value, use '-- -B'"},
      {{"tag", "set", "\"release one\"", "v2"},
       "tag set|names=\"release one\",\"v2\";revision=\"@\"(default);"},
      {{"tag", "set", "\"\""},
       "error: invalid value '\"\"' for '<NAMES>...': Failed to parse tag name: Expected "
       "non-empty string"},
      {{"tag", "set", ""},
       "error: invalid value '' for '<NAMES>...': Failed to parse tag name: Syntax error"},
      {{"tag", "set", "-r", ""},
       "error: a value is required for '--revision <REVSET>' but none was supplied"},
      {{"tag", "set", "--to", "@-"},
       "error: the following required arguments were not provided:\n  <NAMES>..."},
      // list: sort keys in the order typed, letter case counting.
      {{"tag", "list", "--sort", "name-,author-date"},
       "tag list|sort=ListSortKey#1,ListSortKey#6;"},
      {{"tag", "list", "--sort", "Name"},
       "error: invalid value 'Name' for '--sort <SORT_KEY>'\n\n  [possible values: name, name-, "
       "author-name, author-name-, author-email, author-email-, author-date, author-date-, "
       "committer-name, committer-name-, committer-email, committer-email-, committer-date, "
       "committer-date-]\n\n  tip: a similar value exists: 'name'"},
      // list: the hidden filters still parse, and still conflict with --all-remotes.
      {{"tag", "list", "--all"}, "tag list|all_remotes=true;"},
      {{"tag", "list", "-a", "-c"},
       "error: the argument '--all-remotes' cannot be used with '--conflicted'"},
      {{"tag", "list", "--tracked", "--all-remotes"},
       "error: the argument '--tracked' cannot be used with '--all-remotes'"},
      {{"tag", "list", "--all", "--remote", "origin"},
       "error: the argument '--all-remotes' cannot be used with '--remote <REMOTE>'"},
      {{"tag", "list", "--remote", "origin", "--tracked", "--conflicted", "v*", "-r", "x"},
       "tag list|conflicted=true;names=\"v*\";remotes=\"origin\";revisions=\"x\";tracked=true;"},
      {{"tag", "list", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
      {{"tag", "list", "-T", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  expect_outcomes(tree(), cases);
}

// Searches the rendered help for fragments instead of comparing it whole, so changes to layout or
// wording elsewhere do not break the test.
TEST(TagList, HelpLeavesOutTheHiddenFilters) {
  std::string help =
      render_help(*tree().find_subcommand("tag")->find_subcommand("list"), false).render(false);
  for (std::string_view shown : {"-a, --all-remotes", "-c, --conflicted", "-r, --revisions",
                                 "-T, --template", "--sort <SORT_KEY>", "[possible values:"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown << " in\n" << help;
  }
  // The space after `--all` matters: without it the search would match inside `--all-remotes`,
  // which is meant to be shown. `--remote` needs no such care, since only one dash stands before
  // `remotes` in `--all-remotes`.
  for (std::string_view left_out : {"--remote", "--tracked", "--all "}) {
    EXPECT_EQ(help.find(left_out), std::string::npos) << left_out << " in\n" << help;
  }
}

}  // namespace tag_test
}  // namespace qv::cli
