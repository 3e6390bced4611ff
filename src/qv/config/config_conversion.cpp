/*
 * Reads a configuration value as one concrete type without coercing between kinds: each reader
 * checks the kind before it calls the matching accessor. A mismatch goes to a throwing helper that
 * builds its text from a shared description of the found value.
 */
#include "qv/config/config_conversion.h"

#include <fmt/format.h>

namespace qv {

std::string describe_config_value(const ConfigValue& v) {
  switch (v.kind()) {
    case ConfigValue::Kind::kString:
      return "string " + toml::quote_basic_string(v.as_string());
    case ConfigValue::Kind::kInteger:
      return fmt::format("integer `{}`", v.as_integer());
    case ConfigValue::Kind::kFloat:
      // The number is wrapped in a new ConfigValue so that to_toml spells it, not fmt.
      return fmt::format("float `{}`", ConfigValue(v.as_float()).to_toml());
    case ConfigValue::Kind::kBoolean:
      return fmt::format("boolean `{}`", v.as_boolean());
    case ConfigValue::Kind::kDatetime:
      return fmt::format("date-time `{}`", v.as_datetime().to_string());
    case ConfigValue::Kind::kArray:
    case ConfigValue::Kind::kInlineTable:
      return std::string(v.kind_name());
  }
  return "value";
}

void throw_invalid_type(const ConfigValue& found, std::string_view expected) {
  throw ConfigValueError(
      fmt::format("invalid type: {}, expected {}", describe_config_value(found), expected));
}

void throw_invalid_value(const ConfigValue& found, std::string_view expected) {
  throw ConfigValueError(
      fmt::format("invalid value: {}, expected {}", describe_config_value(found), expected));
}

bool config_value_to_bool(const ConfigValue& value) {
  if (!value.is_boolean()) throw_invalid_type(value, "a boolean");
  return value.as_boolean();
}

std::string config_value_to_string(const ConfigValue& value) {
  if (!value.is_string()) throw_invalid_type(value, "a string");
  return value.as_string();
}

std::filesystem::path config_value_to_path(const ConfigValue& value) {
  if (!value.is_string()) throw_invalid_type(value, "path string");
  return std::filesystem::path(value.as_string());
}

std::uint64_t config_value_to_u64(const ConfigValue& value) {
  if (!value.is_integer()) throw_invalid_type(value, "u64");
  // A negative integer has the right kind but not the range, so -1 reports "invalid value: integer
  // `-1`, expected u64".
  if (value.as_integer() < 0) throw_invalid_value(value, "u64");
  return static_cast<std::uint64_t>(value.as_integer());
}

std::vector<std::string> config_value_to_string_list(const ConfigValue& value) {
  if (!value.is_array()) throw_invalid_type(value, "a sequence");
  std::vector<std::string> out;
  for (const ConfigValue& element : value.as_array().values) {
    // The first element that is not a string ends the conversion, and the message describes that
    // element, not the array: ["a", 5] gives "invalid type: integer `5`, expected a string".
    out.push_back(config_value_to_string(element));
  }
  return out;
}

}  // namespace qv
