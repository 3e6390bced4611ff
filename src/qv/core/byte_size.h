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
// Configuration values are converted by config_value_to_byte_size() (qv/config/byte_size_config.h).
class ByteSizeError : public Error {
 public:
  using Error::Error;
};

// The number of bytes a text means; sizes beyond 64 bits saturate. Units are case-sensitive: "K",
// "M", "G", "T", "P", "E", "Z", "Y" (powers of 1024), alone or followed by "B", "i" or "iB"; "B" or
// nothing means bytes. Throws ByteSizeError.
std::uint64_t parse_byte_size(std::string_view text);

}  // namespace qv
