#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

Command bookmark_create_args_define(Command command) {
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
                      .long_help = "The bookmarks to delete.\n\nBy default, the specified pattern "
                                   "matches bookmark names with glob syntax. You can also use "
                                   "other [string pattern syntax].\n\n[string pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
          },
      .about = "Delete an existing bookmark and propagate the deletion to remotes on the next push",
      .long_about =
          "Delete an existing bookmark and propagate the deletion to remotes on the next "
          "push.\n\nRevisions referred to by the deleted bookmarks are not abandoned. To delete "
          "revisions as well as bookmarks, use `qv abandon`. For example, `qv abandon "
          "main..<bookmark>` will abandon revisions belonging to the `<bookmark>` branch "
          "(relative to the `main` branch.)\n\nIf you don't want the deletion of the local "
          "bookmark to propagate to any tracked remote bookmarks, use `qv bookmark forget` "
          "instead.",
  };
  return apply_record(std::move(command), spec);
}

Command bookmark_forget_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "BookmarkForgetArgs",
      .fields =
          {
              ArgSpec{.id = "include_remotes",
                      .long_name = "include-remotes",
                      .help = "When forgetting a local bookmark, also forget any corresponding "
                              "remote bookmarks",
                      .long_help = "When forgetting a local bookmark, also forget any "
                                   "corresponding remote bookmarks.\n\nA forgotten remote "
                                   "bookmark will not impact remotes on future pushes. It will be "
                                   "recreated on future fetches if it still exists on the remote. "
                                   "If there is a corresponding Git-tracking remote bookmark, it "
                                   "will also be forgotten."},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_all_bookmarks"},
                      .help = "The bookmarks to forget",
                      .long_help = "The bookmarks to forget.\n\nBy default, the specified pattern "
                                   "matches bookmark names with glob syntax. You can also use "
                                   "other [string pattern syntax].\n\n[string pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
          },
      .about = "Forget a bookmark without marking it as a deletion to be pushed",
      .long_about =
          "Forget a bookmark without marking it as a deletion to be pushed.\n\nIf a "
          "local bookmark is forgotten, any corresponding remote bookmarks will become "
          "untracked to ensure that the forgotten bookmark will not impact remotes on "
          "future pushes.",
  };
  return apply_record(std::move(command), spec);
}

Command bookmark_list_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "BookmarkListArgs",
      .fields =
          {
              ArgSpec{.id = "all_remotes",
                      .long_name = "all-remotes",
                      .short_name = 'a',
                      .aliases = {{"all"}},
                      .help = "Show all tracked and untracked remote bookmarks including the ones "
                              "whose targets are synchronized with the local bookmarks"},
              ArgSpec{.id = "remotes",
                      .long_name = "remote",
                      .value_name = "REMOTE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .conflicts = {"all_remotes"},
                      .complete = {"complete_git_remotes"},
                      .help = "Show all tracked and untracked remote bookmarks belonging to this "
                              "remote",
                      .long_help =
                          "Show all tracked and untracked remote bookmarks belonging to this "
                          "remote.\n\nCan be combined with `--tracked` or `--conflicted` to "
                          "filter the bookmarks shown (can be repeated.)\n\nBy default, the "
                          "specified pattern matches remote names with glob syntax. You can also "
                          "use other [string pattern syntax].\n\n[string pattern syntax]: "
                          "https://quarvel.dev/latest/revsets/#string-patterns"},
              ArgSpec{.id = "tracked",
                      .long_name = "tracked",
                      .short_name = 't',
                      .conflicts = {"all_remotes"},
                      .help = "Show tracked remote bookmarks only",
                      .long_help = "Show tracked remote bookmarks only.\n\nThis omits local "
                                   "Git-tracking bookmarks by default."},
              ArgSpec{.id = "conflicted",
                      .long_name = "conflicted",
                      .short_name = 'c',
                      .conflicts = {"all_remotes"},
                      .help = "Show conflicted bookmarks only"},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_all_bookmarks"},
                      .help = "Show bookmarks whose local name matches",
                      .long_help = "Show bookmarks whose local name matches.\n\nBy default, the "
                                   "specified pattern matches bookmark names with glob syntax. "
                                   "You can also use other [string pattern syntax].\n\n[string "
                                   "pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .help = "Show bookmarks whose local targets are in the given revisions",
                      .long_help = "Show bookmarks whose local targets are in the given "
                                   "revisions.\n\nNote that `-r deleted_bookmark` will not work "
                                   "since `deleted_bookmark` wouldn't have a local target."},
              ArgSpec{.id = "template",
                      .long_name = "template",
                      .short_name = 'T',
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_template_aliases"},
                      .help = "Render each bookmark using the given template",
                      .long_help =
                          "Render each bookmark using the given template.\n\nAll 0-argument "
                          "methods of the [`CommitRef` type] are available as keywords in the "
                          "template expression. See [`qv help -k templates`] for more "
                          "information.\n\n[`CommitRef` type]: "
                          "https://quarvel.dev/latest/templates/#commitref-type\n\n[`qv help -k "
                          "templates`]: https://quarvel.dev/latest/templates/"},
              ArgSpec{.id = "sort",
                      .long_name = "sort",
                      .value_name = "SORT_KEY",
                      .kind = ArgKind::Repeatable,
                      .value_delimiter = ',',
                      .value = list_sort_key_value(),
                      .help = "Sort bookmarks based on the given key (or multiple keys)",
                      .long_help = "Sort bookmarks based on the given key (or multiple "
                                   "keys).\n\nSuffix the key with `-` to sort in descending order "
                                   "of the value (e.g. `--sort name-`). Note that when using "
                                   "multiple keys, the first key is the most significant.\n\nThis "
                                   "defaults to the `ui.bookmark-list-sort-keys` setting."},
          },
      .about = "List bookmarks and their targets",
      .long_about =
          "List bookmarks and their targets.\n\nBy default, a tracked remote bookmark will be "
          "included only if its target is different from the local target. An untracked remote "
          "bookmark won't be listed. For a conflicted bookmark (both local and remote), old "
          "target revisions are preceded by a \"-\" and new target revisions are preceded by a "
          "\"+\".\n\nSee [`qv help -k bookmarks`] for more information.\n\n[`qv help -k "
          "bookmarks`]: https://quarvel.dev/latest/bookmarks",
  };
  return apply_record(std::move(command), spec);
}

