/*
 * Declares the command line of evolog: which revisions to follow, how many entries to show, and
 * how to order and render them. The record is built on the first call and handed, together with
 * the incoming Command, to apply_record, whose result goes back to the caller. Options shared with
 * other commands are mixed in through template_arg and the flattened diff_format_args_define, so a
 * change to either of those also changes what evolog accepts. Nothing here runs the command or
 * reads a setting.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Takes the Command by value and returns the extended one, so a caller has to use the return
// value; the object it moved in is spent.
Command evolog_args_define(Command command) {
  // With no -r the default "@" applies, while limit has no default, so an absent limit stays
  // distinct from any number, zero included. The short letters r, n, G and p are taken here and
  // must not clash with those brought in by template_arg or the flattened diff options.
  static const RecordSpec spec = {
      .name = "EvologArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .aliases = {{"revision"}},
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression"},
                      .help = "Follow changes from these revisions"},
              ArgSpec{.id = "limit",
                      .long_name = "limit",
                      .short_name = 'n',
                      .kind = ArgKind::One,
                      .value = u64_value(),
                      .help = "Limit number of revisions to show",
                      .details = "The limit applies after the revisions are put in topological "
                                 "order, and before they are reversed."},
              ArgSpec{.id = "reversed",
                      .long_name = "reversed",
                      .help = "Show revisions in the opposite order (older revisions first)"},
              ArgSpec{.id = "no_graph",
                      .long_name = "no-graph",
                      .short_name = 'G',
                      .help = "Don't show the graph, show a flat list of revisions"},
              template_arg({.help = "Render each revision using the given template",
                            .details =
                                "Every method without arguments of the `CommitEvolutionEntry` "
                                "template type is a keyword of the template expression; see `qv "
                                "help -k templates`.\n\nWithout this option, the "
                                "`templates.evolog` setting applies."}),
              ArgSpec{.id = "patch",
                      .long_name = "patch",
                      .short_name = 'p',
                      .help = "Show patch compared to the previous version of this change",
                      .details = "When the previous version has other parents, it is first rebased "
                                 "onto the parents of the newer version for the comparison, so "
                                 "that unrelated changes do not show in the diff."},
              Flatten{diff_format_args_define},
          },
      .about = "Show how a change has evolved over time",
      .details =
          "Lists the previous commits that a change has pointed to. The current commit of a change "
          "evolves whenever the change is updated, rebased and so on.",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
