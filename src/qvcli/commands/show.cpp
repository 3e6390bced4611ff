/*
 * Declares the arguments of `show` as a static record and applies it to the command it is given.
 * The revision can come as a positional or through a hidden -r, and the diff formatting options
 * are pulled in from their own definition.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command show_args_define(Command command) {
  // Both revision fields sit in the `revision` group, which is what makes `show main -r feature`
  // an error. `no_patch` comes after the flattened options so that the help lists it under their
  // heading, and its conflict covers that whole set through the one name `DiffFormatArgs`.
  static const RecordSpec spec = {
      .name = "ShowArgs",
      .fields =
          {
              ArgSpec{.id = "revision_pos",
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .groups = {"revision"},
                      .complete = {"complete_revset_expression"},
                      .help = "Show changes in this revision, compared to its parent(s) "
                              "[default: @] [aliases: -r]"},
              ArgSpec{.id = "revision_opt",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .hidden = true,
                      .value = revision_value(),
                      .groups = {"revision"},
                      .complete = {"complete_revset_expression"}},
              template_arg({.help = "Render a revision using the given template",
                            .details =
                                "Any template expression over the built-in keywords may be given; "
                                "see `qv help -k templates`."}),
              Flatten{diff_format_args_define},
              ArgSpec{.id = "no_patch",
                      .long_name = "no-patch",
                      .conflicts = {"DiffFormatArgs"},
                      .help = "Do not show the patch"},
          },
      .about = "Show commit description and changes in a revision",
      .groups = {{.id = "revision"}},
      .edits = diff_whitespace_short_forms(),
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