Command bookmark_move_args_define(Command command) {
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
                      .long_help = "Move bookmarks matching the given name patterns.\n\nBy "
                                   "default, the specified pattern matches bookmark names with "
                                   "glob syntax. You can also use other [string pattern "
                                   "syntax].\n\n[string pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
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
      .long_about =
          "Move existing bookmarks to target revision.\n\nIn contrast to `qv bookmark set`, "
          "this command cannot be used to create new bookmarks.\n\nIf bookmark names are given, "
          "the specified bookmarks will be updated to point to the target revision.\n\nIf "
          "`--from` options are given, bookmarks currently pointing to the specified revisions "
          "will be updated. The bookmarks can also be filtered by names.\n\nExample: pull up the "
          "nearest bookmarks to the working-copy parent\n\n$ qv bookmark move --from "
          "'heads(::@- & bookmarks())' --to @-",
      // At least one name pattern or --from revision; both kinds together are fine.
      .groups = {{.id = "source", .multiple = true, .required = true}},
  };
  return apply_record(std::move(command), spec);
}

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
      .long_about =
          "Create a new bookmark, or update an existing one by name.\n\nIf you want to "
          "move bookmarks based on their current location rather than by name, use `qv "
          "bookmark move --from <REVSETS>`.",
  };
  return apply_record(std::move(command), spec);
}

Command bookmark_track_args_define(Command command) {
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
                      .long_help = "Bookmark names to track.\n\nBy default, the specified pattern "
                                   "matches bookmark names with glob syntax. You can also use "
                                   "other [string pattern syntax].\n\n[string pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
              ArgSpec{.id = "remotes",
                      .long_name = "remote",
                      .value_name = "REMOTE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .complete = {"complete_git_remotes"},
                      .help = "Remote names to track",
                      .long_help = "Remote names to track.\n\nBy default, the specified pattern "
                                   "matches remote names with glob syntax. You can also use other "
                                   "[string pattern syntax].\n\nIf no remote names are given, all "
                                   "remote bookmarks matching the bookmark names will be "
                                   "tracked.\n\n[string pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
          },
      .about = "Start tracking given remote bookmarks",
      .long_about =
          "Start tracking given remote bookmarks.\n\nA tracked remote bookmark will be "
          "imported as a local bookmark of the same name. Changes to it will propagate "
          "to the existing local bookmark on future pulls.",
  };
  return apply_record(std::move(command), spec);
}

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
                      .long_help = "Bookmark names to untrack.\n\nBy default, the specified "
                                   "pattern matches bookmark names with glob syntax. You can also "
                                   "use other [string pattern syntax].\n\n[string pattern "
                                   "syntax]: https://quarvel.dev/latest/revsets/#string-patterns"},
              ArgSpec{.id = "remotes",
                      .long_name = "remote",
                      .value_name = "REMOTE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .complete = {"complete_git_remotes"},
                      .help = "Remote names to untrack",
                      .long_help = "Remote names to untrack.\n\nBy default, the specified pattern "
                                   "matches remote names with glob syntax. You can also use other "
                                   "[string pattern syntax].\n\nIf no remote names are given, all "
                                   "remote bookmarks matching the bookmark names will be "
                                   "untracked.\n\n[string pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
          },
      .about = "Stop tracking given remote bookmarks",
      .long_about =
          "Stop tracking given remote bookmarks.\n\nAn untracked remote bookmark is "
          "just a pointer to the last-fetched remote bookmark. It won't be imported as "
          "a local bookmark on future pulls.\n\nIf you want to forget a local bookmark "
          "while also untracking the corresponding remote bookmarks, use `qv bookmark "
          "forget` instead.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

Command bookmark_command_define(Command command) {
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
      .long_about =
          "Manage bookmarks [default alias: b].\n\nSee [`qv help -k bookmarks`] for "
          "more information.\n\n[`qv help -k bookmarks`]: "
          "https://quarvel.dev/latest/bookmarks",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
