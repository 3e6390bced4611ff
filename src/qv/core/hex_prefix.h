// Id prefixes as users type them: any number of hex digits (forward, or reverse hex for change
// ids), possibly odd. An odd prefix keeps its last digit in the high half of its last byte with the
// low half zero, so all ids matching a prefix sort together right from the prefix's bytes on.
//
// Threading: values; stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/hex_util.h"

namespace qv {

class HexPrefix {
 public:
  // The empty prefix, which matches every id.
  HexPrefix() = default;
  // `odd` requires a non-empty `bytes` whose last byte has a zero low half.
  HexPrefix(std::vector<std::uint8_t> bytes, bool odd);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool odd() const { return odd_; }
  // 2n digits, or 2n - 1 when odd.
  std::size_t digit_count() const { return bytes_.size() * 2 - (odd_ ? 1 : 0); }

  friend bool operator==(const HexPrefix&, const HexPrefix&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
  bool odd_ = false;
};

// Forward hex digits of either case; nothing on any other character.
std::optional<HexPrefix> hex_prefix_decode(std::string_view text);
// Reverse-hex letters ('k'..'z') of either case; nothing on any other character.
std::optional<HexPrefix> reverse_hex_prefix_decode(std::string_view text);
HexPrefix hex_prefix_from_id_bytes(ByteView id);

std::string hex_prefix_to_hex_string(const HexPrefix& prefix);
std::string hex_prefix_to_reverse_hex_string(const HexPrefix& prefix);

// When odd: the last byte (the half digit) and the bytes before it; otherwise nothing and all
// bytes. The view points into `prefix`.
std::pair<std::optional<std::uint8_t>, ByteView> hex_prefix_split_half_byte(
    const HexPrefix& prefix);

// Whether `id` begins with the prefix.
bool hex_prefix_matches(const HexPrefix& prefix, ByteView id);

// The number of leading hex digits `a` and `b` have in common.
std::size_t shared_hex_digit_count(ByteView a, ByteView b);

// `HexPrefix("abc")`, always in forward hex.
std::string debug_string(const HexPrefix& prefix);

}  // namespace qv
