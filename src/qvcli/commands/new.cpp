#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command new_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "NewArgs",
      .fields =
          {
              ArgSpec{.id = "revisions_pos",
                      .value_name = "REVSETS",
                      .kind = ArgKind::Several,
                      .value = revision_value(),
                      .groups = {"revisions"},
                      .complete = {"complete_revset_expression"},
                      .help = "Parent(s) of the new change [default: @] [aliases: -o, -r]"},
              ArgSpec{.id = "revisions_opt",
                      .short_name = 'o',
                      .short_aliases = {{'d', false}, {'r', false}},
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = revision_value(),
                      .groups = {"revisions"},
                      .complete = {"complete_revset_expression"}},
              ArgSpec{.id = "message_paragraphs",
                      .long_name = "message",
                      .short_name = 'm',
                      .value_name = "MESSAGE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .help = "The change description to use"},
              ArgSpec{.id = "no_edit",
                      .long_name = "no-edit",
                      .conflicts = {"_edit"},
                      .help = "Do not edit the newly created change"},
              ArgSpec{.id = "_edit",
                      .long_name = "edit",
                      .hidden = true,
                      .help = "No-op flag to pair with --no-edit"},
              placement_arg(
                  Placement::InsertAfter,
                  {.conflicts = {"revisions"},
                   .help = "Insert the new change after the given commit(s)",
                   .details =
                       "Example: `qv new --insert-after A` creates a new change between `A` and "
                       "its children:\n"
                       "\n"
                       "```text\n"
                       "                 B   C\n"
                       "                  \\ /\n"
                       "    B   C   =>     @\n"
                       "     \\ /           |\n"
                       "      A            A\n"
                       "```\n"
                       "\n"
                       "Specifying `--insert-after` multiple times will relocate all children of "
                       "the given commits.\n"
                       "\n"
                       "Example: `qv new --insert-after A --insert-after X` creates a change with "
                       "`A` and `X` as parents, and rebases all children on top of the new "
                       "change:\n"
                       "\n"
                       "```text\n"
                       "                 B   Y\n"
                       "                  \\ /\n"
                       "    B   Y   =>     @\n"
                       "    |   |         / \\\n"
                       "    A   X        A   X\n"
                       "```"}),
              placement_arg(
                  Placement::InsertBefore,
                  {.conflicts = {"revisions"},
                   .help = "Insert the new change before the given commit(s)",
                   .details = "Example: `qv new --insert-before C` creates a new change between "
                              "`C` and its parents:\n"
                              "\n"
                              "```text\n"
                              "                  C\n"
                              "                  |\n"
                              "      C     =>    @\n"
                              "     / \\         / \\\n"
                              "    A   B       A   B\n"
                              "```\n"
                              "\n"
                              "`--insert-after` and `--insert-before` can be combined.\n"
                              "\n"
                              "Example: `qv new --insert-after A --insert-before D`:\n"
                              "\n"
                              "```text\n"
                              "    D             D\n"
                              "    |            / \\\n"
                              "    C           |   C\n"
                              "    |     =>    @   |\n"
                              "    B           |   B\n"
                              "    |            \\ /\n"
                              "    A             A\n"
                              "```\n"
                              "\n"
                              "Similar to `--insert-after`, you can specify `--insert-before` "
                              "multiple times."}),
          },
      .about = "Create a new, empty change and (by default) edit it in the working copy",
      .details = joined<"By default, `qv` will edit the new change, making the [working copy] "
                        "represent the new commit. This can be avoided with `--no-edit`.\n\nNote "
                        "that you can create a merge commit by specifying multiple revisions as "
                        "argument. For example, `qv new @ main` will create a new commit with the "
                        "working copy and the `main` bookmark as parents.\n\n[working copy]: ",
                        kDocsAddress, "latest/working-copy/">,
      .groups = {{.id = "revisions", .multiple = true}},
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
