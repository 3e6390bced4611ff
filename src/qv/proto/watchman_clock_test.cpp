// Wire forms of the recorded Watchman clock, checked against protoc.
#include "qv/proto/watchman_clock.h"

#include <gtest/gtest.h>

#include "qv/proto/proto_test_util.h"

namespace qv::proto {
namespace {

using testing::check_encoding;
using testing::decode_error_text;
using testing::decoder;
using testing::from_hex;
using testing::protoc_decode;
using testing::protoc_encode;
using testing::to_hex;

// Choosing by index makes the alternative set even when the string is empty, which the tests need
// to tell it from a clock with neither.
WatchmanClock string_clock(std::string s) {
  WatchmanClock c;
  c.watchman_clock.emplace<WatchmanClock::kStringClock>(std::move(s));
  return c;
}

WatchmanClock timestamp(std::int64_t t) {
  WatchmanClock c;
  c.watchman_clock.emplace<WatchmanClock::kUnixTimestamp>(t);
  return c;
}

TEST(WatchmanClockTest, WireForms) {
  check_encoding("neither", WatchmanClock{}, "");
  // A chosen alternative is written even at its default value.
  check_encoding("empty string clock", string_clock(""), "0a 00");
  // 0a is field 1, length-delimited, then the length 5 and the ASCII bytes of the text.
  check_encoding("string clock", string_clock("c:1:2"), "0a 05 63 3a 31 3a 32");
  check_encoding("zero timestamp", timestamp(0), "10 00");
  // The int64 is written as its unsigned 64-bit pattern, not zigzag, so -1 fills all ten varint
  // bytes.
  check_encoding("negative timestamp", timestamp(-1), "10 ff ff ff ff ff ff ff ff ff 01");
  // The last alternative on the wire wins; unknown fields are skipped.
  EXPECT_EQ(decode<WatchmanClock>(from_hex("0a 01 61 18 07 10 05")), timestamp(5));
  // The reverse order of the case above shows that position on the wire decides, not the field
  // number.
  EXPECT_EQ(decode<WatchmanClock>(from_hex("10 05 0a 01 61")), string_clock("a"));
}

TEST(WatchmanClockTest, AgreesWithProtoc) {
  const struct {
    WatchmanClock clock;
    std::string text;
  } cases[] = {
      {string_clock("c:1797415947:21542:1:3"), "string_clock: \"c:1797415947:21542:1:3\"\n"},
      {timestamp(1700000000), "unix_timestamp: 1700000000\n"},
      {timestamp(-5), "unix_timestamp: -5\n"},
  };
  for (const auto& c : cases) {
    const std::string ours = encode(c.clock);
    // Comparing as hex makes a mismatch readable. The bytes must equal protoc's own, and protoc
    // must also read ours back to the same text.
    EXPECT_EQ(to_hex(ours), to_hex(protoc_encode("watchman_clock.proto",
                                                 "qv.working_copy.WatchmanClock", c.text)));
    EXPECT_EQ(protoc_decode("watchman_clock.proto", "qv.working_copy.WatchmanClock", ours), c.text);
  }
}

TEST(WatchmanClockTest, DamagedInputsFail) {
  // In order: a length of 5 with one byte left, a key with no value after it, a byte that never
  // occurs in UTF-8, and field 1 sent as a varint though it holds a string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0a 05 61", "WatchmanClock.watchman_clock: buffer underflow"},
      {"10", "WatchmanClock.watchman_clock: invalid varint"},
      {"0a 01 ff", "WatchmanClock.watchman_clock: invalid string value: data is not UTF-8 encoded"},
      {"08 01",
       "WatchmanClock.watchman_clock: invalid wire type: Varint (expected LengthDelimited)"},
  };
  for (const auto& [hex, error] : cases) {
    // Every error text carries the same prefix; the hex is printed on failure to show which input
    // broke.
    EXPECT_EQ(decode_error_text(decoder<WatchmanClock>(), from_hex(hex)),
              "failed to decode Protobuf message: " + error)
        << hex;
  }
}

}  // namespace
}  // namespace qv::proto
