/*
 * Declares the arguments of the `operation` subcommands `abandon`, `restore`, `revert` and
 * `integrate`. Each function fills a static record and returns what apply_record makes of it and
 * the incoming command. All four take one operation by position; `restore` and `revert` also take
 * the shared `--what` option from what_arg. Only the command line is described here, while the
 * work on the operation log belongs elsewhere.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/restore_what_defaults.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// The portions of local state that restore and revert bring back.
ArgSpec what_arg() {
  // Returned by value, so both records hold their own copy of one definition and cannot drift
  // apart. With no `--what` typed, the parse yields both portions marked as default. Typed values
  // replace that set and do not add to it: `--what repo --what remote-tracking` gives the two
  // values without the mark. A word other than `repo` or `remote-tracking` is rejected while
  // parsing.
  return ArgSpec{.id = "what",
                 .long_name = "what",
                 .kind = ArgKind::Repeatable,
                 .value = restore_what_value(),
                 .defaults = restore_what_defaults(),
                 .help = "What portions of the local state to restore (can be repeated)",
                 .details = "This option is EXPERIMENTAL."};
}

}  // namespace

Command operation_abandon_args_define(Command command) {
  // The operation is required and has no default, so a bare `op abandon` is an error and does not
  // fall back to the current operation as `op revert` does. It is taken as text, which lets a
  // range such as `..<operation ID>` through; making sense of the range is left to the command.
  static const RecordSpec spec = {
      .name = "OperationAbandonArgs",
      .fields =
          {
              ArgSpec{.id = "operation",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_operations"},
                      .help = "The operation or operation range to abandon"},
          },
      .about = "Abandon operation history",
      .details =
          "To discard old operation history, use `qv op abandon ..<operation ID>`. This will "
          "abandon the specified operation and all its ancestors. The descendants will be "
          "reparented onto the root operation.\n\nTo discard recent operations, use `qv op restore "
          "<operation ID>` followed by `qv op abandon <operation ID>..@-`.\n\nPrevious versions of "
          "a change (its predecessors) are discarded as well once they are no longer reachable "
          "from the operation history. The abandoned operations, commits, and other unreachable "
          "objects can later be garbage collected by `qv util gc`.",
  };
  return apply_record(std::move(command), spec);
}

Command operation_restore_args_define(Command command) {
  // The target must be typed here as well, since going back to `@` by default would name the
  // current state. what_arg() comes after the positional and is an option, so `op restore x --what
  // repo` names the operation first and then narrows what is brought back.
  static const RecordSpec spec = {
      .name = "OperationRestoreArgs",
      .fields =
          {
              ArgSpec{.id = "operation",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_operations"},
                      .help = "The operation to restore to",
                      .details = "Use `qv op log` to find an operation to restore to. Use e.g. `qv "
                                 "--at-op=<operation ID> log` before restoring to an operation to "
                                 "see the state of the repo at that operation."},
              what_arg(),
          },
      .about = "Create a new operation that restores the repo to an earlier state",
      .details =
          "This restores the repo to the state at the specified operation, effectively undoing all "
          "later operations. It does so by creating a new operation.",
  };
  return apply_record(std::move(command), spec);
}

// Also the define function of the hidden `undo` subcommand, so a change to an argument, a default
// or a text here changes both commands.
Command operation_revert_args_define(Command command) {
  // The default of `@` takes the place of `.required`: `op undo --what repo` parses with the
  // operation set to `@` and marked as default. The static record is filled once and serves
  // `revert` and `undo` alike.
  static const RecordSpec spec = {
      .name = "OperationRevertArgs",
      .fields =
          {
              ArgSpec{.id = "operation",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .defaults = {"@"},
                      .complete = {"complete_operations"},
                      .help = "The operation to revert",
                      .details = "Use `qv op log` to find an operation to revert."},
              what_arg(),
          },
      .about = "Create a new operation that reverts an earlier operation",
      .details = "This reverts an individual operation by applying the inverse of the operation.",
  };
  return apply_record(std::move(command), spec);
}

Command operation_integrate_args_define(Command command) {
  // The operation is required, and unlike the three records above this one declares no completion.
  // By its own description it is meant for an operation that may be absent from the log.
  static const RecordSpec spec = {
      .name = "OperationIntegrateArgs",
      .fields =
          {
              ArgSpec{.id = "operation",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .help = "The operation to integrate"},
          },
      .about = "Make an operation part of the operation log",
      .details =
          "Sometimes an operation does not make it into the operation log. This command makes such "
          "an operation part of the log.\n\nRunning it on an operation that is already in the log "
          "(see `qv op log`) has no effect. Until [#2562] is implemented, operations should always "
          "be integrated, so this command should always be a no-op; anything else indicates a "
          "defect. Use it only when an error message tells you to.\n\n[#2562]: "
          "https://github.com/quarvel/quarvel/issues/2562",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
