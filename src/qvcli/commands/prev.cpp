/*
 * Declares the arguments of prev: an offset that falls back to 1, a pair of opposite edit switches
 * and a jump to a conflicted ancestor. It only describes what may be typed; the movement itself
 * and the reading of `ui.movement.edit` are left to the code that runs the command.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command prev_args_define(Command command) {
  // Conflicts refer to ids, not to typed names, so renaming offset or edit means changing the
  // entries that name them. `prev --conflict` is accepted although offset holds 1, but `prev 3
  // --conflict` is refused. Two edit switches leave three states: edit, no edit, or neither, where
  // the config decides. In the first diagram D sits on A and offset 1 goes one further back, to B.
  // The long texts repeat their short text as the first sentence, so change both together.
  static const RecordSpec spec = {
      .name = "PrevArgs",
      .fields =
          {
              // No bound is declared: zero is accepted too.
              ArgSpec{.id = "offset",
                      .kind = ArgKind::One,
                      .value = ranged_u64_value({}),
                      .defaults = {"1"},
                      .help = "How many revisions to move backward. Moves to the parent by "
                              "default"},
              ArgSpec{.id = "edit",
                      .long_name = "edit",
                      .short_name = 'e',
                      .help = "Edit the parent directly, instead of moving the working-copy "
                              "commit",
                      .long_help = "Edit the parent directly, instead of moving the working-copy "
                                   "commit.\n\nTakes precedence over config in "
                                   "`ui.movement.edit`; i.e. will negate `ui.movement.edit = "
                                   "false`"},
              ArgSpec{.id = "no_edit",
                      .long_name = "no-edit",
                      .short_name = 'n',
                      .conflicts = {"edit"},
                      .help = "The inverse of `--edit`",
                      .long_help = "The inverse of `--edit`.\n\nTakes precedence over config in "
                                   "`ui.movement.edit`; i.e. will negate `ui.movement.edit = "
                                   "true`"},
              // A default offset does not count as given.
              ArgSpec{.id = "conflict",
                      .long_name = "conflict",
                      .conflicts = {"offset"},
                      .help = "Jump to the previous conflicted ancestor"},
          },
      .about = "Change the working copy revision relative to the parent revision",
      .long_about =
          "Change the working copy revision relative to the parent revision.\n\nThe "
          "command creates a new empty working copy revision that is the child of an "
          "ancestor `offset` revisions behind the parent of the current working copy.\n\n"
          "For example, when the offset is 1:\n\n"
          "D @      D\n"
          "|/       |\n"
          "A   =>   A @\n"
          "|        |/\n"
          "B        B\n\n"
          "If `--edit` is passed, the working copy revision is changed to the parent of "
          "the current working copy revision.\n\n"
          "D @      D\n"
          "|/       |\n"
          "C   =>   @\n"
          "|        |\n"
          "B        B",
  };
  // The spec is only read here; the command is moved through and returned with the arguments
  // added.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
