/*
 * Declares the arguments of `duplicate` as one constant record and applies it to the given
 * command. The commits to copy can be typed as positional words or after a hidden `-r`, and the
 * two are stored under separate ids, so whoever reads the result has to combine both. The three
 * placement options come from the shared `placement_arg` helper, with only the conflicts and help
 * texts set here.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Every argument is optional. `--insert-after` and `--insert-before` combine with each other but
// not with `--onto`. The revisions named by `--insert-before` are rebased, so only they are
// completed within `mutable()`.
Command duplicate_args_define(Command command) {
  // Unlike alternatives that exclude each other, the two revision arguments have no conflict:
  // `duplicate a b -r c` gives a and b under `revisions_pos` and c under `revisions_opt`. As `-r`
  // is hidden, the positional help text is where users learn of it. The default `@` stands in that
  // text alone, so a plain `duplicate` yields no revision. `onto` is excluded by an entry on each
  // insertion option, which is enough for both orders; its id must stay as written there.
  static const RecordSpec spec = {
      .name = "DuplicateArgs",
      .fields =
          {
              ArgSpec{.id = "revisions_pos",
                      .value_name = "REVSETS",
                      .kind = ArgKind::Several,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"},
                      .help = "The revision(s) to duplicate (default: @) [aliases: -r]"},
              ArgSpec{.id = "revisions_opt",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"}},
              placement_arg(
                  Placement::Onto,
                  {.help = "The revision(s) to duplicate onto (can be repeated to create a "
                           "merge commit)"}),
              placement_arg(
                  Placement::InsertAfter,
                  {.conflicts = {"onto"},
                   .help = "The revision(s) to insert after (can be repeated to create a merge "
                           "commit)"}),
              placement_arg(
                  Placement::InsertBefore,
                  {.conflicts = {"onto"},
                   .help = "The revision(s) to insert before (can be repeated to create a "
                           "merge commit)"}),
          },
      .about = "Create new changes with the same content as existing ones",
      .details =
          "When none of `--onto`, `--insert-after`, or `--insert-before` are given, the commits "
          "are duplicated onto their existing parents or onto other newly duplicated "
          "commits.\n\nWhen any of them is given, the roots of the given commits are duplicated "
          "onto the destination those arguments indicate, and the other given commits onto these "
          "new duplicates. With `--insert-after` or `--insert-before`, the new children those "
          "arguments indicate are also rebased onto the heads of the given commits.\n\nBy default, "
          "each duplicate keeps the description of the commit it copies. This can be changed with "
          "the `templates.duplicate_description` setting.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
