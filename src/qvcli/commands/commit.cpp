/*
 * Declares the command line of `qv commit`: its flags, options, path arguments and help text. One
 * static record holds the whole declaration, and apply_record puts it onto the Command that the
 * caller passes in. Nothing is committed here. The parsed values are filed under each field's id,
 * not its flag, so `-m one` arrives as message_paragraphs.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Takes the command by value and hands it back with the record applied, so a caller must use the
// returned object and not the one it moved in. The command word itself is not set here; the
// record's name is a separate string.
Command commit_args_define(Command command) {
  // Built once, on the first call, and reused by later calls. The author conflict is declared on
  // one side only, yet it is refused in either typing order. `--tool` does not set interactive:
  // `--tool x` parses to tool="x" alone, so whatever reads the result has to test both ids. The
  // paths completion may carry the domain "@" because complete_modified_files is a value
  // completer; giving a domain to complete_diff_editors, a candidate list, would be a definition
  // error.
  static const RecordSpec spec = {
      .name = "CommitArgs",
      .fields =
          {
              ArgSpec{.id = "interactive",
                      .long_name = "interactive",
                      .short_name = 'i',
                      .help = "Interactively choose which changes to include in the current "
                              "commit"},
              ArgSpec{.id = "tool",
                      .long_name = "tool",
                      .value_name = "NAME",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_diff_editors"},
                      .help = "Specify diff editor to be used (implies --interactive)"},
              ArgSpec{.id = "message_paragraphs",
                      .long_name = "message",
                      .short_name = 'm',
                      .value_name = "MESSAGE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .help = "The change description to use (don't open editor)"},
              ArgSpec{.id = "editor",
                      .long_name = "editor",
                      .help = "Open an editor to edit the change description",
                      .details = "Forces an editor to open when using `--message` to allow the "
                                 "message to be edited afterwards."},
              // The working-copy commit is the only revision whose changes are offered.
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_modified_files", "@"},
                      .hint = ValueHint::AnyPath,
                      .help = "Put these paths in the current commit"},
              ArgSpec{.id = "reset_author",
                      .long_name = "reset-author",
                      .hidden = true,
                      .help = "Reset the author to the configured user",
                      .details = "This resets the author name, email, and timestamp.\n\nYou can "
                                 "use it in combination with the QV_USER and QV_EMAIL environment "
                                 "variables to set a different author:\n\n$ QV_USER='Ann Lee' "
                                 "QV_EMAIL=ann@example.com qv commit --reset-author"},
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
      .about = "Update the description and create a new change on top [default alias: ci]",
      .details =
          "Without path arguments or `--interactive`, `qv commit` is equivalent to `qv describe` "
          "followed by `qv new`.\n\nWith `--interactive` or path arguments, the selected changes "
          "stay in the current commit and the remaining changes move to a new working-copy commit "
          "on top. This is very similar to `qv split`, with these differences:\n\n* `qv commit` is "
          "not interactive by default: it selects all changes.\n\n* `qv commit` has no `-r` "
          "option: it always acts on the working-copy commit (@).\n\n* `qv split` (without "
          "`-o`/`-A`/`-B`) moves bookmarks forward from the old change to the child change; `qv "
          "commit` does not move bookmarks.\n\n* `qv split` can move the selected changes to "
          "another destination with `-o`/`-A`/`-B`.",
  };
  // The spec has to be complete at this point, since it is const and cannot be adjusted per
  // command. Moving the command avoids copying what it already holds.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
