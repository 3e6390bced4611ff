// Hex text forms of byte strings: lowercase hex for every id, and the reverse-hex alphabet in which
// change ids are shown to users (digit d is written as the letter 'z' - d, so the two forms of one
// id never look alike).
//
// Threading: stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::string_view kHexAlphabet = "0123456789abcdef";
inline constexpr std::string_view kReverseHexAlphabet = "zyxwvutsrqponmlk";

// Views the bytes of a string as unsigned bytes.
inline ByteView as_byte_view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_string_view(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Two characters per byte, high half first, each half looked up in `alphabet` (16 characters).
std::string hex_encode(ByteView bytes, std::string_view alphabet);
inline std::string hex_encode(ByteView bytes) { return hex_encode(bytes, kHexAlphabet); }
std::string encode_reverse_hex(ByteView bytes);

// The value of a forward hex digit of either case, or -1.
int hex_digit_value(char c);
// The value of a reverse-hex digit ('k'..'z' or 'K'..'Z'), or -1.
int reverse_hex_digit_value(char c);

// Decodes text of even length made only of hex digits (either case); nothing otherwise.
std::optional<std::vector<std::uint8_t>> full_hex_decode(std::string_view text);

}  // namespace qv
