/*
 * Declares the arguments and help texts of the unsign command, whose one option selects revisions
 * and may be repeated, and applies them to the command passed in.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command unsign_args_define(Command command) {
  // `--revisions` is neither required nor given a default here, so a command line without it still
  // parses and carries no revisions.
  static const RecordSpec spec = {
      .name = "UnsignArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "What revision(s) to unsign"},
          },
      .about = "Drop a cryptographic signature",
      .details = joined<"See also [commit signing] docs.\n\n", kCommitSigningLink>,
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
