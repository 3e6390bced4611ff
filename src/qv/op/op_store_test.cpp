/*
 * Checks the content ids of operation log records against an independent computation, and the
 * texts of OpStoreError. Small helpers spell out the expected encoding byte by byte, the b2sum
 * program digests it, and the result must equal the id that the production encoder gives. Sample
 * records and their written-out encodings come in pairs, full_view() with full_view_encoding() and
 * full_operation() with full_operation_encoding(), so a change to one needs the same change in the
 * other. Further tests compare ids of records that differ in one detail.
 */
#include "qv/op/op_store.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "qv/core/content_hash.h"
#include "qv/op/op_test_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::commit_id;
using Bytes = std::vector<std::uint8_t>;

// The encodings written out by hand from the content-hash rules.
std::string le(std::uint64_t value, int width) {
  // Emits the lowest byte first, so le(1000, 4), which is 0x3e8, gives e8 03 00 00. The width must
  // not exceed 8, since a shift by 64 or more bits is undefined.
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}
std::string u64(std::uint64_t n) { return le(n, 8); }
std::string u32(std::uint32_t n) { return le(n, 4); }
// Text and ids carry an 8-byte length in front, which keeps neighbouring fields apart: "ab" then
// "c" differs from "a" then "bc".
std::string str(std::string_view s) { return u64(s.size()) + std::string(s); }
std::string id(const CommitId& c) { return str(c.byte_string()); }
// An optional value is a 4-byte tag, 1 when present and 0 when absent, and the value follows only
// after a 1.
std::string some_id(const CommitId& c) { return u32(1) + id(c); }
std::string absent_term() { return u32(0); }

// b2sum's digest of each byte string, in hex.
std::vector<std::string> b2sums(const std::vector<std::string>& inputs) {
  qv::testing::TempDir dir;
  std::vector<std::string> argv = {"b2sum"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    fs::path file = dir / fmt::format("input{}", i);
    qv::testing::write_file(file, inputs[i]);
    argv.push_back(file.string());
  }
  // b2sum prints a digest and a file name per input, in argument order, so digest i belongs to
  // inputs[i]. The loop below reads them as whitespace-separated words and therefore relies on
  // paths without spaces.
  std::istringstream out(qv::testing::run_ok(dir.path(), argv));
  std::vector<std::string> digests;
  std::string digest, name;
  while (out >> digest >> name) digests.push_back(digest);
  return digests;
}

View single_head_view() {
  View view;
  view.head_ids.insert(CommitId(Bytes(20, 0x48)));
  return view;
}

// A view that fills every field: conflicted and absent terms, tracked and new remote refs, a
// name that is a prefix of another, and a head set given out of order.
View full_view() {
  const CommitId a = commit_id(0xa1), b = commit_id(0xb2, 3), c = commit_id(0xc3, 1);
  View view;
  // Given as b, a on purpose: the set sorts them, and the expected encoding lists a first.
  view.head_ids = {b, a};
  view.local_bookmarks.emplace(RefNameBuf("main"), RefTarget::normal(a));
  view.local_bookmarks.emplace(RefNameBuf("ma"), RefTarget::absent());
  view.local_tags.emplace(
      RefNameBuf("v1"), RefTarget::from_merge(RefTarget::Merge::from_terms({a, std::nullopt, b})));
  RemoteView origin;
  origin.bookmarks.emplace(RefNameBuf("main"),
                           RemoteRef{RefTarget::normal(b), RemoteRefState::Tracked});
  origin.tags.emplace(RefNameBuf("t"), RemoteRef{RefTarget::absent(), RemoteRefState::New});
  view.remote_views.emplace(RemoteNameBuf("origin"), origin);
  // An empty remote view still counts as an entry: its name is encoded, followed by two zero
  // counts for its bookmarks and tags.
  view.remote_views.emplace(RemoteNameBuf("git"), RemoteView{});
  view.git_refs.emplace(GitRefNameBuf("refs/heads/main"), RefTarget::normal(c));
  view.git_head = RefTarget::normal(a);
  view.wc_commit_ids.emplace(WorkspaceNameBuf("default"), c);
  return view;
}

