// The version-control command line's global options, declared once for the command-line engine
// and read back from a parse result. They are accepted before and after any subcommand and listed
// under "Global Options".
//
// `EarlyArgs` are the options needed before the whole command line can be parsed (colour,
// quietness, the pager, extra configuration); start-up looks for "--no-pager" and "--color" in
// the raw arguments and relies on "--no-pager" taking no value and "--color" taking its value as
// the next word or after "=".
//
// Threading: stateless functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/cli/cli_matches.h"
#include "qvcli/config/config_args.h"
#include "qvcli/config/config_records.h"

namespace qv::cli {

struct EarlyArgs {
  std::optional<ColorChoice> color;
  std::optional<bool> quiet;
  std::optional<bool> no_pager;
  // In the order given, each with its position among the process arguments, so that `config`
  // and `config_file` values can be interleaved as they were typed.
  std::vector<IndexedValue> config;
  std::vector<IndexedValue> config_file;
};

struct GlobalArgs {
  std::optional<std::string> repository;
  bool ignore_working_copy = false;
  bool ignore_immutable = false;
  std::optional<std::string> at_operation;
  bool debug = false;
  EarlyArgs early_args;
};

struct Args {
  GlobalArgs global_args;
};

// The group "Args", everything of global_args_define, and the version-control about texts.
Command args_define(Command command);
// Sets the heading "Global Options" (left set), adds the group "GlobalArgs", the five global
// options, then early_args_define.
Command global_args_define(Command command);
// The group "EarlyArgs" and its five options.
Command early_args_define(Command command);

// Reads the fields in declaration order, removing what it read from `matches`. Throws CliError
// (MissingRequiredArgument: "the following required argument was not provided: <id>") when a
// flag has no entry.
GlobalArgs global_args_from_matches(ArgMatches& matches);
EarlyArgs early_args_from_matches(ArgMatches& matches);
// Reads from a copy; `matches` is left as it is.
Args args_from_matches(const ArgMatches& matches);

}  // namespace qv::cli
