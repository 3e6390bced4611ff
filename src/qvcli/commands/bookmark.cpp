/*
 * Declares the `bookmark` command group and the arguments of most of its subcommands.
 * bookmark_command_define holds a table that ties each subcommand name to a definer function, and
 * each definer describes its arguments in a static spec and applies it to the command it receives.
 * The definers for `list` and `rename` have their declarations in a header, while the others are
 * private to the anonymous namespace. Nothing here changes a bookmark: the specs settle what may
 * be typed, what is filled in by default and what the help says.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Names go through bookmark_name_value, which takes a plain name or a quoted string literal and
// strips the quotes, so `"with space"` becomes with space, while `x|y` is a syntax error and `""`
// is refused as empty. That keeps a pattern from being taken for the name of a new bookmark. The
// names have no completion, since they are not expected to exist yet.
Command bookmark_create_args_define(Command command) {
  // `--to` is an alias, not an argument of its own, so `create --to x foo` stores x under
  // `revision`. The `true` beside it makes the help list it, as `[aliases: --to]`.
  static const RecordSpec spec = {
      .name = "BookmarkCreateArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .aliases = {{"to", true}},
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression"},
                      .help = "The bookmark's target revision"},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = bookmark_name_value(),
                      .required = true,
                      .help = "The bookmarks to create"},
          },
      .about = "Create a new bookmark",
  };
  return apply_record(std::move(command), spec);
}

// Names are read with text_value, not bookmark_name_value, because they are patterns: `feature-*`
// and `x|y` are passed on exactly as typed, and matching them is left to the command itself. A
// mistake in a pattern is therefore not reported by this parse. At least one name is required, so
// a bare `delete` is an error and does not mean all bookmarks.
Command bookmark_delete_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "BookmarkDeleteArgs",
      .fields =
          {
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_local_bookmarks"},
                      .help = "The bookmarks to delete",
                      .details = kStringPatternHelp<"bookmark">},
          },
      .about = "Delete an existing bookmark and propagate the deletion to remotes on the next push",
      .details =
          "Revisions referred to by the deleted bookmarks are not abandoned. To delete revisions "
          "as well as bookmarks, use `qv abandon`. For example, `qv abandon main..<bookmark>` will "
          "abandon revisions belonging to the `<bookmark>` branch (relative to the `main` "
          "branch.)\n\nIf you don't want the deletion of the local bookmark to propagate to any "
          "tracked remote bookmarks, use `qv bookmark forget` instead.",
  };
  return apply_record(std::move(command), spec);
}

// Takes patterns as `delete` does, but completes from all bookmarks instead of the local ones.
// `--include-remotes` has no kind and so is a plain switch: in `forget --include-remotes x` the x
// is a name, and the switch alone still fails for want of one.
Command bookmark_forget_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "BookmarkForgetArgs",
      .fields =
          {
              ArgSpec{.id = "include_remotes",
                      .long_name = "include-remotes",
                      .help = "When forgetting a local bookmark, also forget any corresponding "
                              "remote bookmarks",
                      .details = "A forgotten remote bookmark will not impact remotes on future "
                                 "pushes. It will be recreated on future fetches if it still "
                                 "exists on the remote. If there is a corresponding Git-tracking "
                                 "remote bookmark, it will also be forgotten."},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_all_bookmarks"},
                      .help = "The bookmarks to forget",
                      .details = kStringPatternHelp<"bookmark">},
          },
      .about = "Forget a bookmark without marking it as a deletion to be pushed",
      .details =
          "If a local bookmark is forgotten, any corresponding remote bookmarks will become "
          "untracked to ensure that the forgotten bookmark will not impact remotes on future "
          "pushes.",
  };
  return apply_record(std::move(command), spec);
}

// Neither `names` nor `from` is required by itself; both belong to the group `source`, which is.
// So `move foo`, `move --from x` and the two together parse, while `move --to y -B` is refused,
// since the target and the switch lie outside the group. The default `@` for `--to` does not help
// to satisfy it either. An argument added as a further way to choose bookmarks needs the same
// group entry, or it will not count as a source.
Command bookmark_move_args_define(Command command) {
  // `--to` is a real option here, with its own id and the short form `-t`, whereas in `create` and
  // `set` it is an alias of `--revision`. Code reading the target must therefore look under `to`
  // for this subcommand and under `revision` for those two.
  static const RecordSpec spec = {
      .name = "BookmarkMoveArgs",
      .fields =
          {
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .groups = {"source"},
                      .complete = {"complete_local_bookmarks"},
                      .help = "Move bookmarks matching the given name patterns",
                      .details = kStringPatternHelp<"bookmark">},
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .groups = {"source"},
                      .complete = {"complete_revset_expression"},
                      .help = "Move bookmarks from the given revisions"},
              ArgSpec{.id = "to",
                      .long_name = "to",
                      .short_name = 't',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression"},
                      .help = "Move bookmarks to this revision"},
              ArgSpec{.id = "allow_backwards",
                      .long_name = "allow-backwards",
                      .short_name = 'B',
                      .help = "Allow moving bookmarks backwards or sideways"},
          },
      .about = "Move existing bookmarks to target revision",
      .details =
          "In contrast to `qv bookmark set`, this command cannot be used to create new "
          "bookmarks.\n\nIf bookmark names are given, the specified bookmarks will be updated to "
          "point to the target revision.\n\nIf `--from` options are given, bookmarks currently "
          "pointing to the specified revisions will be updated. The bookmarks can also be filtered "
          "by names.\n\nExample: pull up the nearest bookmarks to the working-copy parent\n\n$ qv "
          "bookmark move --from 'heads(::@- & bookmarks())' --to @-",
      // At least one name pattern or --from revision; both kinds together are fine.
      .groups = {{.id = "source", .multiple = true, .required = true}},
  };
  return apply_record(std::move(command), spec);
}

// Shares the `--revision` option and the strict name parsing of `create`, because it may create
// the bookmark too: `set "a b"` with the quotes reaching the parser is one name, and the same
// words without quotes are a syntax error. It differs in offering existing local bookmarks as
// completions and in having `-B`. The switch is merely recorded; no positions are compared at this
// stage.
Command bookmark_set_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "BookmarkSetArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .aliases = {{"to", true}},
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression"},
                      .help = "The bookmark's target revision"},
              ArgSpec{.id = "allow_backwards",
                      .long_name = "allow-backwards",
                      .short_name = 'B',
                      .help = "Allow moving the bookmark backwards or sideways"},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = bookmark_name_value(),
                      .required = true,
                      .complete = {"complete_local_bookmarks"},
                      .help = "The bookmarks to update"},
          },
      .about = "Create a new bookmark, or update an existing one by name",
      .details =
          "If you want to move bookmarks based on their current location rather than by name, use "
          "`qv bookmark move --from <REVSETS>`.",
  };
  return apply_record(std::move(command), spec);
}

// Names and remotes are both patterns kept as typed, so `track feature --remote origin --remote
// up*` stores feature under `names` and origin, up* under `remotes`. The id is plural but the
// option is spelled `--remote`. It has no default: when it is left out the field stays unset, and
// the reader has to treat that as all remotes, as the help promises.
Command bookmark_track_args_define(Command command) {
  // The explicit value name makes usage and errors show `<BOOKMARK>...`; in the specs without one
  // the placeholder comes from the id, as in `<NAMES>...`. The second argument of
  // kStringPatternHelp ends in a blank line so that it stands as a paragraph of its own.
  static const RecordSpec spec = {
      .name = "BookmarkTrackArgs",
      .fields =
          {
              ArgSpec{.id = "names",
                      .value_name = "BOOKMARK",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_remote_bookmarks"},
                      .help = "Bookmark names to track",
                      .details = kStringPatternHelp<"bookmark">},
              ArgSpec{.id = "remotes",
                      .long_name = "remote",
                      .value_name = "REMOTE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .complete = {"complete_git_remotes"},
                      .help = "Remote names to track",
                      .details =
                          kStringPatternHelp<"remote",
                                             "If no remote names are given, all remote bookmarks "
                                             "matching the bookmark names will be tracked.\n\n">},
          },
      .about = "Start tracking given remote bookmarks",
      .details =
          "A tracked remote bookmark will be imported as a local bookmark of the same name. "
          "Changes to it will propagate to the existing local bookmark on future pulls.",
  };
  return apply_record(std::move(command), spec);
}

// Mirrors `track` in its arguments, but completes from the bookmarks that are tracked now, as
// others have nothing to untrack. `untrack main` without `--remote` leaves `remotes` unset, which
// the help describes as every remote bookmark with a matching name. Changes to the arguments of
// one of the two usually belong in the other.
Command bookmark_untrack_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "BookmarkUntrackArgs",
      .fields =
          {
              ArgSpec{.id = "names",
                      .value_name = "BOOKMARK",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_tracked_bookmarks"},
                      .help = "Bookmark names to untrack",
                      .details = kStringPatternHelp<"bookmark">},
              ArgSpec{.id = "remotes",
                      .long_name = "remote",
                      .value_name = "REMOTE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .complete = {"complete_git_remotes"},
                      .help = "Remote names to untrack",
                      .details =
                          kStringPatternHelp<"remote",
                                             "If no remote names are given, all remote bookmarks "
                                             "matching the bookmark names will be untracked.\n\n">},
          },
      .about = "Stop tracking given remote bookmarks",
      .details =
          "An untracked remote bookmark is just a pointer to the last-fetched remote bookmark. It "
          "won't be imported as a local bookmark on future pulls.\n\nIf you want to forget a local "
          "bookmark while also untracking the corresponding remote bookmarks, use `qv bookmark "
          "forget` instead.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// Routes by name: a word after `bookmark` picks a row, by its full name or its one-letter alias,
// and that row's definer supplies the arguments. `bookmark m x` thus parses as `bookmark move`
// with names = x, and outcomes carry the full name.
Command bookmark_command_define(Command command) {
  // The help lists the subcommands in table order, so moving a row moves its help entry. `untrack`
  // has no alias; `u` is rejected with a hint naming it, and `t` already stands for `track`. The
  // alias b in the summary is just text, and no alias for the group is set up here.
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "create", .define = bookmark_create_args_define, .aliases = {{"c", true}}},
              {.name = "delete", .define = bookmark_delete_args_define, .aliases = {{"d", true}}},
              {.name = "forget", .define = bookmark_forget_args_define, .aliases = {{"f", true}}},
              {.name = "list", .define = bookmark_list_args_define, .aliases = {{"l", true}}},
              {.name = "move", .define = bookmark_move_args_define, .aliases = {{"m", true}}},
              {.name = "rename", .define = bookmark_rename_args_define, .aliases = {{"r", true}}},
              {.name = "set", .define = bookmark_set_args_define, .aliases = {{"s", true}}},
              {.name = "track", .define = bookmark_track_args_define, .aliases = {{"t", true}}},
              {.name = "untrack", .define = bookmark_untrack_args_define},
          },
      .about = "Manage bookmarks [default alias: b]",
      .details = kBookmarksHelpParagraphs,
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
