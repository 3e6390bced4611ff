// Byte strings written as hex in tests: "0a 03 61 62 63".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "qv/core/hex_util.h"

namespace qv::testing {

// "0a 03 61 62 63" -> bytes; spaces are ignored.
inline std::string from_hex(std::string_view hex) {
  std::string digits;
  for (const char c : hex) {
    if (c != ' ') digits += c;
  }
  const auto bytes = full_hex_decode(digits);
  if (!bytes) throw std::invalid_argument("bad hex text: " + std::string(hex));
  return std::string(as_string_view(*bytes));
}

}  // namespace qv::testing
