// Command aliases and the default command: rewriting a command line before it is parsed for
// real. Users define aliases as lists of argument texts in the `aliases` table
// (`aliases.l = ["log", "-r", "@"]`) and the command that runs when none is named in
// `ui.default-command`. Shell completion rewrites the partly typed version-control command line
// with both before it parses it.
//
// Threading: stateless functions; the command tree is copied for each parse attempt.
#pragma once

#include <string>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qvcli/cli/cli_command.h"
#include "qvcli/cli/cli_matches.h"
#include "qvcli/output/ui.h"

namespace qv::cli {

// While the word in the place of the command is a defined alias and no built-in command (a
// top-level subcommand of `command_tree`, by name or any alias), replaces it by its definition,
// keeping the words before it (program name, global options) and after it. An alias that clashes
// with a built-in name is warned about on `ui` ("Cannot define an alias that overrides the
// built-in command '<name>'", in name order) and never expanded. A command line that does not
// parse, or names no alias, comes back unchanged. Throws CommandError: User for an alias met twice
// ("Recursive alias definition involving `<name>`"), Config for a definition that is not a list
// of strings, and the output error when a warning cannot be written.
std::vector<std::string> expand_command_aliases(Ui& ui, const StackedConfig& config,
                                                const Command& command_tree,
                                                std::vector<std::string> args);

// The texts an external subcommand collected (kExternalSubcommandArgs), in order.
std::vector<std::string> collect_external_args(const ArgMatches& external);

// Inserts `ui.default-command` (a string or a list of strings; "log" with two hints when unset)
// after the program name when the command line names no subcommand. A command line holding
// "--help", "-h", "--version" or "-V", naming a subcommand, or not parsing comes back unchanged
// and no configuration is read. Throws CommandError: Config for a value of another shape, and the
// output error when a hint cannot be written.
std::vector<std::string> apply_default_command(Ui& ui, const StackedConfig& config,
                                               const Command& command_definition,
                                               std::vector<std::string> args);

}  // namespace qv::cli
