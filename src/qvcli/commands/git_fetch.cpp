/*
 * Declares the arguments of `git fetch`: which branches and tags to fetch, and from which remotes.
 * One static record describes the options, and git_fetch_args_define applies it to the command it
 * is given. Two separate choices run through the record: what to fetch, governed by the group
 * "specific", and where to fetch from, governed by the conflict between `--all-remotes` and
 * `--remote`. Conflicts and parsed values refer to an argument by its id, which can differ from
 * its long name, as with branches and `--branch`.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command git_fetch_args_define(Command command) {
  // Branches and tags join "specific" through their own .groups, and .multiple on the group lets
  // them be given together: `-b main -t v*` parses to branches "main" and tags "v*". `--tracked`
  // names the group in .conflicts, so either of them rules it out. A new option that picks by name
  // has to join the group as well, or `--tracked` would be accepted beside it. `--all-remotes`
  // goes with `--tracked`, since neither names the other.
  static const RecordSpec spec = {
      .name = "GitFetchArgs",
      .fields =
          {
              ArgSpec{
                  .id = "branches",
                  .long_name = "branch",
                  .short_name = 'b',
                  .aliases = {{"bookmark", false}},
                  .value_name = "BRANCH",
                  .kind = ArgKind::Repeatable,
                  .value = text_value(),
                  .groups = {"specific"},
                  .complete = {"complete_all_bookmarks"},
                  .help = "Name of the branch to fetch (can be repeated)",
                  .details =
                      "By default, the specified pattern matches branch names with glob syntax, in "
                      "which only `*` is expanded (`?` is not supported). Patterns can be repeated "
                      "or combined with union (`|`) and negative intersection (`~`) only, e.g. "
                      "`--branch 'push-*'` or `--branch 'main | release-* ~ release-old'`."},
              ArgSpec{.id = "tags",
                      .long_name = "tag",
                      .short_name = 't',
                      .value_name = "TAG",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = text_value(),
                      .groups = {"specific"},
                      .help = "Fetch only some of the tags (can be repeated)",
                      .details = "Tag names are matched by the same patterns as branch names are "
                                 "by `--branch`."},
              ArgSpec{.id = "tracked",
                      .long_name = "tracked",
                      .conflicts = {"specific"},
                      .help = "Fetch only tracked bookmarks",
                      .details = "Only the bookmarks that are already tracked from the given "
                                 "remote or remotes are fetched."},
              ArgSpec{
                  .id = "remotes",
                  .long_name = "remote",
                  .value_name = "REMOTE",
                  .kind = ArgKind::Repeatable,
                  .value = text_value(),
                  .complete = {"complete_git_remotes"},
                  .help = "The remote to fetch from (only named remotes are supported, can "
                          "be repeated)",
                  .details = joined<
                      "This defaults to the `git.fetch` setting. If that is not configured, and if "
                      "there are multiple remotes, the remote named \"origin\" will be used.\n\n",
                      kStringPatternHelp<"remote">>},
              ArgSpec{.id = "all_remotes",
                      .long_name = "all-remotes",
                      .conflicts = {"remotes"},
                      .help = "Fetch from all remotes"},
          },
      .about = "Fetch from a Git remote",
      .details =
          "If neither branches nor tags are given, the default fetch refspecs are read from the "
          "Git configuration.\n\nIf a working-copy commit gets abandoned, it will be given a new, "
          "empty commit. This is true in general; it is not specific to this command.",
      // Choosing what to fetch by name; `--tracked` chooses by tracking instead.
      .groups = {{.id = "specific", .multiple = true}},
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
