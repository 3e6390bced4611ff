// Wire forms of the operation-store messages that readers and other writers rely on.
#include "qv/proto/simple_op_store.h"

#include <gtest/gtest.h>

#include <string>

#include "qv/proto/proto_test_util.h"

namespace qv::proto::simple_op_store {
namespace {

using testing::check_encoding;
using testing::to_hex;

// One add and no removes, the conflict form of a target that is not in conflict.
RefTarget resolved(const std::string& id) {
  RefTarget target;
  target.value.emplace<RefTarget::kConflict>().adds.push_back({id});
  return target;
}

TEST(SimpleOpStoreTest, WireForms) {
  // Twenty bytes make the nested lengths below easy to follow: 20 (14) for the value, 22 (16) for
  // the term, 24 (18) for the conflict and 26 (1a) for the target, as each level adds a tag and a
  // length byte.
  const std::string x(20, '\x5a');
  const std::string x_hex = to_hex(x);
  RefTarget absent_terms;
  absent_terms.value.emplace<RefTarget::kConflict>(
      RefConflict{.removes = {{std::nullopt}}, .adds = {{std::nullopt}, {"\x01"}}});
  RefTarget legacy_commit;
  legacy_commit.value.emplace<RefTarget::kCommitId>("\x01");

  check_encoding("written views carry the migration flag",
                 View{.has_git_refs_migrated_to_remote_tags = true}, "60 01");
  check_encoding("resolved target in the conflict form", resolved(x), "1a 18 12 16 0a 14 " + x_hex);
  check_encoding("resolved target as a field", Tag{.target = resolved(x)},
                 "12 1a 1a 18 12 16 0a 14 " + x_hex);
  // The body is 0a 00 for the absent remove, 12 00 for the absent add and five bytes for the set
  // one, nine in all.
  check_encoding("absent terms", absent_terms, "1a 09 0a 00 12 00 12 03 0a 01 01");
  check_encoding("unset oneof as an empty body", GitRef{.target = RefTarget{}}, "1a 00");
  check_encoding("legacy commit id target", legacy_commit, "0a 01 01");
  check_encoding("legacy git ref commit id", GitRef{.name = "r", .commit_id = "\x02"},
                 "0a 01 72 12 01 02");
  // State is optional here, so a set New is written although it is zero; in RemoteRef, further
  // down, the plain field omits it.
  check_encoding("remote bookmark state New is written when set",
                 RemoteBookmark{.state = RemoteRefState::New}, "18 00");
  check_encoding("remote bookmark state unset", RemoteBookmark{}, "");
  check_encoding("remote ref state New is omitted", RemoteRef{.state = RemoteRefState::New}, "");
  check_encoding("remote ref state Tracked", RemoteRef{.state = RemoteRefState::Tracked}, "18 01");
  check_encoding("set but empty term", RefTargetTerm{.value = ""}, "0a 00");
  check_encoding("absent term", RefTargetTerm{}, "");
  check_encoding("empty head id element", View{.head_ids = {"", "\x01"}}, "0a 00 0a 01 01");
  check_encoding("empty parent element", Operation{.parents = {""}}, "12 00");
  check_encoding("legacy fields of a view", View{.wc_commit_id = "\x03", .git_head_legacy = "\x04"},
                 "12 01 03 3a 01 04");
  check_encoding("working-copy commits", View{.wc_commit_ids = {{"default", "\x05"}}},
                 "42 0c 0a 07 64 65 66 61 75 6c 74 12 01 05");
  // The low seven bits of -60 are 44, and the continuation bit makes them c4. Sign extension to 64
  // bits brings the varint to ten bytes, so the timestamp is 0b long and the metadata 0d.
  check_encoding("negative time-zone offset",
                 Operation{.metadata = OperationMetadata{.end_time = Timestamp{.tz_offset = -60}}},
                 "1a 0d 12 0b 10 c4 ff ff ff ff ff ff ff ff 01");
  check_encoding("operation predecessors recorded but empty",
                 Operation{.stores_commit_predecessors = true}, "28 01");
}

TEST(SimpleOpStoreTest, UnusedViewNumbersAreSkippedWhateverTheirWireType) {
  // Fields 4 and 10 in several wire types, among them a group (23 to 24) with a field inside.
  for (const char* hex : {"20 01", "22 01 ff", "21 00 00 00 00 00 00 00 00", "25 00 00 00 00",
                          "23 08 01 24", "50 05", "52 00", "55 00 00 00 00"}) {
    // The head id appended after the unused field decodes properly only if skipping stopped at
    // exactly the right byte.
    EXPECT_EQ(decode<View>(testing::from_hex(std::string(hex) + " 0a 01 07")),
              View{.head_ids = {"\x07"}})
        << hex;
  }
}

TEST(SimpleOpStoreTest, EnumNamesInDebugForm) {
  // Unlike the wire form, the debug form also shows empty and unset fields.
  EXPECT_EQ(debug_string(RemoteRef{.state = RemoteRefState::Tracked}),
            "RemoteRef { name: \"\", target_terms: [], state: Tracked }");
  EXPECT_EQ(debug_string(RemoteBookmark{.state = RemoteRefState::New}),
            "RemoteBookmark { remote_name: \"\", target: unset, state: New }");
}

}  // namespace
}  // namespace qv::proto::simple_op_store
