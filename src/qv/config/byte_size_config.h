// Byte sizes read from configuration: the one conversion of a configuration value of any kind.
//
// Threading: a stateless function.
#pragma once

#include "qv/config/config_layer.h"
#include "qv/core/byte_size.h"

namespace qv {

// A string is parsed as a byte size and a non-negative integer is a byte count; every other kind
// (boolean, float, date-time, array, table) is refused. Throws ByteSizeError with one of the
// parser's texts, "Integer out of range" or "Expected a positive integer or a string in
// '<number><unit>' form"; the typed configuration read reports it as the cause of its Type error.
ByteSize config_value_to_byte_size(const ConfigValue& value);

}  // namespace qv
