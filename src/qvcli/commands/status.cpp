/*
 * Declares the arguments and help texts of the status command, which has optional positional paths
 * and no options of its own, and applies them to the command passed in.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command status_args_define(Command command) {
  // Built at the first call and reused by later ones. `paths` has neither a long nor a short name,
  // which makes it positional.
  static const RecordSpec spec = {
      .name = "StatusArgs",
      .fields =
          {
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .hint = ValueHint::AnyPath,
                      .help = "Restrict the status display to these paths"},
          },
      .about = "Show high-level repo status [default alias: st]",
      .details =
          "Shows the working-copy commit and its parents with a summary of the changes in the "
          "working copy compared to the merged parents, the conflicts in the working copy and the "
          "conflicted bookmarks.\n\nFor the changed files of another revision, run `qv diff "
          "--summary -r <rev>`.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
