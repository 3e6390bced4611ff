/*
 * Declares the arguments and help of `squash`, which moves changes out of source revisions into a
 * destination. The options describe three ways of choosing the two ends: -r for a revision and its
 * parent, --from and --into for explicit ends, and the experimental placement options for a new
 * commit. The record keeps these apart through conflicts, then adds options for the description,
 * for picking part of the changes and for keeping an emptied source. placement_arg completes the
 * placement options, with conflicts and help supplied here.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// The conflicts by example: `-r a` excludes `--from`, `--into` and the placement options. `--from
// a --into b` is allowed, and so is `--from a -o b`, because `from` conflicts with `revision`
// alone. `--into b -o c` is refused, since both name a destination. `-o` excludes `-A` and `-B`,
// but `-A b -B c` may be given together. A pair is declared on one side, by id, so look at both
// fields before deciding that two options can be combined.
Command squash_args_define(Command command) {
  // No field has a default, unlike the `-r` of `split`. The `@` named in the help of `--revision`,
  // `--from` and `--into` is not part of the parse result, so the code that reads the result can
  // tell an option left out from one typed as `@`, and has to fill in the missing end. `from` is
  // repeatable, while `revision` and `into` take one value. `message_paragraphs` is the id behind
  // `--message`, and the conflict of `--use-destination-message` has to name that id. `--editor`
  // has no such conflict, so it can go with either.
  static const RecordSpec spec = {
      .name = "SquashArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Revision to squash into its parent (default: @). Incompatible "
                              "with the experimental `-o`/`-A`/`-B` options"},
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .conflicts = {"revision"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Revision(s) to squash from (default: @)"},
              ArgSpec{.id = "into",
                      .long_name = "into",
                      .short_name = 't',
                      .aliases = {{"to", true}},
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .conflicts = {"revision"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Revision to squash into (default: @)"},
              placement_arg(Placement::Onto,
                            {.conflicts = {"into", "revision"},
                             .help = "(Experimental) The revision(s) to use as parent for the new "
                                     "commit (can be repeated to create a merge commit)"}),
              placement_arg(
                  Placement::InsertAfter,
                  {.conflicts = {"onto", "into", "revision"},
                   .help = "(Experimental) The revision(s) to insert the new commit after "
                           "(can be repeated to create a merge commit)"}),
              placement_arg(
                  Placement::InsertBefore,
                  {.conflicts = {"onto", "into", "revision"},
                   .help = "(Experimental) The revision(s) to insert the new commit before "
                           "(can be repeated to create a merge commit)"}),
              ArgSpec{.id = "message_paragraphs",
                      .long_name = "message",
                      .short_name = 'm',
                      .value_name = "MESSAGE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .help = "The description to use for squashed revision (don't open "
                              "editor)"},
              ArgSpec{.id = "use_destination_message",
                      .long_name = "use-destination-message",
                      .short_name = 'u',
                      .conflicts = {"message_paragraphs"},
                      .help = "Use the description of the destination revision and discard the "
                              "description(s) of the source revision(s)"},
              ArgSpec{.id = "editor",
                      .long_name = "editor",
                      .help = "Open an editor to edit the change description",
                      .details = "Forces an editor to open when using `--message` to allow the "
                                 "message to be edited afterwards."},
              ArgSpec{.id = "interactive",
                      .long_name = "interactive",
                      .short_name = 'i',
                      .help = "Interactively choose which parts to squash"},
              ArgSpec{.id = "tool",
                      .long_name = "tool",
                      .value_name = "NAME",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_diff_editors"},
                      .help = "Specify diff editor to be used (implies --interactive)"},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_files_for_typed_revision_or_from"},
                      .hint = ValueHint::AnyPath,
                      .help = "Move only changes to these paths (instead of all paths)"},
              ArgSpec{.id = "keep_emptied",
                      .long_name = "keep-emptied",
                      .short_name = 'k',
                      .help = "The source revision will not be abandoned"},
          },
      .about = "Move changes from a revision into another revision",
      .details =
          "Without any options, moves the changes from the working-copy revision to its parent "
          "revision.\n\nWith the `-r` option, moves the changes from the given revision to its "
          "parent revision. Fails if the given revision has more than one parent (is a "
          "merge).\n\nWith the `--from` and/or `--into` options, moves the changes from/to the "
          "given revisions. Whichever is left out defaults to the working-copy commit. For "
          "example, `qv squash --into @--` moves the changes of the working-copy commit into its "
          "grandparent.\n\nIf, after the move, the source revision is empty compared to its "
          "parent(s) and `--keep-emptied` is not given, the source revision is abandoned. Without "
          "`--interactive` or paths, the source revision always ends up empty.\n\nIf the source "
          "was abandoned and both the source and the destination had a non-empty description, you "
          "will be asked for the combined description. If either was empty, the other one is "
          "used.\n\nIf a working-copy commit gets abandoned, it will be given a new, empty commit. "
          "This is true in general; it is not specific to this command.\n\nThe command is named "
          "after combining (squashing) the changes of several revisions into one.\n\nEXPERIMENTAL "
          "FEATURES\n\nThe `-o`, `-A` and `-B` options offer an alternative way of squashing: "
          "using any of them creates a new commit. They can be combined with one or more `--from`; "
          "without any `--from`, the source is `@`, as if `--from @` were given.",
  };
  // The record is built on the first call, with the placement options already completed, and is
  // applied unchanged to whatever command comes in. Those options use the short letters `o`, `d`,
  // `A` and `B`, so a new flag in the table needs a different one.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
