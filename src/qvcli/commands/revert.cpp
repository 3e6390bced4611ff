/*
 * Declares the command line of `revert`: the revisions to reverse and the place where the results
 * go. The place is given by three shared placement arguments, tied together by the group
 * `location`.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command revert_args_define(Command command) {
  // The group is required, so at least one placement must be given, and `multiple` lets several
  // members appear together. The conflicts then narrow this down: `-A y -B z` is accepted, while
  // `-o` with either of them is refused. `--revisions` is neither required nor defaulted, so
  // `revert -o y` parses without it.
  static const RecordSpec spec = {
      .name = "RevertArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"},
                      .help = "The revision(s) to apply the reverse of"},
              placement_arg(Placement::Onto,
                            {.groups = {"location"},
                             .help = "The revision(s) to apply the reverse changes on top of"}),
              placement_arg(Placement::InsertAfter,
                            {.conflicts = {"onto"},
                             .groups = {"location"},
                             .help = "The revision(s) to insert the reverse changes after (can be "
                                     "repeated to create a merge commit)"}),
              placement_arg(Placement::InsertBefore,
                            {.conflicts = {"onto"},
                             .groups = {"location"},
                             .help = "The revision(s) to insert the reverse changes before (can be "
                                     "repeated to create a merge commit)"}),
          },
      .about = "Apply the reverse of the given revision(s)",
      .details =
          "The reverse of each of the given revisions is applied sequentially in reverse "
          "topological order at the given location.\n\nThe description of the new revisions can be "
          "customized with the `templates.revert_description` config variable.",
      .groups = {{.id = "location", .multiple = true, .required = true}},
  };
  // The group id `location` must be the same text in the three placement arguments and in the
  // group list, as that is what links them.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