std::string full_view_encoding() {
  // These must be the same three ids that full_view() uses.
  const CommitId a = commit_id(0xa1), b = commit_id(0xb2, 3), c = commit_id(0xc3, 1);
  std::string e;
  // Heads sorted byte-wise: a1... before b2....
  e += u64(2) + id(a) + id(b);
  // Local bookmarks in key order: "ma" (a prefix of "main") first.
  e += u64(2) + str("ma") + u64(1) + absent_term() + str("main") + u64(1) + some_id(a);
  // A target is written as its number of terms and then the terms, so this three-term conflict
  // starts with 3 where a resolved target starts with 1.
  e += u64(1) + str("v1") + u64(3) + some_id(a) + absent_term() + some_id(b);
  // Remote views: "git" (empty) before "origin".
  e += u64(2) + str("git") + u64(0) + u64(0);
  // The closing 1 is the Tracked state; the New state of the tag on the next line is 0.
  e += str("origin") + u64(1) + str("main") + u64(1) + some_id(b) + u32(1);
  e += u64(1) + str("t") + u64(1) + absent_term() + u32(0);
  e += u64(1) + str("refs/heads/main") + u64(1) + some_id(c);
  // The HEAD target is a single field and not a map, so this 1 counts its terms, not entries.
  e += u64(1) + some_id(a);
  // The values here are plain commit ids, so neither a term count nor a presence tag comes before
  // the id.
  e += u64(1) + str("default") + id(c);
  return e;
}

Operation full_operation() {
  Operation op;
  op.view_id = ViewId(Bytes(64, 0x77));
  // Parents are listed high before low to show that they are hashed in the given order and not
  // sorted.
  op.parents = {OperationId(Bytes(64, 0x02)), OperationId(Bytes(64, 0x01))};
  op.metadata.time = {Timestamp{1000, -60}, Timestamp{2000, 120}};
  op.metadata.description = "commit";
  op.metadata.hostname = "host";
  op.metadata.username = "";
  op.metadata.is_snapshot = true;
  // Inserted out of order; the map sorts them, so "a" is encoded before "b".
  op.metadata.tags = {{"b", "2"}, {"a", "1"}};
  op.commit_predecessors.emplace();
  (*op.commit_predecessors)[commit_id(0x09, 2)] = {commit_id(0x05, 1), commit_id(0x04, 1)};
  (*op.commit_predecessors)[commit_id(0x08, 2)] = {};
  return op;
}

// Everything up to the predecessors.
std::string operation_encoding_head() {
  std::string e = str(std::string(64, '\x77'));
  e += u64(2) + str(std::string(64, '\x02')) + str(std::string(64, '\x01'));
  // Each timestamp is 8 bytes of time and 4 bytes of offset. The offset is two's complement: -60
  // becomes 0xffffffc4, stored as c4 ff ff ff.
  e += le(1000, 8) + le(static_cast<std::uint32_t>(-60), 4) + le(2000, 8) + le(120, 4);
  e += str("commit") + str("host") + str("");
  // A bool takes a single byte, unlike the 4-byte tags and states.
  e += std::string(1, '\x01');
  e += u64(2) + str("a") + str("1") + str("b") + str("2");
  return e;
}

std::string full_operation_encoding() {
  std::string e = operation_encoding_head();
  // Tag 1 for present, then two map entries. Key 08 comes first although it was inserted second,
  // and its empty list is just a zero count. The list under key 09 keeps its own order, 05 before
  // 04.
  e += u32(1) + u64(2) + id(commit_id(0x08, 2)) + u64(0);
  e += id(commit_id(0x09, 2)) + u64(2) + id(commit_id(0x05, 1)) + id(commit_id(0x04, 1));
  return e;
}

