/*
 * Declares the arguments of `diff` by filling one constant record and applying it to the command
 * passed in. Its own options choose revisions and paths, while the output formats come from
 * `diff_format_args_define`, flattened in as the last field. Id strings tie the parts together:
 * the template option excludes an id and two groups that the flattened record declares, and the
 * edits from `diff_whitespace_short_forms` give short names to two of its options. No default
 * revision is set here, so a plain `diff` parses to no revision at all.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// `from` and `to` each name `revisions` as a conflict, and that refuses the pair in either order,
// so `revisions` needs no entry of its own. They do not name each other: `--from A --to B` is a
// legal pair.
Command diff_args_define(Command command) {
  // Built on the first call and reused by later ones. Field order matters for the help: the
  // formatting heading stays in force after the flattened options, so a new option placed behind
  // `Flatten` would be listed under it unless it sets its own. The template option comes earlier
  // and therefore carries the heading itself. If `short-format`, `long-format` or `tool` is
  // renamed in the flattened record, the conflicts here must follow.
  static const RecordSpec spec = {
      .name = "DiffArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .aliases = {{"revision"}},
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"},
                      .help = "Show changes in these revisions",
                      .details =
                          "With several revisions, the total diff of all of them is shown: in a "
                          "linear chain A..D, `-r B::D` shows the same as `--from A --to D`. "
                          "Several heads and several roots are supported, gaps in the revision "
                          "set are not.\n\nFor a merge commit, the changes from the automatic "
                          "merge of its parents to the revision itself are shown.\n\nWithout "
                          "`-r`, `-f` and `-t`, the default is `-r @`."},
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .conflicts = {"revisions"},
                      .complete = {"complete_revset_expression"},
                      .help = "Show changes from this revision",
                      .details = "Without `-r`, `-f` and `-t`, the default is `-r @`."},
              ArgSpec{.id = "to",
                      .long_name = "to",
                      .short_name = 't',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .conflicts = {"revisions"},
                      .complete = {"complete_revset_expression"},
                      .help = "Show changes to this revision",
                      .details = "Without `-r`, `-f` and `-t`, the default is `-r @`."},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_files_for_typed_revision"},
                      .hint = ValueHint::AnyPath,
                      .help = "Restrict the diff to these paths"},
              template_arg(
                  {.conflicts = {"short-format", "long-format", "tool"},
                   .heading = "Diff Formatting Options",
                   .help = "Render each file diff entry using the given template",
                   .details =
                       "Every method without arguments of the `TreeDiffEntry` template type is "
                       "a keyword of the template expression; see `qv help -k templates`."}),
              Flatten{diff_format_args_define},
          },
      .about = "Compare file contents between two revisions",
      .details =
          "With `-r`, shows the changes in the revision compared to its parent; a revision with "
          "several parents is compared to the merge of its parents.\n\nWith `--from` and/or "
          "`--to`, shows the difference from and to the given revisions; the one left out stands "
          "for the working-copy commit.\n\nWith none of these options, `-r @` is meant.",
      .edits = diff_whitespace_short_forms(),
  };
  // The command came in by value and is not needed again, so it is moved on; the result is the
  // extended command, which the caller has to keep using.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
