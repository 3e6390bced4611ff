// Our stored messages checked against protoc, with .proto files written from the message tables:
// text format -> protoc --encode must give the bytes we encode, and we must decode those bytes
// back to the same message.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "qv/proto/git_extras.h"
#include "qv/proto/message.h"
#include "qv/proto/proto_test_util.h"
#include "qv/proto/simple_op_store.h"
#include "qv/proto/simple_store.h"

namespace qv::proto {
namespace {

using testing::Counters;
using testing::Item;
using testing::protoc_decode;
using testing::protoc_decode_raw;
using testing::protoc_encode;
using testing::to_hex;
namespace op = simple_op_store;
namespace native = simple_store;

// `text` and `expected` describe the same message. Maps in these cases have at most one entry
// with a non-empty key and value, so that protoc's byte order and ours must agree.
template <StoredMessage M>
void check_against_protoc(const std::string& proto_file, const std::string& type,
                          const std::string& text, const M& expected) {
  // The check stops here when protoc returns no bytes, so a text passed in must put at least one
  // field on the wire. ASSERT returns from this helper only; the calling test goes on with its
  // next check.
  const std::string theirs = protoc_encode(proto_file, type, text);
  ASSERT_FALSE(theirs.empty());
  const std::string ours = encode(expected);
  // protoc writes fields by ascending number, while some schemas declare them in another order
  // (View lists 8 before 5), so equal bytes also show that encode orders by number. Hex keeps a
  // failure readable, since the messages hold unprintable bytes.
  EXPECT_EQ(to_hex(ours), to_hex(theirs));
  // Decoding protoc's bytes instead of ours keeps a mistake shared by encode and decode from
  // cancelling itself out. The comparison covers presence too: an optional that is set but empty
  // does not equal an unset one.
  EXPECT_EQ(decode<M>(theirs), expected);
  // protoc reads our bytes as the same message: its text form encodes back to them.
  EXPECT_EQ(to_hex(protoc_encode(proto_file, type, protoc_decode(proto_file, type, ours))),
            to_hex(ours));
}

// Builds a target with a single add and no removes. The id becomes a set term value even when it
// is empty, so it never turns into an absent term. For the id 04 the encoded target is 1a 05 12 03
// 0a 01 04.
op::RefTarget resolved(const std::string& id) {
  op::RefTarget target;
  target.value.emplace<op::RefTarget::kConflict>().adds.push_back({id});
  return target;
}

TEST(ProtocTest, Operation) {
  // In a raw string the backslashes reach protoc untouched, and its text parser resolves the
  // escapes; in the expected value below the C++ compiler does so. The empty parent and the empty
  // predecessor id must survive as elements of their lists.
  const std::string text = R"(
    view_id: "\x01\x02\x03"
    parents: "\x11\x11"
    parents: ""
    metadata {
      start_time { millis_since_epoch: 1700000000000 tz_offset: -60 }
      end_time { millis_since_epoch: 1700000000500 }
      description: "snapshot working copy"
      hostname: "host"
      username: "user"
      tags { key: "args" value: "qv st" }
      is_snapshot: true
    }
    commit_predecessors { commit_id: "\xaa" predecessor_ids: "\xbb" predecessor_ids: "" }
    commit_predecessors { commit_id: "\xcc" }
    stores_commit_predecessors: true
  )";
  // Designated initialisers have to follow the member order of the struct, so is_snapshot (field
  // 7) stands before tags (field 6). The second predecessor record has an id and no predecessors,
  // and must still come back as an entry of its own.
  const op::Operation expected{
      .view_id = "\x01\x02\x03",
      .parents = {"\x11\x11", ""},
      .metadata =
          op::OperationMetadata{
              .start_time = op::Timestamp{.millis_since_epoch = 1700000000000, .tz_offset = -60},
              .end_time = op::Timestamp{.millis_since_epoch = 1700000000500},
              .description = "snapshot working copy",
              .hostname = "host",
              .username = "user",
              .is_snapshot = true,
              .tags = {{"args", "qv st"}}},
      .commit_predecessors = {{.commit_id = "\xaa", .predecessor_ids = {"\xbb", ""}},
                              {.commit_id = "\xcc"}},
      .stores_commit_predecessors = true};
  check_against_protoc("simple_op_store.proto", "simple_op_store.Operation", text, expected);
  // Two nested messages with only default content: metadata is written as 1a 02 and start_time
  // inside it as 0a 00. Decoding has to give a set, empty Timestamp and not an unset one.
  check_against_protoc(
      "simple_op_store.proto", "simple_op_store.Operation", "metadata { start_time {} }",
      op::Operation{.metadata = op::OperationMetadata{.start_time = op::Timestamp{}}});
}

TEST(ProtocTest, View) {
  // The targets here go through the alternatives of the RefTarget oneof: conflict,
  // conflict_legacy, commit_id and, for the tag "empty", none at all. The remote bookmark "old"
  // has neither target nor state, which must stay distinct from an empty target and from state
  // New.
  const std::string text = R"(
    head_ids: "\x01"
    head_ids: ""
    wc_commit_id: "\x02"
    wc_commit_ids { key: "default" value: "\x03" }
    bookmarks {
      name: "main"
      local_target { conflict { adds { value: "\x04" } } }
      remote_bookmarks {
        remote_name: "origin"
        target { conflict { adds { value: "\x04" } } }
        state: New
      }
      remote_bookmarks {
        remote_name: "upstream"
        target { conflict { removes { value: "\x05" } adds {} adds { value: "\x06" } } }
        state: Tracked
      }
      remote_bookmarks { remote_name: "old" }
    }
    bookmarks {
      name: "conflicted"
      local_target { conflict_legacy { removes: "\x07" adds: "\x08" adds: "\x09" } }
    }
    local_tags { name: "v1" target { commit_id: "\x0a" } }
    local_tags { name: "empty" target {} }
    remote_views {
      name: "origin"
      bookmarks { name: "main" target_terms { value: "\x04" } state: Tracked }
      tags { name: "v1" target_terms {} target_terms { value: "" } state: New }
    }
    git_refs { name: "refs/heads/main" commit_id: "\x0b" }
    git_refs { name: "refs/tags/v1" target { conflict { adds { value: "\x0a" } } } }
    git_head_legacy: "\x0c"
    git_head { conflict { adds { value: "\x04" } } }
    has_git_refs_migrated_to_remote_tags: true
  )";
  op::RefTarget upstream;
  // The reference points into the variant held by `upstream`, so the terms must be filled in
  // before another alternative is emplaced there and before `upstream` is copied into the expected
  // view.
  auto& conflict = upstream.value.emplace<op::RefTarget::kConflict>();
  conflict.removes = {{"\x05"}};
  // The nullopt term matches `adds {}` and is written as 12 00; a term set to an empty string
  // would be 12 02 0a 00. The order of the adds is part of the comparison.
  conflict.adds = {{std::nullopt}, {"\x06"}};
  op::RefTarget legacy;
  // The legacy conflict holds plain byte strings instead of Term messages, so it has no way to
  // express an absent term.
  legacy.value.emplace<op::RefTarget::kConflictLegacy>(
      op::RefConflictLegacy{.removes = {"\x07"}, .adds = {"\x08", "\x09"}});
  op::RefTarget tag;
  tag.value.emplace<op::RefTarget::kCommitId>("\x0a");
  // State is optional in RemoteBookmark but a plain field in RemoteRef. New is therefore written
  // for the remote bookmark "origin" and omitted for the remote tag "v1", whose expected value
  // relies on the member's default. That tag's two terms, one unset and one set to empty, must not
  // be merged into the same form.
  const op::View expected{
      .head_ids = {"\x01", ""},
      .wc_commit_id = "\x02",
      .wc_commit_ids = {{"default", "\x03"}},
      .bookmarks = {{.name = "main",
                     .local_target = resolved("\x04"),
                     .remote_bookmarks = {{.remote_name = "origin",
                                           .target = resolved("\x04"),
                                           .state = op::RemoteRefState::New},
                                          {.remote_name = "upstream",
                                           .target = upstream,
                                           .state = op::RemoteRefState::Tracked},
                                          {.remote_name = "old"}}},
                    {.name = "conflicted", .local_target = legacy}},
      .local_tags = {{.name = "v1", .target = tag}, {.name = "empty", .target = op::RefTarget{}}},
      .remote_views = {{.name = "origin",
                        .bookmarks = {{.name = "main",
                                       .target_terms = {{"\x04"}},
                                       .state = op::RemoteRefState::Tracked}},
                        .tags = {{.name = "v1", .target_terms = {{std::nullopt}, {""}}}}}},
      .git_refs = {{.name = "refs/heads/main", .commit_id = "\x0b"},
                   {.name = "refs/tags/v1", .target = resolved("\x0a")}},
      .git_head_legacy = "\x0c",
      .git_head = resolved("\x04"),
      .has_git_refs_migrated_to_remote_tags = true};
  check_against_protoc("simple_op_store.proto", "simple_op_store.View", text, expected);
}

