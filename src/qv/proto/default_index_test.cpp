/*
 * Pins the wire form of SegmentControl in both directions. Encoding is checked at fixed byte
 * offsets and by a round trip through protoc, decoding by a table of hex inputs that give either a
 * message or a DecodeError.
 */
#include "qv/proto/default_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/proto/decode_error.h"
#include "qv/proto/proto_test_util.h"

namespace qv::proto {
namespace {

using default_index::SegmentControl;
using testing::from_hex;
using testing::to_hex;

TEST(SegmentControlTest, EncodingAgreesWithProtoc) {
  SegmentControl control;
  control.commit_segment_id = std::string(64, '\xab');
  control.changed_path_start_commit_pos = 300;
  control.changed_path_segment_ids = {std::string(64, '\x01'), std::string(64, '\x02')};
  const std::string bytes = encode(control);
  // Field 1, then 2, then each entry of 3, as the link format fixes them.
  EXPECT_EQ(to_hex(bytes.substr(0, 2)), "0a 40");
  // The first field takes 2 + 64 bytes, so the second starts at offset 66. 300 is 2 * 128 + 44,
  // which as a varint is ac 02, low group first.
  EXPECT_EQ(to_hex(bytes.substr(66, 3)), "10 ac 02");
  EXPECT_EQ(to_hex(bytes.substr(69, 2)), "1a 40");
  EXPECT_EQ(bytes.size(), 2u + 64 + 3 + 2 * 66);
  // protoc turns the bytes into text and back; equal bytes show that it reads the same fields and
  // writes them in the same order.
  EXPECT_EQ(testing::protoc_encode("default_index.proto", "default_index.SegmentControl",
                                   testing::protoc_decode("default_index.proto",
                                                          "default_index.SegmentControl", bytes)),
            bytes);

  // Position 0 is present and written; an empty id and no start position write nothing.
  SegmentControl zero;
  zero.changed_path_start_commit_pos = 0;
  EXPECT_EQ(to_hex(encode(zero)), "10 00");
  EXPECT_EQ(encode(SegmentControl{}), "");
  EXPECT_EQ(
      testing::protoc_decode("default_index.proto", "default_index.SegmentControl", encode(zero)),
      "changed_path_start_commit_pos: 0\n");
}

TEST(SegmentControlTest, DecodingTakesAnyOrderSkipsUnknownFieldsAndRefusesWrongWireTypes) {
  struct Case {
    std::string hex;
    std::optional<SegmentControl> expected;  // none: a decode error
  };
  SegmentControl reordered;
  reordered.commit_segment_id = "\x01\x02";
  reordered.changed_path_start_commit_pos = 5;
  reordered.changed_path_segment_ids = {"\x03"};
  SegmentControl ids_only;
  // The other two fields keep their defaults, so the skipped fields must leave no trace in them.
  ids_only.changed_path_segment_ids = {"\x09"};
  const std::vector<Case> cases = {
      {"1a 01 03 10 05 0a 02 01 02", reordered},
      {"20 07 1a 01 09 2a 00", ids_only},  // unknown fields 4 and 5 skipped
      {"08 01", std::nullopt},             // field 1 as a varint
      {"12 01 05", std::nullopt},          // field 2 as bytes
      {"0a 05 01", std::nullopt},          // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // An empty expectation demands the exception, so input that decodes by mistake fails the test.
    if (c.expected) {
      EXPECT_EQ(decode<SegmentControl>(from_hex(c.hex)), *c.expected);
    } else {
      EXPECT_THROW((void)decode<SegmentControl>(from_hex(c.hex)), DecodeError);
    }
  }
}

}  // namespace
}  // namespace qv::proto
