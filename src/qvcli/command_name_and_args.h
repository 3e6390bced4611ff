// A configured external command (the editor, the pager, ...): a string, a non-empty list of
// strings (program, then arguments), or a table with `env` (extra environment variables) and
// `command` (a non-empty list: program, then arguments).
//
// Threading: plain values and stateless functions.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "qv/config/config_layer.h"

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

}  // namespace qv::cli
