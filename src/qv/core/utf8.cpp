#include "qv/core/utf8.h"

#include <cstdint>

namespace qv {

namespace {

// How far a sequence starting at `bytes[0]` is valid: returns the sequence length when complete
// and valid, otherwise 0 and sets `valid_part` to the length of its longest valid prefix (at least
// one byte is then replaced as a unit).
std::size_t scan_sequence(std::string_view bytes, std::size_t& valid_part, char32_t& value) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = b(0);
  valid_part = 0;
  if (lead < 0x80) {
    value = lead;
    return 1;
  }
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    valid_part = i;
    if (i >= bytes.size()) return 0;
    std::uint8_t c = b(i);
    if (c < lo || c > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (c & 0x3F);
  }
  return len;
}

}  // namespace

std::size_t decode_utf8_char(std::string_view bytes, char32_t& out) {
  if (bytes.empty()) return 0;
  std::size_t valid_part;
  char32_t value;
  std::size_t n = scan_sequence(bytes, valid_part, value);
  if (n) out = value;
  return n;
}

std::size_t valid_utf8_prefix_length(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    std::size_t n = decode_utf8_char(bytes.substr(i), c);
    if (!n) break;
    i += n;
  }
  return i;
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix_length(bytes) == bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t valid = valid_utf8_prefix_length(bytes.substr(i));
    out.append(bytes.substr(i, valid));
    i += valid;
    if (i >= bytes.size()) break;
    std::size_t valid_part;
    char32_t ignored;
    scan_sequence(bytes.substr(i), valid_part, ignored);
    out.append("\xEF\xBF\xBD");
    i += valid_part == 0 ? 1 : valid_part;
  }
  return out;
}

}  // namespace qv
