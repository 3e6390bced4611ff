// The `util` commands: completion scripts and the aliases that let the version-control command
// line forward to this program. Neither needs a workspace.
//
// Threading: run on the main thread.
#pragma once

#include <string>

#include "qvcli/cli/cli_command.h"
#include "vanto/cli/tool_cli.h"

namespace vanto {

// The static completion script of `shell` for `command`, under the program name "qv-vanto".
std::string generate_completion_script(CompletionShell shell, qv::cli::Command command);
// Writes the script for build_cli_command() to standard output in one piece. Throws qv::Error
// with the output error's text.
void print_completion(CompletionShell shell);

// With `print`: the three-line TOML snippet on standard output, nothing else. Without: both
// aliases written into the user configuration file (created when missing) in one save, and a
// report on standard error. Throws qv::Error with the messages of the failing step.
void install_aliases(bool print);

}  // namespace vanto
