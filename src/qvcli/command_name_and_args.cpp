/*
 * Turns a configuration value into one of three command forms by trying them in turn: string, list
 * of strings, table. Each helper answers nullopt when the value does not fit, so a single place
 * throws once every form has been refused.
 */
#include "qvcli/command_name_and_args.h"

#include <optional>

#include "qv/config/config_conversion.h"
#include "qv/config/stacked_config.h"

namespace qv::cli {

namespace {

// One element of another type refuses the whole list: ["vim", 1] gives nullopt, not {"vim"}. An
// empty list is refused too, so a result has at least a program name.
std::optional<std::vector<std::string>> non_empty_strings(const ConfigValue& value) {
  if (!value.is_array() || value.as_array().values.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const ConfigValue& element : value.as_array().values) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.as_string());
  }
  return out;
}

std::optional<StructuredCommand> structured(const ConfigValue& value) {
  if (!value.is_inline_table()) return std::nullopt;
  const toml::Item* env = value.as_inline_table().get("env");
  const toml::Item* command = value.as_inline_table().get("command");
  // Both keys are required, and an entry that is present but none counts as absent.
  if (env == nullptr || env->is_none() || command == nullptr || command->is_none()) {
    return std::nullopt;
  }
  StructuredCommand out;
  const ConfigValue env_value = config_item_to_value(*env);
  if (!env_value.is_inline_table()) return std::nullopt;
  for (const toml::Entry& entry : env_value.as_inline_table().entries()) {
    // A none entry is skipped, whereas a value that is not a string refuses the whole table.
    if (entry.item.is_none()) continue;
    const ConfigValue* v = entry.item.as_value();
    if (v == nullptr || !v->is_string()) return std::nullopt;
    out.env.emplace(entry.key.get(), v->as_string());
  }
  auto words = non_empty_strings(config_item_to_value(*command));
  if (!words) return std::nullopt;
  out.command = std::move(*words);
  return out;
}

}  // namespace

CommandNameAndArgs command_name_and_args_from_config(const ConfigValue& value) {
  if (value.is_string()) return value.as_string();
  // A list refused here is no inline table either, so it falls through to the throw.
  if (auto words = non_empty_strings(value)) return std::move(*words);
  if (auto table = structured(value)) return std::move(*table);
  throw ConfigValueError("data did not match any variant of untagged enum CommandNameAndArgs");
}

}  // namespace qv::cli
