// TEMPORARY: stand-ins for the `config get`, `config path` and `config unset` records and the
// config-level choice, so that the `config` group builds before their own declarations land.
// Delete this file when they do.
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command config_level_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "config_level",
      .group_multiple = false,
      .group_required = true,
      .fields =
          {
              ArgSpec{.id = "user", .long_name = "user", .help = "Target the user-level config"},
              ArgSpec{.id = "repo", .long_name = "repo", .help = "Target the repo-level config"},
              ArgSpec{.id = "workspace",
                      .long_name = "workspace",
                      .help = "Target the workspace-level config"},
          },
  };
  return apply_record(std::move(command), spec);
}

Command config_get_args_define(Command command) {
  return command.about("Get the value of a given config option.");
}

Command config_path_args_define(Command command) {
  return command.about("Print the paths to the config files");
}

Command config_unset_args_define(Command command) {
  return command.about("Update a config file to unset the given option");
}

}  // namespace qv::cli
