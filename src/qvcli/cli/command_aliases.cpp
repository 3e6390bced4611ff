/*
 * Rewrites an argument list from configuration before the caller parses it. Both rewriters decide
 * by trial parse: try_parse runs the real parser on a copy of the command tree, and the subcommand
 * name it finds tells whether there is something to replace or insert. Alias expansion parses
 * again after each replacement, since a definition may begin with another alias or hold global
 * options; the default command needs one parse. Failed configuration lookups and failed writes to
 * the terminal are converted to command errors on the way out.
 */
#include "qvcli/cli/command_aliases.h"

#include <algorithm>
#include <set>

#include "qv/config/config_conversion.h"
#include "qv/config/config_edit.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/services/command_error.h"

namespace qv::cli {

namespace {

// The parse of `args` by a copy of `tree` that takes an unknown command as an external one, or
// nullopt when the command line is refused (help and version requests included).
std::optional<ArgMatches> try_parse(const Command& tree, const std::vector<std::string>& args,
                                    bool ignore_errors) {
  Command copy = tree;
  // Without this an alias word would be refused as an unknown command, and its arguments could not
  // be collected.
  copy.allow_external_subcommands();
  if (ignore_errors) copy.ignore_errors();
  try {
    return parse_command_line(copy, args);
  } catch (const CliError&) {
    return std::nullopt;
  }
}

// Takes every alias whatever its `visible` flag, so a built-in alias that help does not show still
// blocks a user alias of the same name.
std::set<std::string, std::less<>> builtin_names(const Command& tree) {
  std::set<std::string, std::less<>> names;
  for (const Command& sub : tree.subcommands()) {
    names.insert(sub.name());
    for (const NamedAlias& alias : sub.aliases()) names.insert(alias.name);
  }
  return names;
}

template <class Write>
void write_or_throw(Write&& write) {
  try {
    write();
  } catch (const IoError& e) {
    throw command_error_from_io_error(e);
  }
}

}  // namespace

std::vector<std::string> collect_external_args(const ArgMatches& external) {
  if (const MatchedArg* values = external.find(kExternalSubcommandArgs)) return values->raw_values;
  return {};
}

std::vector<std::string> expand_command_aliases(Ui& ui, const StackedConfig& config,
                                                const Command& command_tree,
                                                std::vector<std::string> args) {
  // The ordered set gives the warnings their name order.
  std::set<std::string, std::less<>> defined;
  for (std::string_view name : config_table_keys(config, ConfigKeyPath("aliases"))) {
    defined.emplace(name);
  }
  const std::set<std::string, std::less<>> builtin = builtin_names(command_tree);
  for (const std::string& name : defined) {
    if (builtin.contains(name)) {
      write_or_throw([&] {
        ui.write_warning("Cannot define an alias that overrides the built-in command '" + name +
                         "'");
      });
    }
  }
  std::set<std::string, std::less<>> expanded;
  while (true) {
    // A strict parse: a malformed command line goes back as it stands at this point, so the real
    // parse can report the error.
    std::optional<ArgMatches> matches = try_parse(command_tree, args, false);
    if (!matches || !matches->subcommand_name()) return args;
    const std::string name = *matches->subcommand_name();
    if (builtin.contains(name)) return args;
    std::vector<std::string> alias_args = collect_external_args(*matches->subcommand_matches());
    // Tested before the lookup. With a = ['b'] and b = ['a'], `qv a` becomes `qv b`, then `qv a`
    // again, and the error names `a`.
    if (expanded.contains(name)) {
      throw CommandError(CommandErrorKind::User,
                         Error("Recursive alias definition involving `" + name + "`"));
    }
    if (!defined.contains(name)) return args;
    std::vector<std::string> definition;
    try {
      definition = config_get(config, ConfigKeyPath::from_keys({"aliases", name}),
                              config_value_to_string_list);
    } catch (const ConfigLookupError& e) {
      throw config_get_error_to_command_error(e);
    }
    // The alias word and its arguments are the tail of the command line.
    const std::size_t tail = alias_args.size() + 1;
    // Checks that the collected words really are the end of `args` before cutting. For `qv
    // --repository R l x` the tail is 2 and args[5 - 2] is `l`. The size test comes first because
    // it keeps that index in range and leaves at least the program name.
    if (args.size() < tail + 1 || args[args.size() - tail] != name ||
        !std::equal(alias_args.begin(), alias_args.end(), args.end() - alias_args.size())) {
      std::abort();
    }
    args.resize(args.size() - tail);
    args.insert(args.end(), definition.begin(), definition.end());
    args.insert(args.end(), alias_args.begin(), alias_args.end());
    expanded.insert(name);
  }
}

std::vector<std::string> apply_default_command(Ui& ui, const StackedConfig& config,
                                               const Command& command_definition,
                                               std::vector<std::string> args) {
  // Compared as plain text, before any lookup, so `qv -V` works even with an invalid default
  // command configured.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "--version" || arg == "-V") return args;
  }
  // Errors are ignored here because the question is merely whether a subcommand is named; an
  // unknown command counts as one.
  std::optional<ArgMatches> matches = try_parse(command_definition, args, true);
  if (!matches || matches->subcommand_name()) return args;
  const ConfigKeyPath key("ui.default-command");
  std::optional<std::vector<std::string>> command;
  try {
    // A string becomes one word and is not split at spaces. If this lookup fails the list form is
    // tried, and its error is the one reported: the value 5 gives "expected a sequence".
    command = config_get_optional(config, key, [](const ConfigValue& value) {
      return std::vector<std::string>{config_value_to_string(value)};
    });
  } catch (const ConfigLookupError&) {
    try {
      command = config_get_optional(config, key, config_value_to_string_list);
    } catch (const ConfigLookupError& e) {
      throw config_get_error_to_command_error(e);
    }
  }
  if (!command) {
    write_or_throw([&] {
      ui.write_hint("Use `qv -h` for a list of available commands.");
      ui.make_hint_output_no_heading().write_all(
          "Run `qv config set --user ui.default-command log` to disable this message.\n");
    });
    command = std::vector<std::string>{"log"};
  }
  // The minimum keeps the insertion point valid for an empty `args`. Otherwise the command goes
  // before the global options: `qv --quiet` becomes `qv log --quiet`.
  args.insert(args.begin() + std::min<std::size_t>(1, args.size()), command->begin(),
              command->end());
  return args;
}

}  // namespace qv::cli
