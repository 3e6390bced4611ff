// Byte strings as `protoc --decode_raw` prints them inside double quotes.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>

namespace qv::testing {

// Printable ASCII as itself; quotes, backslash, \n, \r and \t escaped; every other byte as a
// three-digit octal escape.
inline std::string protoc_escaped(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    switch (byte) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          out += static_cast<char>(byte);
        } else {
          out += fmt::format("\\{:03o}", byte);
        }
    }
  }
  return out;
}

}  // namespace qv::testing
