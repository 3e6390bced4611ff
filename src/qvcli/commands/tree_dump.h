// A stable text listing of a command tree as declared: every command and argument with all the
// properties a declaration can set, one per line, so that a change to a declaration shows as a
// small diff of a golden file. Properties left at their defaults are not listed.
//
//   command <name>
//     alias <name> (visible|hidden)
//     hidden / subcommand required / help when given nothing
//     about: <text>                   (texts of several lines continue on lines "  | ...")
//     long about:
//     arg <id>
//       form: --long -s | positional N
//       alias --name (visible|hidden) / short alias -x (visible|hidden)
//       value name: NAME
//       kind: flag|count|one value|repeatable|several values (min..max)
//       value: <parser name> [delimiter ","] [hyphen values]
//       possible value <name>: <help> [aliases a, b] [hidden]
//       default: "v1" "v2"
//       required / conflicts with: a, b / requires: a
//       completion: <name>("domain") / value hint: <kind>
//       heading: <text> / hidden
//       help: <text> / long help:
//     group <id>: several|one at most, required|not required; members: a, b; conflicts with: c
//     <subcommands, indented>
//
// Threading: a pure function.
#pragma once

#include <string>

#include "qvcli/cli/cli_command.h"

namespace qv::cli {

// `command` should not be built: build adds the help flags and subcommand to every command.
std::string dump_command_tree(const Command& command);

}  // namespace qv::cli
