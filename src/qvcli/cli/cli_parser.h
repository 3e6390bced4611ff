// Parsing a command line against a built command tree.
//
//   --long value, --long=value       a long option (or one of its aliases) with its value
//   -s value, -svalue, -s=value      a short option with its value
//   -abc                             several flags in one token; an option that takes a value
//                                    takes the rest of the token (or else the next token)
//   --                               every later token is a positional value
//   -                                a value like any other
// A token that begins with a dash is not taken as the value of the option before it unless it is
// attached with "=" (or inside a short token) or the argument accepts values beginning with a
// dash. A flag refuses a value. A subcommand is recognised where the command has subcommands and
// no positional value has been taken yet; options of the commands above that are global are
// accepted below them. Where a command allows external subcommands, a word there that names none
// is one, and takes every later token unparsed. An argument with a value delimiter splits each
// value at it and parses the pieces one by one.
//
// After the last token: a command given nothing at all that asks for its help then shows it;
// then, from the top command down, conflicts (both ways, through groups, and between members of a
// one-at-most group), required arguments and groups, required companions, and a missing
// subcommand are refused; last, defaults fill the arguments that were not given.
//
// With `ignore_errors` set on the top command, unknown tokens and values that do not parse are
// skipped and nothing is refused: the result holds what could be read.
//
// Threading: stateless; value parsers run on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/cli/cli_matches.h"

namespace qv::cli {

// `args` starts with the program name, which is not parsed. `root` must be built. Throws
// CliError, also for help and version requests.
ArgMatches parse_command_line(const Command& root, const std::vector<std::string>& args);

// The long and short names of the command's visible options similar to `name` (without dashes),
// best first.
std::vector<std::string> similar_option_names(const Command& command, std::string_view name);

}  // namespace qv::cli
