/*
 * Encodes and decodes the primitive pieces of protobuf messages: varints, keys, length-delimited
 * values and skipped fields. The Writer fills a buffer sized in advance and asserts that it never
 * overruns it, while the Reader moves one cursor over the whole input and reports damage through
 * fail, which throws DecodeError. Nested messages share that cursor, so begin_nested hands out a
 * limit that end_nested must later check. Nested messages and skipped groups also draw on a
 * caller-supplied depth budget.
 */
#include "qv/proto/wire.h"

#include <string>

#include "qv/core/error.h"
#include "qv/core/file_util.h"

namespace qv::proto {

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  invariant_failed("wire type out of range");
}

namespace detail {

void fail(std::string description) { throw DecodeError(std::move(description)); }

void Writer::put_byte(char c) {
  QV_ASSERT(pos_ != end_, "encoded message is longer than its computed size");
  *pos_++ = c;
}

// Emits the low seven bits first, with the high bit set on every byte but the last: 300 becomes ac
// 02.
void Writer::put_varint(uint64_t v) {
  while (v >= 0x80) {
    put_byte(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  put_byte(static_cast<char>(v));
}

void Writer::put_length_delimited(std::string_view bytes) {
  put_varint(bytes.size());
  // Checked against the space left before copying, so a wrong size computation stops here instead
  // of writing past the buffer.
  QV_ASSERT(bytes.size() <= static_cast<size_t>(end_ - pos_),
            "encoded message is longer than its computed size");
  if (!bytes.empty()) {
    std::char_traits<char>::copy(pos_, bytes.data(), bytes.size());
    pos_ += bytes.size();
  }
}

// Rebuilds the value from seven-bit groups, lowest first: ac 02 gives 44 + (2 << 7) = 300. Input
// that ends mid-varint fails.
uint64_t Reader::read_varint_slow() {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ == end_) fail("invalid varint");
    const unsigned char byte = *pos_++;
    // The tenth byte holds only the top bit of a 64-bit value.
    if (i == 9 && byte > 1) fail("invalid varint");
    value |= uint64_t{byte & 0x7fu} << (7 * i);
    if (byte < 0x80) return value;
  }
  fail("invalid varint");
}

Key Reader::read_key_slow() {
  const uint64_t key = read_varint_slow();
  // A key must fit in 32 bits, so the field number left after dropping three type bits fits in 29.
  if (key > 0xffffffffu) fail("invalid key value: " + std::to_string(key));
  const auto type = static_cast<unsigned>(key & 7);
  if (type > 5) fail("invalid wire type value: " + std::to_string(type));
  const auto number = static_cast<uint32_t>(key >> 3);
  if (number == 0) fail("invalid tag value: 0");
  return {number, static_cast<WireType>(type)};
}

std::string_view Reader::take(size_t n) {
  if (n > remaining()) fail("buffer underflow");
  std::string_view out(reinterpret_cast<const char*>(pos_), n);
  pos_ += n;
  return out;
}

std::string_view Reader::read_length_delimited() {
  const uint64_t length = read_varint();
  // Compared while still 64 bits wide, so that the narrowing cast below cannot turn a huge length
  // into a small one.
  if (length > remaining()) fail("buffer underflow");
  return take(static_cast<size_t>(length));
}

const unsigned char* Reader::begin_nested(int budget) {
  if (budget <= 0) fail("recursion limit reached");
  const uint64_t length = read_varint();
  if (length > remaining()) fail("buffer underflow");
  // The length check above keeps this limit inside the input.
  return pos_ + length;
}

// Reads are checked only against the whole input, so a nested field can run into its parent's
// bytes; this catches it afterwards.
void Reader::end_nested(const unsigned char* limit) const {
  if (pos_ > limit) fail("delimited length exceeded");
}

void Reader::skip_field(Key key, int budget) {
  switch (key.type) {
    case WireType::Varint:
      read_varint();
      return;
    case WireType::SixtyFourBit:
      take(8);
      return;
    case WireType::LengthDelimited:
      read_length_delimited();
      return;
    // A group has no length prefix, so its fields must be walked to find the end.
    case WireType::StartGroup:
      skip_group(key.number, budget);
      return;
    case WireType::EndGroup:
      fail("unexpected end group tag");
    case WireType::ThirtyTwoBit:
      take(4);
      return;
  }
  invariant_failed("wire type out of range");
}

void Reader::skip_group(uint32_t number, int budget) {
  if (budget <= 0) fail("recursion limit reached");
  while (true) {
    const Key inner = read_key();
    if (inner.type == WireType::EndGroup) {
      // The end tag must carry the number of the group it closes; inner groups consume their own
      // end tags in the recursion.
      if (inner.number != number) fail("unexpected end group tag");
      return;
    }
    // One level less for the contents bounds the recursion on deeply nested groups.
    skip_field(inner, budget - 1);
  }
}

void check_wire_type(WireType actual, WireType expected) {
  if (actual == expected) return;
  std::string text = "invalid wire type: ";
  text += wire_type_name(actual);
  text += " (expected ";
  text += wire_type_name(expected);
  text += ')';
  fail(std::move(text));
}

void check_utf8(std::string_view bytes) {
  if (find_utf8_error(bytes)) fail("invalid string value: data is not UTF-8 encoded");
}

}  // namespace detail
}  // namespace qv::proto
