// The shared codec: presence, ordering, merging, unknown fields, damaged input, debug form.
#include "qv/proto/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv/proto/git_extras.h"
#include "qv/proto/proto_test_util.h"
#include "qv/proto/simple_op_store.h"
#include "qv/proto/simple_store.h"

namespace qv::proto {
namespace {

using testing::Counters;
using testing::decode_error_text;
using testing::decoder;
using testing::from_hex;
using testing::Item;
using testing::to_hex;
namespace op = simple_op_store;
namespace native = simple_store;

// Zero bytes are a complete message in which no field occurs, so there is nothing to reject. The
// reverse holds as well: a message whose fields are at their defaults encodes to nothing, so a
// default message and an absent one differ only where the enclosing field records presence.
TEST(MessageTest, EmptyInputDecodesToDefaults) {
  EXPECT_EQ(decode<op::View>(""), op::View{});
  EXPECT_EQ(decode<op::Operation>(""), op::Operation{});
  EXPECT_EQ(decode<native::Commit>(""), native::Commit{});
  EXPECT_EQ(decode<native::Tree>(""), native::Tree{});
  EXPECT_EQ(decode<git_extras::Commit>(""), git_extras::Commit{});
  EXPECT_EQ(decode<Counters>(""), Counters{});
  EXPECT_EQ(encode(op::View{}), "");
  EXPECT_EQ(encode(Counters{}), "");
}

// The first byte of each expected string is the field's key, the number shifted left by 3 plus the
// wire type: 10 is field 2 as a varint, 40 is field 8 as a varint.
TEST(MessageTest, ScalarEncodings) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_hex;
  };
  // Signed values are widened to 64 bits before they are written, which is why -1 takes ten bytes
  // while the uint32 0xffffffff takes five. INT32_MIN becomes ffffffff80000000: four groups of
  // seven zero bits (80 80 80 80), then bits 28 to 34 with the upper four set (f8), four full
  // groups and the last single bit (01).
  const Case cases[] = {
      {"negative int32 takes ten bytes", encode(op::Timestamp{.tz_offset = -1}),
       "10 ff ff ff ff ff ff ff ff ff 01"},
      {"int32 minimum", encode(op::Timestamp{.tz_offset = INT32_MIN}),
       "10 80 80 80 80 f8 ff ff ff ff 01"},
      {"negative int64", encode(op::Timestamp{.millis_since_epoch = -2}),
       "08 fe ff ff ff ff ff ff ff ff 01"},
      {"uint32 is zero-extended", encode(Counters{.small = 0xffffffffu}), "08 ff ff ff ff 0f"},
      {"uint64 maximum", encode(Counters{.large = UINT64_MAX}), "10 ff ff ff ff ff ff ff ff ff 01"},
      {"optional zero is written", encode(Counters{.maybe = 0}), "20 00"},
      {"bool true is 1", encode(git_extras::Commit{.is_open = true}), "40 01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.bytes), c.expected_hex) << c.name;
  }
  // Reading has to undo the widening: the ten-byte varint is cut back to 32 bits and must give the
  // same negative number again.
  EXPECT_EQ(decode<op::Timestamp>(from_hex("10 80 80 80 80 f8 ff ff ff ff 01")).tz_offset,
            INT32_MIN);
  EXPECT_EQ(decode<Counters>(from_hex("10 ff ff ff ff ff ff ff ff ff 01")).large, UINT64_MAX);
}

TEST(MessageTest, FieldsAreWrittenInNumberOrderWhateverTheDeclarationOrder) {
  // View declares git_refs (3) after remote_views (11) and wc_commit_ids (8) before
  // bookmarks (5); OperationMetadata declares is_snapshot (7) before tags (6).
  op::View view;
  // The assignments are deliberately out of order too (12, 9, 11, 3, 8, 5, 1), so the sorted
  // output can come neither from the struct layout nor from the order in which values were set.
  view.has_git_refs_migrated_to_remote_tags = true;
  // An engaged but empty message is still written, as its key and a zero length (4a 00 in the
  // expected bytes). Dropping it would turn a present git_head into an unset one.
  view.git_head = op::RefTarget{};
  view.remote_views.push_back({.name = "r"});
  view.git_refs.push_back({.name = "g"});
  view.wc_commit_ids["w"] = "c";
  view.bookmarks.push_back({.name = "b"});
  view.head_ids = {"h"};
  EXPECT_EQ(to_hex(encode(view)),
            "0a 01 68 1a 03 0a 01 67 2a 03 0a 01 62 42 06 0a 01 77 12 01 63 4a 00 "
            "5a 03 0a 01 72 60 01");

  // Keys 32 (field 6) and 38 (field 7) must come out in that order. The tag is a map entry, so it
  // is a nested message of six bytes holding key "k" as field 1 and value "v" as field 2.
  op::OperationMetadata metadata{.is_snapshot = true, .tags = {{"k", "v"}}};
  EXPECT_EQ(to_hex(encode(metadata)), "32 06 0a 01 6b 12 01 76 38 01");
}

TEST(MessageTest, ScalarDecodingRules) {
  // The last occurrence wins.
  EXPECT_EQ(decode<op::GitRef>(from_hex("12 01 61 12 01 62")).commit_id, "b");
  // Both values arrive in one message: 08 05 sets the field to 5, then 08 07 overwrites it.
  EXPECT_EQ(decode<op::Timestamp>(from_hex("08 05 08 07")).millis_since_epoch, 7);
  // A bool is true for any non-zero varint, false for zero.
  EXPECT_TRUE(decode<git_extras::Commit>(from_hex("50 02")).uses_tree_conflict_format);
  EXPECT_FALSE(decode<git_extras::Commit>(from_hex("50 01 50 00")).uses_tree_conflict_format);
  // int32, uint32 and enums keep the low 32 bits.
  EXPECT_EQ(decode<op::Timestamp>(from_hex("10 ff ff ff ff 0f")).tz_offset, -1);
  // The varint 85 80 80 80 10 is 5 + (16 << 28), that is 2^32 + 5. The excess above 32 bits is cut
  // off without an error, which leaves 5.
  EXPECT_EQ(decode<op::Timestamp>(from_hex("10 85 80 80 80 10")).tz_offset, 5);
  EXPECT_EQ(decode<Counters>(from_hex("08 85 80 80 80 10")).small, 5u);
  // Here the varint is 2^32 + 1. It must be narrowed before it is taken as an enum value, so that
  // it ends up as 1, Tracked.
  EXPECT_EQ(decode<op::RemoteRef>(from_hex("18 81 80 80 80 10")).state,
            op::RemoteRefState::Tracked);
  // An optional field set to zero keeps its presence.
  EXPECT_EQ(decode<Counters>(from_hex("20 00")).maybe, std::optional<uint32_t>(0));
}

// A number without an enumerator must survive being read and written again, otherwise rewriting a
// message would change its contents. Code that switches on such a field therefore has to expect
// values outside the named ones.
TEST(MessageTest, EnumKeepsNumbersOutsideTheEnum) {
  const op::RemoteRef decoded = decode<op::RemoteRef>(from_hex("18 07"));
  EXPECT_EQ(static_cast<int32_t>(decoded.state), 7);
  EXPECT_EQ(to_hex(encode(decoded)), "18 07");
  // With no enumerator name to print, the debug form falls back to the bare number.
  EXPECT_EQ(debug_string(decoded), "RemoteRef { name: \"\", target_terms: [], state: 7 }");
  // A negative number takes the sign-extended path in both directions, so it is checked by a round
  // trip apart from the small positive case.
  const op::RemoteRef negative =
      decode<op::RemoteRef>(encode(op::RemoteRef{.state = static_cast<op::RemoteRefState>(-3)}));
  EXPECT_EQ(static_cast<int32_t>(negative.state), -3);
}

TEST(MessageTest, RepeatedOccurrencesOfAMessageFieldAreMerged) {
  // Plain fields of the second occurrence override, fields set only in the first survive, nested
  // messages merge, repeated fields concatenate.
  op::OperationMetadata first{.start_time = op::Timestamp{.millis_since_epoch = 10},
                              .description = "first",
                              .hostname = "host"};
  op::OperationMetadata second{
      .start_time = op::Timestamp{.tz_offset = 60}, .description = "second", .tags = {{"k", "v"}}};
  // An encoded message carries no outer length, so joining two encodings gives one valid Operation
  // in which the metadata field occurs twice.
  const std::string bytes =
      encode(op::Operation{.metadata = first}) + encode(op::Operation{.metadata = second});
  const op::Operation merged = decode<op::Operation>(bytes);
  ASSERT_TRUE(merged.metadata);
  // start_time shows that merging goes below the first level: the first occurrence supplies only
  // millis 10 and the second only tz_offset 60, and the result holds both. Replacing the nested
  // message as a whole would lose the 10.
  EXPECT_EQ(
      *merged.metadata,
      (op::OperationMetadata{.start_time = op::Timestamp{.millis_since_epoch = 10, .tz_offset = 60},
                             .description = "second",
                             .hostname = "host",
                             .tags = {{"k", "v"}}}));

  op::RefTarget a;
  a.value.emplace<op::RefTarget::kConflict>().adds.push_back({"a"});
  op::RefTarget b;
  b.value.emplace<op::RefTarget::kConflict>().adds.push_back({"b"});
  // The merge passes through three layers here: the optional git_head, then the oneof holding the
  // same alternative on both sides, then the repeated adds, which are appended in input order.
  const op::View view =
      decode<op::View>(encode(op::View{.git_head = a}) + encode(op::View{.git_head = b}));
  op::RefTarget both;
  both.value.emplace<op::RefTarget::kConflict>().adds = {{"a"}, {"b"}};
  EXPECT_EQ(view.git_head, both);
}

TEST(MessageTest, OneofOccurrences) {
  auto target_of = [](const std::string& hex) { return decode<op::RefTarget>(from_hex(hex)); };
  // Another alternative replaces the one before.
  op::RefTarget conflict;
  conflict.value.emplace<op::RefTarget::kConflict>().adds.push_back({"x"});
  // 0a 01 61 sets the commit id "a". Then 1a 05 opens the conflict alternative, 12 03 one element
  // of adds, and 0a 01 78 its value "x". Nothing of "a" may remain.
  EXPECT_EQ(target_of("0a 01 61 1a 05 12 03 0a 01 78"), conflict);
  op::RefTarget commit;
  commit.value.emplace<op::RefTarget::kCommitId>("b");
  // The same two occurrences in reverse order, so that the winner is decided by position in the
  // input and not by field number.
  EXPECT_EQ(target_of("1a 05 12 03 0a 01 78 0a 01 62"), commit);
  // A bytes alternative again replaces; an empty one is still set.
  EXPECT_EQ(target_of("0a 01 61 0a 01 62"), commit);
  op::RefTarget empty_commit;
  // Which alternative is active is what counts as presence, not its contents. An empty commit id
  // is thus different from an unset target, and is written as a key with length zero.
  empty_commit.value.emplace<op::RefTarget::kCommitId>();
  EXPECT_EQ(target_of("0a 00"), empty_commit);
  EXPECT_EQ(to_hex(encode(empty_commit)), "0a 00");
  // A message alternative again merges.
  native::TreeValue file;
  // The input gives the file in two pieces, 0a 01 69 (the id "i") and 10 01 (executable). Equality
  // with this value needs the second piece to be decoded into the existing File instead of a fresh
  // one.
  file.value.emplace<native::TreeValue::kFile>(
      native::TreeValue::File{.id = "i", .executable = true});
  EXPECT_EQ(decode<native::TreeValue>(from_hex("12 03 0a 01 69 12 02 10 01")), file);
  // Unset writes nothing.
  EXPECT_EQ(encode(op::RefTarget{}), "");
}

TEST(MessageTest, MapEntries) {
  // A later entry with the same key replaces; a missing key or value is empty.
  const op::View view = decode<op::View>(
      from_hex("42 06 0a 01 61 12 01 31 "          // a -> 1
               "42 06 0a 01 61 12 01 32 "          // a -> 2
               "42 03 12 01 33 "                   // "" -> 3
               "42 03 0a 01 62 "                   // b -> ""
               "42 08 0a 01 63 18 01 12 01 34"));  // c -> 4, with an unknown field inside
  // Five entries collapse to four because "a" occurs twice. The unknown field 18 01 inside the
  // last entry sits between its key and its value, so skipping it must not end the entry early.
  const std::map<std::string, std::string> expected = {
      {"", "3"}, {"a", "2"}, {"b", ""}, {"c", "4"}};
  EXPECT_EQ(view.wc_commit_ids, expected);
  // Empty keys and values are left out of their entry.
  EXPECT_EQ(to_hex(encode(view)),
            "42 03 12 01 33 42 06 0a 01 61 12 01 32 42 03 0a 01 62 42 06 0a 01 63 12 01 34");

  Counters counters;
  counters.items["x"] = Item{.label = "l", .count = 3};
  // A default Item encodes to no bytes, so its value is left out and the entry is just 1a 03 0a 01
  // 79. Reading it back must still create the key "y" with a default Item, which the round trip
  // below confirms.
  counters.items["y"] = Item{};
  EXPECT_EQ(to_hex(encode(counters)), "1a 0a 0a 01 78 12 05 0a 01 6c 10 03 1a 03 0a 01 79");
  EXPECT_EQ(decode<Counters>(encode(counters)), counters);
}

TEST(MessageTest, UnknownFieldsAreSkippedAndDropped) {
  // Known fields stand before, between and after the unknown ones on purpose. A skip that consumed
  // one byte too many or too few would put the reader out of step, and later fields would be lost
  // or misread. In the last field the key 80 01 is 128, number 16 as a varint.
  const std::string bytes = from_hex(
      "20 96 01 "                                // 4: varint
      "0a 01 68 "                                // head_ids "h"
      "51 01 02 03 04 05 06 07 08 "              // 10: 64-bit
      "6a 03 01 02 03 "                          // 13: length-delimited
      "73 08 01 7b 10 02 7c 1d 01 02 03 04 74 "  // 14: group with a nested group inside
      "7d 01 02 03 04 "                          // 15: 32-bit
      "60 01 "                                   // has_git_refs_migrated_to_remote_tags
      "80 01 01");                               // 16: two-byte key
  const op::View expected{.head_ids = {"h"}, .has_git_refs_migrated_to_remote_tags = true};
  const op::View view = decode<op::View>(bytes);
  EXPECT_EQ(view, expected);
  // Unknown fields are not kept for writing, so decoding and encoding again gives a shorter
  // message than the one read.
  EXPECT_EQ(to_hex(encode(view)), "0a 01 68 60 01");

  // Numbers that the tables leave unused.
  EXPECT_EQ(decode<native::Commit>(from_hex("40 01 22 01 63")), native::Commit{.change_id = "c"});
  // Numbers 3, 5, 6 and 7 appear here as varint, length-delimited, 64-bit and 32-bit values. Each
  // must be passed over by its wire type alone before field 10 can be reached.
  EXPECT_EQ(decode<git_extras::Commit>(from_hex("18 01 2a 00 31 00 00 00 00 00 00 00 00 3d 00 00 "
                                                "00 00 50 01")),
            git_extras::Commit{.uses_tree_conflict_format = true});
  // A oneof's own number space: field 1 of TreeValue is not an alternative.
  EXPECT_EQ(decode<native::TreeValue>(from_hex("0a 01 61 28 01")), native::TreeValue{});
}

// The error texts are compared in full, so changing the wording or the order of checks in the
// decoder shows up here. The cases also fix which error is reported when an input could be faulted
// in more than one way.
TEST(MessageTest, DamagedInput) {
  struct Case {
    const char* name;
    std::function<void(std::string_view)> decode;
    std::string hex;
    // After the fixed prefix comes the path, innermost field first, then the description. A path
    // element is added as the error passes out through a known field. Failures in a top-level key
    // or an unknown field therefore have no path, and a failure in a map entry names just the map.
    std::string error;
  };
  const std::string p = "failed to decode Protobuf message: ";
  // Lengths are checked against the input that is left, and a nested message's own end is compared
  // afterwards. So 2a 05 0a 01 is an underflow, as five bytes are announced and two remain, while
  // 2a 02 0a 03 61 62 63 reads its name in full and then finds itself three bytes past the
  // announced two. Lengths up to 2^64 - 1 must be compared without adding them to a position,
  // since that sum would wrap. The tenth varint byte may add just bit 63, hence the refusal of 02.
  const Case cases[] = {
      // Keys.
      {"field number 0", decoder<op::View>(), "00", p + "invalid tag value: 0"},
      {"wire type 6", decoder<op::View>(), "0e", p + "invalid wire type value: 6"},
      {"wire type 7", decoder<op::View>(), "0a 00 27", p + "invalid wire type value: 7"},
      {"key above 32 bits", decoder<op::View>(), "80 80 80 80 10",
       p + "invalid key value: 4294967296"},
      {"key cut off", decoder<op::View>(), "0a 00 80", p + "invalid varint"},
      // Varints.
      {"tenth byte above 1", decoder<op::View>(), "60 ff ff ff ff ff ff ff ff ff 02",
       p + "View.has_git_refs_migrated_to_remote_tags: invalid varint"},
      {"eleven bytes", decoder<op::View>(), "60 ff ff ff ff ff ff ff ff ff ff 01",
       p + "View.has_git_refs_migrated_to_remote_tags: invalid varint"},
      {"varint value cut off", decoder<op::View>(), "60 80",
       p + "View.has_git_refs_migrated_to_remote_tags: invalid varint"},
      {"unknown varint cut off", decoder<op::View>(), "20 ff", p + "invalid varint"},
      // Wire types of known fields.
      {"bytes as varint", decoder<op::View>(), "08 01",
       p + "View.head_ids: invalid wire type: Varint (expected LengthDelimited)"},
      {"oneof bytes as varint, three levels down", decoder<op::View>(), "32 04 12 02 08 01",
       p + "RefTarget.value: Tag.target: View.local_tags: invalid wire type: Varint (expected "
           "LengthDelimited)"},
      {"bool as length-delimited, four levels down", decoder<native::Tree>(),
       "0a 06 12 04 12 02 12 00",
       p + "File.executable: TreeValue.value: Entry.value: Tree.entries: invalid wire type: "
           "LengthDelimited (expected Varint)"},
      {"bool as 64-bit", decoder<op::Operation>(), "29 00 00 00 00 00 00 00 00",
       p + "Operation.stores_commit_predecessors: invalid wire type: SixtyFourBit (expected "
           "Varint)"},
      {"optional enum as 32-bit", decoder<op::View>(), "2a 09 1a 07 1d 01 00 00 00 00 00",
       p + "RemoteBookmark.state: Bookmark.remote_bookmarks: View.bookmarks: invalid wire type: "
           "ThirtyTwoBit (expected Varint)"},
      {"oneof alternative as start group", decoder<native::Tree>(), "0a 04 12 02 1b 1c",
       p + "TreeValue.value: Entry.value: Tree.entries: invalid wire type: StartGroup (expected "
           "LengthDelimited)"},
      {"known field as end group", decoder<op::View>(), "0c",
       p + "View.head_ids: invalid wire type: EndGroup (expected LengthDelimited)"},
      {"map as varint", decoder<op::View>(), "40 01",
       p + "View.wc_commit_ids: invalid wire type: Varint (expected LengthDelimited)"},
      {"map key as varint: no entry in the path", decoder<op::View>(), "42 02 08 01",
       p + "View.wc_commit_ids: invalid wire type: Varint (expected LengthDelimited)"},
      {"map message value as varint", decoder<Counters>(), "1a 02 10 01",
       p + "Counters.items: invalid wire type: Varint (expected LengthDelimited)"},
      {"extras flag as length-delimited", decoder<git_extras::Commit>(), "52 00",
       p + "Commit.uses_tree_conflict_format: invalid wire type: LengthDelimited (expected "
           "Varint)"},
      // Groups.
      {"end group never opened", decoder<op::View>(), "24", p + "unexpected end group tag"},
      {"end group of another field", decoder<op::View>(), "23 54", p + "unexpected end group tag"},
      {"group never closed", decoder<op::View>(), "23 08 01", p + "invalid varint"},
      {"group inside a message, never closed", decoder<op::View>(), "2a 01 23",
       p + "View.bookmarks: invalid varint"},
      // Lengths.
      {"nested length beyond the input", decoder<op::View>(), "2a 05 0a 01",
       p + "View.bookmarks: buffer underflow"},
      {"bytes length of 2^63", decoder<op::View>(), "0a 80 80 80 80 80 80 80 80 80 01",
       p + "View.head_ids: buffer underflow"},
      {"bytes length of 2^64 - 1", decoder<op::View>(), "0a ff ff ff ff ff ff ff ff ff 01",
       p + "View.head_ids: buffer underflow"},
      {"string length one too many", decoder<native::Commit>(), "2a 04 61 62 63",
       p + "Commit.description: buffer underflow"},
      {"last field runs past the nested length", decoder<op::View>(), "2a 02 0a 03 61 62 63",
       p + "View.bookmarks: delimited length exceeded"},
      {"varint runs past the nested length", decoder<op::Operation>(), "1a 02 38 81 01",
       p + "Operation.metadata: delimited length exceeded"},
      {"runs past two levels down", decoder<op::View>(), "2a 06 1a 03 0a 03 61 62 63",
       p + "Bookmark.remote_bookmarks: View.bookmarks: delimited length exceeded"},
      {"map entry beyond the input", decoder<op::View>(), "42 05 0a",
       p + "View.wc_commit_ids: buffer underflow"},
      {"map entry runs past its length", decoder<op::View>(), "42 01 0a 01 61",
       p + "View.wc_commit_ids: delimited length exceeded"},
      {"unknown bytes beyond the input", decoder<op::View>(), "22 05 00", p + "buffer underflow"},
      {"unknown 64-bit cut off", decoder<op::View>(), "21 01 02 03", p + "buffer underflow"},
      {"unknown 32-bit cut off", decoder<op::View>(), "25 01 02", p + "buffer underflow"},
      // Strings.
      {"string not UTF-8", decoder<op::View>(), "2a 03 0a 01 ff",
       p + "Bookmark.name: View.bookmarks: invalid string value: data is not UTF-8 encoded"},
      {"map key not UTF-8", decoder<op::Operation>(), "1a 05 32 03 0a 01 c0",
       p + "OperationMetadata.tags: Operation.metadata: invalid string value: data is not UTF-8 "
           "encoded"},
      {"surrogate", decoder<native::Commit>(), "52 03 ed a0 80",
       p + "Commit.conflict_labels: invalid string value: data is not UTF-8 encoded"},
      {"overlong form", decoder<native::Commit>(), "2a 02 c0 80",
       p + "Commit.description: invalid string value: data is not UTF-8 encoded"},
      {"above U+10FFFF", decoder<native::Commit>(), "2a 04 f4 90 80 80",
       p + "Commit.description: invalid string value: data is not UTF-8 encoded"},
      {"sequence cut off", decoder<native::Commit>(), "2a 02 e2 82",
       p + "Commit.description: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    // If damaged input were accepted, the helper would return "no error", so such a case fails as
    // a plain text mismatch under its name.
    EXPECT_EQ(decode_error_text(c.decode, from_hex(c.hex)), c.error) << c.name;
  }
}

// Callers can get the description and the path separately from what(). The input is the
// three-levels-down case of the table above, so the parts can be held against the full text there.
TEST(MessageTest, DecodeErrorParts) {
  try {
    (void)decode<op::View>(from_hex("32 04 12 02 08 01"));
    // Reached only if decode returns normally; without it the test would pass when nothing is
    // thrown.
    FAIL() << "no error";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.description(), "invalid wire type: Varint (expected LengthDelimited)");
    const std::vector<DecodeError::PathEntry> path = {
        {"RefTarget", "value"}, {"Tag", "target"}, {"View", "local_tags"}};
    // Entries are message and field name pairs, ordered from the field where decoding failed out
    // to the top-level message.
    EXPECT_EQ(e.path(), path);
  }
}

TEST(MessageTest, ValidUtf8Passes) {
  // Covers sequences of one to four bytes and ends on two upper limits: ef bf bf is U+FFFF, the
  // last three-byte code point, and f4 8f bf bf is U+10FFFF. The next value up, f4 90 80 80, is
  // among the rejected strings above.
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf";
  native::Commit commit{.description = text};
  EXPECT_EQ(decode<native::Commit>(encode(commit)).description, text);
}

// Builds groups under field number 4, each holding one varint field before the next opens. Depth 2
// gives 23 08 01 23 08 01 24 24. All the closing keys come last, so the depth is real nesting and
// not a row of siblings.
std::string nested_groups(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += from_hex("23 08 01");
  for (int i = 0; i < depth; ++i) bytes += from_hex("24");
  return bytes;
}

TEST(MessageTest, RecursionBudget) {
  const std::string p = "failed to decode Protobuf message: ";
  // A whole file has a budget of 100 levels; each group spends one.
  EXPECT_EQ(decode<op::View>(nested_groups(100) + from_hex("60 01")),
            op::View{.has_git_refs_migrated_to_remote_tags = true});
  // Together with the accepted depth of 100 this pins the limit from both sides; an off-by-one in
  // either direction fails one of the two checks.
  EXPECT_EQ(decode_error_text(decoder<op::View>(), nested_groups(101)),
            p + "recursion limit reached");
  // The limit has to be tested before each descent. Input this deep could otherwise exhaust the
  // call stack before an error is raised.
  EXPECT_EQ(decode_error_text(decoder<op::View>(), nested_groups(100000)),
            p + "recursion limit reached");
  // Inside a bookmark one level is already spent.
  auto in_bookmark = [](const std::string& body) {
    // 2a is the key of View.bookmarks. The length is written by hand because the body is raw bytes
    // and not something encode could produce from a message.
    std::string bytes = from_hex("2a");
    size_t n = body.size();
    // Writes seven bits at a time, lowest first, with the high bit marking that more follow. For
    // nested_groups(99) the body has 396 bytes, giving 8c and then 03.
    while (n >= 0x80) {
      bytes += static_cast<char>((n & 0x7f) | 0x80);
      n >>= 7;
    }
    bytes += static_cast<char>(n);
    return bytes + body;
  };
  // One level for the bookmark and 99 for the groups use up the budget of 100 exactly.
  EXPECT_EQ(decode<op::View>(in_bookmark(nested_groups(99))).bookmarks.size(), 1u);
  // One group more fails, and the path shows the bookmark because the error is raised while that
  // field is being decoded.
  EXPECT_EQ(decode_error_text(decoder<op::View>(), in_bookmark(nested_groups(100))),
            p + "View.bookmarks: recursion limit reached");
}

TEST(MessageTest, EveryTruncationOfAView) {
  op::RefTarget resolved;
  resolved.value.emplace<op::RefTarget::kConflict>().adds.push_back({std::string(20, '\x11')});
  // 200 is written as c8 01. A cut between these two bytes must be reported as an invalid varint,
  // a cut after them as a buffer underflow, a distinction that one-byte lengths cannot show.
  std::string long_id(200, '\x22');  // two-byte length prefix
  // The entries must follow field-number order, as the helper joins their separate encodings and
  // compares the result with the encoding of the whole view. It also reads the key as a single
  // byte, which limits the fields listed to numbers up to 15.
  testing::check_every_truncation<op::View>({
      {"head_ids", [](op::View& v) { v.head_ids.push_back(std::string(20, '\x01')); }},
      {"head_ids", [&](op::View& v) { v.head_ids.push_back(long_id); }},
      {"wc_commit_id", [](op::View& v) { v.wc_commit_id = "w"; }},
      {"git_refs",
       [&](op::View& v) { v.git_refs.push_back({.name = "refs/heads/x", .target = resolved}); }},
      {"bookmarks",
       [&](op::View& v) {
         // However deep this value is, a cut inside it is reported under View.bookmarks alone: the
         // outer length already exceeds what is left, so the decoder never gets as far as the
         // nested fields.
         v.bookmarks.push_back({.name = "main",
                                .local_target = resolved,
                                .remote_bookmarks = {{.remote_name = "origin",
                                                      .target = resolved,
                                                      .state = op::RemoteRefState::New}}});
       }},
      {"local_tags",
       [&](op::View& v) { v.local_tags.push_back({.name = "v1", .target = resolved}); }},
      {"git_head_legacy", [](op::View& v) { v.git_head_legacy = "g"; }},
      {"wc_commit_ids", [](op::View& v) { v.wc_commit_ids["default"] = std::string(20, '\x33'); }},
      {"git_head", [&](op::View& v) { v.git_head = resolved; }},
      {"remote_views",
       [](op::View& v) {
         // The second term has no value, yet it must survive as an element of the list; the
         // helper's final comparison of the uncut message would otherwise fail.
         v.remote_views.push_back({.name = "origin",
                                   .bookmarks = {{.name = "main",
                                                  .target_terms = {{"a"}, {std::nullopt}},
                                                  .state = op::RemoteRefState::Tracked}}});
       }},
      {"has_git_refs_migrated_to_remote_tags",
       [](op::View& v) { v.has_git_refs_migrated_to_remote_tags = true; }},
  });
}

TEST(MessageTest, EveryTruncationOfAnOperation) {
  testing::check_every_truncation<op::Operation>({
      {"view_id", [](op::Operation& o) { o.view_id = std::string(64, '\x05'); }},
      {"parents", [](op::Operation& o) { o.parents.push_back(std::string(64, '\x06')); }},
      {"metadata",
       [](op::Operation& o) {
         // The start and end times differ in the sign of tz_offset, so the metadata holds both a
         // ten-byte varint and a one-byte one.
         o.metadata = op::OperationMetadata{
             .start_time = op::Timestamp{.millis_since_epoch = 1700000000000, .tz_offset = -60},
             .end_time = op::Timestamp{.millis_since_epoch = 1700000000500, .tz_offset = 120},
             .description = "commit",
             .hostname = "host",
             .username = "user",
             .is_snapshot = true,
             .tags = {{"args", "qv describe"}}};
       }},
      {"commit_predecessors",
       [](op::Operation& o) {
         // The empty second id must be kept. Empty values are dropped for plain fields, but in a
         // repeated field each element counts, so it is written as a key and a zero length.
         o.commit_predecessors.push_back({.commit_id = "c", .predecessor_ids = {"p", ""}});
       }},
      {"stores_commit_predecessors", [](op::Operation& o) { o.stores_commit_predecessors = true; }},
  });
}

TEST(MessageTest, EveryTruncationOfCommitStoreMessages) {
  // The default committer further down is the smallest nested part, just a key and a zero length,
  // so its single cut falls before the length and is an invalid varint.
  testing::check_every_truncation<native::Commit>({
      {"parents", [](native::Commit& c) { c.parents.push_back(std::string(64, '\x01')); }},
      {"predecessors", [](native::Commit& c) { c.predecessors.push_back("p"); }},
      {"root_tree", [](native::Commit& c) { c.root_tree.push_back("t"); }},
      {"change_id", [](native::Commit& c) { c.change_id = std::string(16, '\x02'); }},
      {"description", [](native::Commit& c) { c.description = "message\n"; }},
      {"author",
       [](native::Commit& c) {
         c.author = native::Signature{
             .name = "A",
             .email = "a@example.com",
             .timestamp = native::Timestamp{.millis_since_epoch = 5, .tz_offset = -420}};
       }},
      {"committer", [](native::Commit& c) { c.committer = native::Signature{}; }},
      {"secure_sig", [](native::Commit& c) { c.secure_sig = "sig"; }},
      {"conflict_labels", [](native::Commit& c) { c.conflict_labels.push_back("left"); }},
  });
  // Both parts add to the same repeated field, so the cut between them must decode to a tree with
  // just the first entry.
  testing::check_every_truncation<native::Tree>({
      {"entries",
       [](native::Tree& t) {
         native::TreeValue value;
         value.value.emplace<native::TreeValue::kFile>(
             native::TreeValue::File{.id = "f", .executable = true, .copy_id = "c"});
         t.entries.push_back({.name = "file", .value = value});
       }},
      {"entries",
       [](native::Tree& t) {
         native::TreeValue value;
         value.value.emplace<native::TreeValue::kTreeId>("t");
         t.entries.push_back({.name = "dir", .value = value});
       }},
  });
  // The three flags at the end take two bytes each, key and value, which leaves one cut inside
  // each part: the key without its varint.
  testing::check_every_truncation<git_extras::Commit>({
      {"root_tree", [](git_extras::Commit& c) { c.root_tree.push_back("a"); }},
      {"predecessors", [](git_extras::Commit& c) { c.predecessors.push_back("b"); }},
      {"change_id", [](git_extras::Commit& c) { c.change_id = "c"; }},
      {"is_open", [](git_extras::Commit& c) { c.is_open = true; }},
      {"is_pruned", [](git_extras::Commit& c) { c.is_pruned = true; }},
      {"uses_tree_conflict_format",
       [](git_extras::Commit& c) { c.uses_tree_conflict_format = true; }},
  });
}

TEST(MessageTest, DebugForm) {
  op::RefTarget target;
  // Raw bytes print as x"" around lowercase hex digits, here x"01ab", whereas strings print quoted
  // with escapes. The bookmark name below contains a quote, a backslash and a newline to exercise
  // these.
  target.value.emplace<op::RefTarget::kCommitId>("\x01\xab");
  op::View view{.head_ids = {"", "\xff"},
                .wc_commit_ids = {{"default", "\x10"}},
                .bookmarks = {{.name = "a\"b\\c\n",
                               .remote_bookmarks = {{.remote_name = "origin",
                                                     .target = target,
                                                     .state = op::RemoteRefState::Tracked},
                                                    {.remote_name = "up"}}}},
                .has_git_refs_migrated_to_remote_tags = true};
  // Unlike the encoding, this form prints fields that are empty or unset, and it does not sort
  // them by number: git_refs (3) comes after remote_views (11). Optional fields and oneofs without
  // a value read "unset", which keeps them apart from an empty x"".
  EXPECT_EQ(
      debug_string(view),
      "View { head_ids: [x\"\", x\"ff\"], wc_commit_id: x\"\", wc_commit_ids: {\"default\": "
      "x\"10\"}, bookmarks: [Bookmark { name: \"a\\\"b\\\\c\\n\", local_target: unset, "
      "remote_bookmarks: [RemoteBookmark { remote_name: \"origin\", target: RefTarget { "
      "value: CommitId(x\"01ab\") }, state: Tracked }, RemoteBookmark { remote_name: \"up\", "
      "target: unset, state: unset }] }], local_tags: [], remote_views: [], git_refs: [], "
      "git_head_legacy: x\"\", git_head: unset, has_git_refs_migrated_to_remote_tags: true }");
  std::ostringstream os;
  // Streaming a message gives the same text form, which is also what a failed comparison of
  // messages can print.
  os << op::RefTarget{};
  EXPECT_EQ(os.str(), "RefTarget { value: unset }");
}

}  // namespace
}  // namespace qv::proto