// Each record's id is b2sum's digest of its encoding as written out from the rules above, so the
// encoder produced exactly those bytes and the digest is plain BLAKE2b-512.
TEST(OpContentIdTest, IdsAreTheDigestsOfTheEncodings) {
  Operation no_predecessors = full_operation();
  no_predecessors.commit_predecessors.reset();
  const std::string no_predecessors_encoding = operation_encoding_head() + u32(0);

  const RemoteRef remote_ref{RefTarget::normal(CommitId(Bytes{0x07})), RemoteRefState::Tracked};
  struct Case {
    std::string name;
    std::string actual_hex;
    std::string encoding;
  };
  // One head, then zero counts for local bookmarks, local tags, remote views and Git refs, then an
  // absent HEAD as one term with tag 0, then no workspaces. That makes 8 + 28 + 32 + 12 + 8 = 88
  // bytes, the size asserted below.
  const std::string single_head = u64(1) + str(std::string(20, '\x48')) + u64(0) + u64(0) + u64(0) +
                                  u64(0) + u64(1) + u32(0) + u64(0);
  ASSERT_EQ(single_head.size(), 88u);
  const std::vector<Case> cases = {
      {"view with one head", view_content_id(single_head_view()).hex(), single_head},
      {"view with every field", view_content_id(full_view()).hex(), full_view_encoding()},
      {"operation", operation_content_id(full_operation()).hex(), full_operation_encoding()},
      {"operation without predecessors", operation_content_id(no_predecessors).hex(),
       no_predecessors_encoding},
      {"resolved ref target",
       hex_encode(content_hash_digest(RefTarget::normal(CommitId(Bytes{0x07})))),
       u64(1) + u32(1) + u64(1) + "\x07"},
      {"absent ref target", hex_encode(content_hash_digest(RefTarget::absent())), u64(1) + u32(0)},
      {"remote ref", hex_encode(content_hash_digest(remote_ref)),
       u64(1) + u32(1) + u64(1) + "\x07" + u32(1)},
  };
  std::vector<std::string> inputs;
  for (const Case& c : cases) inputs.push_back(c.encoding);
  const std::vector<std::string> digests = b2sums(inputs);
  // Must hold before the loop indexes digests by case number.
  ASSERT_EQ(digests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].actual_hex, digests[i]) << cases[i].name;
}

TEST(OpContentIdTest, WhatChangesAnId) {
  const Operation base = full_operation();

  Operation swapped_parents = base;
  // The same two parents in the other order make a different record.
  std::swap(swapped_parents.parents[0], swapped_parents.parents[1]);
  Operation empty_predecessors = base;
  empty_predecessors.commit_predecessors.emplace();
  Operation absent_predecessors = base;
  absent_predecessors.commit_predecessors.reset();
  EXPECT_NE(operation_content_id(base), operation_content_id(swapped_parents));
  EXPECT_NE(operation_content_id(empty_predecessors), operation_content_id(absent_predecessors));

  // A bookmark with an absent target is hashed with it, so it is not the same as no bookmark.
  View with_absent = single_head_view();
  // The entry adds its name and a one-term absent target to the encoding and raises the bookmark
  // count from 0 to 1.
  with_absent.local_bookmarks.emplace(RefNameBuf("b"), RefTarget::absent());
  EXPECT_NE(view_content_id(single_head_view()), view_content_id(with_absent));

  // The three-term target with no ids is a conflict, not an absent target.
  View conflict_of_absents = single_head_view();
  // Encodes as a count of 3 and three zero tags, 20 bytes, where an absent target is a count of 1
  // and one zero tag, 12 bytes.
  conflict_of_absents.git_head = RefTarget::from_merge(
      RefTarget::Merge::from_terms({std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_NE(view_content_id(single_head_view()), view_content_id(conflict_of_absents));
}

TEST(OpStoreErrorTest, MessagesAndCauses) {
  // The source has a cause of its own, so the chains below also show that nested causes are
  // followed to the end, outermost message first.
  auto source = std::make_exception_ptr(Error("disk on fire", Error("smoke")));
  const OpStoreError not_found = OpStoreError::object_not_found("operation", "abcd", source);
  const OpStoreError read = OpStoreError::read_object("view", "ef", source);
  const OpStoreError write = OpStoreError::write_object("view", source);
  const OpStoreError other = OpStoreError::other(source);
  EXPECT_EQ(error_chain(not_found),
            (std::vector<std::string>{"Object abcd of type operation not found", "disk on fire",
                                      "smoke"}));
  EXPECT_EQ(error_chain(read),
            (std::vector<std::string>{"Error when reading object ef of type view", "disk on fire",
                                      "smoke"}));
  EXPECT_EQ(error_chain(write), (std::vector<std::string>{"Could not write object of type view",
                                                          "disk on fire", "smoke"}));
  // Other shows its source's message and nothing else.
  EXPECT_EQ(error_chain(other), (std::vector<std::string>{"disk on fire", "smoke"}));
  EXPECT_EQ(other.kind(), OpStoreErrorKind::Other);
  // The debug text quotes its strings and shows the source by its own message, without the nested
  // "smoke".
  EXPECT_EQ(not_found.debug_string(),
            "ObjectNotFound { object_type: \"operation\", hash: \"abcd\", source: "
            "Error(\"disk on fire\") }");
}

}  // namespace
}  // namespace qv
