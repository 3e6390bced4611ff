/*
 * Fills the `debug watchman` group with four subcommands that take no arguments; having no
 * definition functions, they get only a name and, for status, an about text.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command debug_watchman_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "status",
               .about = "Check whether `watchman` is enabled and whether it's correctly installed"},
              {.name = "query-clock"},
              {.name = "query-changed-files"},
              {.name = "reset-clock"},
          },
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
