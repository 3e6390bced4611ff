// Conversions of configuration values into the types settings are read as, with the messages of
// a failed conversion: "invalid type: {found}, expected {wanted}" and
// "invalid value: {found}, expected {wanted}", where {found} names the value's kind and, for a
// scalar, the value itself (string "x", integer `5`, float `1.5`, boolean `true`,
// date-time `...`, array, inline table).
//
// Threading: stateless functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/core/error.h"

namespace qv {

// The failure of a conversion; the typed reads report it as the cause of their Type error.
class ConfigValueError : public Error {
 public:
  using Error::Error;
};

// The value described for messages, as above.
std::string describe_config_value(const ConfigValue& value);

[[noreturn]] void throw_invalid_type(const ConfigValue& found, std::string_view expected);
[[noreturn]] void throw_invalid_value(const ConfigValue& found, std::string_view expected);

bool config_value_to_bool(const ConfigValue& value);                   // "a boolean"
std::string config_value_to_string(const ConfigValue& value);          // "a string"
std::filesystem::path config_value_to_path(const ConfigValue& value);  // "path string"
std::uint64_t config_value_to_u64(const ConfigValue& value);           // "u64"
// Each element converted as by config_value_to_string.
std::vector<std::string> config_value_to_string_list(const ConfigValue& value);  // "a sequence"

}  // namespace qv
