/*
 * Turns command-line configuration arguments into layers in two steps. The two option lists are
 * first merged by their position, then the merged list is walked once, opening a layer for each
 * file and for each run of settings. Each setting is split into name and value, the value is read
 * as TOML or plain text, and the result is written into the current layer. Parse, edit and load
 * failures are rethrown as Config command errors that keep the cause.
 */
#include "qvcli/config/config_args.h"

#include <algorithm>
#include <optional>

#include "qv/config/config_edit.h"
#include "qv/config/toml_parser.h"

namespace qv::cli {

namespace {

CommandError config_arg_error(std::string message, std::exception_ptr cause = nullptr) {
  if (!cause) return CommandError(CommandErrorKind::Config, Error(std::move(message)));
  return command_error_with_message(CommandErrorKind::Config, std::move(message), std::move(cause));
}

struct Setting {
  ConfigKeyPath name;
  // A view into the argument's text, which must outlive the Setting.
  std::string_view value;
};

// Tries each "=" from the left until the text before it parses as a key. For 'a=b'.c=1 the first
// cut leaves 'a, which fails; the second leaves 'a=b'.c, and the value is 1.
Setting split_setting(std::string_view text) {
  std::exception_ptr last_failure;
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    try {
      return {ConfigKeyPath(toml::parse_dotted_key(text.substr(0, eq))), text.substr(eq + 1)};
    } catch (const toml::ParseError&) {
      // Each failure replaces the one before, so the error reported belongs to the longest name
      // tried.
      last_failure = std::current_exception();
    }
  }
  // No recorded failure means the loop never ran: the text holds no "=".
  if (!last_failure) throw config_arg_error("--config must be specified as NAME=VALUE");
  throw config_arg_error("--config name cannot be parsed", last_failure);
}

ConfigValue setting_value(std::string_view text) {
  try {
    return config_value_from_text(text);
  } catch (const toml::ParseError&) {
    throw config_arg_error("--config value cannot be parsed", std::current_exception());
  }
}

void apply_setting(ConfigLayer& layer, std::string_view text) {
  Setting setting = split_setting(text);
  ConfigValue value = setting_value(setting.value);
  try {
    set_config_value(layer, setting.name, std::move(value));
  } catch (const ConfigEditError&) {
    throw config_arg_error("--config argument cannot be set", std::current_exception());
  }
}

}  // namespace

ConfigValue config_value_from_text(std::string_view text) {
  try {
    return toml::parse_value(text);
  } catch (const toml::ParseError&) {
    auto blank = [](char c) {
      return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    // Must come before the dereferences below: blank text has no first or last character to look
    // at.
    if (first == text.end()) return ConfigValue(std::string(text));
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank);
    const bool opens = std::string_view("\"'[{").find(*first) != std::string_view::npos;
    const bool closes = std::string_view("\"']}").find(*last) != std::string_view::npos;
    // Rethrows the parse error from the top of the function. "[1" opens and "1]" closes, so both
    // are refused, while "less -R" does neither and becomes a string.
    if (opens || closes) throw;
    return ConfigValue(std::string(text));
  }
}

std::vector<ConfigArgument> config_args_from_matches(std::span<const IndexedValue> config,
                                                     std::span<const IndexedValue> config_file) {
  std::vector<std::pair<std::size_t, ConfigArgument>> indexed;
  for (const IndexedValue& v : config) {
    indexed.push_back({v.index, {ConfigArgumentKind::Setting, v.value}});
  }
  for (const IndexedValue& v : config_file) {
    indexed.push_back({v.index, {ConfigArgumentKind::ConfigFile, v.value}});
  }
  // Positions put both lists back in typed order; for equal positions the stable sort keeps
  // settings ahead of files.
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ConfigArgument> out;
  out.reserve(indexed.size());
  for (auto& [index, arg] : indexed) out.push_back(std::move(arg));
  return out;
}

std::vector<ConfigLayer> parse_config_args_layer(std::span<const ConfigArgument> args) {
  std::vector<ConfigLayer> layers;
  // The loop header does not advance i; each branch must, or the loop would not end.
  for (std::size_t i = 0; i < args.size();) {
    if (args[i].kind == ConfigArgumentKind::ConfigFile) {
      try {
        layers.push_back(load_config_layer_from_file(ConfigSource::CommandArg, args[i].text));
      } catch (const ConfigLayerLoadError& e) {
        throw config_load_error_to_command_error(e);
      }
      ++i;
      continue;
    }
    ConfigLayer layer = empty_config_layer(ConfigSource::CommandArg);
    // Shares i with the outer loop and stops at the next file. For x=1, a file, x=2, z=3 the
    // layers are {x=1}, the file, {x=2, z=3}.
    for (; i < args.size() && args[i].kind == ConfigArgumentKind::Setting; ++i) {
      apply_setting(layer, args[i].text);
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

}  // namespace qv::cli
