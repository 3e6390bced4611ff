/*
 * Pairs each top-level command name with the function that declares its arguments, and builds
 * command trees from those rows. There are two tables: one of the commands a user types, one of
 * the argument records that several commands include. Each can be had as a span of rows or as a
 * tree, where apply_choice fills an empty Command from the table. Both forms come from the same
 * rows, so a command without a row is missing from both.
 */
#include "qvcli/commands/vc_commands.h"

#include <vector>

namespace qv::cli {

namespace {

// Fill in the definition of a row when its declarations land; the golden listing then shows
// them (QV_UPDATE_GOLDEN=1 rewrites it).
const ChoiceSpec& top_level_choice() {
  // Built on the first call, not at program start, so it does not depend on the order in which
  // other files initialise their statics. A row's function takes the command under construction
  // and returns it filled: for `workspace`, workspace_command_define adds `add`, `forget` and the
  // rest.
  static const ChoiceSpec choice = {
      .subcommands = {
          {.name = "abandon", .define = abandon_args_define},
          {.name = "absorb", .define = absorb_args_define},
          {.name = "bisect", .define = bisect_command_define, .group = true},
          {.name = "bookmark", .define = bookmark_command_define, .group = true},
          {.name = "commit", .define = commit_args_define},
          {.name = "config", .define = config_command_define, .group = true},
          {.name = "debug", .define = debug_command_define, .group = true},
          {.name = "describe", .define = describe_args_define},
          {.name = "diff", .define = diff_args_define},
          {.name = "diffedit", .define = diffedit_args_define},
          {.name = "duplicate", .define = duplicate_args_define},
          {.name = "edit", .define = edit_args_define},
          {.name = "evolog",
           .define = evolog_args_define,
           .aliases = {{"obslog", false}, {"evolution-log", true}}},
          {.name = "file", .define = file_command_define, .group = true},
          {.name = "fix", .define = fix_args_define},
          {.name = "gerrit", .define = gerrit_command_define, .group = true},
          {.name = "git", .define = git_command_define, .group = true},
          {.name = "help", .define = help_args_define},
          {.name = "interdiff", .define = interdiff_args_define},
          {.name = "log", .define = log_args_define},
          {.name = "metaedit", .define = metaedit_args_define},
          {.name = "new", .define = new_args_define},
          {.name = "next", .define = next_args_define},
          {.name = "operation", .define = operation_command_define, .aliases = {{"op", true}}, .group = true},
          {.name = "parallelize", .define = parallelize_args_define},
          {.name = "prev", .define = prev_args_define},
          {.name = "rebase", .define = rebase_args_define},
          {.name = "redo", .define = redo_args_define},
          {.name = "resolve", .define = resolve_args_define},
          {.name = "restore", .define = restore_args_define},
          {.name = "revert", .define = revert_args_define},
          {.name = "root", .define = root_args_define},
          {.name = "run", .define = run_args_define, .hidden = true},
          {.name = "show", .define = show_args_define},
          {.name = "sign", .define = sign_args_define},
          {.name = "simplify-parents", .define = simplify_parents_args_define},
          {.name = "sparse", .define = sparse_command_define, .group = true},
          {.name = "split", .define = split_args_define},
          {.name = "squash", .define = squash_args_define},
          {.name = "status", .define = status_args_define},
          {.name = "tag", .define = tag_command_define, .group = true},
          {.name = "undo", .define = undo_args_define},
          {.name = "unsign", .define = unsign_args_define},
          {.name = "util", .define = util_command_define, .group = true},
          {.name = "version", .define = version_args_define},
          {.name = "workspace", .define = workspace_command_define, .group = true},
      }};
  return choice;
}

// These names are not words a user types, yet the rows have the same shape as those of commands,
// so that apply_choice can make a tree of them too.
const ChoiceSpec& shared_records_choice() {
  static const ChoiceSpec choice = {
      .subcommands = {
          {.name = "DiffFormatArgs", .define = diff_format_args_define},
          {.name = "config_level", .define = config_level_args_define},
      }};
  return choice;
}

}  // namespace

// The span views the static table, so callers may keep it without copying the rows.
std::span<const SubcommandSpec> top_level_commands() { return top_level_choice().subcommands; }

std::span<const SubcommandSpec> shared_records() { return shared_records_choice().subcommands; }

// Each call fills a new Command, so a caller can go on to build() its tree without touching the
// table.
Command declared_command_tree() { return apply_choice(Command("qv"), top_level_choice()); }

// The records need a root to hang on; `records` is not a command of the `qv` tree.
Command shared_records_tree() { return apply_choice(Command("records"), shared_records_choice()); }

}  // namespace qv::cli
