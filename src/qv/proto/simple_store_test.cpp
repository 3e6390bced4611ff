// Wire forms of the native commit store's messages.
#include "qv/proto/simple_store.h"

#include <gtest/gtest.h>

#include <string>

#include "qv/proto/proto_test_util.h"

namespace qv::proto::simple_store {
namespace {

using testing::check_encoding;

// Each case pairs a message with its expected bytes in hex. A key byte is the field number times
// eight plus the wire type, so 22 is field 4, length-delimited.
TEST(SimpleStoreTest, WireForms) {
  check_encoding("unsigned commit has no signature field", Commit{.change_id = "\x01"}, "22 01 01");
  // The field is optional, so a set but empty signature still takes a key and a zero length, which
  // keeps it distinct from an unsigned commit.
  check_encoding("empty signature is written", Commit{.secure_sig = ""}, "4a 00");
  check_encoding("empty description, change id and absent author are omitted", Commit{}, "");
  check_encoding("set but empty author and committer",
                 Commit{.author = Signature{}, .committer = Signature{}}, "32 00 3a 00");
  // The offset is sign-extended to 64 bits before it is written, so -60 takes ten varint bytes.
  check_encoding("negative offset of minus one hour",
                 Timestamp{.millis_since_epoch = 1, .tz_offset = -60},
                 "08 01 10 c4 ff ff ff ff ff ff ff ff 01");
  // Repeated fields write each element, even an empty one, because a label's position in the list
  // matters.
  check_encoding("empty conflict labels are kept",
                 Commit{.root_tree = {"\x01", "\x02", "\x03"}, .conflict_labels = {"", "b", ""}},
                 "1a 01 01 1a 01 02 1a 01 03 52 00 52 01 62 52 00");
  check_encoding("layout of every field",
                 Commit{.parents = {"\x01"},
                        .predecessors = {"\x02"},
                        .root_tree = {"\x03"},
                        .change_id = "\x04",
                        .description = "d",
                        .author = Signature{.name = "n"},
                        .committer = Signature{.email = "e"},
                        .secure_sig = "s",
                        .conflict_labels = {"l"}},
                 "0a 01 01 12 01 02 1a 01 03 22 01 04 2a 01 64 32 03 0a 01 6e 3a 03 12 01 65 "
                 "4a 01 73 52 01 6c");
  // The outer length 02 covers only 12 00: the empty name is left out, while the set value is
  // written with length zero.
  check_encoding("entry whose value has no alternative",
                 Tree{.entries = {{.name = "", .value = TreeValue{}}}}, "0a 02 12 00");
  // Two alternatives are both std::string, so the value must be chosen by index; assigning a
  // string would not compile.
  TreeValue empty_tree_id;
  empty_tree_id.value.emplace<TreeValue::kTreeId>();
  check_encoding("empty tree id is written", empty_tree_id, "22 00");
  TreeValue symlink;
  symlink.value.emplace<TreeValue::kSymlinkId>("\x09");
  check_encoding("symlink", symlink, "1a 01 09");
  TreeValue file;
  file.value.emplace<TreeValue::kFile>(TreeValue::File{.executable = true});
  check_encoding("file", file, "12 02 10 01");
}

// Both inputs hold two alternatives of the oneof in turn; the later one replaces the earlier and
// is not appended to it.
TEST(SimpleStoreTest, SecondSymlinkOrTreeIdReplacesTheFirst) {
  TreeValue tree;
  tree.value.emplace<TreeValue::kTreeId>("\x02");
  EXPECT_EQ(decode<TreeValue>(testing::from_hex("1a 01 01 22 01 02")), tree);
  TreeValue symlink;
  symlink.value.emplace<TreeValue::kSymlinkId>("\x04");
  EXPECT_EQ(decode<TreeValue>(testing::from_hex("1a 01 03 1a 01 04")), symlink);
}

}  // namespace
}  // namespace qv::proto::simple_store
