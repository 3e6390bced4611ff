/*
 * Declares the arguments of `diffedit` as one constant record and applies it to the given command.
 * There are two ways to choose what is edited: a single `--revision`, or a `--from` and `--to`
 * pair of which either side may be left out. The parser only keeps the two ways apart; the `@`
 * named in the help texts is not filled in here, so the code that reads the result has to supply
 * it for whichever side is empty.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// The conflict with `revision` is written on `from` and on `to`, and holds whichever option is
// typed first. Nothing is required, so `diffedit` alone parses with no ids set.
Command diffedit_args_define(Command command) {
  // `revision` and `to` name the revision that gets rewritten, so their completion carries
  // `mutable()`; `from` is merely compared against and completes over any revision. Keep that
  // split if an option is added. `paths` is positional and collects words from around other
  // options: `p --tool meld q r` yields the paths p, q, r. `restore_descendants` has no `kind` and
  // no `value`, which makes it a flag, so a word after it is read as a path. The pieces given to
  // `joined` are template arguments and must therefore be compile-time constants.
  static const RecordSpec spec = {
      .name = "DiffeditArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The revision to touch up",
                      .details = "Defaults to @ if neither --to nor --from are specified."},
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .conflicts = {"revision"},
                      .complete = {"complete_revset_expression"},
                      .help = "Show changes from this revision",
                      .details = "Defaults to @ if --to is specified."},
              ArgSpec{.id = "to",
                      .long_name = "to",
                      .short_name = 't',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .conflicts = {"revision"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Edit changes in this revision",
                      .details = "Defaults to @ if --from is specified."},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_files_for_typed_revision"},
                      .hint = ValueHint::AnyPath,
                      .help = "Edit only these paths (unmatched paths will remain unchanged)"},
              ArgSpec{.id = "tool",
                      .long_name = "tool",
                      .value_name = "NAME",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_diff_editors"},
                      .help = "Specify diff editor to be used"},
              ArgSpec{.id = "restore_descendants",
                      .long_name = "restore-descendants",
                      .help = "Preserve the content (not the diff) when rebasing descendants",
                      .details =
                          "When rebasing a descendant on top of the rewritten revision, its "
                          "diff compared to its parent(s) is normally preserved, i.e. the same "
                          "way that descendants are always rebased. This flag makes it so the "
                          "content/state is preserved instead of preserving the diff."},
          },
      .about = "Touch up the content changes in a revision with a diff editor",
      .details =
          joined<"With the `-r` option, starts a [diff editor] on the changes in the "
                 "revision.\n\nWith the `--from` and/or `--to` options, starts a [diff editor] "
                 "comparing the \"from\" revision to the \"to\" revision.\n\n",
                 kDiffEditorLink,
                 "\n\nEdit the right side of the diff until it looks "
                 "the way you want. Once you close the editor, the revision specified with `-r` or "
                 "`--to` will be updated. Unless `--restore-descendants` is used, descendants will "
                 "be rebased on top as usual, which may result in conflicts.\n\nSee `qv restore` "
                 "if you want to move entire files from one revision to another. For moving "
                 "changes between revisions, see `qv squash -i`.">,
  };
  // The help text and options live in the static record, which is built on the first call and left
  // unchanged by this one, so the function can be applied to more than one command.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
