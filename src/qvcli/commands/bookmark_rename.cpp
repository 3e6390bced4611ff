/*
 * Declares the two positional arguments of `bookmark rename`, the old name and then the new one,
 * and applies them to the command handed in.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Table order decides which word is which: `rename x y` gives old = x and new = y. Both go through
// bookmark_name_value, so patterns are refused.
Command bookmark_rename_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "BookmarkRenameArgs",
      .fields =
          {
              ArgSpec{.id = "old",
                      .kind = ArgKind::One,
                      .value = bookmark_name_value(),
                      .required = true,
                      .complete = {"complete_local_bookmarks"},
                      .help = "The old name of the bookmark"},
              ArgSpec{.id = "new",
                      .kind = ArgKind::One,
                      .value = bookmark_name_value(),
                      .required = true,
                      .help = "The new name of the bookmark"},
          },
      .about = "Rename `old` bookmark name to `new` bookmark name",
      .details = "The new bookmark name points at the same commit as the old bookmark name.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
