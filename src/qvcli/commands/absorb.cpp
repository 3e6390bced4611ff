/*
 * Declares the options and paths of `absorb` as a table of argument specs and applies that table
 * to the command handed in. Parsing, defaults, shell completion and help text all draw on the same
 * entries, and nothing here moves any changes.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// `--from` holds one revision, so giving it twice is an error, while `--into` collects as many as
// are typed. `--to` is a second spelling of `--into` and stores under the same id: `absorb --to x`
// yields into = x, and `mutable()` drops out because a typed value replaces the default. Paths
// have no default, so the field stays unset when none are typed.
Command absorb_args_define(Command command) {
  // Static, so the table is built on the first call and reused afterwards.
  static const RecordSpec spec = {
      .name = "AbsorbArgs",
      .fields =
          {
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Source revision to absorb from"},
              ArgSpec{.id = "into",
                      .long_name = "into",
                      .short_name = 't',
                      .aliases = {{"to", true}},
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .defaults = {"mutable()"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Destination revisions to absorb into",
                      .details = "Only ancestors of the source revision will be considered."},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_files_for_typed_from"},
                      .hint = ValueHint::AnyPath,
                      .help = "Move only changes to these paths (instead of all paths)"},
          },
      .about = "Move changes from a revision into the stack of mutable revisions",
      .details =
          "This command splits the changes in the source revision and moves each change to the "
          "closest mutable ancestor where the corresponding lines were modified last. If the "
          "destination revision cannot be determined unambiguously, the change will be left in the "
          "source revision.\n\nThe source revision will be abandoned if all changes are absorbed "
          "into the destination revisions, and if the source revision has no description.\n\nThe "
          "modification made by `qv absorb` can be reviewed by `qv op show -p`.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
