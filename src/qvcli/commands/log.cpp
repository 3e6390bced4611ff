/*
 * Declares the arguments of `log`: which revisions and paths to show, how many, and in what form.
 * No option has a default here, so a plain `log` parses to nothing set, and the reader of the
 * arguments can tell an absent option from a given one and turn to the settings. The template and
 * diff format options come from shared helpers, and `--count` shuts out the options that shape the
 * output.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command log_args_define(Command command) {
  // `count` names `DiffFormatArgs`, the flattened group of options, instead of listing its
  // members: `--count --git`, `--count --context 3` and `--tool x --count` all fail. The other
  // entries are argument ids, so `no_graph` and not `no-graph`; renaming an id means changing it
  // here too. `revisions`, `paths` and `limit` are left out on purpose of the list, which lets
  // `log --count -n 5 -r x src` parse. A new option that shapes the output has to be added to the
  // list unless it belongs to the flattened group.
  static const RecordSpec spec = {
      .name = "LogArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"},
                      .help = "Which revisions to show",
                      .details = "When neither paths nor revisions are given, the `revsets.log` "
                                 "setting chooses them."},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_log_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "Show revisions modifying the given paths"},
              ArgSpec{.id = "limit",
                      .long_name = "limit",
                      .short_name = 'n',
                      .kind = ArgKind::One,
                      .value = u64_value(),
                      .help = "Limit number of revisions to show",
                      .details = "The limit applies after the revisions are filtered and put in "
                                 "topological order, and before they are reversed."},
              ArgSpec{.id = "reversed",
                      .long_name = "reversed",
                      .help = "Show revisions in the opposite order (older revisions first)"},
              ArgSpec{.id = "no_graph",
                      .long_name = "no-graph",
                      .short_name = 'G',
                      .help = "Don't show the graph, show a flat list of revisions"},
              template_arg(
                  {.help = "Render each revision using the given template",
                   .details =
                       "Run `qv log -T` to list the built-in templates. Any template expression "
                       "over the built-in commit keywords may be given as well; see `qv help -k "
                       "templates`.\n\nWithout this option, the `templates.log` setting applies."}),
              ArgSpec{.id = "patch", .long_name = "patch", .short_name = 'p', .help = "Show patch"},
              ArgSpec{.id = "count",
                      .long_name = "count",
                      .conflicts = {"DiffFormatArgs", "no_graph", "patch", "reversed", "template"},
                      .help = "Print the number of commits instead of showing them"},
              Flatten{diff_format_args_define},
          },
      .about = "Show revision history",
      .details =
          "Draws a graph of the history, children above their parents. By default only mutable "
          "revisions are shown, with some further revisions for context; `qv log -r ::` shows all "
          "revisions. See `qv help -k revsets` for how to write revision expressions.\n\nA stretch "
          "of revisions that `--revisions` leaves out is drawn as one synthetic node labelled "
          "\"(elided revisions)\".\n\nThe working-copy commit is marked `@`, immutable revisions "
          "`◆` and other commits `○`; each of these marks can be customised.",
  };
  // Unlike `interdiff`, this record has no edits for whitespace short forms: `-w` is an unexpected
  // argument of `log`, while the long `--ignore-all-space` is known.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
