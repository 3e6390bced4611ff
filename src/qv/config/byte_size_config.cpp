/*
 * Dispatches on the value's kind: strings go to the byte size parser, integers are range-checked,
 * and the remaining kinds share one error.
 */
#include "qv/config/byte_size_config.h"

namespace qv {

ByteSize config_value_to_byte_size(const ConfigValue& value) {
  switch (value.kind()) {
    case ConfigValue::Kind::kString:
      return {parse_byte_size(value.as_string())};
    case ConfigValue::Kind::kInteger:
      // Tested before the cast, which would turn -1 into 18446744073709551615; 0 is accepted.
      if (value.as_integer() < 0) throw ByteSizeError("Integer out of range");
      return {static_cast<std::uint64_t>(value.as_integer())};
    case ConfigValue::Kind::kFloat:
    case ConfigValue::Kind::kBoolean:
    case ConfigValue::Kind::kDatetime:
    case ConfigValue::Kind::kArray:
    case ConfigValue::Kind::kInlineTable:
      break;
  }
  throw ByteSizeError("Expected a positive integer or a string in '<number><unit>' form");
}

}  // namespace qv
