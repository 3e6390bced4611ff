/*
 * Converts between bytes and hex text, with one encoder that takes its alphabet as an argument and
 * one digit function per alphabet that returns -1 for other characters.
 */
#include "qv/core/hex_util.h"

#include "qv/core/error.h"

namespace qv {

std::string hex_encode(ByteView bytes, std::string_view alphabet) {
  // Each half byte indexes the alphabet with 0 to 15, so a shorter one would be read past its end.
  QV_ASSERT(alphabet.size() == 16, "hex alphabet must have 16 characters");
  std::string out;
  out.resize(bytes.size() * 2);
  char* p = out.data();
  for (std::uint8_t b : bytes) {
    *p++ = alphabet[b >> 4];
    *p++ = alphabet[b & 15];
  }
  return out;
}

std::string encode_reverse_hex(ByteView bytes) { return hex_encode(bytes, kReverseHexAlphabet); }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int reverse_hex_digit_value(char c) {
  // Counts down from 'z': 'z' is 0 and 'k' is 15.
  if (c >= 'k' && c <= 'z') return 'z' - c;
  if (c >= 'K' && c <= 'Z') return 'Z' - c;
  return -1;
}

std::optional<std::vector<std::uint8_t>> full_hex_decode(std::string_view text) {
  // Also keeps text[i + 1] in range in the loop below.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]);
    int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace qv
