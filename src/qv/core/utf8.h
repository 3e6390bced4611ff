// UTF-8 validity and lossy decoding of byte strings that may not be UTF-8 (file names, names
// read from disk), for text shown in messages.
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

bool is_valid_utf8(std::string_view bytes);

// The length of the longest valid UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix_length(std::string_view bytes);

// `bytes` with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the scalar value at the start of `bytes`. Returns the number of bytes it takes, or 0 when
// `bytes` does not start with a valid sequence (or is empty); `out` is set only on success.
std::size_t decode_utf8_char(std::string_view bytes, char32_t& out);

}  // namespace qv
