#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Which configuration file a command acts on: exactly one of the three levels.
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

}  // namespace qv::cli
