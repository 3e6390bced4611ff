// The tree-state file's messages against protoc, with testdata/local_working_copy.proto written
// from the message table.
#include "qv/proto/local_working_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "qv/proto/proto_test_util.h"

namespace qv::proto {
namespace {

namespace pb = local_working_copy;
using testing::protoc_decode;
using testing::protoc_decode_raw;
using testing::protoc_encode;
using testing::to_hex;

const std::string kProto = "local_working_copy.proto";
const std::string kType = "qv.working_copy.TreeState";

// Compares both directions with protoc's bytes, since a round trip through this library alone
// would miss a mistake made the same way in encoding and decoding.
TEST(LocalWorkingCopyProtoTest, MatchesProtoc) {
  const std::string text = R"(
    file_states { path: "a/b" state { mtime_millis_since_epoch: -1 size: 12 file_type: Executable } }
    file_states { path: "c" state { file_type: Conflict materialized_conflict_data { conflict_marker_len: 9 } } }
    file_states { path: "d" state { mtime_millis_since_epoch: 1700000000123 file_type: 9 } }
    file_states { path: "e" state { } }
    sparse_patterns { prefixes: "" prefixes: "x/y" }
    watchman_clock { string_clock: "c:1:2" }
    tree_ids: "\x01\x02" tree_ids: "\x03" tree_ids: ""
    is_file_states_sorted: true
    conflict_labels: "left" conflict_labels: "" conflict_labels: "right"
  )";
  pb::TreeState expected;
  // Edge cases per entry: -1 becomes a ten-byte varint, 9 has no named file type, and the state of
  // `e` is present but has no content.
  expected.file_states = {
      {"a/b", pb::FileState{-1, 12, pb::FileType::Executable, {}}},
      {"c", pb::FileState{0, 0, pb::FileType::Conflict, pb::MaterializedConflictData{9}}},
      {"d", pb::FileState{1700000000123, 0, static_cast<pb::FileType>(9), {}}},
      {"e", pb::FileState{}},
  };
  expected.sparse_patterns = pb::SparsePatterns{{"", "x/y"}};
  expected.watchman_clock = WatchmanClock{std::string("c:1:2")};
  // A repeated field writes empty elements too; dropping one would shift those after it, as with
  // the middle label below.
  expected.tree_ids = {"\x01\x02", "\x03", ""};
  expected.is_file_states_sorted = true;
  expected.conflict_labels = {"left", "", "right"};

  const std::string theirs = protoc_encode(kProto, kType, text);
  // Empty input decodes to a default message without an error, so the test stops here if protoc
  // produced nothing.
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(to_hex(encode(expected)), to_hex(theirs));
  EXPECT_EQ(decode<pb::TreeState>(theirs), expected);
  // protoc's reading of our bytes encodes back to them; the unknown file type 9 survives.
  const std::string text_back = protoc_decode(kProto, kType, encode(expected));
  EXPECT_NE(text_back.find("file_type: 9"), std::string::npos) << text_back;
  EXPECT_EQ(to_hex(protoc_encode(kProto, kType, text_back)), to_hex(encode(expected)));
}

TEST(LocalWorkingCopyProtoTest, CheckoutMatchesProtoc) {
  const pb::Checkout checkout{"\x01\xff", "ws"};
  const std::string theirs = protoc_encode(kProto, "qv.working_copy.Checkout",
                                           R"(operation_id: "\x01\xff" workspace_name: "ws")");
  EXPECT_EQ(to_hex(encode(checkout)), to_hex(theirs));
  // Field 1 and unknown fields are skipped; empty fields are not written.
  EXPECT_EQ(decode<pb::Checkout>(std::string("\x0a\x01x\x1a\x01w", 6)), (pb::Checkout{"", "w"}));
  EXPECT_EQ(encode(pb::Checkout{}), "");
}

TEST(LocalWorkingCopyProtoTest, EmptySparsePatternsAndClockAreWritten) {
  pb::TreeState state;
  state.sparse_patterns = pb::SparsePatterns{};
  state.watchman_clock = WatchmanClock{};
  state.is_file_states_sorted = true;
  // A key is number << 3 | wire type: 1a is field 3 and 22 is field 4, both length-delimited with
  // length 00, and 30 01 is field 6 holding true. The two zero-length messages keep "set but
  // empty" distinct from "unset".
  EXPECT_EQ(to_hex(encode(state)), "1a 00 22 00 30 01");
  // Raw decoding has no schema, so a zero-length message shows as an empty string.
  EXPECT_EQ(protoc_decode_raw(encode(state)), "3: \"\"\n4: \"\"\n6: 1\n");
}

TEST(LocalWorkingCopyProtoTest, DamageIsADecodeError) {
  const std::string prefix = "failed to decode Protobuf message: ";
  // In 12 03 12 01 08, field 2 opens a three-byte entry, whose own field 2 opens a one-byte state
  // holding only the key of field 1, so its varint is missing. Each level adds its name as the
  // exception travels outward, which puts the innermost field first. In 2a 05 01 the length
  // promises five bytes but one is left.
  const struct {
    std::string hex;
    std::string error;
  } cases[] = {
      {"12 03 0a 01 ff", "FileStateEntry.path: TreeState.file_states: invalid string value: data "
                         "is not UTF-8 encoded"},
      {"12 03 12 01 08", "FileState.mtime_millis_since_epoch: FileStateEntry.state: "
                         "TreeState.file_states: invalid varint"},
      {"30", "TreeState.is_file_states_sorted: invalid varint"},
      {"2a 05 01", "TreeState.tree_ids: buffer underflow"},
      {"32 00", "TreeState.is_file_states_sorted: invalid wire type: LengthDelimited (expected "
                "Varint)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::decode_error_text(testing::decoder<pb::TreeState>(),
                                         testing::from_hex(c.hex)),
              prefix + c.error)
        << c.hex;
  }
}

}  // namespace
}  // namespace qv::proto
