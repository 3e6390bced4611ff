// Byte-level pieces of the stored-message format (protobuf version 3 wire format).
//
// A message is a sequence of fields, each a key and a value. The key is a varint holding
// (field number << 3) | wire type. Varints are little-endian base-128, at most ten bytes.
// Length-delimited values are a varint length followed by that many bytes.
//
// Everything here reads from a borrowed byte range and checks every length against what is left,
// so damaged input gives a DecodeError and never reads outside the range. Message-level logic
// (which fields exist, presence, merging) lives in message.h.
//
// Threading: pure functions and plain cursors; a Reader or Writer belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv/proto/decode_error.h"

namespace qv::proto {

enum class WireType : uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// "Varint", "SixtyFourBit", ... as decode errors name them.
std::string_view wire_type_name(WireType type);

// The nesting budget a whole stored file is decoded with; every nested message or group spends
// one level.
inline constexpr int kRecursionLimit = 100;

inline constexpr size_t varint_size(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

inline constexpr uint64_t make_key(uint32_t number, WireType type) {
  return (uint64_t{number} << 3) | static_cast<uint64_t>(type);
}

namespace detail {

[[noreturn]] void fail(std::string description);

// Writes into a buffer whose exact size was computed beforehand.
class Writer {
 public:
  Writer(char* begin, char* end) : pos_(begin), end_(end) {}

  void put_varint(uint64_t v);
  void put_key(uint32_t number, WireType type) { put_varint(make_key(number, type)); }
  // A length prefix and the bytes.
  void put_length_delimited(std::string_view bytes);
  bool done() const { return pos_ == end_; }

 private:
  void put_byte(char c);

  char* pos_;
  char* end_;
};

struct Key {
  uint32_t number;
  WireType type;
};

// A cursor over the whole input. Nested messages do not narrow it: they remember where they must
// end (a limit) and check after their last field that they did not run past it.
class Reader {
 public:
  explicit Reader(std::string_view input)
      : pos_(reinterpret_cast<const unsigned char*>(input.data())), end_(pos_ + input.size()) {}

  const unsigned char* position() const { return pos_; }
  bool before(const unsigned char* limit) const { return pos_ < limit; }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  // One-byte varints and keys (nearly all of them) are read inline; the rest, and every error,
  // take the full path.
  uint64_t read_varint() {
    if (pos_ != end_ && *pos_ < 0x80) return *pos_++;
    return read_varint_slow();
  }
  Key read_key() {
    if (pos_ != end_ && *pos_ < 0x80 && *pos_ >= 8 && (*pos_ & 7u) <= 5) {
      const unsigned char byte = *pos_++;
      return {static_cast<uint32_t>(byte >> 3), static_cast<WireType>(byte & 7u)};
    }
    return read_key_slow();
  }
  // A varint length and that many bytes.
  std::string_view read_length_delimited();

  // Starts a nested message or map entry: checks the budget, reads its length and returns where
  // it ends.
  const unsigned char* begin_nested(int budget);
  // Fails when the nested message's last field ran past `limit`.
  void end_nested(const unsigned char* limit) const;

  // Skips the value of an unknown field; groups spend one level of `budget` each.
  void skip_field(Key key, int budget);

 private:
  uint64_t read_varint_slow();
  Key read_key_slow();
  std::string_view take(size_t n);
  void skip_group(uint32_t number, int budget);

  const unsigned char* pos_;
  const unsigned char* end_;
};

// Fails with "invalid wire type: {} (expected {})" when they differ.
void check_wire_type(WireType actual, WireType expected);

// Fails with "invalid string value: data is not UTF-8 encoded" unless `bytes` is well-formed UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF).
void check_utf8(std::string_view bytes);

}  // namespace detail
}  // namespace qv::proto
