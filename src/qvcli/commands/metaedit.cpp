/*
 * Declares the arguments of `metaedit`: the revisions to modify and the options that say which
 * metadata to change. Author and author date each have two options, one that takes the configured
 * user or the current time and one that takes an explicit value, and the two exclude each other. A
 * hidden deprecated flag stays accepted beside the option that replaces it. Parsing only collects
 * these choices; applying them is left to the code that reads the arguments.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// The positional revisions and the hidden `-r` are collected apart; neither is required.
Command metaedit_args_define(Command command) {
  // Conflicts name argument ids, not the long option names, and each pair is declared on one side
  // only. Author and date are separate pairs, so `--update-author --author-timestamp <date>`
  // parses, while `--author <name> --update-author` does not. `mutable()` goes to the completer
  // only: the values use the same `revision_value()` as `log`, so parsing does not limit them to
  // mutable revisions. Designated initialisers must follow the order in which the fields are
  // declared, which is why `.hidden` stands between `.kind` and `.value`.
  static const RecordSpec spec = {
      .name = "MetaeditArgs",
      .fields =
          {
              ArgSpec{.id = "revisions_pos",
                      .value_name = "REVSETS",
                      .kind = ArgKind::Several,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The revision(s) to modify (default: @) [aliases: -r]"},
              ArgSpec{.id = "revisions_opt",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"}},
              ArgSpec{.id = "update_change_id",
                      .long_name = "update-change-id",
                      .help = "Generate a new change-id",
                      .details = "The revision is given a newly generated change id."},
              ArgSpec{.id = "message_paragraphs",
                      .long_name = "message",
                      .short_name = 'm',
                      .value_name = "MESSAGE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .help = "Update the change description",
                      .details = "The description is updated without opening the editor. Use `qv "
                                 "describe` to edit the description in an editor."},
              ArgSpec{.id = "update_author_timestamp",
                      .long_name = "update-author-timestamp",
                      .help = "Update the author timestamp",
                      .details =
                          "The author date is set to the current time. The author is not changed."},
              ArgSpec{.id = "update_author",
                      .long_name = "update-author",
                      .help = "Update the author to the configured user",
                      .details =
                          "The author name and email are updated, but not the author timestamp; "
                          "use `--update-author-timestamp` for that.\n\nThe `QV_USER` and "
                          "`QV_EMAIL` environment variables can set a different author:\n\n$ "
                          "QV_USER='Foo Bar' QV_EMAIL=foo@bar.com qv metaedit --update-author"},
              ArgSpec{.id = "author",
                      .long_name = "author",
                      .kind = ArgKind::One,
                      .value = author_value(),
                      .conflicts = {"update_author"},
                      .help = "Set author to the provided string",
                      .details = "The author name and email change, while the author timestamp is "
                                 "retained for non-discardable commits. For example:\n\n$ qv "
                                 "metaedit --author 'Foo Bar <foo@bar.com>'"},
              ArgSpec{.id = "author_timestamp",
                      .long_name = "author-timestamp",
                      .kind = ArgKind::One,
                      .value = datetime_value(),
                      .conflicts = {"update_author_timestamp"},
                      .help = "Set the author date to the given date",
                      .details =
                          "The date is either human readable, e.g. 'Sun, 23 Jan 2000 01:23:45 "
                          "PST' (RFC 2822), or a time stamp, e.g. '2000-01-23T01:23:45-08:00' "
                          "(RFC 3339).\n\nSee https://www.rfc-editor.org/rfc/rfc2822 and "
                          "https://www.rfc-editor.org/rfc/rfc3339."},
              ArgSpec{.id = "force_rewrite",
                      .long_name = "force-rewrite",
                      .help = "Rewrite the commit, even if no other metadata changed",
                      .details =
                          "The committer timestamp is set to the current time, and the "
                          "committer name and email are updated.\n\nWithout this flag, the "
                          "committer is still updated whenever other metadata changes; the flag "
                          "forces every commit to be rewritten.\n\nThe `QV_USER` and `QV_EMAIL` "
                          "environment variables can set a different committer:\n\n$ "
                          "QV_USER='Foo Bar' QV_EMAIL=foo@bar.com qv metaedit --force-rewrite"},
              ArgSpec{.id = "legacy_update_committer_timestamp",
                      .long_name = "update-committer-timestamp",
                      .hidden = true,
                      .conflicts = {"force_rewrite"},
                      .help = "Deprecated. Use `--force-rewrite` instead"},
          },
      .about = "Modify the metadata of a revision without changing its content",
      .details =
          "Whenever any metadata is updated, the committer name, email, and timestamp are also "
          "updated for all rebased commits. The name and email may come from the `QV_USER` and "
          "`QV_EMAIL` environment variables, as well as by passing `--config user.name` and "
          "`--config user.email`.",
  };
  // With no required argument and no default, a bare `qv metaedit` parses with nothing set, and
  // the `@` from the help text has to come from the code that reads the result. That code must
  // look at both revision lists: `metaedit a -r b` puts `a` in `revisions_pos` and `b` in
  // `revisions_opt`, with no conflict between them. Repeated `-m` options likewise stay separate
  // values, so `-m a -m b` gives two paragraphs still to be joined.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
