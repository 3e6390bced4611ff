/*
 * Declares the arguments of `interdiff`: two revisions, optional paths and the diff format options
 * that `log` also takes. `--from` and `--to` share a required group, so neither is mandatory by
 * itself but one of them must be there. The finished record is applied to the command passed in,
 * together with its edits for whitespace short forms.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command interdiff_args_define(Command command) {
  // `to_diff` is required and allows several members: `--from A`, `--to B` or both will do, while
  // giving neither is an error. Dropping `.multiple` would make the two options exclude each
  // other. No default is declared for the `@` named in the help texts, so the code reading the
  // arguments has to fill in the side left out.
  static const RecordSpec spec = {
      .name = "InterdiffArgs",
      .fields =
          {
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .groups = {"to_diff"},
                      .complete = {"complete_revset_expression"},
                      .help = "The first revision to compare (default: @)"},
              ArgSpec{.id = "to",
                      .long_name = "to",
                      .short_name = 't',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .groups = {"to_diff"},
                      .complete = {"complete_revset_expression"},
                      .help = "The second revision to compare (default: @)"},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_interdiff_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "Restrict the diff to these paths"},
              Flatten{diff_format_args_define},
          },
      .about = "Show differences between the diffs of two revisions",
      .details =
          "Compares what two changes do as patches rather than their file contents, as if `qv diff "
          "-r` were run on each and the results compared. Unlike `qv diff --from A --to B`, "
          "revisions with different parents therefore do not show the changes between their "
          "parents: `--from` is rebased onto the parents of `--to`, and the result is compared "
          "with `--to`.\n\nA common use is comparing a change with its state at the last push to a "
          "remote. For the whole evolution of a change, see `qv evolog -p`.",
      .groups = {{.id = "to_diff", .multiple = true, .required = true}},
      .edits = diff_whitespace_short_forms(),
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
