/*
 * Declares the options that pick the revisions whose parent edges are to be simplified: one takes
 * revisions with their descendants, the other just the revisions named. The table is built once
 * and applied to the command passed in.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command simplify_parents_args_define(Command command) {
  // Both options are repeatable and no conflict is declared between them, so one command line may
  // carry both. Neither has a default here: with no option typed, the parse result holds no
  // revisions, and the fallback described under `--revisions` has to be worked out later.
  // `mutable()` is handed to completion while the value parser is called without it, so this table
  // does not make the parse refuse an immutable revision.
  static const RecordSpec spec = {
      .name = "SimplifyParentsArgs",
      .fields =
          {
              ArgSpec{.id = "source",
                      .long_name = "source",
                      .short_name = 's',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Simplify specified revision(s) together with their trees of "
                              "descendants (can be repeated)"},
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Simplify specified revision(s) (can be repeated)",
                      .details = "If neither `--source` nor `--revisions` is given, this defaults "
                                 "to the `revsets.simplify-parents` setting, or `reachable(@, "
                                 "mutable())` if it is not set."},
          },
      .about = "Simplify parent edges for the specified revision(s)",
      .details =
          "Removes every parent of a given revision that is also an indirect ancestor of that "
          "revision through another parent. The content of no revision changes, the working copy's "
          "included.\n\nIn other words, for any revisions A, B, and C: if A has the parents B and "
          "C, and C is an ancestor of B, A is rewritten to have only B as its parent.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