TEST(ProtocTest, NativeCommit) {
  // The octal escapes \303\251 are the bytes c3 a9, the UTF-8 form of é, which the expected value
  // spells in hex. The empty committer, the empty secure_sig and the empty middle label are there
  // because each could be lost if empty were taken for absent.
  const std::string text = R"(
    parents: "\x01"
    parents: "\x02"
    predecessors: "\x03"
    root_tree: "\x04"
    root_tree: "\x05"
    root_tree: "\x06"
    change_id: "\x07"
    description: "fix: handle \303\251\n"
    author {
      name: "Alice"
      email: "alice@example.com"
      timestamp { millis_since_epoch: 1234 tz_offset: -60 }
    }
    committer {}
    secure_sig: ""
    conflict_labels: "left"
    conflict_labels: ""
    conflict_labels: "right"
  )";
  // A C++ hex escape takes in every hex digit that follows it. In the description the escape a9
  // ends only because a backslash comes next; a letter from a to f there would change the byte.
  const native::Commit expected{
      .parents = {"\x01", "\x02"},
      .predecessors = {"\x03"},
      .root_tree = {"\x04", "\x05", "\x06"},
      .change_id = "\x07",
      .description = "fix: handle \xc3\xa9\n",
      .author = native::Signature{.name = "Alice",
                                  .email = "alice@example.com",
                                  .timestamp = native::Timestamp{.millis_since_epoch = 1234,
                                                                 .tz_offset = -60}},
      .committer = native::Signature{},
      .secure_sig = "",
      .conflict_labels = {"left", "", "right"}};
  check_against_protoc("simple_store.proto", "simple_store.Commit", text, expected);
  // This is an ordinary literal, so the backslash is doubled for protoc to receive the escape.
  // With one field given, the fields left out must add no bytes of their own.
  check_against_protoc("simple_store.proto", "simple_store.Commit", "change_id: \"\\x07\"",
                       native::Commit{.change_id = "\x07"});
}

