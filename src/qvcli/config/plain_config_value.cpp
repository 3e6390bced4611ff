/*
 * Converts a parsed configuration value into plain data by recursion: scalars are taken over under
 * their own kind, while arrays and inline tables convert their children first and then wrap them.
 */
#include "qvcli/config/plain_config_value.h"

#include "qv/config/stacked_config.h"

namespace qv::cli {

PlainConfigValue convert_config_item(const ConfigValue& value) {
  switch (value.kind()) {
    case ConfigValue::Kind::kString:
      return {value.as_string()};
    case ConfigValue::Kind::kInteger:
      return {value.as_integer()};
    case ConfigValue::Kind::kFloat:
      return {value.as_float()};
    case ConfigValue::Kind::kBoolean:
      return {value.as_boolean()};
    case ConfigValue::Kind::kDatetime:
      return {value.as_datetime()};
    case ConfigValue::Kind::kArray: {
      PlainConfigValue::Array out;
      for (const ConfigValue& element : value.as_array().values) {
        // Elements are appended in document order, which for arrays is part of the value.
        out.push_back(convert_config_item(element));
      }
      return {std::move(out)};
    }
    case ConfigValue::Kind::kInlineTable: {
      PlainConfigValue::Map out;
      for (const toml::Entry& entry : value.as_inline_table().entries()) {
        // An entry without an item has no value to convert, so its key is left out of the map.
        if (entry.item.is_none()) continue;
        out.emplace(entry.key.get(), convert_config_item(config_item_to_value(entry.item)));
      }
      return {std::move(out)};
    }
  }
  // The switch has no default and each case returns, so only a kind outside the enumerators
  // handled above gets here.
  invariant_failed("a configuration value has one of the seven kinds");
}

}  // namespace qv::cli
