/*
 * Declares the arguments of `qv config get`, `qv config path` and `qv config unset`. Each function
 * applies one static record to the command it receives, and the config group refers to the
 * functions by name. They differ in what they require: get takes a name, path takes a level, and
 * unset takes both.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Leaves out the level group, so `--user` is an unexpected argument here. The name must parse as a
// TOML key: `user.name` gives two segments, while `a..b` and an empty word are refused.
Command config_get_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "ConfigGetArgs",
      .fields =
          {
              ArgSpec{.id = "name",
                      .kind = ArgKind::One,
                      .value = config_name_value(),
                      .required = true,
                      .complete = {"complete_leaf_config_keys"}},
          },
      // Kept as written: the about keeps its final period, the details their line breaks.
      .about = "Get the value of a given config option.",
      .details =
          "Unlike `qv config list`, the result of `qv config get` is printed without\n"
          "extra formatting and therefore is usable in scripting. For example:\n"
          "\n"
          "$ qv config list user.name\n"
          "user.name=\"Ana Reyes\"\n"
          "$ qv config get user.name\n"
          "Ana Reyes",
  };
  return apply_record(std::move(command), spec);
}

// The level group is the whole argument list, and exactly one flag is required: `--user` parses,
// while no flag or `--user --repo` is an error.
Command config_path_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "ConfigPathArgs",
      .fields =
          {
              Flatten{config_level_args_define},
          },
      .about = "Print the paths to the config files",
      .details =
          "A config file at that path may or may not exist.\n\nIf `--repo` or `--workspace` is "
          "specified and the config file does not exist, qv will generate a new config directory "
          "for this repo/workspace and print the path to the config file in that directory.\n\nSee "
          "`qv config edit` if you'd like to immediately edit a file.",
  };
  return apply_record(std::move(command), spec);
}

// The flag may come before or after the name: `--repo ui.color` and `ui.color --workspace` both
// parse.
Command config_unset_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "ConfigUnsetArgs",
      .fields =
          {
              ArgSpec{.id = "name",
                      .kind = ArgKind::One,
                      .value = config_name_value(),
                      .required = true,
                      .complete = {"complete_config_names"}},
              Flatten{config_level_args_define},
          },
      .about = "Update a config file to unset the given option",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
