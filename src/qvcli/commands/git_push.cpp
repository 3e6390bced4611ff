/*
 * Declares the arguments of `git push`: the remote, the ways of choosing bookmarks, and the
 * switches that permit more or only preview the push. Everything sits in one static record, which
 * git_push_args_define applies to the command passed in. The rules on what may be combined are
 * split between the two groups at the end of the record and the .conflicts of single options. They
 * are tied together by id strings, so renaming an id means changing each place that names it. Help
 * texts with a documentation link are built by joined around kDocsAddress.
 */
#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Two groups decide which ways of choosing bookmarks go together. "specific" sets .multiple, so
// `-b main -c xyz -r x::` is accepted. "what" does not, so `--all --tracked` is refused, and its
// .conflicts refuses either of them beside a member of "specific". `--deleted` conflicts with
// "specific" alone and therefore still goes with `--all` or `--tracked`. `--allow-new` conflicts
// with "what" instead, so `-N -b main` is accepted and `-N --all` is not. Choosing nothing is
// valid too: a bare `git push` parses.
Command git_push_args_define(Command command) {
  // The .kind and .value of an option settle repeats and empty text. The remote is ArgKind::One,
  // so a second `--remote` is an error, while Repeatable options gather their values in the order
  // typed. revision_value, used by revisions and change, refuses an empty value. text_value and
  // remote_name_value let one through, so code that reads named cannot count on the NAME=REVISION
  // form. Options without a .kind, such as all and dry_run, are plain switches. The alias
  // `--branch` fills bookmark but is not shown in help.
  static const RecordSpec spec = {
      .name = "GitPushArgs",
      .fields =
          {
              ArgSpec{
                  .id = "remote",
                  .long_name = "remote",
                  .kind = ArgKind::One,
                  .value = remote_name_value(),
                  .complete = {"complete_git_remotes"},
                  .help = "The remote to push to (only named remotes are supported)",
                  .details =
                      "This defaults to the `git.push` setting. If that is not configured, and if "
                      "there are multiple remotes, the remote named \"origin\" will be used."},
              ArgSpec{.id = "bookmark",
                      .long_name = "bookmark",
                      .short_name = 'b',
                      .aliases = {{"branch", false}},
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .complete = {"complete_local_bookmarks"},
                      .help = "Push only this bookmark, or bookmarks matching a pattern (can be "
                              "repeated)",
                      .details = joined<"If a bookmark isn't tracking anything yet, its remote "
                                        "bookmark will be tracked automatically.\n\n",
                                        kStringPatternHelp<"bookmark">>},
              ArgSpec{.id = "all",
                      .long_name = "all",
                      .help = "Push all bookmarks (including new bookmarks)"},
              ArgSpec{.id = "tracked",
                      .long_name = "tracked",
                      .help = "Push all tracked bookmarks",
                      .details =
                          joined<"This usually means that the bookmark was already pushed to or "
                                 "fetched from the [relevant remote].\n\n[relevant remote]: ",
                                 kDocsAddress, "latest/bookmarks#remotes-and-tracked-bookmarks">},
              ArgSpec{.id = "deleted",
                      .long_name = "deleted",
                      .conflicts = {"specific"},
                      .help = "Push all deleted bookmarks",
                      .details = "Only tracked bookmarks can be deleted on the remote. A warning "
                                 "is printed when untracked bookmarks on the remote correspond to "
                                 "missing local bookmarks."},
              ArgSpec{.id = "allow_new",
                      .long_name = "allow-new",
                      .short_name = 'N',
                      .hidden = true,
                      .conflicts = {"what"},
                      .help = "Allow pushing new bookmarks",
                      .details = "Newly-created remote bookmarks will be tracked automatically."},
              ArgSpec{.id = "allow_empty_description",
                      .long_name = "allow-empty-description",
                      .help = "Allow pushing commits with empty descriptions"},
              ArgSpec{.id = "allow_private",
                      .long_name = "allow-private",
                      .help = "Allow pushing commits that are private",
                      .details = "The set of private commits can be configured by the "
                                 "`git.private-commits` setting. The default is `none()`, meaning "
                                 "all commits are eligible to be pushed."},
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"},
                      .help = "Push bookmarks pointing to these commits (can be repeated)"},
              ArgSpec{.id = "change",
                      .long_name = "change",
                      .short_name = 'c',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Push this commit by creating a bookmark (can be repeated)",
                      .details = "The created bookmark will be tracked automatically. Use the "
                                 "`templates.git_push_bookmark` setting to customize the generated "
                                 "bookmark name. The default is `\"push-\" ++ change_id.short()`."},
              ArgSpec{.id = "named",
                      .long_name = "named",
                      .value_name = "NAME=REVISION",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .complete = {"complete_named_revision"},
                      .help = "Specify a new bookmark name and a revision to push under that "
                              "name, e.g. '--named myfeature=@'",
                      .details = "The bookmark will be tracked automatically if it is new."},
              ArgSpec{.id = "dry_run",
                      .long_name = "dry-run",
                      .help = "Only display what will change on the remote"},
          },
      .about = "Push to a Git remote",
      .details = joined<
          "By default, pushes the tracking bookmarks pointing to "
          "`remote_bookmarks(remote=<remote>)..@`. Use `--bookmark` to push specific bookmarks, "
          "`--all` to push all bookmarks, and `--change` to push specific commits under generated "
          "bookmark names.\n\nPushing a bookmark sends every commit from the remote's current "
          "position up to the bookmark's target, and nothing beyond it. A remote bookmark is only "
          "updated when its current state on the remote matches what was last fetched, as with a "
          "force-with-lease push.\n\nUnlike in Git, the remote to push to is not derived from the "
          "tracked remote bookmarks: use `--remote` to select it by name. Only one remote can be "
          "pushed to at a time.\n\nBefore any remote bookmark is moved, created, or deleted, "
          "several [safety checks] are made. If one of them fails, you may need to run `qv git "
          "fetch --remote <remote name>` and/or resolve some [bookmark conflicts].\n\n[safety "
          "checks]: ",
          kDocsAddress,
          "latest/bookmarks/#pushing-bookmarks-safety-checks\n\n[bookmark conflicts]: ",
          kDocsAddress, "latest/bookmarks/#conflicts">,
      .groups =
          {
              // Bookmarks chosen by name or by revision combine freely ...
              {.id = "specific",
               .members = {"bookmark", "change", "revisions", "named"},
               .multiple = true},
              // ... but not with pushing every (tracked) bookmark.
              {.id = "what", .members = {"all", "tracked"}, .conflicts = {"specific"}},
          },
  };
  // The command is moved in, so the parameter must not be used after this line. The spec is a
  // function-local static: it is built on the first call and reused by later ones.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
