/*
 * Declares the diff formatting options once, as a record that a command flattens into its own, and
 * supplies short names for the two whitespace options separately. A command that flattens
 * `diff_format_args_define` without adding the edits from `diff_whitespace_short_forms`, or equal
 * ones, offers those two by long name alone. Both functions refer to the options by id, so the ids
 * have to agree between them.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Has the signature `Flatten` takes, so a command record can list it among its fields. The record
// sets its heading before its options, and the heading also applies to arguments the caller
// declares afterwards without one.
Command diff_format_args_define(Command command) {
  // The two groups let at most one short and one long format through: `--stat --git` parses,
  // `--summary --stat` is refused. `tool` belongs to neither group, so `--tool x --git` parses as
  // well. Membership is written both at the option and in the group's member list; keep the two in
  // step when adding a format. `context` accepts values up to 18446744073709551615, and one more
  // is refused as too large. The whitespace conflict is declared on one side and works in both
  // orders.
  static const RecordSpec spec = {
      .heading = "Diff Formatting Options",
      .name = "DiffFormatArgs",
      .fields =
          {
              ArgSpec{.id = "summary",
                      .long_name = "summary",
                      .short_name = 's',
                      .groups = {"short-format"},
                      .help = "For each path, show only whether it was modified, added, or "
                              "deleted"},
              ArgSpec{.id = "stat",
                      .long_name = "stat",
                      .groups = {"short-format"},
                      .help = "Show a histogram of the changes"},
              ArgSpec{
                  .id = "types",
                  .long_name = "types",
                  .groups = {"short-format"},
                  .help = "For each path, show only its type before and after",
                  .details =
                      "The diff is shown as two letters. The first letter indicates the type "
                      "before and the second letter indicates the type after. '-' indicates that "
                      "the path was not present, 'F' represents a regular file, 'L' represents a "
                      "symlink, 'C' represents a conflict, and 'G' represents a Git submodule."},
              ArgSpec{.id = "name_only",
                      .long_name = "name-only",
                      .groups = {"short-format"},
                      .help = "For each path, show only its path",
                      .details = "Typically useful for shell commands like:\n"
                                 "   `qv diff -r @- --name-only | xargs perl -pi -e's/OLD/NEW/g`"},
              ArgSpec{.id = "git",
                      .long_name = "git",
                      .groups = {"long-format"},
                      .help = "Show a Git-format diff"},
              ArgSpec{.id = "color_words",
                      .long_name = "color-words",
                      .groups = {"long-format"},
                      .help = "Show a word-level diff with changes indicated only by color"},
              ArgSpec{.id = "tool",
                      .long_name = "tool",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_diff_formatters"},
                      .help = "Generate diff by external command",
                      .details = "A builtin format can also be specified as `:<name>`. For "
                                 "example, `--tool=:git` is equivalent to `--git`."},
              ArgSpec{.id = "context",
                      .long_name = "context",
                      .kind = ArgKind::One,
                      .value = u64_value(),
                      .help = "Number of lines of context to show"},
              ArgSpec{.id = "ignore_all_space",
                      .long_name = "ignore-all-space",
                      .help = "Ignore whitespace when comparing lines"},
              ArgSpec{.id = "ignore_space_change",
                      .long_name = "ignore-space-change",
                      .conflicts = {"ignore_all_space"},
                      .help = "Ignore changes in amount of whitespace when comparing lines"},
          },
      .groups =
          {
              {.id = "short-format", .members = {"summary", "stat", "types", "name_only"}},
              {.id = "long-format", .members = {"git", "color_words"}},
          },
  };
  // The static record is shared by every command that flattens these options; what differs between
  // commands belongs in the caller's own edits.
  return apply_record(std::move(command), spec);
}

// Meant for the `edits` of the record that flattens the options, as `diff_args_define` does,
// because the edits address options by id and not by position.
std::vector<EditSpec> diff_whitespace_short_forms() {
  // Each id must match one declared in the record above. The conflict between the two is tied to
  // the ids as well, so `-b -w` is refused just like the long names.
  return {
      {.id = "ignore_all_space", .short_name = 'w'},
      {.id = "ignore_space_change", .short_name = 'b'},
  };
}

}  // namespace qv::cli
