/*
 * Defines the `sparse` command and its subcommands edit, list, reset and set. The subcommand
 * definitions are local to this file and reached through the table in sparse_command_define, which
 * ties a name to the function that fills in its command. Path values given to `set` go through a
 * parser that turns them into repository paths during parsing, so a bad path is reported as an
 * argument error before the command has a result to work with.
 */
#include <any>
#include <filesystem>

#include "qv/core/repo_path.h"
#include "qv/core/utf8.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// A path relative to the workspace root, as a repository path: "." is the root, and so is the
// empty value; "..", a leading "." and absolute paths are refused with the component named.
ValueParser sparse_path_value_parser() {
  return ValueParser(
      [](const Command& command, const Arg* arg, std::string_view raw) {
        // Checked before the path is built, so a value such as "a\xff" gets the UTF-8 error and
        // not a path error.
        if (!is_valid_utf8(raw)) throw CliError::invalid_utf8(command);
        try {
          // The conversion tidies as well as checks: `lib/` becomes `lib` and `a//b/./c` becomes
          // `a/b/c`.
          return std::any(repo_path_from_relative_path(std::filesystem::path(raw)));
        } catch (const RepoRelativePathError& e) {
          // Turned into a CliError so that the message names the typed value and the option as
          // well as the bad component; `arg` may be null, and "..." then stands in for the option.
          throw CliError::value_validation(command, raw, arg ? arg->display() : "...", e.what());
        }
      },
      {}, "repository path");
}

// No fields are declared, so an extra word after `sparse edit` is an error.
Command sparse_edit_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "SparseEditArgs",
      .about = "Start an editor to update the patterns that are present in the working copy",
  };
  return apply_record(std::move(command), spec);
}

Command sparse_list_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "SparseListArgs",
      .about = "List the patterns that are currently present in the working copy",
      .details =
          "A newly cloned or initialized repository has one pattern, which matches every file from "
          "the repository root. It is shown as `.` (a single period).",
  };
  return apply_record(std::move(command), spec);
}

Command sparse_reset_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "SparseResetArgs",
      .about = "Reset the patterns to include all files in the working copy",
  };
  return apply_record(std::move(command), spec);
}

Command sparse_set_args_define(Command command) {
  // `--clear` may go with `--add` but not with `--remove`. The conflict is declared on `remove`
  // alone and holds whichever is typed first. Nothing is required, so `sparse set` with no options
  // still parses.
  static const RecordSpec spec = {
      .name = "SparseSetArgs",
      .fields =
          {
              ArgSpec{.id = "add",
                      .long_name = "add",
                      .kind = ArgKind::Repeatable,
                      .value = sparse_path_value_parser(),
                      .hint = ValueHint::AnyPath,
                      .help = "Patterns to add to the working copy"},
              ArgSpec{.id = "remove",
                      .long_name = "remove",
                      .kind = ArgKind::Repeatable,
                      .value = sparse_path_value_parser(),
                      .conflicts = {"clear"},
                      .hint = ValueHint::AnyPath,
                      .help = "Patterns to remove from the working copy"},
              ArgSpec{.id = "clear",
                      .long_name = "clear",
                      .help = "Include no files in the working copy (combine with --add)"},
          },
      .about = "Update the patterns that are present in the working copy",
      .details =
          "For example, to keep only a `README.md` file and the `lib` directory:\n\n    qv sparse "
          "set --clear --add README.md --add lib\n\nTo drop the `lib` directory again later:\n\n   "
          " qv sparse set --remove lib",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

Command sparse_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "edit", .define = sparse_edit_args_define},
              {.name = "list", .define = sparse_list_args_define},
              {.name = "reset", .define = sparse_reset_args_define},
              {.name = "set", .define = sparse_set_args_define},
          },
      .about = "Manage which paths from the working-copy commit are present in the working copy",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