TEST(ProtocTest, NativeTree) {
  // The last two entries differ only in presence: "unset" carries a value message with no
  // alternative chosen, while "novalue" carries no value message. Likewise `file {}` and `tree_id:
  // ""` choose an alternative whose content is empty, and that choice must reach the wire.
  const std::string text = R"(
    entries { name: "a.txt" value { file { id: "\x01" executable: true copy_id: "\x02" } } }
    entries { name: "b" value { file {} } }
    entries { name: "link" value { symlink_id: "\x03" } }
    entries { name: "sub" value { tree_id: "" } }
    entries { name: "unset" value {} }
    entries { name: "novalue" }
  )";
  // Emplacing by index needs a compile-time constant, so the runtime argument is matched against
  // each alternative in turn. An argument that the chosen alternative does not use is ignored, and
  // an index that matches none leaves the oneof unset.
  auto value = [](size_t alternative, native::TreeValue::File file = {}, std::string id = {}) {
    native::TreeValue v;
    if (alternative == native::TreeValue::kFile) v.value.emplace<native::TreeValue::kFile>(file);
    if (alternative == native::TreeValue::kSymlinkId) {
      v.value.emplace<native::TreeValue::kSymlinkId>(id);
    }
    if (alternative == native::TreeValue::kTreeId) v.value.emplace<native::TreeValue::kTreeId>(id);
    return v;
  };
  // "sub" passes no id, so its tree id alternative is chosen with an empty string, as in the text.
  const native::Tree expected{
      .entries = {
          {.name = "a.txt",
           .value = value(native::TreeValue::kFile,
                          {.id = "\x01", .executable = true, .copy_id = "\x02"})},
          {.name = "b", .value = value(native::TreeValue::kFile)},
          {.name = "link", .value = value(native::TreeValue::kSymlinkId, {}, "\x03")},
          {.name = "sub", .value = value(native::TreeValue::kTreeId)},
          {.name = "unset", .value = native::TreeValue{}},
          {.name = "novalue"},
      }};
  check_against_protoc("simple_store.proto", "simple_store.Tree", text, expected);
}

