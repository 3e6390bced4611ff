/*
 * Declares `root`, which takes no arguments of its own, so its record holds just a name and an
 * about line.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command root_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "RootArgs",
      .about = "Show the current workspace root directory (shortcut for `qv workspace root`)",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
