/*
 * Checks how static declarations of arguments, groups and subcommands become commands that parse
 * and print help. Small define functions each apply one record to a command, and tree() hangs them
 * under a root named qv and builds it. The table tests send word lists through that tree and
 * compare one line of text, either the matches or the error. Other tests read the built tree
 * itself for help output and for the order of groups and arguments, or call make_arg, apply_record
 * and apply_choice directly to check long texts. Tests that need the tree build their own, so none
 * depends on another having run.
 */
#include "qvcli/commands/declare.h"

#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"

namespace qv::cli {
namespace declare_test {

using testing::parse_outcome;

// Records shaped like the hardest declarations: a flattened record with a required group, a
// one-at-most group declared after the about texts, conflicts declared on one side, visible and
// hidden aliases.
Command destination_define(Command command) {
  // group_required makes the group named after the record demand at least one of its members, so
  // `move -r a` fails with all three options listed. It sets no upper limit: `-A x -B y` is
  // accepted together, and only the conflicts with onto rule out a combination. The true beside an
  // alias makes it visible in help; without it the alias still parses but stays unlisted, as with
  // --destination.
  static const RecordSpec spec = {.name = "DestinationArgs",
                                  .group_required = true,
                                  .fields = {
                                      ArgSpec{.id = "onto",
                                              .long_name = "onto",
                                              .short_name = 'o',
                                              .aliases = {{"destination"}},
                                              .short_aliases = {{'d', true}},
                                              .value_name = "REVSETS",
                                              .kind = ArgKind::Repeatable,
                                              .value = revision_value(),
                                              .help = "Onto"},
                                      ArgSpec{.id = "insert_after",
                                              .long_name = "insert-after",
                                              .short_name = 'A',
                                              .aliases = {{"after", true}},
                                              .value_name = "REVSETS",
                                              .kind = ArgKind::Repeatable,
                                              .value = revision_value(),
                                              .conflicts = {"onto"},
                                              .help = "After"},
                                      ArgSpec{.id = "insert_before",
                                              .long_name = "insert-before",
                                              .short_name = 'B',
                                              .value_name = "REVSETS",
                                              .kind = ArgKind::Repeatable,
                                              .value = revision_value(),
                                              .conflicts = {"onto"},
                                              .help = "Before"},
                                  }};
  return apply_record(std::move(command), spec);
}

// Covers a record that mixes its own arguments with a flattened record. The arguments join to_move
// by naming it, while the entry under the record's groups lists no members and sets the group's
// rules. Since that entry does not set multiple, -s and -r exclude each other, yet each may be
// repeated: `-s a -s b` gives two values of source. The flattened arguments take the place of the
// Flatten field, between revisions and skip.
Command move_define(Command command) {
  static const RecordSpec spec = {
      .name = "MoveArgs",
      .fields = {ArgSpec{.id = "source",
                         .long_name = "source",
                         .short_name = 's',
                         .kind = ArgKind::Repeatable,
                         .value = revision_value(),
                         .groups = {"to_move"}},
                 ArgSpec{.id = "revisions",
                         .long_name = "revisions",
                         .short_name = 'r',
                         .kind = ArgKind::Repeatable,
                         .value = revision_value(),
                         .groups = {"to_move"}},
                 Flatten{destination_define},
                 ArgSpec{.id = "skip", .long_name = "skip", .help = "Skip"}},
      .about = "Move revisions",
      .groups = {{.id = "to_move"}},
  };
  return apply_record(std::move(command), spec);
}

// A default never counts as given; a requirement names another argument.
Command step_define(Command command) {
  // With neither a long nor a short name, offset is positional. Its default is written as text and
  // comes out as the number 1. The conflict with offset looks only at what was typed: `step
  // --conflict` passes with offset=1 from the default, while `step 2 --conflict` is refused. The
  // empty range leaves the full 64 bits open, so 18446744073709551615 is still accepted.
  static const RecordSpec spec = {
      .name = "StepArgs",
      .fields =
          {
              ArgSpec{.id = "offset",
                      .kind = ArgKind::One,
                      .value = ranged_u64_value({}),
                      .defaults = {"1"}},
              ArgSpec{.id = "conflict",
                      .long_name = "conflict",
                      .conflicts = {"offset"},
                      .help = "Jump to a conflict"},
              ArgSpec{.id = "dir",
                      .long_name = "dir",
                      .kind = ArgKind::One,
                      .requires_args = {"conflict"}},
          },
      .about = "Step",
  };
  return apply_record(std::move(command), spec);
}

// Paired revision arguments with a hidden twin; paths that need not be UTF-8.
Command show_define(Command command) {
  // The two revision arguments have separate ids, so their values are never merged: `show a b`
  // fills revision_pos and `show -r x -r y` fills revision_opt. Being hidden affects the help
  // alone, which is why the positional's help text has to mention -r by hand. Positional values
  // may stand on both sides of an option, as in `show a --paths p b`.
  static const RecordSpec spec = {.name = "ShowArgs",
                                  .fields = {ArgSpec{.id = "revision_pos",
                                                     .value_name = "REVSET",
                                                     .kind = ArgKind::Several,
                                                     .value = revision_value(),
                                                     .help = "Revisions to show [aliases: -r]"},
                                             ArgSpec{.id = "revision_opt",
                                                     .short_name = 'r',
                                                     .value_name = "REVSET",
                                                     .kind = ArgKind::Repeatable,
                                                     .hidden = true,
                                                     .value = revision_value()},
                                             ArgSpec{.id = "paths",
                                                     .long_name = "paths",
                                                     .kind = ArgKind::Repeatable,
                                                     .value = path_value()}},
                                  .about = "Show"};
  return apply_record(std::move(command), spec);
}

// Groups that conflict with a group, an argument that conflicts with a group, a hidden argument.
Command push_define(Command command) {
  // Names under conflicts may be ids of arguments or of groups. The specific group sets multiple,
  // so -b and -c can be combined; what does not, so --all and --tracked exclude each other. The
  // conflict between the two groups is written on what alone and still holds when a member of
  // specific comes first, as in `-c x --tracked`. Since deleted conflicts with specific but not
  // with what, `--deleted --all` passes.
  static const RecordSpec spec = {
      .name = "PushArgs",
      .fields = {ArgSpec{.id = "bookmark",
                         .long_name = "bookmark",
                         .short_name = 'b',
                         .aliases = {{"branch"}},
                         .kind = ArgKind::Repeatable},
                 ArgSpec{.id = "all", .long_name = "all"},
                 ArgSpec{.id = "tracked", .long_name = "tracked"},
                 ArgSpec{.id = "deleted", .long_name = "deleted", .conflicts = {"specific"}},
                 ArgSpec{.id = "allow_new",
                         .long_name = "allow-new",
                         .short_name = 'N',
                         .hidden = true,
                         .conflicts = {"what"},
                         .help = "Allow new"},
                 ArgSpec{.id = "change",
                         .long_name = "change",
                         .short_name = 'c',
                         .kind = ArgKind::Repeatable,
                         .value = revision_value()}},
      .about = "Push",
      .groups = {{.id = "specific", .members = {"bookmark", "change"}, .multiple = true},
                 {.id = "what", .members = {"all", "tracked"}, .conflicts = {"specific"}}},
  };
  return apply_record(std::move(command), spec);
}

// The value types of the declarations, one argument each.
Command values_define(Command command) {
  // An argument that names no value type, such as message, takes plain text and may be empty. The
  // two defaults of what are replaced, not extended, once the option is given: `--what repo`
  // leaves RestoreWhat#0 alone. The other successful rows for this command therefore end with both
  // defaults.
  static const RecordSpec spec = {
      .name = "ValuesArgs",
      .fields =
          {
              ArgSpec{.id = "author",
                      .long_name = "author",
                      .kind = ArgKind::One,
                      .value = author_value()},
              ArgSpec{.id = "bookmark",
                      .long_name = "bookmark",
                      .kind = ArgKind::One,
                      .value = bookmark_name_value()},
              ArgSpec{
                  .id = "tag", .long_name = "tag", .kind = ArgKind::One, .value = tag_name_value()},
              ArgSpec{.id = "key",
                      .long_name = "key",
                      .kind = ArgKind::One,
                      .value = config_name_value()},
              ArgSpec{.id = "message", .long_name = "message", .kind = ArgKind::One},
              ArgSpec{
                  .id = "limit", .long_name = "limit", .kind = ArgKind::One, .value = u64_value()},
              ArgSpec{.id = "sort",
                      .long_name = "sort",
                      .kind = ArgKind::Repeatable,
                      .value_delimiter = ',',
                      .value = list_sort_key_value()},
              ArgSpec{.id = "what",
                      .long_name = "what",
                      .kind = ArgKind::Repeatable,
                      .value = restore_what_value(),
                      .defaults = {"repo", "remote-tracking"}},
          },
      .about = "Values"};
  return apply_record(std::move(command), spec);
}

// Builds the command line that the tests here parse against. It returns a new tree by value on
// each call; only the declarations behind it are static and shared.
Command tree() {
  // Static storage lets the lambda in the next declaration name this without a capture. The
  // subcommands have no define function, so a match shows an empty argument list, as in `bookmark
  // create|`. The hidden forget can be run but is missing from the help and from the list in the
  // error about a missing subcommand, which reads `[subcommands: create]`.
  static const ChoiceSpec bookmark = {
      .subcommands = {{.name = "create", .about = "Create", .aliases = {{"c", true}}},
                      {.name = "forget", .about = "Forget", .hidden = true}},
      .about = "Bookmarks"};
  // The group flag on bookmark makes a subcommand mandatory. Run with no further words it answers
  // with its help; run with only an option, as in `bookmark --quiet`, it reports the missing
  // subcommand instead.
  static const ChoiceSpec top = {.subcommands = {
                                     {.name = "move", .define = move_define},
                                     {.name = "step", .define = step_define},
                                     {.name = "show", .define = show_define},
                                     {.name = "push", .define = push_define},
                                     {.name = "values", .define = values_define},
                                     {.name = "bookmark",
                                      .define = [](Command c) { return apply_choice(c, bookmark); },
                                      .group = true},
                                 }};
  Command root = apply_choice(Command("qv"), top);
  // Being global, quiet is accepted after a subcommand too. It also turns up among the arguments
  // of move, after the declared ones, so the expected list in GroupsInDeclarationOrder depends on
  // it.
  root.arg(Arg("quiet").long_name("quiet").global());
  root.disable_help_subcommand();
  return root.build();
}

// One row of a parse table. The words leave out the program name. A successful outcome is the
// command path, a bar, then `id=value;` for each argument that was given or has a default, sorted
// by id and not by position on the command line. Several values are joined by commas, and
// `(default)` follows values that were not typed. A failed outcome is the error text.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

// All rows share one tree, so the order of rows must not matter. A mismatch is recorded and the
// loop goes on, which shows every failing row in one run.
void check(const std::vector<Case>& cases) {
  Command root = tree();
  for (const Case& c : cases) {
    // The words are printed with the failure because rows carry no name of their own. The printer
    // escapes bytes that are not printable, so a row holding \xff can still be recognized.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

// In the conflict rows the argument typed first is named first, whichever side declared the
// conflict. Messages use the long name even if an alias or short name was typed: `--after y -d x`
// is reported as --insert-after against --onto. An argument without a value name shows its id in
// capitals, as in `<SOURCE>` or `[OFFSET]`.
TEST(DeclaredRelations, ParseTable) {
  check({
      {{"move", "-o", "x"}, "move|onto=\"x\";"},
      {{"move", "-s", "a", "-s", "b", "-d", "x", "--destination", "y"},
       "move|onto=\"x\",\"y\";source=\"a\",\"b\";"},
      {{"move", "-r", "a", "-A", "x", "-B", "y"},
       "move|insert_after=\"x\";insert_before=\"y\";revisions=\"a\";"},
      {{"move", "--after", "x", "--skip"}, "move|insert_after=\"x\";skip=true;"},
      // A required group of a flattened record.
      {{"move", "-r", "a"},
       "error: the following required arguments were not provided:\n  "
       "<--onto <REVSETS>|--insert-after <REVSETS>|--insert-before <REVSETS>>"},
      // A group of one member at most, declared after the record's arguments.
      {{"move", "-s", "a", "-r", "b", "-o", "x"},
       "error: the argument '--source <SOURCE>' cannot be used with '--revisions <REVISIONS>'"},
      // A conflict declared on one side, in both orders and under an alias.
      {{"move", "-o", "x", "-A", "y"},
       "error: the argument '--onto <REVSETS>' cannot be used with '--insert-after <REVSETS>'"},
      {{"move", "--after", "y", "-d", "x"},
       "error: the argument '--insert-after <REVSETS>' cannot be used with '--onto <REVSETS>'"},
      // A default does not count as given.
      {{"step"}, "step|offset=1(default);"},
      {{"step", "--conflict"}, "step|conflict=true;offset=1(default);"},
      {{"step", "2", "--conflict"},
       "error: the argument '[OFFSET]' cannot be used with '--conflict'"},
      {{"step", "18446744073709551615"}, "step|offset=18446744073709551615;"},
      {{"step", "--dir", "d"},
       "error: the following required arguments were not provided:\n  --conflict"},
      {{"step", "--dir", "d", "--conflict"}, "step|conflict=true;dir=\"d\";offset=1(default);"},
      {{"step", "--", "-1"},
       "error: invalid value '-1' for '[OFFSET]': invalid digit found in string"},
      // Paired revision arguments; a hidden argument is accepted.
      {{"show", "a", "--paths", "p", "b"}, "show|paths=path \"p\";revision_pos=\"a\",\"b\";"},
      {{"show", "-r", "x", "-r", "y"}, "show|revision_opt=\"x\",\"y\";"},
      {{"show", ""}, "error: a value is required for '[REVSET]...' but none was supplied"},
      // Groups that conflict with groups or with an argument.
      {{"push", "--all", "--tracked"},
       "error: the argument '--all' cannot be used with '--tracked'"},
      {{"push", "--all", "-b", "main"},
       "error: the argument '--all' cannot be used with '--bookmark <BOOKMARK>'"},
      {{"push", "-c", "x", "--tracked"},
       "error: the argument '--change <CHANGE>' cannot be used with '--tracked'"},
      {{"push", "--deleted", "-b", "main"},
       "error: the argument '--deleted' cannot be used with '--bookmark <BOOKMARK>'"},
      {{"push", "--deleted", "--all"}, "push|all=true;deleted=true;"},
      {{"push", "-N", "--all"}, "error: the argument '--allow-new' cannot be used with '--all'"},
      {{"push", "-N", "--branch", "main", "-c", "x"},
       "push|allow_new=true;bookmark=\"main\";change=\"x\";"},
      // A group command: a subcommand is required; hidden subcommands and aliases work.
      {{"bookmark", "c"}, "bookmark create|"},
      {{"bookmark", "forget"}, "bookmark forget|"},
      {{"bookmark", "--quiet"},
       "error: 'qv bookmark' requires a subcommand but one was not provided\n\n  "
       "[subcommands: create]"},
  });
}

// The program name comes first in the words here, unlike in the tables, since parse_command_line
// is called directly. The test catches the error itself in order to check its kind as well as its
// text.
TEST(DeclaredRelations, GroupCommandGivenNothingShowsItsHelp) {
  try {
    parse_command_line(tree(), {"qv", "bookmark"});
    // Reached only if parsing returns normally. Without it the test would pass when no error is
    // thrown at all.
    FAIL();
  } catch (const CliError& error) {
    EXPECT_EQ(error.kind(), CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
    // Looks for the about text of the bookmark declaration only, so the layout of the help can
    // change without breaking this test.
    EXPECT_NE(error.render(false).find("Bookmarks"), std::string::npos);
  }
}

// Shows what each value type does to its text. Bookmark names follow a quoting syntax: `"with
// space"` in quotes is one name and loses the quotes, while a bare `a b` is a syntax error. The
// key `ui.'a b'.c` has three parts, the quoted one counting as one. For sort, `name-,author-date`
// is split at the comma and a second --sort adds to the list, giving keys 1, 6 and 0 in the order
// typed.
TEST(DeclaredValueTypes, ParseTable) {
  // The fixed choices of --what compare with case, so `Repo` is refused and `repo` is offered as a
  // tip. They also report bad UTF-8 differently from the text types: the value is shown with the
  // replacement character U+FFFD (bytes EF BF BD) and the possible values are listed, where
  // --message and --author give the general UTF-8 error.
  check({
      {{"values", "--author", "Ann Lee  <ann@example.com>"},
       "values|author=author[Ann Lee][ann@example.com];what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"values", "--author", "Ann"},
       "error: invalid value 'Ann' for '--author <AUTHOR>': Invalid author string"},
      {{"values", "--bookmark", "\"with space\""},
       "values|bookmark=\"with space\";what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"values", "--bookmark", "a b"},
       "error: invalid value 'a b' for '--bookmark <BOOKMARK>': Failed to parse bookmark name: "
       "Syntax error"},
      {{"values", "--bookmark", "\"\""},
       "error: invalid value '\"\"' for '--bookmark <BOOKMARK>': Failed to parse bookmark name: "
       "Expected non-empty string"},
      {{"values", "--tag", "v1.0"},
       "values|tag=\"v1.0\";what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"values", "--tag", "\"\""},
       "error: invalid value '\"\"' for '--tag <TAG>': Failed to parse tag name: Expected "
       "non-empty string"},
      {{"values", "--key", "ui.'a b'.c"},
       "values|key=key[3] ui.'a b'.c;what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"values", "--message", ""},
       "values|message=\"\";what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"values", "--limit", "+7"}, "values|limit=7;what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"values", "--sort", "name-,author-date", "--sort", "name"},
       "values|sort=ListSortKey#1,ListSortKey#6,ListSortKey#0;what=RestoreWhat#0,"
       "RestoreWhat#1(default);"},
      {{"values", "--what", "repo"}, "values|what=RestoreWhat#0;"},
      {{"values", "--what", "Repo"},
       "error: invalid value 'Repo' for '--what <WHAT>'\n\n  [possible values: repo, "
       "remote-tracking]\n\n  tip: a similar value exists: 'repo'"},
      // Text that is not UTF-8 is refused by every value type but path.
      {{"values", "--message", "a\xff"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"values", "--author", "\xff <a@b>"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"values", "--what", "\xff"},
       "error: invalid value '\xEF\xBF\xBD' for '--what <WHAT>'\n\n  [possible values: repo, "
       "remote-tracking]"},
      {{"show", "--paths", "a\xff"}, "show|paths=path \"a\xff\";"},
  });
}

// Covers the three things that can be hidden: an argument, an alias and a subcommand. The parse
// table shows that the same items are still accepted on the command line, so hiding must not turn
// into removal.
TEST(DeclaredRecords, HiddenItemsAreLeftOutOfHelp) {
  Command root = tree();
  std::string push = render_help(*root.find_subcommand("push"), false).render(false);
  EXPECT_EQ(push.find("--allow-new"), std::string::npos) << push;
  // Here only the alias is hidden, not the argument it belongs to, bookmark.
  EXPECT_EQ(push.find("--branch"), std::string::npos) << push;
  std::string move = render_help(*root.find_subcommand("move"), false).render(false);
  // This alias was declared with true and --destination without, so the two checks on move pin
  // both settings of the flag.
  EXPECT_NE(move.find("[aliases: --after]"), std::string::npos) << move;
  EXPECT_EQ(move.find("--destination"), std::string::npos) << move;
  std::string bookmark = render_help(*root.find_subcommand("bookmark"), false).render(false);
  EXPECT_EQ(bookmark.find("forget"), std::string::npos) << bookmark;
}

// The record's own group holds its arguments in field order, or nothing when it flattens another
// record; the flattened record's group and arguments stand at the field; groups declared at
// command level follow, and members named by both the group and the argument appear once.
TEST(DeclaredRecords, GroupsInDeclarationOrder) {
  Command root = tree();
  std::vector<std::string> groups;
  // MoveArgs is expected with no members because the record flattens another. In the result
  // to_move stands ahead of DestinationArgs; the arguments that name it, source and revisions,
  // come before the Flatten field.
  for (const ArgGroup& group : root.find_subcommand("move")->groups()) {
    groups.push_back(group.id() + ":" + join(group.members(), ","));
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"MoveArgs:", "to_move:source,revisions",
                                              "DestinationArgs:onto,insert_after,insert_before"}));
  std::vector<std::string> args;
  for (const Arg& arg : root.find_subcommand("move")->args()) args.push_back(arg.id());
  // No record declares the last two: quiet comes from the root as a global argument, and help is
  // added to the command without a declaration.
  EXPECT_EQ(args, (std::vector<std::string>{"source", "revisions", "onto", "insert_after",
                                            "insert_before", "skip", "quiet", "help"}));
}

// A long text is the short one, a period unless it ends in one, a blank line and the details; a
// long help written whole is kept as written.
TEST(DeclaredTexts, LongTextsBeginWithTheShortOnes) {
  // Hides the Case of the parse tables inside this test and pairs a declaration with the long help
  // expected from it.
  struct Case {
    ArgSpec arg;
    std::string long_help;
  };
  // The period depends on the last character of the short text alone: `Show it (or not)` ends in a
  // bracket and gets one, `Show it.` does not get a second. The details are never changed, so
  // `More` stays without a period. With no details, as in d, the long help is empty and does not
  // repeat the short text. Rows e and f show that a long help written whole may follow the short
  // text with or without a period.
  const Case cases[] = {
      {{.id = "a", .help = "Show it", .details = "More.\n\nMost."}, "Show it.\n\nMore.\n\nMost."},
      {{.id = "b", .help = "Show it (or not)", .details = "More"}, "Show it (or not).\n\nMore"},
      {{.id = "c", .help = "Show it.", .details = "More"}, "Show it.\n\nMore"},
      {{.id = "d", .help = "Show it"}, ""},
      {{.id = "e", .help = "(note)", .long_help = "(note)\n\nMore"}, "(note)\n\nMore"},
      {{.id = "f", .help = "(note)", .long_help = "(note).\n\nMore"}, "(note).\n\nMore"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_arg(c.arg).get_long_help(), c.long_help) << c.arg.id;
  }

  // The same joining rule is checked for the about texts, once for a choice, once for a subcommand
  // listed in it and once for a record. `Group` gains a period and `Sub.` keeps the one it has.
  static const ChoiceSpec choice = {
      .subcommands = {{.name = "sub", .about = "Sub.", .details = "More"}},
      .about = "Group",
      .details = "More",
  };
  Command group = apply_choice(Command("group"), choice);
  EXPECT_EQ(group.get_long_about(), "Group.\n\nMore");
  EXPECT_EQ(group.find_subcommand("sub")->get_long_about(), "Sub.\n\nMore");
  static const RecordSpec record = {.name = "R", .about = "Record", .details = "More"};
  EXPECT_EQ(apply_record(Command("r"), record).get_long_about(), "Record.\n\nMore");
}

// These declarations end the process, so each one runs in a death test. GoogleTest runs suites
// whose names end in DeathTest before the others.
TEST(DeclaredTextsDeathTest, LongTextsThatDoNotBeginWithTheShortOnes) {
  EXPECT_DEATH(make_arg({.id = "a", .help = "Show it", .long_help = "Show them.\n\nMore"}),
               "argument `a`: a long help written whole must begin with the help");
  // Sharing the first letters is not enough. `Show it.` does start with `Show`, but what follows
  // must be an optional period and then the blank line.
  EXPECT_DEATH(make_arg({.id = "b", .help = "Show", .long_help = "Show it.\n\nMore"}),
               "argument `b`: a long help written whole must begin with the help");
  // The long help would be acceptable alone, as `Show` is followed by a blank line. It is refused
  // because details are given too, and the message is the same as for a wrong beginning.
  EXPECT_DEATH(make_arg({.id = "c", .help = "Show", .details = "More", .long_help = "Show\n\nX"}),
               "argument `c`: a long help written whole must begin with the help");
  // Details have nothing to be joined to when the record has no about text, so this is refused as
  // well.
  static const RecordSpec record = {.name = "R", .details = "More"};
  EXPECT_DEATH(apply_record(Command("r"), record), "details without the short text");
}

}  // namespace declare_test
}  // namespace qv::cli