TEST(ProtocTest, GitExtras) {
  // The two root_tree elements must keep their order, both in the bytes and in the decoded vector.
  check_against_protoc("git_extras.proto", "git_extras.Commit",
                       R"(root_tree: "\x01" root_tree: "\x02" predecessors: "\x03" change_id: "\x04"
         is_open: true is_pruned: true uses_tree_conflict_format: true)",
                       git_extras::Commit{.root_tree = {"\x01", "\x02"},
                                          .predecessors = {"\x03"},
                                          .change_id = "\x04",
                                          .is_open = true,
                                          .is_pruned = true,
                                          .uses_tree_conflict_format = true});
}

TEST(ProtocTest, UnsignedKindsAndMessageMap) {
  // These are the largest 32-bit and 64-bit unsigned values. As varints they take five bytes (ff
  // ff ff ff 0f) and ten; sign-extending the smaller one as if it were signed would give ten bytes
  // as well and fail the comparison.
  check_against_protoc("codec_test.proto", "codec_test.Counters",
                       R"(small: 4294967295 large: 18446744073709551615
         items { key: "x" value { label: "l" count: 3 } } maybe: 0)",
                       Counters{.small = 4294967295u,
                                .large = UINT64_MAX,
                                .items = {{"x", Item{.label = "l", .count = 3}}},
                                .maybe = 0});
}

TEST(ProtocTest, MapsWrittenByProtoc) {
  // protoc writes both key and value of every entry, and several entries in an order of its own.
  const op::View view = decode<op::View>(protoc_encode(
      "simple_op_store.proto", "simple_op_store.View",
      R"(wc_commit_ids { key: "b" value: "\x02" } wc_commit_ids { key: "" value: "\x01" }
         wc_commit_ids { key: "c" value: "" } wc_commit_ids { key: "b" value: "\x03" })"));
  // Key "b" occurs twice in the text and the later value, 03, is expected to win. The entries with
  // an empty key or an empty value must be kept. Comparing std::map objects makes the order on the
  // wire irrelevant.
  const std::map<std::string, std::string> expected = {{"", "\x01"}, {"b", "\x03"}, {"c", ""}};
  EXPECT_EQ(view.wc_commit_ids, expected);

  const Counters counters = decode<Counters>(
      protoc_encode("codec_test.proto", "codec_test.Counters",
                    R"(items { key: "y" value {} } items { key: "z" value { count: 1 } })"));
  // The entry "y" has an empty message as its value and must still appear, with a default Item.
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(counters, (Counters{.items = {{"y", Item{}}, {"z", Item{.count = 1}}}}));
}

TEST(ProtocTest, RawWireForm) {
  // protoc's raw decoder shows our wire form without knowing the schema: the negative offset as a
  // sign-extended 64-bit varint, the empty signature as an empty length-delimited field, and the
  // set but empty committer as an empty message.
  const native::Commit commit{
      .author = native::Signature{.timestamp = native::Timestamp{.tz_offset = -60}},
      .committer = native::Signature{},
      .secure_sig = ""};
  // The offset is 2^64 - 60 = 18446744073709551556. Zero millis and the empty name and email leave
  // no trace. Without a schema an empty message looks just like an empty string, so committer
  // shows as 7: "".
  EXPECT_EQ(protoc_decode_raw(encode(commit)),
            "6 {\n  3 {\n    2: 18446744073709551556\n  }\n}\n7: \"\"\n9: \"\"\n");
  // The flag is the sole output, so the other view fields, all at their defaults, must write
  // nothing.
  EXPECT_EQ(protoc_decode_raw(encode(op::View{.has_git_refs_migrated_to_remote_tags = true})),
            "12: 1\n");
}

}  // namespace
}  // namespace qv::proto
