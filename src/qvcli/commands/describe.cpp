/*
 * Declares the arguments of `qv describe` as one static record and applies it to the command it is
 * handed. Parsing rules, help texts and completion hints all sit in that record; nothing here
 * edits a description. Hidden options still parse and are only left out of the help. A conflict is
 * written on one of the two arguments and holds in both orders, so each pair appears once.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Revisions arrive under two ids, revisions_pos and revisions_opt, and whoever reads the matches
// has to look at both: `describe a -r c b -r d` gives a, b in one and c, d in the other, and their
// relative order is lost. Neither has a default. The `@` is mentioned only in the help text, so
// two empty lists mean that no revision was named.
Command describe_args_define(Command command) {
  // The names under conflicts are ids, not option names, hence no_edit and reset_author with
  // underscores. The entries on no_edit and edit together make no_edit, edit and editor exclude
  // one another: two pairs come from the first and the third from the second. An editor option can
  // still be combined with --message or --stdin. Repeated messages are kept in order as separate
  // values, empty ones included, while a second --author is an error.
  static const RecordSpec spec = {
      .name = "DescribeArgs",
      .fields =
          {
              ArgSpec{.id = "revisions_pos",
                      .value_name = "REVSETS",
                      .kind = ArgKind::Several,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The revision(s) whose description to edit (default: @) [aliases: "
                              "-r]"},
              ArgSpec{.id = "revisions_opt",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"}},
              ArgSpec{.id = "message_paragraphs",
                      .long_name = "message",
                      .short_name = 'm',
                      .value_name = "MESSAGE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .conflicts = {"stdin"},
                      .help = "The change description to use (don't open editor)",
                      .details = "If multiple revisions are specified, the same description will "
                                 "be used for all of them."},
              ArgSpec{.id = "stdin",
                      .long_name = "stdin",
                      .help = "Read the change description from stdin",
                      .details = "If multiple revisions are specified, the same description will "
                                 "be used for all of them."},
              ArgSpec{
                  .id = "no_edit",
                  .long_name = "no-edit",
                  .hidden = true,
                  .conflicts = {"edit", "editor"},
                  .help = "Don't open an editor",
                  .details = "This is mainly useful in combination with e.g. `--reset-author`."},
              ArgSpec{.id = "editor",
                      .long_name = "editor",
                      .help = "Open an editor to edit the change description",
                      .details = "Forces an editor to open when using `--stdin` or `--message` to "
                                 "allow the message to be edited afterwards."},
              ArgSpec{.id = "edit",
                      .long_name = "edit",
                      .hidden = true,
                      .conflicts = {"editor"},
                      .help = "Open an editor to edit the change description",
                      .details = "Forces an editor to open when using `--stdin` or `--message` to "
                                 "allow the message to be edited afterwards."},
              ArgSpec{.id = "reset_author",
                      .long_name = "reset-author",
                      .hidden = true,
                      .help = "Reset the author name, email, and timestamp",
                      .details = "This resets the author name and email to the configured user and "
                                 "sets the author timestamp to the current time.\n\nYou can use it "
                                 "in combination with the QV_USER and QV_EMAIL environment "
                                 "variables to set a different author:\n\n$ QV_USER='Ann Lee' "
                                 "QV_EMAIL=ann@example.com qv describe --reset-author"},
              ArgSpec{.id = "author",
                      .long_name = "author",
                      .kind = ArgKind::One,
                      .hidden = true,
                      .value = author_value(),
                      .conflicts = {"reset_author"},
                      .help = "Set author to the provided string",
                      .details = "This changes author name and email while retaining author "
                                 "timestamp for non-discardable commits."},
          },
      .about = "Update the change description or other metadata [default alias: desc]",
      .details =
          "Starts an editor to let you edit the description of changes. The editor will be "
          "$EDITOR, or `nano` if that's not defined (`Notepad` on Windows).",
  };
  // The about text and the details are joined into the long text here. As the about text ends in a
  // bracket, a period is put after it before the blank line.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
