/*
 * Declares the `version` command, a record with a short description and no arguments of its own.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command version_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "VersionArgs",
      .about = "Display version information",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
