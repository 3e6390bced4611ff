/*
 * Turns hex digits into bytes plus an odd flag, writes them back as text and compares them with
 * ids. The two decoders share one template and differ only in the digit function; the two encoders
 * share prefix_text and differ only in the alphabet. Matching and printing rely on the layout the
 * constructor asserts, with an odd last digit in the high half of the last byte.
 */
#include "qv/core/hex_prefix.h"

#include <algorithm>

#include "qv/core/debug_string.h"
#include "qv/core/error.h"

namespace qv {

namespace {

template <class DigitValue>
std::optional<HexPrefix> decode_prefix(std::string_view text, DigitValue digit_value) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) / 2);
  std::size_t i = 0;
  // Stops short of an unpaired last digit: "abc" yields 0xAB here and leaves i at 2 for the odd
  // step below.
  for (; i + 1 < text.size(); i += 2) {
    int hi = digit_value(text[i]);
    int lo = digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  bool odd = false;
  if (i < text.size()) {
    int hi = digit_value(text[i]);
    if (hi < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16));
    odd = true;
  }
  return HexPrefix(std::move(bytes), odd);
}

std::string prefix_text(const HexPrefix& prefix, std::string_view alphabet) {
  std::string text = hex_encode(prefix.bytes(), alphabet);
  // Encoding gives two digits per byte, so AB C0 becomes "abc0" and the padding zero has to go.
  if (prefix.odd()) text.pop_back();
  return text;
}

}  // namespace

HexPrefix::HexPrefix(std::vector<std::uint8_t> bytes, bool odd)
    : bytes_(std::move(bytes)), odd_(odd) {
  QV_ASSERT(!odd_ || (!bytes_.empty() && (bytes_.back() & 0x0F) == 0),
            "odd hex prefix must end in a half byte");
}

std::optional<HexPrefix> hex_prefix_decode(std::string_view text) {
  return decode_prefix(text, hex_digit_value);
}

std::optional<HexPrefix> reverse_hex_prefix_decode(std::string_view text) {
  return decode_prefix(text, reverse_hex_digit_value);
}

HexPrefix hex_prefix_from_id_bytes(ByteView id) {
  return HexPrefix(std::vector<std::uint8_t>(id.begin(), id.end()), false);
}

std::string hex_prefix_to_hex_string(const HexPrefix& prefix) {
  return prefix_text(prefix, kHexAlphabet);
}

std::string hex_prefix_to_reverse_hex_string(const HexPrefix& prefix) {
  return prefix_text(prefix, kReverseHexAlphabet);
}

std::pair<std::optional<std::uint8_t>, ByteView> hex_prefix_split_half_byte(
    const HexPrefix& prefix) {
  ByteView bytes = prefix.bytes();
  if (!prefix.odd()) return {std::nullopt, bytes};
  return {bytes.back(), bytes.first(bytes.size() - 1)};
}

bool hex_prefix_matches(const HexPrefix& prefix, ByteView id) {
  auto [half, whole] = hex_prefix_split_half_byte(prefix);
  // Must precede std::equal, which reads whole.size() bytes of the id; a half digit needs one byte
  // more.
  if (id.size() < whole.size() + (half ? 1 : 0)) return false;
  if (!std::equal(whole.begin(), whole.end(), id.begin())) return false;
  // For "abc" the half is 0xC0, so an id starting AB C7 matches and one starting AB D0 does not.
  return !half || (id[whole.size()] & 0xF0) == *half;
}

std::size_t shared_hex_digit_count(ByteView a, ByteView b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // An XOR below 16 means equal high halves: AB and AC share one more digit, AB and BB none.
    if (a[i] != b[i]) return 2 * i + ((a[i] ^ b[i]) < 16 ? 1 : 0);
  }
  return 2 * n;
}

std::string debug_string(const HexPrefix& prefix) {
  return debug_tuple("HexPrefix", hex_prefix_to_hex_string(prefix));
}

}  // namespace qv
