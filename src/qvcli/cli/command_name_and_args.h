// A configured external command (the editor, the pager, the tools of merge-tools): a string, a
// non-empty list of strings (program, then arguments), or a table with `env` (extra environment
// variables) and `command` (a non-empty list: program, then arguments); and how it becomes a
// process to start, with `$name` variables in its program and arguments replaced.
//
// A string holding a quote character is split into words as a POSIX shell reads them
// (shell_words.h); a string without quotes, or one whose quotes do not close, is split at every
// single space, so two adjacent spaces give an empty argument. The list and table forms are
// taken as they are.
//
// A variable is a dollar sign and a run of lower-case ASCII letters, digits and "_" that is not
// followed by a word character (any script's letters, marks and digits count: in "$leftä" there
// is no variable). A name missing from the map stays as written.
//
// Threading: plain values and stateless functions.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/core/process.h"

namespace qv::cli {

struct StructuredCommand {
  std::map<std::string, std::string> env;
  std::vector<std::string> command;
  bool operator==(const StructuredCommand&) const = default;
};

using CommandNameAndArgs = std::variant<std::string, std::vector<std::string>, StructuredCommand>;

// Tries the three forms in order; a value that fits none fails with "data did not match any
// variant of untagged enum CommandNameAndArgs" (a ConfigValueError).
CommandNameAndArgs command_name_and_args_from_config(const ConfigValue& value);

struct CommandWords {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const CommandWords&) const = default;
};

// Name to replacement text.
using CommandVariables = std::map<std::string, std::string, std::less<>>;

CommandWords split_command_name_and_args(const CommandNameAndArgs& command);
std::string configured_command_program(const CommandNameAndArgs& command);
// The process to start: program and arguments, and the table form's `env` added to the
// environment the child inherits. Standard streams and working directory are the caller's.
ProcessSpec command_from_config(const CommandNameAndArgs& command);
// As command_from_config, with the variables replaced in the program and every argument (not in
// `env`).
ProcessSpec command_with_variables(const CommandNameAndArgs& command,
                                   const CommandVariables& variables);
std::string substitute_command_variables(std::string_view text, const CommandVariables& variables);

}  // namespace qv::cli
