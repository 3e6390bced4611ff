/*
 * Declares the arguments and help texts of `undo` and `redo`. Each function applies its own static
 * spec to the command passed in, and both long descriptions end with the same shared paragraph,
 * joined to them at compile time. `undo` still accepts two deprecated arguments, one of them
 * hidden, while `redo` takes none.
 */
#include "qv/core/static_text.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/restore_what_defaults.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// The last paragraph of the long abouts of both `undo` and `redo`.
constexpr StaticText kOperationLogParagraph =
    "Use `qv op log` to visualize the log of past operations, including a detailed description of "
    "any past undo/redo operations. See also `qv op restore` to explicitly restore an older "
    "operation by its id (available in the operation log).";

}  // namespace

// A bare `undo` gets both defaults: operation `@` and every portion that `restore_what_defaults()`
// lists. A typed `--what` replaces the default list instead of adding to it, so `--what repo`
// yields that one value. Hiding `--what` removes it from the help only; it still parses.
Command undo_args_define(Command command) {
  // The default texts of `what` are views into the list behind `restore_what_defaults()`. That
  // list has to live as long as this static spec does.
  static const RecordSpec spec = {
      .name = "UndoArgs",
      .fields =
          {
              ArgSpec{.id = "operation",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .defaults = {"@"},
                      .complete = {"complete_operations"},
                      .help = "(deprecated, use `qv op revert <operation>`)",
                      .long_help = "(deprecated, use `qv op revert <operation>`)\n\nThe "
                                   "operation to undo\n\nUse `qv op log` to find an operation to "
                                   "undo."},
              ArgSpec{.id = "what",
                      .long_name = "what",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = restore_what_value(),
                      .defaults = restore_what_defaults(),
                      .help = "(deprecated, use `qv op revert --what`)",
                      .long_help = "(deprecated, use `qv op revert --what`)\n\nWhat portions of "
                                   "the local state to restore (can be repeated)\n\nThis option "
                                   "is EXPERIMENTAL."},
          },
      .about = "Undo the last operation",
      .details =
          joined<"If used once after a normal (non-`undo`) operation, this will undo that last "
                 "operation by restoring its parent. If used repeatedly, this will restore "
                 "increasingly older operations, going further back into the past.\n\nThere is "
                 "also a complementary `qv redo` command that would instead move in the direction "
                 "of the future after one or more `qv undo`s.\n\n",
                 kOperationLogParagraph>,
  };
  return apply_record(std::move(command), spec);
}

// With no fields declared, any extra word is refused: `redo x` fails with an unexpected argument.
// The first part of the description ends in a blank line so that the shared text starts a
// paragraph of its own.
Command redo_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "RedoArgs",
      .about = "Redo the most recently undone operation",
      .details =
          joined<"This is the natural counterpart of `qv undo`. Repeated invocations of `qv undo` "
                 "and `qv redo` act similarly to Undo/Redo commands in a text editor.\n\n",
                 kOperationLogParagraph>,
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
