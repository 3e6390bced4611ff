/*
 * Declares the `qv config` command group and the arguments of its edit, list and set subcommands.
 * config_command_define is the entry point: its choice names six subcommands, each with the
 * function that defines it, and apply_choice puts them under the given command. The commands that
 * act on one config file share the level flags through Flatten, so a change to that group reaches
 * all of them. The functions in the unnamed namespace can be reached only through the choice.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Has no arguments beyond the level group, which is used unchanged and so requires exactly one of
// `--user`, `--repo` and `--workspace`. A plain `qv config edit` is therefore refused.
Command config_edit_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "ConfigEditArgs",
      .fields = {Flatten{config_level_args_define}},
      .about = "Start an editor on a qv config file",
      .details = "The file is created if it does not exist yet, whatever the editor then does.",
  };
  return apply_record(std::move(command), spec);
}

// Differs from its siblings in how it treats the level: a listing may span every level, so none
// has to be given.
Command config_list_args_define(Command command) {
  // The closing edit lifts the shared group's requirement for this command alone. Its ban on
  // several flags is left as it is, so the choice becomes none or one: `--user` is fine, `--user
  // --repo` is not. The edit and the conflict on include_defaults both refer to the group by its
  // name, config_level, so renaming the group means changing both strings here as well.
  static const RecordSpec spec = {
      .name = "ConfigListArgs",
      .fields =
          {
              ArgSpec{.id = "name",
                      .kind = ArgKind::One,
                      .value = config_name_value(),
                      .complete = {"complete_schema_config_names"},
                      .help = "An optional name of a specific config option to look up"},
              ArgSpec{.id = "include_defaults",
                      .long_name = "include-defaults",
                      .conflicts = {"config_level"},
                      .help = "Whether to explicitly include built-in default values in the "
                              "list"},
              ArgSpec{.id = "include_overridden",
                      .long_name = "include-overridden",
                      .help = "Allow printing overridden values"},
              Flatten{config_level_args_define},
              template_arg({.help = "Render each variable using the given template",
                            .details =
                                "The template expression has these keywords:\n"
                                "\n"
                                "* `name: String`: the config name, as a TOML dotted key\n"
                                "* `value: ConfigValue`: the value, formatted in TOML syntax\n"
                                "* `overridden: Boolean`: true when another value shadows it\n"
                                "* `source: String`: where the value comes from\n"
                                "* `path: String`: the path of the config file\n"
                                "\n"
                                "The `templates.config_list` setting overrides the default "
                                "template; the `builtin_config_list_detailed` template gives a "
                                "detailed list. See `qv help -k templates`."}),
          },
      .about = "List variables set in config files, along with their values",
      .edits = {{.id = "config_level", .required = false}},
  };
  return apply_record(std::move(command), spec);
}

// Needs three things on the command line: a name, a value and one level. The level flag may stand
// before the positionals, as in the `qv config set --user user.name ...` example in the help.
Command config_set_args_define(Command command) {
  // Name is declared ahead of value because both are positional, and the first bare word has to be
  // the name. Swapping the two fields would make existing command lines read the value as the key.
  // The name's completion is a candidate list, so it takes no domain.
  static const RecordSpec spec = {
      .name = "ConfigSetArgs",
      .fields =
          {
              ArgSpec{.id = "name",
                      .kind = ArgKind::One,
                      .value = config_name_value(),
                      .required = true,
                      .complete = {"complete_schema_leaf_config_names"}},
              ArgSpec{.id = "value",
                      .kind = ArgKind::One,
                      .value = config_value_value(),
                      .required = true,
                      .help = "New value to set",
                      .details =
                          "The value is a TOML expression. The quotes around a string may be left "
                          "out, unless the string begins or ends with a double quote, an "
                          "apostrophe, a bracket or a brace, or reads as another TOML value (such "
                          "as `true` or `42`).\n\nThe value may also need quoting for the shell. A "
                          "TOML multi-line literal string holds quotes and apostrophes alike:\n\n  "
                          "  qv config set --user user.name \"'''Ann \\\"Nan\\\" O'Neil'''\"\n\nTo "
                          "edit the TOML file directly, use `qv config edit`."},
              Flatten{config_level_args_define},
          },
      .about = "Update a config file to set the given option to a given value",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// Gives the group its subcommands and help text, while the command word comes from the caller
// along with the Command.
Command config_command_define(Command command) {
  // Each alias is the first letter of its subcommand, and the six letters e, g, l, p, s and u are
  // distinct. A new subcommand that starts with one of them needs a different alias, or the short
  // form becomes ambiguous.
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "edit", .define = config_edit_args_define, .aliases = {{"e", true}}},
              {.name = "get", .define = config_get_args_define, .aliases = {{"g", true}}},
              {.name = "list", .define = config_list_args_define, .aliases = {{"l", true}}},
              {.name = "path", .define = config_path_args_define, .aliases = {{"p", true}}},
              {.name = "set", .define = config_set_args_define, .aliases = {{"s", true}}},
              {.name = "unset", .define = config_unset_args_define, .aliases = {{"u", true}}},
          },
      .about = "Manage config options",
      .details =
          "Operates on the qv configuration, which comes from the config files and from "
          "environment variables.\n\nSee `qv help -k config` for where the files are, the "
          "supported options and more.",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
