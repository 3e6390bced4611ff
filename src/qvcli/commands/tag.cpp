#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

Command tag_delete_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "TagDeleteArgs",
      .fields =
          {
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_tags"},
                      .help = "Tag names to delete",
                      .long_help = "Tag names to delete.\n\nBy default, the specified pattern "
                                   "matches tag names with glob syntax. You can also use other "
                                   "[string pattern syntax].\n\n[string pattern syntax]: "
                                   "https://quarvel.dev/latest/revsets/#string-patterns"},
          },
      .about = "Delete existing tags",
      .long_about =
          "Delete existing tags.\n\nRevisions referred to by the deleted tags are not "
          "abandoned.",
  };
  return apply_record(std::move(command), spec);
}

Command tag_list_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "TagListArgs",
      .fields =
          {
              ArgSpec{.id = "all_remotes",
                      .long_name = "all-remotes",
                      .short_name = 'a',
                      .aliases = {{"all"}},
                      .help = "Show all tracked and untracked remote tags including the ones "
                              "whose targets are synchronized with the local tags"},
              ArgSpec{.id = "remotes",
                      .long_name = "remote",
                      .value_name = "REMOTE",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = text_value(),
                      .conflicts = {"all_remotes"},
                      .complete = {"complete_git_remotes"},
                      .help = "Show all tracked and untracked remote tags belonging to this "
                              "remote",
                      .long_help =
                          "Show all tracked and untracked remote tags belonging to this "
                          "remote.\n\nCan be combined with `--tracked` or `--conflicted` to "
                          "filter the tags shown (can be repeated.)\n\nBy default, the specified "
                          "pattern matches remote names with glob syntax. You can also use other "
                          "[string pattern syntax].\n\n[string pattern syntax]: "
                          "https://quarvel.dev/latest/revsets/#string-patterns"},
              ArgSpec{.id = "tracked",
                      .long_name = "tracked",
                      .short_name = 't',
                      .hidden = true,
                      .conflicts = {"all_remotes"},
                      .help = "Show tracked remote tags only",
                      .long_help = "Show tracked remote tags only.\n\nThis omits local "
                                   "Git-tracking tags by default."},
              ArgSpec{.id = "conflicted",
                      .long_name = "conflicted",
                      .short_name = 'c',
                      .conflicts = {"all_remotes"},
                      .help = "Show conflicted tags only"},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .help = "Show tags whose local name matches",
                      .long_help = "Show tags whose local name matches.\n\nBy default, the "
                                   "specified pattern matches tag names with glob syntax. You can "
                                   "also use other [string pattern syntax].\n\n[string pattern "
                                   "syntax]: https://quarvel.dev/latest/revsets/#string-patterns"},
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .help = "Show tags whose local targets are in the given revisions",
                      .long_help = "Show tags whose local targets are in the given "
                                   "revisions.\n\nNote that `-r deleted_tag` will not work since "
                                   "`deleted_tag` wouldn't have a local target."},
              ArgSpec{.id = "template",
                      .long_name = "template",
                      .short_name = 'T',
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_template_aliases"},
                      .help = "Render each tag using the given template",
                      .long_help =
                          "Render each tag using the given template.\n\nAll 0-argument methods of "
                          "the [`CommitRef` type] are available as keywords in the template "
                          "expression. See [`qv help -k templates`] for more "
                          "information.\n\n[`CommitRef` type]: "
                          "https://quarvel.dev/latest/templates/#commitref-type\n\n[`qv help -k "
                          "templates`]: https://quarvel.dev/latest/templates/"},
              ArgSpec{.id = "sort",
                      .long_name = "sort",
                      .value_name = "SORT_KEY",
                      .kind = ArgKind::Repeatable,
                      .value_delimiter = ',',
                      .value = list_sort_key_value(),
                      .help = "Sort tags based on the given key (or multiple keys)",
                      .long_help = "Sort tags based on the given key (or multiple keys).\n\nSuffix "
                                   "the key with `-` to sort in descending order of the value "
                                   "(e.g. `--sort name-`). Note that when using multiple keys, the "
                                   "first key is the most significant.\n\nThis defaults to the "
                                   "`ui.tag-list-sort-keys` setting."},
          },
      .about = "List tags and their targets",
      .long_about =
          "List tags and their targets.\n\nBy default, a tracked remote tag will be included only "
          "if its target is different from the local tag. An untracked remote tag won't be "
          "listed. For a conflicted tag (both local and remote), old target revisions are "
          "preceded by a \"-\" and new target revisions are preceded by a \"+\".",
  };
  return apply_record(std::move(command), spec);
}

Command tag_set_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "TagSetArgs",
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
                      .help = "Target revision to point to"},
              ArgSpec{.id = "allow_move",
                      .long_name = "allow-move",
                      .help = "Allow moving existing tags"},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = tag_name_value(),
                      .required = true,
                      .complete = {"complete_tags"},
                      .help = "Tag names to create or update"},
          },
      .about = "Create or update tags",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

Command tag_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "delete", .define = tag_delete_args_define, .aliases = {{"d", true}}},
              {.name = "list", .define = tag_list_args_define, .aliases = {{"l", true}}},
              {.name = "set", .define = tag_set_args_define, .aliases = {{"s", true}}},
          },
      .about = "Manage tags",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
