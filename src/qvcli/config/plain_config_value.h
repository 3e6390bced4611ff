// A configuration value as plain data, for readers that walk it without caring how it was
// written: strings, integers, floats, booleans and date-times keep their kind and value, arrays
// stay arrays, and inline tables become maps ordered by key. Formatting, comments and the key order
// of the document are gone.
//
// Threading: plain values and stateless functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "qv/config/config_layer.h"

namespace qv::cli {

struct PlainConfigValue {
  using Array = std::vector<PlainConfigValue>;
  using Map = std::map<std::string, PlainConfigValue>;

  std::variant<std::string, std::int64_t, double, bool, toml::Datetime, Array, Map> data;

  bool operator==(const PlainConfigValue&) const = default;
};

PlainConfigValue convert_config_item(const ConfigValue& value);

}  // namespace qv::cli
