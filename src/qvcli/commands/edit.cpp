/*
 * Declares the arguments of `edit`, which needs exactly one revision. Two arguments, one
 * positional and one behind `-r`, join a required group, and the constant record holding them is
 * applied to the given command. The value arrives under the id of whichever form was typed, so a
 * reader has to look at both.
 */
#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// The revision is typed either as the positional value or after the hidden `-r`, never both.
Command edit_args_define(Command command) {
  // The group is what demands a revision; marking both arguments as required would refuse either
  // one alone. Being in the same group also keeps them from being typed together. The details end
  // with the definition of the `[generally recommended]` link, assembled from constants.
  static const RecordSpec spec = {
      .name = "EditArgs",
      .fields =
          {
              ArgSpec{.id = "revision_pos",
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .groups = {"revision"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The commit to edit [aliases: -r]"},
              ArgSpec{.id = "revision_opt",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .hidden = true,
                      .value = revision_value(),
                      .groups = {"revision"},
                      .complete = {"complete_revset_expression", "mutable()"}},
          },
      .about = "Sets the specified revision as the working-copy revision",
      .details = joined<"Note: it is [generally recommended] to instead use `qv new` and `qv "
                        "squash`.\n\n[generally recommended]: ",
                        kDocsAddress, "latest/FAQ#how-do-i-resume-working-on-an-existing-change">,
      .groups = {{.id = "revision", .required = true}},
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
