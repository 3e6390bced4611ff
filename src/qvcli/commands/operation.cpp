/*
 * Declares the `operation` command as a choice between subcommands, pairing each name with the
 * function that defines its arguments. The static table is handed to apply_choice together with
 * the incoming command.
 */
#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// `undo` takes the record of `revert` and is left out of help.
Command operation_command_define(Command command) {
  // Sharing a define function does not merge the names: `op undo x` is still reported as
  // `operation undo`. The link label in the details appears twice, in the sentence and in the link
  // definition, and both must match for the link to resolve.
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "abandon", .define = operation_abandon_args_define},
              {.name = "diff", .define = operation_diff_args_define},
              {.name = "integrate", .define = operation_integrate_args_define},
              {.name = "log", .define = operation_log_args_define},
              {.name = "restore", .define = operation_restore_args_define},
              {.name = "revert", .define = operation_revert_args_define},
              {.name = "show", .define = operation_show_args_define},
              {.name = "undo", .define = operation_revert_args_define, .hidden = true},
          },
      .about = "Commands for working with the operation log",
      .details = joined<"See the [operation log documentation] for more information.\n\n[operation "
                        "log documentation]: ",
                        kDocsAddress, "latest/operation-log/">,
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
