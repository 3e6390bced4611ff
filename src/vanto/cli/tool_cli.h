// The program's own command line: `qv-vanto` with the `stack` and `util` groups, their seven
// commands, every argument and help text, and the records a parse is read into.
//
// build_cli_command() is built anew by each user (start-up parsing, completion scripts, dynamic
// completion) and is not built (finished) yet when returned.
//
// Threading: stateless functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qvcli/cli/cli_command.h"
#include "qvcli/cli/cli_matches.h"
#include "qvcli/cli/global_args.h"

namespace vanto {

enum class CompletionShell { Bash = 0, Elvish = 1, Fish = 2, Nushell = 3, PowerShell = 4, Zsh = 5 };

// The texts that select each shell, in the order of the enumeration.
const std::vector<std::string>& completion_shell_names();

enum class OutputFidelity { Modern = 0, Classic = 1 };

struct CleanArgs {
  bool dry_run = false;
};
struct LogArgs {
  std::optional<std::string> revisions;
};
struct SubmitArgs {
  bool allow_inactive = false;
  bool auto_accept = false;
  bool auto_track_bookmarks = false;
  bool draft = false;
  bool no_draft = false;
};
struct SyncArgs {
  bool force = false;
  bool allow_inactive = false;
  bool restack = false;
};
struct UntrackArgs {
  std::vector<std::string> bookmarks;
  bool all_inactive = false;
};
struct CompletionArgs {
  CompletionShell shell = CompletionShell::Bash;
};
struct InstallAliasesArgs {
  bool print = false;
};

using StackCommand = std::variant<CleanArgs, LogArgs, SubmitArgs, SyncArgs, UntrackArgs>;
struct StackArgs {
  StackCommand command;
};
using UtilCommand = std::variant<CompletionArgs, InstallAliasesArgs>;
struct UtilArgs {
  UtilCommand command;
};
using ToolCommand = std::variant<StackArgs, UtilArgs>;

struct Cli {
  qv::cli::GlobalArgs global_args;
  ToolCommand command;
};

// A configuration key and its description (which may hold line breaks).
struct ConfigHelpEntry {
  std::string_view key;
  std::string_view description;
};

qv::cli::Command build_cli_command();
// Adds the five `stack` commands.
qv::cli::Command define_cli_subcommands(qv::cli::Command stack);
// "Configuration:" and the entries, keys at six blanks, description lines at ten, entries
// separated by an empty line; styled with the heading and literal styles.
qv::cli::StyledText format_config_help(std::span<const ConfigHelpEntry> entries);

// Reads the records from a parse result of build_cli_command(). Throws qv::cli::CliError (bare:
// the caller formats it with the command) for a missing subcommand, an unknown subcommand name or
// a missing value.
Cli cli_from_matches(qv::cli::ArgMatches matches);

// `vanto.output` = "classic" in any letter case gives Classic; anything else, or nothing, Modern.
OutputFidelity configured_output_fidelity(const qv::StackedConfig& settings);

// The value parser of `shell`: exactly one of the six texts, or the invalid-value CliError.
CompletionShell parse_shell_value(const qv::cli::Command& command, const qv::cli::Arg* arg,
                                  std::string_view raw);

}  // namespace vanto
