/*
 * Checks the `bookmark` command group from the outside, through parsed command lines and rendered
 * help. The tests share one command tree, built on first use; check runs tables of typed words and
 * expected outcomes against it, and help_of walks it to a subcommand and flattens its help for
 * searching. The tables cover each subcommand, with refused input beside accepted input, and two
 * further tests look at the help text. Words in a table start after the program name, while a
 * direct call to parse_command_line includes it.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace bookmark_test {

using testing::expect_outcomes;
using testing::ParseCase;

// A function-local static, so the tree is built once, when a test first asks for it, and the
// returned reference stays good for the later tests.
const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

void check(const std::vector<ParseCase>& cases) { expect_outcomes(tree(), cases); }

// The short help with every run of blanks and line breaks made one blank, so that wrapping does
// not matter.
std::string help_of(std::vector<std::string_view> path) {
  const Command* command = &tree();
  // Goes one level down per name, so {"bookmark", "create"} ends at `create` and an empty path
  // would stay at the root. The names must exist, since the pointer found is used directly.
  for (std::string_view name : path) command = command->find_subcommand(name);
  std::string help = render_help(*command, false).render(false);
  std::string out;
  for (char c : help) {
    bool blank = c == ' ' || c == '\n';
    // Drops a blank that follows one already written, so a line break with its indentation shrinks
    // to a single blank: "a\n    b" becomes "a b". A leading or trailing run also leaves one
    // blank, which is why expected texts may begin or end with one.
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Outcomes list fields by id, so `r x y` shows new before old although old was typed first. Errors
// likewise use the main spelling. The two quoted names contain the quote characters themselves, as
// they would reach the parser once a shell had removed its own quoting.
TEST(BookmarkGroup, ParseTable) {
  check({
      // Every subcommand but untrack answers to its one-letter alias.
      {{"bookmark", "c", "x"}, "bookmark create|names=\"x\";revision=\"@\"(default);"},
      {{"bookmark", "d", "x"}, "bookmark delete|names=\"x\";"},
      {{"bookmark", "f", "x"}, "bookmark forget|names=\"x\";"},
      {{"bookmark", "l"}, "bookmark list|"},
      {{"bookmark", "m", "x"}, "bookmark move|names=\"x\";to=\"@\"(default);"},
      {{"bookmark", "r", "x", "y"}, "bookmark rename|new=\"y\";old=\"x\";"},
      {{"bookmark", "s", "x"}, "bookmark set|names=\"x\";revision=\"@\"(default);"},
      {{"bookmark", "t", "x"}, "bookmark track|names=\"x\";"},
      {{"bookmark", "u", "x"},
       "error: unrecognized subcommand 'u'\n\n  tip: a similar subcommand exists: 'untrack'"},
      // create: --to is the revision; names keep their order wherever the option stands.
      {{"bookmark", "create", "--to", "x", "foo"}, "bookmark create|names=\"foo\";revision=\"x\";"},
      {{"bookmark", "create", "foo", "bar", "-r", "x"},
       "bookmark create|names=\"foo\",\"bar\";revision=\"x\";"},
      {{"bookmark", "create", "-r", "", "foo"},
       "error: a value is required for '--revision <REVSET>' but none was supplied"},
      // create takes names, not patterns: a string literal is unquoted, anything else refused.
      {{"bookmark", "create", "\"with space\""},
       "bookmark create|names=\"with space\";revision=\"@\"(default);"},
      {{"bookmark", "create", "x|y"},
       "error: invalid value 'x|y' for '<NAMES>...': Failed to parse bookmark name: Syntax error"},
      {{"bookmark", "create", "\"\""},
       "error: invalid value '\"\"' for '<NAMES>...': Failed to parse bookmark name: Expected "
       "non-empty string"},
      // delete and forget take patterns, passed on as typed.
      {{"bookmark", "delete", "feature-*", "x|y"}, "bookmark delete|names=\"feature-*\",\"x|y\";"},
      {{"bookmark", "forget", "--include-remotes", "x"},
       "bookmark forget|include_remotes=true;names=\"x\";"},
      // At least one name.
      {{"bookmark", "create"},
       "error: the following required arguments were not provided:\n  <NAMES>..."},
      {{"bookmark", "delete"},
       "error: the following required arguments were not provided:\n  <NAMES>..."},
      {{"bookmark", "forget", "--include-remotes"},
       "error: the following required arguments were not provided:\n  <NAMES>..."},
  });
}

TEST(BookmarkGroup, GivenNothingShowsItsHelpListingTheSubcommandsWithTheirAliases) {
  try {
    // The group needs a subcommand, so this call has to throw, with a kind that tells showing help
    // apart from an ordinary error.
    parse_command_line(tree(), {"qv", "bookmark"});
    // Reached when nothing was thrown; it records the failure and leaves the test. An exception of
    // a type other than CliError is not caught below and fails the test as well.
    FAIL();
  } catch (const CliError& error) {
    EXPECT_EQ(error.kind(), CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
  }
  std::string help = help_of({"bookmark"});
  std::size_t at = 0;
  // Each entry runs from one subcommand's text to the start of the next, so it pins the neighbours
  // as well as the alias. The last one has no alias between the summary of `untrack` and `help`,
  // which shows that `untrack` has none.
  for (std::string_view entry :
       {" create Create a new bookmark [aliases: c] delete ", "[aliases: d] forget ",
        "[aliases: f] list List bookmarks and their targets [aliases: l] move ",
        "[aliases: m] rename ", "[aliases: r] set ", "[aliases: s] track ",
        "[aliases: t] untrack Stop tracking given remote bookmarks help "}) {
    std::size_t found = help.find(entry, at);
    // ASSERT stops here on a miss, because going on would start the next search at npos.
    ASSERT_NE(found, std::string::npos) << entry << " in\n" << help;
    // The next search starts where this entry was found, so the entries have to appear in the
    // order given.
    at = found;
  }
  EXPECT_NE(help_of({"bookmark", "create"})
                .find("-r, --revision <REVSET> The bookmark's target "
                      "revision [aliases: --to] [default: @]"),
            std::string::npos)
      << help_of({"bookmark", "create"});
}

// The number in `ListSortKey#n` is the key's place, from zero, in the list of possible values that
// the error row spells out: name is 0, name- is 1, author-date is 6 and committer-date- is 13.
// Inserting a key in the middle shifts the numbers after it. The template row shows that an empty
// string is a valid template, whereas an empty revision is refused.
TEST(BookmarkList, ParseTable) {
  check({
      {{"bookmark", "list"}, "bookmark list|"},
      // Sort keys: comma-separated or repeated, in the order typed, letter case counting.
      {{"bookmark", "list", "--sort", "name-,author-date"},
       "bookmark list|sort=ListSortKey#1,ListSortKey#6;"},
      {{"bookmark", "list", "--sort", "name", "--sort", "committer-date-"},
       "bookmark list|sort=ListSortKey#0,ListSortKey#13;"},
      {{"bookmark", "list", "--sort", "name,Name"},
       "error: invalid value 'Name' for '--sort <SORT_KEY>'\n\n  [possible values: name, name-, "
       "author-name, author-name-, author-email, author-email-, author-date, author-date-, "
       "committer-name, committer-name-, committer-email, committer-email-, committer-date, "
       "committer-date-]\n\n  tip: a similar value exists: 'name'"},
      // --all is a hidden alias of -a/--all-remotes, which the remote filters conflict with.
      {{"bookmark", "list", "--all"}, "bookmark list|all_remotes=true;"},
      {{"bookmark", "list", "-a", "--tracked"},
       "error: the argument '--all-remotes' cannot be used with '--tracked'"},
      {{"bookmark", "list", "--conflicted", "--all"},
       "error: the argument '--conflicted' cannot be used with '--all-remotes'"},
      {{"bookmark", "list", "--all-remotes", "--remote", "origin"},
       "error: the argument '--all-remotes' cannot be used with '--remote <REMOTE>'"},
      {{"bookmark", "list", "--remote", "origin", "--tracked", "--conflicted"},
       "bookmark list|conflicted=true;remotes=\"origin\";tracked=true;"},
      // Lists accumulate.
      {{"bookmark", "list", "--remote", "a", "--remote", "b", "foo", "bar"},
       "bookmark list|names=\"foo\",\"bar\";remotes=\"a\",\"b\";"},
      {{"bookmark", "list", "-r", "a", "-r", "b", "-T", ""},
       "bookmark list|revisions=\"a\",\"b\";template=\"\";"},
      {{"bookmark", "list", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
  });
}

TEST(BookmarkList, HelpLeavesOutTheHiddenAliasAndListsTheSortKeys) {
  std::string help = help_of({"bookmark", "list"});
  EXPECT_NE(help.find("-a, --all-remotes"), std::string::npos) << help;
  // The blank after `--all` matters: without it the search would hit `--all-remotes`, which the
  // help does show.
  EXPECT_EQ(help.find("--all "), std::string::npos) << help;
  EXPECT_EQ(help.find("aliases"), std::string::npos) << help;
  EXPECT_NE(help.find("[possible values: name, name-, author-name,"), std::string::npos) << help;
}

// The error for a missing source joins both choices in one placeholder, `<NAMES|--from
// <REVSETS>>`, since the group is what is required and not one of its members. In the row with an
// empty `--from`, the bad value is reported instead of a missing source.
TEST(BookmarkMove, ParseTable) {
  check({
      {{"bookmark", "move", "foo"}, "bookmark move|names=\"foo\";to=\"@\"(default);"},
      {{"bookmark", "move", "--from", "x"}, "bookmark move|from=\"x\";to=\"@\"(default);"},
      // Both kinds of source together.
      {{"bookmark", "move", "foo", "--from", "x", "--to", "y"},
       "bookmark move|from=\"x\";names=\"foo\";to=\"y\";"},
      {{"bookmark", "m", "-f", "a", "-f", "b", "-t", "c"},
       "bookmark move|from=\"a\",\"b\";to=\"c\";"},
      {{"bookmark", "move", "feat*", "-B"},
       "bookmark move|allow_backwards=true;names=\"feat*\";to=\"@\"(default);"},
      // Without a name pattern or --from nothing is moved; the target and -B are not sources.
      {{"bookmark", "move"},
       "error: the following required arguments were not provided:\n  <NAMES|--from "
       "<REVSETS>>"},
      {{"bookmark", "move", "--to", "y", "--allow-backwards"},
       "error: the following required arguments were not provided:\n  <NAMES|--from "
       "<REVSETS>>"},
      {{"bookmark", "move", "--from", ""},
       "error: a value is required for '--from <REVSETS>' but none was supplied"},
      {{"bookmark", "move", "x", "--to", ""},
       "error: a value is required for '--to <REVSET>' but none was supplied"},
  });
}

// The three subcommands differ in how they read names: `set` parses them and refuses `a b`, while
// `track` and `untrack` keep patterns such as `up*` untouched. Their missing-name errors differ
// too, `<NAMES>...` against `<BOOKMARK>...`, following the value names declared. The last row
// shows that a pattern kept as typed must still be valid UTF-8.
TEST(BookmarkSetTrackUntrack, ParseTable) {
  check({
      {{"bookmark", "set", "main"}, "bookmark set|names=\"main\";revision=\"@\"(default);"},
      {{"bookmark", "set", "main", "--to", "abc"}, "bookmark set|names=\"main\";revision=\"abc\";"},
      {{"bookmark", "set", "main", "--revision", "abc"},
       "bookmark set|names=\"main\";revision=\"abc\";"},
      {{"bookmark", "set", "-B", "a", "b"},
       "bookmark set|allow_backwards=true;names=\"a\",\"b\";revision=\"@\"(default);"},
      {{"bookmark", "set", "-r", "@-"},
       "error: the following required arguments were not provided:\n  <NAMES>..."},
      {{"bookmark", "set", "a b"},
       "error: invalid value 'a b' for '<NAMES>...': Failed to parse bookmark name: Syntax "
       "error"},
      {{"bookmark", "set", "main", "--to", ""},
       "error: a value is required for '--revision <REVSET>' but none was supplied"},
      // track and untrack: patterns as typed, remotes optional and repeatable.
      {{"bookmark", "track", "feature", "--remote", "origin", "--remote", "up*"},
       "bookmark track|names=\"feature\";remotes=\"origin\",\"up*\";"},
      {{"bookmark", "untrack", "main"}, "bookmark untrack|names=\"main\";"},
      {{"bookmark", "track", "--remote", "origin"},
       "error: the following required arguments were not provided:\n  <BOOKMARK>..."},
      {{"bookmark", "untrack"},
       "error: the following required arguments were not provided:\n  <BOOKMARK>..."},
      {{"bookmark", "untrack", "main", "--remote", "o\xff"},
       "error: invalid UTF-8 was detected in one or more arguments"},
  });
}

}  // namespace bookmark_test
}  // namespace qv::cli
