// Configuration given on the command line: `--config NAME=VALUE` and `--config-file PATH`, in the
// order the user wrote them, turned into CommandArg layers.
//
// A run of consecutive --config-file options gives one layer per file; a run of consecutive
// --config options gives one layer holding all of them, in order. Later layers override earlier
// ones, so the last occurrence of a name wins whichever option carried it.
//
// NAME=VALUE is cut at the first "=" whose left part is a TOML dotted key. VALUE is a TOML value
// when it parses as one; otherwise it is taken as a string, unless it begins or ends (blanks
// aside) with a quote, bracket or brace, which shows a TOML value was meant.
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "qv/config/config_layer.h"
#include "qvcli/services/command_error.h"

namespace qv::cli {

enum class ConfigArgumentKind { Setting, ConfigFile };

struct ConfigArgument {
  ConfigArgumentKind kind = ConfigArgumentKind::Setting;
  std::string text;
  bool operator==(const ConfigArgument&) const = default;
};

// An option's value with its position among the command line's arguments.
struct IndexedValue {
  std::size_t index = 0;
  std::string value;
};

// The text as a TOML value; failing that, text that does not look like a TOML value (nothing but
// blanks, or neither beginning nor ending with a quote, bracket or brace once tab, line feed, form
// feed, carriage return and space are set aside) as a string, untrimmed. Throws the
// toml::ParseError of the first attempt otherwise.
ConfigValue config_value_from_text(std::string_view text);

// The --config values (Setting) and --config-file values (ConfigFile) merged in command-line
// order.
std::vector<ConfigArgument> config_args_from_matches(std::span<const IndexedValue> config,
                                                     std::span<const IndexedValue> config_file);

// The CommandArg layers, in order. Throws CommandError (Config) for the first argument that
// fails: "--config must be specified as NAME=VALUE", "--config name cannot be parsed",
// "--config value cannot be parsed", "--config argument cannot be set", or the file's load error.
std::vector<ConfigLayer> parse_config_args_layer(std::span<const ConfigArgument> args);

}  // namespace qv::cli
