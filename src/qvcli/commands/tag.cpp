/*
 * Declares the `tag` command group and the arguments of its delete and set subcommands. The
 * group's function pairs each subcommand word with the function that fills in that subcommand's
 * arguments, and each such function applies a static spec to the command it receives.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Names are plain text here, so a pattern such as `v1.*` is kept as typed. At least one is
// required: `tag delete` alone is an error.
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
                      .details = kStringPatternHelp<"tag">},
          },
      .about = "Delete existing tags",
      .details = "Revisions referred to by the deleted tags are not abandoned.",
  };
  return apply_record(std::move(command), spec);
}

// Names go through `tag_name_value()`, not plain text as in delete: `"release one"` typed with its
// quotes becomes a name with a space, and an empty name is refused. Without `--revision` or its
// alias `--to` the revision is `@`, marked as a default.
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
  // The words a user types come from this table, not from the spec names: `tag d stable` and `tag
  // delete stable` both parse as `tag delete`.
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
