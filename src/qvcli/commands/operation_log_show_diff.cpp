/*
 * Declares the command lines of `operation log`, `operation show` and `operation diff`. Each
 * function fills a static record and returns the result of applying it to the incoming command.
 * The three share the patch text and pull in the common diff format arguments; `log` and `show`
 * also share the template text. They differ in how operations are picked: `log` takes a limit,
 * `show` one operation by position, and `diff` either one operation or a pair of ends.
 */
#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// The pieces are template arguments, so the whole text is put together at compile time and each
// piece must be a compile-time constant. The blank line after the first link definition keeps it
// apart from the text that follows. The label `[built-in keywords]` must read the same in the
// sentence and in the definition.
constexpr auto kOperationTemplateDetails = joined<
    "You can specify arbitrary template expressions using the [built-in keywords]. See "
    "[`qv help -k templates`] for more information.\n\n[built-in keywords]: ",
    kDocsAddress, "latest/templates/#operation-keywords\n\n", kTemplatesHelpLink>;

// What `--patch` compares, for the three commands that show one.
constexpr std::string_view kOperationPatchDetails =
    "If the previous version has different parents, it will be temporarily rebased to the parents "
    "of the new version, so the diff is not contaminated by unrelated changes.";

}  // namespace

// The help for `--patch` says it implies `--op-diff`, but no field ties the two together. Code
// that reads the parsed values therefore has to treat `patch` as asking for the operation diff
// too.
Command operation_log_args_define(Command command) {
  // `limit` has no default, so leaving it out is different from any number. Its details fix the
  // order of steps: with operations 1 to 5, newest last, `-n 2 --reversed` first keeps 5 and 4 and
  // then shows 4, 5; it does not show 1, 2. The flattened arguments join the same command, so a
  // new id or flag added here must not clash with theirs.
  static const RecordSpec spec = {
      .name = "OperationLogArgs",
      .fields =
          {
              ArgSpec{.id = "limit",
                      .long_name = "limit",
                      .short_name = 'n',
                      .kind = ArgKind::One,
                      .value = u64_value(),
                      .help = "Limit number of operations to show",
                      .details = "Applied after operations are reordered topologically, but before "
                                 "being reversed."},
              ArgSpec{.id = "reversed",
                      .long_name = "reversed",
                      .help = "Show operations in the opposite order (older operations first)"},
              ArgSpec{.id = "no_graph",
                      .long_name = "no-graph",
                      .short_name = 'G',
                      .help = "Don't show the graph, show a flat list of operations"},
              template_arg({.help = "Render each operation using the given template",
                            .details = kOperationTemplateDetails}),
              ArgSpec{.id = "op_diff",
                      .long_name = "op-diff",
                      .short_name = 'd',
                      .help = "Show changes to the repository at each operation"},
              ArgSpec{.id = "patch",
                      .long_name = "patch",
                      .short_name = 'p',
                      .help = "Show patch of modifications to changes (implies --op-diff)",
                      .details = kOperationPatchDetails},
              Flatten{diff_format_args_define},
          },
      .about = "Show the operation log",
      .details =
          "Like other commands, `qv op log` snapshots the current working-copy changes and "
          "reconciles divergent operations. Use `--at-op=@ --ignore-working-copy` to inspect the "
          "current state without mutation.",
  };
  return apply_record(std::move(command), spec);
}

// The operation diff is shown unless refused, hence `--no-op-diff` here where `log` has
// `--op-diff`.
Command operation_show_args_define(Command command) {
  // `no_op_diff` conflicts with `patch` and with `DiffFormatArgs`. The second is not the id of an
  // argument listed here but a record name, standing for the diff format options brought in by
  // Flatten. Asking for no diff while choosing how to print one is thus an error. A change to that
  // record's name has to be repeated in this list. The operation falls back to `@` when none is
  // typed.
  static const RecordSpec spec = {
      .name = "OperationShowArgs",
      .fields =
          {
              ArgSpec{.id = "operation",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .defaults = {"@"},
                      .complete = {"complete_operations"},
                      .help = "Show repository changes in this operation, compared to its "
                              "parent(s)"},
              ArgSpec{.id = "no_graph",
                      .long_name = "no-graph",
                      .short_name = 'G',
                      .help = "Don't show the graph, show a flat list of modified changes"},
              template_arg({.help = "Render the operation using the given template",
                            .details = kOperationTemplateDetails}),
              ArgSpec{.id = "patch",
                      .long_name = "patch",
                      .short_name = 'p',
                      .help = "Show patch of modifications to changes",
                      .details = kOperationPatchDetails},
              ArgSpec{.id = "no_op_diff",
                      .long_name = "no-op-diff",
                      .conflicts = {"patch", "DiffFormatArgs"},
                      .help = "Do not show operation diff"},
              Flatten{diff_format_args_define},
          },
      .about = "Show changes to the repository in an operation",
  };
  return apply_record(std::move(command), spec);
}

// Here the operation is a named option, `--operation` or `--op`, whereas `show` takes it by
// position.
Command operation_diff_args_define(Command command) {
  // `from` and `to` each conflict with `operation` but not with each other. So `--from a --to b`
  // parses, as does either one alone, while `--op x --from a` is rejected. None of the three is
  // required or has a default, so a parse can leave all of them unset, and the code that reads the
  // result must choose what to compare in that case and when just one end is given.
  static const RecordSpec spec = {
      .name = "OperationDiffArgs",
      .fields =
          {
              ArgSpec{.id = "operation",
                      .long_name = "operation",
                      .aliases = {{"op", true}},
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_operations"},
                      .help = "Show repository changes in this operation, compared to its "
                              "parent"},
              ArgSpec{.id = "from",
                      .long_name = "from",
                      .short_name = 'f',
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .conflicts = {"operation"},
                      .complete = {"complete_operations"},
                      .help = "Show repository changes from this operation"},
              ArgSpec{.id = "to",
                      .long_name = "to",
                      .short_name = 't',
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .conflicts = {"operation"},
                      .complete = {"complete_operations"},
                      .help = "Show repository changes to this operation"},
              ArgSpec{.id = "no_graph",
                      .long_name = "no-graph",
                      .short_name = 'G',
                      .help = "Don't show the graph, show a flat list of modified changes"},
              ArgSpec{.id = "patch",
                      .long_name = "patch",
                      .short_name = 'p',
                      .help = "Show patch of modifications to changes",
                      .details = kOperationPatchDetails},
              Flatten{diff_format_args_define},
          },
      .about = "Compare changes to the repository between two operations",
  };
  // The static record stays alive after the return; the command is moved because this function has
  // no further use for it.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
