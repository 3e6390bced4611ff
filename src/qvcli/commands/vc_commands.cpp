#include "qvcli/commands/vc_commands.h"

#include <vector>

namespace qv::cli {

namespace {

// Fill in the definition of a row when its declarations land; the golden listing then shows
// them (QV_UPDATE_GOLDEN=1 rewrites it).
const ChoiceSpec& top_level_choice() {
  static const ChoiceSpec choice = {
      .subcommands = {
          {.name = "abandon", .define = nullptr},
          {.name = "absorb", .define = nullptr},
          {.name = "bisect", .define = nullptr, .group = true},
          {.name = "bookmark", .define = bookmark_command_define, .group = true},
          {.name = "commit", .define = nullptr},
          {.name = "config", .define = nullptr, .group = true},
          {.name = "debug", .define = debug_command_define, .group = true},
          {.name = "describe", .define = nullptr},
          {.name = "diff", .define = nullptr},
          {.name = "diffedit", .define = nullptr},
          {.name = "duplicate", .define = duplicate_args_define},
          {.name = "edit", .define = edit_args_define},
          {.name = "evolog",
           .define = nullptr,
           .aliases = {{"obslog", false}, {"evolution-log", true}}},
          {.name = "file", .define = nullptr, .group = true},
          {.name = "fix", .define = nullptr},
          {.name = "gerrit", .define = gerrit_command_define, .group = true},
          {.name = "git", .define = git_command_define, .group = true},
          {.name = "help", .define = nullptr},
          {.name = "interdiff", .define = nullptr},
          {.name = "log", .define = nullptr},
          {.name = "metaedit", .define = metaedit_args_define},
          {.name = "new", .define = nullptr},
          {.name = "next", .define = nullptr},
          {.name = "operation",
           .define = operation_command_define,
           .aliases = {{"op", true}},
           .group = true},
          {.name = "parallelize", .define = nullptr},
          {.name = "prev", .define = prev_args_define},
          {.name = "rebase", .define = nullptr},
          {.name = "redo", .define = redo_args_define},
          {.name = "resolve", .define = nullptr},
          {.name = "restore", .define = nullptr},
          {.name = "revert", .define = nullptr},
          {.name = "root", .define = nullptr},
          {.name = "run", .define = nullptr, .hidden = true},
          {.name = "show", .define = nullptr},
          {.name = "sign", .define = nullptr},
          {.name = "simplify-parents", .define = simplify_parents_args_define},
          {.name = "sparse", .define = nullptr, .group = true},
          {.name = "split", .define = nullptr},
          {.name = "squash", .define = nullptr},
          {.name = "status", .define = nullptr},
          {.name = "tag", .define = tag_command_define, .group = true},
          {.name = "undo", .define = undo_args_define},
          {.name = "unsign", .define = nullptr},
          {.name = "util", .define = nullptr, .group = true},
          {.name = "version", .define = nullptr},
          {.name = "workspace", .define = nullptr, .group = true},
      }};
  return choice;
}

const ChoiceSpec& shared_records_choice() {
  static const ChoiceSpec choice = {
      .subcommands = {
          {.name = "DiffFormatArgs", .define = diff_format_args_define},
          {.name = "config_level", .define = config_level_args_define},
      }};
  return choice;
}

}  // namespace

std::span<const SubcommandSpec> top_level_commands() { return top_level_choice().subcommands; }

std::span<const SubcommandSpec> shared_records() { return shared_records_choice().subcommands; }

Command declared_command_tree() { return apply_choice(Command("qv"), top_level_choice()); }

Command shared_records_tree() { return apply_choice(Command("records"), shared_records_choice()); }

}  // namespace qv::cli
