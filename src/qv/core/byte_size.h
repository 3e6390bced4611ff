// Sizes in bytes as users write them in configuration: a plain integer, or digits followed by a
// binary unit ("10MiB", "1K", "5B").
//
// Threading: plain functions over their arguments.
#pragma once

#include <cstdint>
#include <string_view>

#include "qv/core/error.h"

namespace qv {

struct ByteSize {
  std::uint64_t bytes = 0;

  friend bool operator==(const ByteSize&, const ByteSize&) = default;
};

// A text or configuration value that is not a byte size; the message is one of the fixed texts.
class ByteSizeError : public Error {
 public:
  using Error::Error;
};

// The number of bytes a text means; sizes beyond 64 bits saturate. Units are case-sensitive: "K",
// "M", "G", "T", "P", "E", "Z", "Y" (powers of 1024), alone or followed by "B", "i" or "iB"; "B" or
// nothing means bytes. Throws ByteSizeError.
std::uint64_t parse_byte_size(std::string_view text);

// The conversions of the configuration's value kinds: a string is parsed, a non-negative integer
// is a byte count, and every other kind is refused with byte_size_wrong_kind_error(). Each throws
// ByteSizeError.
ByteSize byte_size_from_config_string(std::string_view text);
ByteSize byte_size_from_config_integer(std::int64_t value);
ByteSizeError byte_size_wrong_kind_error();

}  // namespace qv
