/*
 * Declares the command line of `restore`: paths, the source and destination revisions, the
 * alternative `--changes-in`, and the switches for interactive use and descendants. It covers
 * syntax only. None of the revision options carries a default, so a bare `restore` parses to no
 * values at all, and applying the defaults that the help text describes is left to the command
 * that reads the result.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Takes over the Command it is given and returns the one that apply_record produces. The ids in
// the record are the keys under which the parsed values appear, as in `changes_in="x"` for `-c x`,
// so renaming an id affects whatever reads the result as well as the conflict lists, which refer
// to ids too.
Command restore_args_define(Command command) {
  // The conflict is written only on changes_in but holds in both directions: `-c x --into y` and
  // `--to y -c x` are both refused, and the error names the option typed first. `--from` and
  // `--into` do not conflict, because together they name source and destination. `--to` is an
  // alias of `--into`, so its value is stored under `into` and its errors say `--into`. The value
  // name is part of the error text as well: `--revision` shows `<REVISION>` where the others show
  // `<REVSET>`.
  static const RecordSpec spec = {
      .name = "RestoreArgs",
      .fields =
          {
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_changed_files_in_or_between"},
                      .hint = ValueHint::AnyPath,
                      .help = "Restore only these paths (instead of all paths)"},
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"},
                      .help = "Revision to restore from (source)"},
              ArgSpec{.id = "into",
                      .long_name = "into",
                      .short_name = 't',
                      .aliases = {{"to", true}},
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Revision to restore into (destination)"},
              ArgSpec{.id = "changes_in",
                      .long_name = "changes-in",
                      .short_name = 'c',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .conflicts = {"into", "from"},
                      .complete = {"complete_revset_expression"},
                      .help = "Undo the changes in a revision as compared to the merge of its "
                              "parents",
                      .details =
                          "This undoes the changes that can be seen with `qv diff -r REVSET`. "
                          "If `REVSET` only has a single parent, this option is equivalent to "
                          "`qv restore --into REVSET --from REVSET-`.\n\nThe default behavior "
                          "of `qv restore` is equivalent to `qv restore --changes-in @`."},
              // Accepted so that the command can explain why it refuses it.
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVISION",
                      .kind = ArgKind::One,
                      .hidden = true,
                      .value = revision_value(),
                      .help = "Prints an error. DO NOT USE",
                      .details =
                          "If we followed the pattern of `qv diff` and `qv diffedit`, we would "
                          "use `--revision` instead of `--changes-in` However, that would make "
                          "it likely that someone unfamiliar with this pattern would use `-r` "
                          "when they wanted `--from`. This would make a different revision "
                          "empty, and the user might not even realize something went wrong."},
              ArgSpec{.id = "interactive",
                      .long_name = "interactive",
                      .short_name = 'i',
                      .help = "Interactively choose which parts to restore"},
              ArgSpec{.id = "tool",
                      .long_name = "tool",
                      .value_name = "NAME",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_diff_editors"},
                      .help = "Specify diff editor to be used (implies --interactive)"},
              ArgSpec{.id = "restore_descendants",
                      .long_name = "restore-descendants",
                      .help = "Preserve the content (not the diff) when rebasing descendants"},
          },
      .about = "Restore paths from another revision",
      .details =
          "That means that the paths get the same content in the destination (`--into`) as they "
          "had in the source (`--from`). This is typically used for undoing changes to some paths "
          "in the working copy (`qv restore <paths>`).\n\nIf only one of `--from` or `--into` is "
          "specified, the other one defaults to the working copy.\n\nWhen neither `--from` nor "
          "`--into` is specified, the command restores into the working copy from its parent(s). "
          "`qv restore` without arguments is similar to `qv abandon`, except that it leaves an "
          "empty revision with its description and other metadata preserved.\n\nSee `qv diffedit` "
          "if you'd like to restore portions of files rather than entire files.",
  };
  // The implication stated in the help of `--tool` is not part of the record: `--tool meld` sets
  // `tool` and leaves `interactive` unset, so a reader of the parsed values has to look at both.
  // In the same way `--revision` is hidden from help but parses like any other option, and the
  // refusal has to come after parsing.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
