/*
 * Declares the arguments and help texts of the abandon command as one record and applies it to the
 * command passed in. Revisions can be given as plain words or with -r; the two forms are separate
 * arguments with their own ids, sharing the same value kind and completion, so code that reads the
 * matches has to look at both. The -r form is hidden, which is why the help of the positional form
 * mentions it.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// The record is static, so it is built on the first call and reused by later ones. `command` is
// taken by value and moved on, so the caller must go on with the returned one.
Command abandon_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "AbandonArgs",
      .fields =
          {
              ArgSpec{.id = "revisions_pos",
                      .value_name = "REVSETS",
                      .kind = ArgKind::Several,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The revision(s) to abandon (default: @) [aliases: -r]"},
              ArgSpec{.id = "revisions_opt",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"}},
              ArgSpec{.id = "retain_bookmarks",
                      .long_name = "retain-bookmarks",
                      .help = "Do not delete bookmarks pointing to the revisions to abandon",
                      .details = "Bookmarks will be moved to the parent revisions instead."},
              ArgSpec{.id = "restore_descendants",
                      .long_name = "restore-descendants",
                      .help = "Do not modify the content of the children of the abandoned "
                              "commits"},
          },
      .about = "Abandon a revision",
      .details =
          "Abandon a revision, rebasing descendants onto its parent(s). The behavior is similar to "
          "`qv restore --changes-in`; the difference is that `qv abandon` gives you a new change, "
          "while `qv restore` updates the existing change.\n\nIf a working-copy commit gets "
          "abandoned, it will be given a new, empty commit. This is true in general; it is not "
          "specific to this command.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
