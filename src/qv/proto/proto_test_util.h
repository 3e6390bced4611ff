// Test helpers for stored messages: hex literals and protoc as an outside oracle. Used by tests
// only (header-only so that it stays out of the library).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/proto/message.h"
#include "support/hex_text.h"
#include "support/temp_dir.h"

namespace qv::proto::testing {

using proto::operator<<;

// Kinds that the stored schemas do not use yet (unsigned integers, a map with message values);
// mirrored in testdata/codec_test.proto.
struct Item {
  std::string label;
  uint64_t count = 0;

  static constexpr auto kSchema =
      proto::schema("Item", proto::field<proto::String>(1, "label", &Item::label),
                    proto::field<proto::Uint64>(2, "count", &Item::count));
  bool operator==(const Item&) const = default;
};

struct Counters {
  uint32_t small = 0;
  uint64_t large = 0;
  std::map<std::string, Item> items;
  std::optional<uint32_t> maybe;

  static constexpr auto kSchema = proto::schema(
      "Counters", proto::field<proto::Uint32>(1, "small", &Counters::small),
      proto::field<proto::Uint64>(2, "large", &Counters::large),
      proto::field<proto::Map<proto::String, proto::Message<Item>>>(3, "items", &Counters::items),
      proto::field<proto::Uint32>(4, "maybe", &Counters::maybe));
  bool operator==(const Counters&) const = default;
};

using ::qv::testing::from_hex;

// Bytes -> "0a 03 61 62 63".
inline std::string to_hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHexAlphabet[static_cast<unsigned char>(c) >> 4];
    out += kHexAlphabet[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

inline std::filesystem::path testdata_dir() {
  return std::filesystem::path(QV_SOURCE_DIR) / "src/qv/proto/testdata";
}

// protoc --encode=TYPE: text format in, binary out.
inline std::string protoc_encode(const std::string& proto_file, const std::string& type,
                                 std::string_view text) {
  return qv::testing::run_ok(testdata_dir(), {"protoc", "-I.", "--encode=" + type, proto_file},
                             text);
}

// protoc --decode=TYPE: binary in, text format out.
inline std::string protoc_decode(const std::string& proto_file, const std::string& type,
                                 std::string_view bytes) {
  return qv::testing::run_ok(testdata_dir(), {"protoc", "-I.", "--decode=" + type, proto_file},
                             bytes);
}

inline std::string protoc_decode_raw(std::string_view bytes) {
  return qv::testing::run_ok(testdata_dir(), {"protoc", "--decode_raw"}, bytes);
}

// Decodes as M and throws away the result, for tables that mix message types.
template <StoredMessage M>
std::function<void(std::string_view)> decoder() {
  return [](std::string_view bytes) { (void)decode<M>(bytes); };
}

// The text of the DecodeError that `decode` throws, or "no error".
inline std::string decode_error_text(const std::function<void(std::string_view)>& decode,
                                     std::string_view bytes) {
  try {
    decode(bytes);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "no error";
}

// `message` encodes to exactly `hex` and decodes back to itself (presence included).
template <StoredMessage M>
void check_encoding(const std::string& name, const M& message, const std::string& hex) {
  SCOPED_TRACE(name);
  EXPECT_EQ(to_hex(encode(message)), to_hex(from_hex(hex)));
  EXPECT_EQ(decode<M>(from_hex(hex)), message);
}

// Checks a message cut at every length. `parts` builds the message one top-level field (or one
// element of a repeated field) at a time: each entry names the field and adds it to a message.
// A cut between parts must decode to the parts before it; a cut inside a part must fail with
// "invalid varint" (inside a key, length or varint value) or "buffer underflow" (inside the bytes
// a length announced), reported under that part's field.
template <StoredMessage M>
void check_every_truncation(
    const std::vector<std::pair<std::string, std::function<void(M&)>>>& parts) {
  std::string bytes;
  std::vector<size_t> starts;
  M whole{};
  for (const auto& [field, add] : parts) {
    M alone{};
    add(alone);
    add(whole);
    starts.push_back(bytes.size());
    bytes += encode(alone);
  }
  starts.push_back(bytes.size());
  ASSERT_EQ(to_hex(encode(whole)), to_hex(bytes)) << "parts must be listed in field-number order";

  const std::string prefix = "failed to decode Protobuf message: ";
  M before{};
  for (size_t k = 0; k < parts.size(); ++k) {
    const size_t start = starts[k];
    const size_t end = starts[k + 1];
    ASSERT_EQ(decode<M>(std::string_view(bytes).substr(0, start)), before) << "cut at " << start;
    const auto wire = static_cast<WireType>(static_cast<unsigned char>(bytes[start]) & 7);
    // The key is one byte; then a varint (the value, or the length of what follows).
    size_t varint_end = start + 1;
    while (static_cast<unsigned char>(bytes[varint_end]) & 0x80) ++varint_end;
    ++varint_end;
    for (size_t cut = start + 1; cut < end; ++cut) {
      const bool in_varint = wire == WireType::Varint || cut < varint_end;
      const std::string expected = prefix + std::string(M::kSchema.name) + "." + parts[k].first +
                                   ": " + (in_varint ? "invalid varint" : "buffer underflow");
      EXPECT_EQ(decode_error_text(decoder<M>(), std::string_view(bytes).substr(0, cut)), expected)
          << "cut at " << cut << " of " << bytes.size();
    }
    parts[k].second(before);
  }
  EXPECT_EQ(decode<M>(bytes), whole);
}

}  // namespace qv::proto::testing
