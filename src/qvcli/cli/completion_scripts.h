// Static completion scripts: the whole command tree written out for one shell, so that the shell
// completes subcommands, options and option values without running the program.
//
// Every script walks the words before the cursor the same way: a word that names a subcommand of
// the command reached so far descends into it, an option that takes a value makes the next word
// its value, anything else is passed over. Then it offers the options and subcommands of the
// command reached, or the values of the pending option (its possible values, directories or
// files by its value hint), in the order declared. Hidden commands and arguments are left out;
// files are offered only where the value is a path.
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>

#include "qvcli/cli/cli_command.h"

namespace qv::cli {

// `command` must be built; `program` is the name the script registers.
std::string bash_completion_script(const Command& command, std::string_view program);
std::string elvish_completion_script(const Command& command, std::string_view program);
std::string fish_completion_script(const Command& command, std::string_view program);
std::string nushell_completion_script(const Command& command, std::string_view program);
std::string powershell_completion_script(const Command& command, std::string_view program);
std::string zsh_completion_script(const Command& command, std::string_view program);

}  // namespace qv::cli
