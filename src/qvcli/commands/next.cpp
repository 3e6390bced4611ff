/*
 * Declares the command line of `next`: an optional step count, a pair of opposite edit flags and a
 * flag for jumping to a conflict. The function fills one static record and passes it with the
 * incoming command to apply_record, whose result it returns. Moving the working copy is not done
 * here; the texts only describe it.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// `edit` and `no_edit` are separate flags, so a parse can leave three states: edit asked for, edit
// refused, or neither typed. The third state has to stay distinguishable, because the help
// promises that a typed flag overrides `ui.movement.edit`, and with neither flag the config still
// has its say.
Command next_args_define(Command command) {
  // Built on the first call and reused afterwards. Entries in `.conflicts` are argument ids, not
  // flag spellings: `offset` has no long name at all, so renaming an id means updating the lists
  // that mention it. Each conflict is declared on one side, yet it holds whichever argument is
  // typed first. The long texts repeat their short sentence at the start, so a reworded short text
  // must be changed in both places.
  static const RecordSpec spec = {
      .name = "NextArgs",
      .fields =
          {
              ArgSpec{.id = "offset",
                      .kind = ArgKind::One,
                      .value = u64_value(),
                      .defaults = {"1"},
                      .help = "How many revisions to move forward. Advances to the next child by "
                              "default"},
              ArgSpec{.id = "edit",
                      .long_name = "edit",
                      .short_name = 'e',
                      .help = "Instead of creating a new working-copy commit on top of the "
                              "target commit (like `qv new`), edit the target commit directly "
                              "(like `qv edit`)",
                      .long_help = "Instead of creating a new working-copy commit on top of the "
                                   "target commit (like `qv new`), edit the target commit "
                                   "directly (like `qv edit`).\n\nTakes precedence over config "
                                   "in `ui.movement.edit`; i.e. will negate `ui.movement.edit = "
                                   "false`"},
              ArgSpec{.id = "no_edit",
                      .long_name = "no-edit",
                      .short_name = 'n',
                      .conflicts = {"edit"},
                      .help = "The inverse of `--edit`",
                      .long_help = "The inverse of `--edit`.\n\nTakes precedence over config in "
                                   "`ui.movement.edit`; i.e. will negate `ui.movement.edit = "
                                   "true`"},
              // The default offset is never typed, so it never conflicts.
              ArgSpec{.id = "conflict",
                      .long_name = "conflict",
                      .conflicts = {"offset"},
                      .help = "Jump to the next conflicted descendant"},
          },
      .about = "Move the working-copy commit to the child revision",
      .long_about =
          "Move the working-copy commit to the child revision.\n\n"
          "The command creates a new empty working copy revision that is the child of a\n"
          "descendant `offset` revisions ahead of the parent of the current working\n"
          "copy.\n\n"
          "For example, when the offset is 1:\n\n"
          "```text\n"
          "D        D @\n"
          "|        |/\n"
          "C @  =>  C\n"
          "|/       |\n"
          "B        B\n"
          "```\n\n"
          "If `--edit` is passed, the working copy revision is changed to the child of\n"
          "the current working copy revision.\n\n"
          "```text\n"
          "D        D\n"
          "|        |\n"
          "C        C\n"
          "|        |\n"
          "B   =>   @\n"
          "|        |\n"
          "@        A\n"
          "```",
  };
  // The command was taken by value and is not needed again, so it is moved. The record is static
  // and therefore outlives this call.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
