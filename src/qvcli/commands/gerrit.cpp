/*
 * Declares the gerrit command and its single subcommand, upload. gerrit_command_define is the
 * entry point: it applies a choice table, and the row in it leads to the function that declares
 * the upload arguments. Parsing only collects what was typed; settings and the network are not
 * touched here.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Unlike most revision arguments, the revisions to upload offer no completion.
Command gerrit_upload_args_define(Command command) {
  // No argument is required and none has a default, so a bare `gerrit upload` leaves all of them
  // unset. For remote and remote_branch the help names a repository option as the other source,
  // and the code that runs the upload has to consult it when the argument is absent. The record is
  // labelled UploadArgs, without the group name that the records of the file and git groups carry.
  static const RecordSpec spec = {
      .name = "UploadArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .help = "The revset, selecting which revisions are sent in to Gerrit",
                      .details = "This can be any set of commits. Pushing the head of a stack "
                                 "pushes all of its ancestors too, so selecting `foo` is the same "
                                 "as selecting `mutable()::foo`."},
              ArgSpec{.id = "remote_branch",
                      .long_name = "remote-branch",
                      .short_name = 'b',
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .help = "The location where your changes are intended to land",
                      .details = "This is a branch on the remote. It can be configured with the "
                                 "`gerrit.default-remote-branch` repository option."},
              ArgSpec{.id = "remote",
                      .long_name = "remote",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .help = "The Gerrit remote to push to",
                      .details =
                          "It can also be configured with the `gerrit.default-remote` repository "
                          "option. This is typically a full SSH URL of your Gerrit instance."},
              ArgSpec{.id = "dry_run",
                      .long_name = "dry-run",
                      .short_name = 'n',
                      .help = "Do not actually push the changes to Gerrit"},
          },
      .about = "Upload changes to Gerrit for code review, or update existing changes",
      .details =
          "Each revision in the given revsets becomes one change on Gerrit. A commit message "
          "without a `Change-Id` footer is given one; it is derived from the `qv` change id but "
          "not equal to it, so the commit id that Gerrit shows can differ from the local one.\n\nA "
          "change whose `Change-Id` is already known to Gerrit is updated in place.\n\nSeveral "
          "revset arguments may be given at once, and each may resolve to any number of revisions.",
  };
  // Several -r options collect into one list, and one revset may itself resolve to many revisions,
  // so the number of values says nothing about the number of changes uploaded.
  return apply_record(std::move(command), spec);
}

}  // namespace

// Kept as a group even with one entry, so the action is spelled `gerrit upload` and further
// actions can be added as rows.
Command gerrit_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "upload", .define = gerrit_upload_args_define},
          },
      .about = "Interact with Gerrit Code Review",
  };
  // Only the Command is moved; the choice table is static and serves later calls too.
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
