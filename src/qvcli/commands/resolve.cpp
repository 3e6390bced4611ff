/*
 * Declares the command line of `resolve`: an optional revision, a switch to list conflicts, a
 * merge tool and any number of paths. The declaration is a static record that is handed with the
 * caller's Command to apply_record, whose result is returned. Nothing is resolved here; only
 * names, value kinds, defaults, completions and help texts are set.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command resolve_args_define(Command command) {
  // Built on the first call and reused. `--revision` falls back to "@", so it has a value even
  // when it is not typed, while its completion is given the extra text `mutable() & conflicts()`;
  // that text does not limit which revisions are accepted. `--tool` conflicts with `--list`, since
  // listing runs no merge tool. `paths` has no option name and is therefore positional.
  static const RecordSpec spec = {
      .name = "ResolveArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression", "mutable() & conflicts()"}},
              ArgSpec{.id = "list",
                      .long_name = "list",
                      .short_name = 'l',
                      .help = "Instead of resolving conflicts, list all the conflicts"},
              ArgSpec{.id = "tool",
                      .long_name = "tool",
                      .value_name = "NAME",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .conflicts = {"list"},
                      .complete = {"complete_merge_tools"},
                      .help = "Specify 3-way merge tool to be used",
                      .details = "The built-in merge tools `:ours` and `:theirs` can be used to "
                                 "choose side #1 and side #2 of the conflict respectively."},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_conflicted_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "Only resolve conflicts in these paths. You can use the `--list` "
                              "argument to find paths to use here"},
          },
      .about = "Resolve conflicted files with an external merge tool",
      .details =
          "Only conflicts that can be resolved with a 3-way merge are supported. See the "
          "documentation for how to configure merge tools. External merge tools will be invoked "
          "for each conflicted file one by one until all conflicts are resolved. To stop resolving "
          "conflicts, exit the merge tool without making any changes.\n\nNote that conflicts can "
          "also be resolved without using this command. You may edit the conflict markers in the "
          "conflicted file directly with a text editor.",
  };
  // `command` is a named parameter and so an lvalue; the move hands it on instead of offering it
  // for copying.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
