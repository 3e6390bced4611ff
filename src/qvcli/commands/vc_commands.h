// The definition functions of the version-control command declarations that are called from
// another file than their own: the top-level commands (called from the table in vc_commands.cpp)
// and the records that several groups share. Each takes the command under construction and
// returns it filled (declare.h).
//
// Threading: see declare.h.
#pragma once

#include <span>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/commands/declare.h"

namespace qv::cli {

// Top-level commands.
Command abandon_args_define(Command command);
Command absorb_args_define(Command command);
Command bisect_command_define(Command command);
Command bookmark_command_define(Command command);
Command commit_args_define(Command command);
Command config_command_define(Command command);
Command debug_command_define(Command command);
Command describe_args_define(Command command);
Command diff_args_define(Command command);
Command diffedit_args_define(Command command);
Command duplicate_args_define(Command command);
Command edit_args_define(Command command);
Command evolog_args_define(Command command);
Command file_command_define(Command command);
Command fix_args_define(Command command);
Command gerrit_command_define(Command command);
Command git_command_define(Command command);
Command help_args_define(Command command);
Command interdiff_args_define(Command command);
Command log_args_define(Command command);
Command metaedit_args_define(Command command);
Command new_args_define(Command command);
Command next_args_define(Command command);
Command operation_command_define(Command command);
Command parallelize_args_define(Command command);
Command prev_args_define(Command command);
Command rebase_args_define(Command command);
Command redo_args_define(Command command);
Command resolve_args_define(Command command);
Command restore_args_define(Command command);
Command revert_args_define(Command command);
Command root_args_define(Command command);
Command run_args_define(Command command);
Command show_args_define(Command command);
Command sign_args_define(Command command);
Command simplify_parents_args_define(Command command);
Command sparse_command_define(Command command);
Command split_args_define(Command command);
Command squash_args_define(Command command);
Command status_args_define(Command command);
Command tag_command_define(Command command);
Command undo_args_define(Command command);
Command unsign_args_define(Command command);
Command util_command_define(Command command);
Command version_args_define(Command command);
Command workspace_command_define(Command command);

// Records and groups used by another group than their own.
Command diff_format_args_define(Command command);
// The short forms `-w` and `-b` that the commands comparing contents give the whitespace options
// of diff_format_args_define, as edits of their records.
std::vector<EditSpec> diff_whitespace_short_forms();
// The `-T`/`--template` option of the commands that render their output with a template: the
// same form and completer everywhere. `own` holds what the command says itself (help, details,
// heading, conflicts).
ArgSpec template_arg(ArgSpec own);
// Where the commands that create or move commits put them: `--onto`/`-o` (also `--destination`,
// `-d`), `--insert-after`/`-A` (also `--after`), `--insert-before`/`-B` (also `--before`), each a
// repeatable revset with the same completers everywhere. `own` holds what the command says
// itself (help, details, conflicts, groups); aliases it gives replace the usual ones.
enum class Placement { Onto, InsertAfter, InsertBefore };
ArgSpec placement_arg(Placement where, ArgSpec own);
Command config_level_args_define(Command command);
Command config_get_args_define(Command command);
Command config_path_args_define(Command command);
Command config_unset_args_define(Command command);
Command debug_watchman_command_define(Command command);
Command git_colocation_command_define(Command command);
Command bookmark_rename_args_define(Command command);
Command operation_abandon_args_define(Command command);
Command operation_diff_args_define(Command command);
Command operation_integrate_args_define(Command command);
Command operation_log_args_define(Command command);
Command operation_restore_args_define(Command command);
Command operation_revert_args_define(Command command);
Command operation_show_args_define(Command command);

// Subcommands of a group that are declared in a file of their own.
Command bookmark_list_args_define(Command command);
Command tag_list_args_define(Command command);
Command debug_object_command_define(Command command);
Command git_fetch_args_define(Command command);
Command git_push_args_define(Command command);
Command git_remote_command_define(Command command);

// The top-level commands in the order of the version-control command line, each with what the
// tree's builder sets on it. A row whose definition is not written yet has none.
std::span<const SubcommandSpec> top_level_commands();

// The records that several commands include, each as a row whose name is the record's.
std::span<const SubcommandSpec> shared_records();

// A command "qv" holding the top-level commands (without the settings of the tree's own builder),
// then one holding the shared records: what the golden listing shows.
Command declared_command_tree();
Command shared_records_tree();

}  // namespace qv::cli
