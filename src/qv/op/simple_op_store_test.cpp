/*
 * Exercises the operation and view store against real files in a temporary directory. Records go
 * through write_view and write_operation and are read back, or stored messages are built by hand,
 * encoded, planted under a chosen id and read through the store. The outcome is then compared with
 * an expected record, or with the chain of error messages from the outermost down to its cause.
 * Because reading compares a record with its file name, a planted file needs the id of the record
 * it converts to, unless refusal or the trusted older view form is what the test is after. Later
 * tests damage, cut and swap files, resolve id prefixes, and collect garbage under controlled file
 * times.
 */
#include "qv/op/simple_op_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>

#include "qv/core/file_util.h"
#include "qv/core/log.h"
#include "qv/op/op_test_support.h"
#include "qv/proto/proto_test_util.h"
#include "support/file_age.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace msg = proto::simple_op_store;
using proto::testing::protoc_decode_raw;
using testing::commit_id;
using testing::error_messages;
using testing::TempDir;
using testing::TestOpLog;
using Bytes = std::vector<std::uint8_t>;

// Gives the id's bytes as the string type that stored messages use for ids. File names use hex()
// instead, which is twice as long.
template <class Id>
std::string raw(const Id& id) {
  return std::string(id.byte_string());
}

// Builds the conflict form of a stored target, which the current writer uses for resolved targets
// too. An empty `removes` with one add is a plain target, a nullopt term is an absent side, and {}
// with {nullopt} is the absent target. The counts are not checked here, so that tests can also
// build conflicts that must be refused.
msg::RefTarget stored_conflict(std::vector<std::optional<std::string>> removes,
                               std::vector<std::optional<std::string>> adds) {
  msg::RefTarget target;
  auto& conflict = target.value.emplace<msg::RefTarget::kConflict>();
  for (auto& r : removes) conflict.removes.push_back({r});
  for (auto& a : adds) conflict.adds.push_back({a});
  return target;
}

// Builds the older conflict form, whose terms are plain strings and so cannot say "absent".
// Reading has to supply the absent terms itself where there are too few adds for the removes.
msg::RefTarget stored_legacy(std::vector<std::string> removes, std::vector<std::string> adds) {
  msg::RefTarget target;
  target.value.emplace<msg::RefTarget::kConflictLegacy>(
      msg::RefConflictLegacy{.removes = std::move(removes), .adds = std::move(adds)});
  return target;
}

// Takes the terms in alternating order, add, remove, add and so on, so the count has to be odd:
// {a, r, b} has the adds a and b and the remove r.
RefTarget terms(std::vector<std::optional<CommitId>> list) {
  return RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(list)));
}

// The file clock may count from another epoch than the system clock, so the time point is
// converted rather than passed on by its raw count.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point t) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

// Local tags, remote views and Git refs of every kind: conflicted and absent targets with absent
// terms, tracked and new remote refs, a bookmark that exists only remotely, an empty remote.
void add_refs_of_every_kind(View& view) {
  // Five terms make the adds 1, 2 and 4 and the removes "absent" and 3, so an absent term sits on
  // the remove side here.
  view.local_tags.emplace(RefNameBuf("v1"), terms({commit_id(1), std::nullopt, commit_id(2),
                                                   commit_id(3), commit_id(4)}));
  // Unlike a local bookmark with an absent target, an absent local tag does have a stored form and
  // is expected back by the round-trip test.
  view.local_tags.emplace(RefNameBuf("absent-tag"), RefTarget::absent());
  RemoteView origin;
  origin.bookmarks.emplace(RefNameBuf("main"),
                           RemoteRef{RefTarget::normal(commit_id(5)), RemoteRefState::Tracked});
  // None of the views that call this has a local bookmark of this name, so the entry must survive
  // on the strength of the remote alone. Its last add is absent.
  origin.bookmarks.emplace(
      RefNameBuf("remote-only"),
      RemoteRef{terms({commit_id(6), commit_id(7), std::nullopt}), RemoteRefState::New});
  origin.tags.emplace(RefNameBuf("t"), RemoteRef{RefTarget::absent(), RemoteRefState::Tracked});
  view.remote_views.emplace(RemoteNameBuf("origin"), origin);
  // A remote without refs is still an entry of the view. It has to be stored in its own right, or
  // the view would read back with one remote fewer.
  view.remote_views.emplace(RemoteNameBuf("empty"), RemoteView{});
  view.git_refs.emplace(GitRefNameBuf("refs/heads/main"), RefTarget::normal(commit_id(5)));
  // A Git tag ref with no remote named "git" beside it. In a file with the current marker it must
  // stay just a Git ref; if reading converted it anyway, a remote "git" would appear and the round
  // trip would fail.
  view.git_refs.emplace(GitRefNameBuf("refs/tags/t"), RefTarget::normal(commit_id(8)));
}

// Covers creating a store, refusing to create it twice, and the two root records, which are made
// up from the root data rather than read.
TEST(SimpleOpStoreRecordTest, InitLoadAndRootRecords) {
  TempDir dir;
  auto store = SimpleOpStore::init(dir.path(), RootOperationData{commit_id(0x0c)});
  EXPECT_TRUE(fs::is_directory(dir / "views"));
  EXPECT_TRUE(fs::is_directory(dir / "operations"));
  EXPECT_EQ(store->name(), "simple_op_store");
  EXPECT_EQ(store->root_operation_id(), OperationId(Bytes(64, 0)));

  // The directories exist by now, so a second init fails at `views`, the first one it creates. The
  // three messages run from the store's own error through the path error to the system's reason.
  EXPECT_EQ(error_messages([&] { SimpleOpStore::init(dir.path(), RootOperationData{}); }),
            (std::vector<std::string>{"Failed to initialize simple operation store",
                                      "Cannot access " + (dir / "views").string(), "File exists"}));

  // The root records need no files, not even the directories.
  auto nowhere = SimpleOpStore::load(dir / "missing", RootOperationData{commit_id(0x0c)});
  // An id of 64 zero bytes is answered before any file is looked for, which is why a store loaded
  // on a path that does not exist can still give it.
  const Operation root = nowhere->read_operation(OperationId(Bytes(64, 0)));
  EXPECT_EQ(root.view_id, ViewId(Bytes(64, 0)));
  EXPECT_TRUE(root.parents.empty());
  EXPECT_EQ(root.metadata, OperationMetadata{});
  // Present but empty is a different value from nullopt: the root records that it has no
  // predecessors, while an operation stored without the flag reads as having no such record at
  // all.
  ASSERT_TRUE(root.commit_predecessors.has_value());
  EXPECT_TRUE(root.commit_predecessors->empty());
  View root_view;
  // The root view has one head, the root commit handed to load, and is otherwise a default view.
  root_view.head_ids.insert(commit_id(0x0c));
  EXPECT_EQ(nowhere->read_view(ViewId(Bytes(64, 0))), root_view);
  // Both root ids print as 128 zeros, two hex digits for each of their 64 bytes.
  EXPECT_EQ(nowhere->debug_string(),
            "SimpleOpStore { path: \"" + (dir / "missing").string() +
                "\", root_data: RootOperationData { root_commit_id: CommitId(\"" +
                commit_id(0x0c).hex() + "\") }, root_operation_id: OperationId(\"" +
                std::string(128, '0') + "\"), root_view_id: ViewId(\"" + std::string(128, '0') +
                "\") }");
}

// Files are named by the content id, hold the current stored form (checked with protoc's own
// decoder), are written once, and read back as the record that was written.
TEST(SimpleOpStoreRecordTest, WrittenFilesAndReadingBack) {
  TestOpLog log;
  const SimpleOpStore& store = *log.simple();

  View small;
  // One-byte commit ids keep the expected decoder output readable. They are accepted because a
  // view does not check the length of commit ids, whereas an operation checks its view and parent
  // ids.
  small.head_ids.insert(CommitId(Bytes{0x01}));
  small.local_bookmarks.emplace(RefNameBuf("main"), RefTarget::normal(CommitId(Bytes{0x01})));
  small.wc_commit_ids.emplace(WorkspaceNameBuf("default"), CommitId(Bytes{0x02}));
  const ViewId small_id = store.write_view(small);
  EXPECT_EQ(small_id, view_content_id(small));
  const std::string file = testing::read_file(log.root() / "op_store/views" / small_id.hex());
  // The raw decoder knows no schema and prints bare field numbers: 1 is the head, 5 the bookmark,
  // 8 the workspace entry, 9 the Git HEAD and 12 the marker of the current form. The absent HEAD
  // is still written out, and the resolved bookmark target uses the same conflict form, with a
  // single add.
  EXPECT_EQ(protoc_decode_raw(file),
            "1: \"\\001\"\n"
            "5 {\n  1: \"main\"\n  2 {\n    3 {\n      2 {\n        1: \"\\001\"\n      }\n    }\n"
            "  }\n}\n"
            "8 {\n  1: \"default\"\n  2: \"\\002\"\n}\n"
            "9 {\n  3 {\n    2: \"\"\n  }\n}\n"
            "12: 1\n");

  // Every field, including a local bookmark that exists only remotely and one with an absent
  // target, which is not restored.
  View full = small;
  // A 64-byte id beside the one-byte one, so that ids of mixed lengths share one list.
  full.head_ids.insert(commit_id(0x33, 64));
  full.local_bookmarks.emplace(RefNameBuf("gone"), RefTarget::absent());
  add_refs_of_every_kind(full);
  full.git_head = terms({commit_id(1), commit_id(2), commit_id(3)});
  full.wc_commit_ids.emplace(WorkspaceNameBuf("second"), commit_id(9));
  const ViewId full_id = store.write_view(full);
  // Dropping the absent local bookmark is the one difference between what was written and what is
  // read. The id must be that of the reduced view as well: had write_view hashed `full` with
  // "gone" in it, read_view would refuse the file as not matching its name.
  View expected = full;
  expected.local_bookmarks.erase(expected.local_bookmarks.find("gone"));
  EXPECT_EQ(store.read_view(full_id), expected);

  Operation op;
  op.view_id = full_id;
  // The second parent has no file. Writing an operation does not look its parents up.
  op.parents = {store.root_operation_id(), OperationId(Bytes(64, 0x11))};
  // Negative times and zone offsets have to keep their sign through the encoding.
  op.metadata.time = {Timestamp{-5, -120}, Timestamp{7, 60}};
  op.metadata.description = "describe";
  op.metadata.hostname = "h";
  op.metadata.username = "u";
  op.metadata.is_snapshot = true;
  op.metadata.tags = {{"args", "qv log"}};
  // The optional has to be filled before the next statement dereferences it, even though it then
  // gets an entry.
  op.commit_predecessors.emplace();
  (*op.commit_predecessors)[commit_id(2)] = {commit_id(1), commit_id(0)};
  const OperationId op_id = store.write_operation(op);
  EXPECT_EQ(op_id, operation_content_id(op));
  EXPECT_EQ(store.read_operation(op_id), op);

  // protoc shows these id bytes as octal escapes.
  auto octal = [](const auto& id) {
    std::string out;
    // Three octal digits per byte, so 0x01 becomes \001. This matches protoc for the bytes 0x00
    // and 0x01 used here, but would not for printable bytes, which protoc shows as themselves.
    for (std::uint8_t byte : id.bytes()) out += fmt::format("\\{:03o}", byte);
    return out;
  };
  Operation plain;
  // Metadata stays at its defaults and the predecessors stay unset, which gives the smallest
  // operation the store writes.
  plain.view_id = ViewId(Bytes(64, 0x01));
  plain.parents = {store.root_operation_id()};
  const OperationId plain_id = store.write_operation(plain);
  EXPECT_EQ(store.read_operation(plain_id), plain);
  // Default metadata is still written, as field 3 with two empty messages inside. Unset
  // predecessors leave neither entries nor a flag in the file, and that is how they read back as
  // unset rather than as an empty map.
  EXPECT_EQ(
      protoc_decode_raw(testing::read_file(log.root() / "op_store/operations" / plain_id.hex())),
      "1: \"" + octal(plain.view_id) + "\"\n2: \"" + octal(plain.parents[0]) +
          "\"\n3 {\n  1: \"\"\n  2: \"\"\n}\n");

  // Writing again, or another record that is the same, adds no file and gives the same id.
  const auto count = [&](const char* dir) {
    // Counts every directory entry, so a temporary file left by a repeated write would show up as
    // well as a second record file.
    return std::distance(fs::directory_iterator(log.root() / "op_store" / dir),
                         fs::directory_iterator());
  };
  const auto views_before = count("views");
  // Holds the same content as `full` with the 0x33 head inserted first. Content ids must not
  // depend on the order of insertion, or one view could end up in two files.
  View reordered;
  reordered.head_ids.insert(commit_id(0x33, 64));
  for (const CommitId& id : full.head_ids) reordered.head_ids.insert(id);
  reordered.local_bookmarks = full.local_bookmarks;
  reordered.local_tags = full.local_tags;
  reordered.remote_views = full.remote_views;
  reordered.git_refs = full.git_refs;
  reordered.git_head = full.git_head;
  reordered.wc_commit_ids = full.wc_commit_ids;
  EXPECT_EQ(store.write_view(reordered), full_id);
  EXPECT_EQ(store.write_view(full), full_id);
  EXPECT_EQ(count("views"), views_before);
  EXPECT_EQ(store.write_operation(op), op_id);
  for (const char* dir : {"views", "operations"}) {
    for (const auto& entry : fs::directory_iterator(log.root() / "op_store" / dir)) {
      // 128 characters is the length of a full id in hex. A leftover temporary name is far shorter
      // and would fail here.
      EXPECT_EQ(entry.path().filename().string().size(), 128u) << entry.path();
    }
  }
}

// A view of every kind of entry, with a name of 200 bytes and a remote of 300 refs (whose lengths
// take two and three bytes) and ids of unusual lengths.
View rich_view() {
  View view;
  // The empty id must still be encoded, as an entry of length zero; a writer that skipped empty
  // strings would lose a head.
  view.head_ids = {CommitId(Bytes{}), CommitId(Bytes{0x01}), commit_id(0x33, 64)};
  view.local_bookmarks.emplace(RefNameBuf("main"), RefTarget::normal(commit_id(5)));
  // 200 is above 127, the most that one length byte holds, so the length is written as the two
  // bytes c8 01.
  view.local_bookmarks.emplace(RefNameBuf(std::string(200, 'n')),
                               terms({commit_id(1), std::nullopt, commit_id(2)}));
  add_refs_of_every_kind(view);
  RemoteView many;
  // The cast wraps at 256, so b256 has the same commit as b000; the names alone keep the refs
  // apart. Even numbers are New and odd ones Tracked. 300 of them carry the remote's own length
  // past 16383, where a third length byte starts.
  for (int i = 0; i < 300; ++i) {
    many.bookmarks.emplace(RefNameBuf(fmt::format("b{:03}", i)),
                           RemoteRef{RefTarget::normal(commit_id(static_cast<std::uint8_t>(i))),
                                     i % 2 == 0 ? RemoteRefState::New : RemoteRefState::Tracked});
  }
  view.remote_views.emplace(RemoteNameBuf("many"), many);
  // Both adds are absent and just the remove has a commit, so a writer may not take an absent
  // first term to mean an absent target.
  view.git_refs.emplace(GitRefNameBuf("refs/tags/u"),
                        terms({std::nullopt, commit_id(8), std::nullopt}));
  view.git_head = terms({commit_id(1), commit_id(2), commit_id(3)});
  view.wc_commit_ids.emplace(WorkspaceNameBuf("default"), commit_id(9));
  // An empty working-copy id is a value like the others; the workspace entry must not vanish
  // because of it.
  view.wc_commit_ids.emplace(WorkspaceNameBuf("second"), CommitId(Bytes{}));
  return view;
}

// Taken over the encoded bytes, unlike a view id, which is taken over the record. It therefore
// changes with the encoding even when the views read back the same, and a new value here means
// that the stored form of views has changed.
constexpr const char* kRichViewDigest =
    "c6ba2e63e0a8c9ba60792d1628e403622c9dd1be772e1084eec43f07189e199ff0288d1096b37aab93e037333501eb"
    "9b1f60ff49f05ce91ff49a87a0d55a9dc8";

// Views are written straight from the record, in exactly the bytes their stored message encodes
// to: those of a view of every kind of entry are pinned as the store wrote them before it wrote
// them directly, and random views give what their messages give.
TEST(SimpleOpStoreRecordTest, ViewsAreWrittenAsTheirMessagesEncode) {
  const std::string rich = encode_view(rich_view());
  // The two writers are compared with each other first. That alone would miss a change made to
  // both of them alike, which the pinned size and digest below catch.
  EXPECT_EQ(rich, proto::encode(view_to_message(rich_view())));
  // b2sum's digest of those bytes.
  TempDir dir;
  // Written to a file so that an outside program, b2sum, computes the digest. It prints the
  // digest, two spaces and the path it was given.
  testing::write_file(dir / "view", rich);
  EXPECT_EQ(rich.size(), 26516u);
  EXPECT_EQ(testing::run_ok(dir.path(), {"b2sum", (dir / "view").string()}),
            std::string(kRichViewDigest) + "  " + (dir / "view").string() + "\n");
  const std::string decoded = protoc_decode_raw(rich);
  EXPECT_NE(decoded.find("\n  1: \"" + std::string(200, 'n') + "\"\n"), std::string::npos);
  // The marker has to be the last field. That order is what makes a file cut short lose its
  // marker, which reading depends on.
  EXPECT_TRUE(decoded.ends_with("\n12: 1\n")) << decoded;

  // The seed is fixed so that a failing round, whose number is printed, comes up again when the
  // test is run again.
  std::mt19937 random(11);
  // Gives 0 to n - 1, so n has to be at least 1. Hence pick(4) == 0 holds about one time in four.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto name = [&] {
    // Lengths run from 1 to 1 + 2 * 89 = 179, on both sides of the 127 at which a length needs a
    // second byte. Names are never empty, and one-letter names are common enough to collide.
    std::string text(static_cast<std::size_t>(1 + pick(3) * pick(90)), 'a');
    for (char& c : text) c = static_cast<char>('a' + pick(26));
    return text;
  };
  auto target = [&] {
    // About one target in four is a conflict, with 1 + 2 * 1 = 3 or 1 + 2 * 2 = 5 terms; the
    // others have one term. The count stays odd, as terms() needs.
    const int count = pick(4) == 0 ? 1 + 2 * (1 + pick(2)) : 1;
    std::vector<std::optional<CommitId>> list;
    for (int i = 0; i < count; ++i) {
      // A third of the terms are absent. With a single term that makes the whole target absent, so
      // both writers also have to agree on leaving such local bookmarks out.
      if (pick(3) == 0) {
        list.emplace_back();
      } else {
        list.emplace_back(commit_id(static_cast<std::uint8_t>(pick(256)), pick(8) == 0 ? 64 : 20));
      }
    }
    return terms(std::move(list));
  };
  for (int round = 0; round < 200; ++round) {
    View view;
    for (int i = pick(4); i > 0; --i)
      view.head_ids.insert(commit_id(static_cast<std::uint8_t>(pick(256))));
    // A name drawn twice replaces the earlier target, so the view may hold fewer bookmarks than
    // were drawn.
    for (int i = pick(6); i > 0; --i)
      view.local_bookmarks.insert_or_assign(RefNameBuf(name()), target());
    for (int i = pick(4); i > 0; --i)
      view.local_tags.insert_or_assign(RefNameBuf(name()), target());
    for (int r = pick(3); r > 0; --r) {
      // Indexing creates the remote even if the loop below then draws no refs, which gives remotes
      // without refs now and then.
      RemoteView& remote = view.remote_views[RemoteNameBuf(name())];
      // The bound is 8 or 48, so a remote gets up to 7 refs in one half of the cases and up to 47
      // in the other. The larger ones need longer length prefixes at the level of the remote.
      for (int i = pick(8 + 40 * pick(2)); i > 0; --i) {
        const RemoteRefState state = pick(2) == 0 ? RemoteRefState::New : RemoteRefState::Tracked;
        (pick(2) == 0 ? remote.bookmarks : remote.tags)
            .insert_or_assign(RefNameBuf(name()), RemoteRef{target(), state});
      }
    }
    for (int i = pick(5); i > 0; --i)
      view.git_refs.insert_or_assign(GitRefNameBuf("refs/" + name()), target());
    view.git_head = pick(2) == 0 ? RefTarget::absent() : target();
    for (int i = pick(3); i > 0; --i)
      view.wc_commit_ids.insert_or_assign(WorkspaceNameBuf(name()),
                                          commit_id(static_cast<std::uint8_t>(pick(256))));
    // Compares bytes rather than decoded views, since two encodings that differ in field order
    // could still decode to the same view.
    EXPECT_EQ(encode_view(view), proto::encode(view_to_message(view))) << round;
  }
}

// Older stored forms, and lists in an order this store never writes, are converted as they are
// read.
TEST(SimpleOpStoreRecordTest, LegacyForms) {
  // In the conflicts below, a and b are the adds and r is the removed side.
  const CommitId a = commit_id(0xa), b = commit_id(0xb), r = commit_id(0xe);
  // Makes the view of a remote with a single bookmark, the starting point for several expected
  // results.
  auto remote = [](std::string name, RefTarget target, RemoteRefState state) {
    RemoteView view;
    view.bookmarks.emplace(RefNameBuf(std::move(name)), RemoteRef{std::move(target), state});
    return view;
  };
  // `stored` is written to disk as it stands, and `expect` turns an empty view into the record it
  // has to read as. A stored view that does not set has_git_refs_migrated_to_remote_tags has no
  // marker.
  struct Case {
    std::string name;
    msg::View stored;
    std::function<void(View&)> expect;
  };
  const std::vector<Case> cases = {
      {"single working-copy commit", msg::View{.wc_commit_id = raw(a)},
       [&](View& v) { v.wc_commit_ids.emplace(WorkspaceNameBuf("default"), a); }},
      {"the map's entry wins over the single one",
       msg::View{.wc_commit_id = raw(a), .wc_commit_ids = {{"default", raw(b)}, {"w", raw(a)}}},
       [&](View& v) {
         // The single id said a and the map said b for "default". The map's entry stands, and the
         // single id does not overwrite it.
         v.wc_commit_ids.emplace(WorkspaceNameBuf("default"), b);
         v.wc_commit_ids.emplace(WorkspaceNameBuf("w"), a);
       }},
      {"bookmarks with remote bookmarks; unset state is New; absent local target adds nothing",
       msg::View{.bookmarks = {msg::Bookmark{.name = "main",
                                             .local_target = stored_conflict({}, {raw(a)}),
                                             .remote_bookmarks = {msg::RemoteBookmark{
                                                 .remote_name = "origin",
                                                 .target = stored_conflict({}, {raw(b)})}}},
                               msg::Bookmark{.name = "only-remote",
                                             .local_target = stored_conflict({}, {std::nullopt}),
                                             .remote_bookmarks = {msg::RemoteBookmark{
                                                 .remote_name = "origin",
                                                 .state = msg::RemoteRefState::Tracked}}}}},
       [&](View& v) {
         // "only-remote" is missing from the local bookmarks on purpose: its stored local target
         // is a conflict with one absent add, which is the absent target.
         v.local_bookmarks.emplace(RefNameBuf("main"), RefTarget::normal(a));
         RemoteView origin = remote("main", RefTarget::normal(b), RemoteRefState::New);
         // The stored remote bookmark has a state but no target. A missing target message reads as
         // the absent target and the entry is kept, still tracked.
         origin.bookmarks.emplace(RefNameBuf("only-remote"),
                                  RemoteRef{RefTarget::absent(), RemoteRefState::Tracked});
         v.remote_views.emplace(RemoteNameBuf("origin"), origin);
       }},
      {"remote views replace the remote bookmarks of the legacy list",
       msg::View{
           .bookmarks = {msg::Bookmark{
               .name = "x",
               .remote_bookmarks = {msg::RemoteBookmark{.remote_name = "old",
                                                        .target = stored_conflict({}, {raw(a)})}}}},
           .remote_views = {msg::RemoteView{
               .name = "new",
               .bookmarks = {msg::RemoteRef{.name = "y",
                                            .target_terms = {{raw(a)}, {std::nullopt}, {raw(b)}},
                                            .state = msg::RemoteRefState::Tracked}}}},
           .has_git_refs_migrated_to_remote_tags = true},
       [&](View& v) {
         // Neither the remote "old" nor a local bookmark x is expected: the presence of remote
         // views sets the older list's remote entries aside, and x has no local target. The term
         // list {a, absent, b} is already in alternating order.
         v.remote_views.emplace(RemoteNameBuf("new"),
                                remote("y", terms({a, std::nullopt, b}), RemoteRefState::Tracked));
       }},
      {"legacy conflict lists and plain commit ids",
       msg::View{.local_tags =
                     {msg::Tag{.name = "arb", .target = stored_legacy({raw(r)}, {raw(a), raw(b)})},
                      msg::Tag{.name = "a", .target = stored_legacy({}, {raw(a)})},
                      msg::Tag{.name = "none", .target = stored_legacy({}, {})},
                      msg::Tag{.name = "rr", .target = stored_legacy({raw(r), raw(r)}, {raw(a)})},
                      msg::Tag{.name = "id", .target = msg::RefTarget{.value = raw(b)}},
                      msg::Tag{.name = "unset"}},
                 .has_git_refs_migrated_to_remote_tags = true},
       [&](View& v) {
         // The older form keeps removes and adds in separate lists, and reading interleaves them:
         // removes {r} with adds {a, b} become a, r, b.
         v.local_tags.emplace(RefNameBuf("arb"), terms({a, r, b}));
         v.local_tags.emplace(RefNameBuf("a"), RefTarget::normal(a));
         // No removes call for one add. There is none, so the missing one is filled in as absent,
         // which makes the whole target absent.
         v.local_tags.emplace(RefNameBuf("none"), RefTarget::absent());
         // Two removes call for three adds. One is there, so two absent adds are filled in: a, r,
         // absent, r, absent.
         v.local_tags.emplace(RefNameBuf("rr"), terms({a, r, std::nullopt, r, std::nullopt}));
         v.local_tags.emplace(RefNameBuf("id"), RefTarget::normal(b));
         // A tag without a target message is kept with an absent target, while a bookmark in that
         // state would be dropped.
         v.local_tags.emplace(RefNameBuf("unset"), RefTarget::absent());
       }},
      {"legacy Git ref and HEAD ids",
       msg::View{.git_refs = {msg::GitRef{.name = "refs/heads/x", .commit_id = raw(a)}},
                 .git_head_legacy = raw(b),
                 .has_git_refs_migrated_to_remote_tags = true},
       [&](View& v) {
         // The stored entry has no target message, just the older commit id beside the name, and
         // that id becomes a resolved target.
         v.git_refs.emplace(GitRefNameBuf("refs/heads/x"), RefTarget::normal(a));
         v.git_head = RefTarget::normal(b);
       }},
      {"Git-tracking tags become tracked tags of the remote git",
       msg::View{.git_refs = {msg::GitRef{.name = "refs/heads/main",
                                          .target = stored_conflict({}, {raw(a)})},
                              msg::GitRef{.name = "refs/tags/v",
                                          .target = stored_conflict({}, {raw(b)})}}},
       [&](View& v) {
         v.git_refs.emplace(GitRefNameBuf("refs/heads/main"), RefTarget::normal(a));
         // The tag ref stays among the Git refs and is added to the remote "git" as well, with
         // "refs/tags/" taken off its name. The branch ref gets no such copy, and the conversion
         // happens because the marker is not set.
         v.git_refs.emplace(GitRefNameBuf("refs/tags/v"), RefTarget::normal(b));
         RemoteView git;
         git.tags.emplace(RefNameBuf("v"),
                          RemoteRef{RefTarget::normal(b), RemoteRefState::Tracked});
         v.remote_views.emplace(RemoteNameBuf("git"), git);
       }},
      {"lists out of name order; of a repeated name the last entry wins",
       msg::View{
           .head_ids = {raw(b), raw(a), raw(b)},
           .bookmarks = {msg::Bookmark{.name = "m", .local_target = stored_conflict({}, {raw(a)})},
                         msg::Bookmark{.name = "k", .local_target = stored_conflict({}, {raw(b)})},
                         msg::Bookmark{.name = "m",
                                       .local_target =
                                           stored_conflict({raw(r)}, {raw(b), raw(a)})}},
           .remote_views =
               {msg::RemoteView{.name = "p"},
                msg::RemoteView{
                    .name = "o",
                    .bookmarks = {msg::RemoteRef{.name = "y", .target_terms = {{raw(a)}}},
                                  msg::RemoteRef{.name = "x", .target_terms = {{raw(b)}}},
                                  msg::RemoteRef{.name = "y",
                                                 .target_terms = {{raw(b)}},
                                                 .state = msg::RemoteRefState::Tracked}}}},
           .git_refs = {msg::GitRef{.name = "refs/z", .target = stored_conflict({}, {raw(a)})},
                        msg::GitRef{.name = "refs/y", .target = stored_conflict({}, {raw(b)})},
                        msg::GitRef{.name = "refs/z", .target = stored_conflict({}, {raw(b)})}},
           .has_git_refs_migrated_to_remote_tags = true},
       [&](View& v) {
         // The stored list was b, a, b. The duplicate collapses and the order does not matter.
         v.head_ids = {a, b};
         v.local_bookmarks.emplace(RefNameBuf("k"), RefTarget::normal(b));
         // The first entry for "m" pointed at a. The last one, a conflict with the adds b and a
         // and the remove r, replaces it whole; nothing is merged.
         v.local_bookmarks.emplace(RefNameBuf("m"), terms({b, r, a}));
         RemoteView origin = remote("x", RefTarget::normal(b), RemoteRefState::New);
         // The earlier entry for "y" had commit a and no state. Both its target and its state come
         // from the last entry.
         origin.bookmarks.emplace(RefNameBuf("y"),
                                  RemoteRef{RefTarget::normal(b), RemoteRefState::Tracked});
         v.remote_views.emplace(RemoteNameBuf("o"), origin);
         v.remote_views.emplace(RemoteNameBuf("p"), RemoteView{});
         v.git_refs.emplace(GitRefNameBuf("refs/y"), RefTarget::normal(b));
         v.git_refs.emplace(GitRefNameBuf("refs/z"), RefTarget::normal(b));
       }},
      {"no Git tag refs, no remote git",
       msg::View{.git_refs = {msg::GitRef{.name = "refs/heads/main",
                                          .target = stored_conflict({}, {raw(a)})}}},
       [&](View& v) {
         // Without a tag ref the conversion must not leave an empty remote "git" behind, since
         // that would be a different view with a different id.
         v.git_refs.emplace(GitRefNameBuf("refs/heads/main"), RefTarget::normal(a));
       }},
  };

  // Each file is named by the id of the record it reads as, as its writer named it.
  TestOpLog log;
  for (const Case& c : cases) {
    View expected;
    c.expect(expected);
    // The name comes from the expected record, not from the stored bytes. A wrong conversion
    // therefore fails twice over: the store refuses the file, and the comparison would not hold
    // either.
    const ViewId id = view_content_id(expected);
    testing::write_file(log.root() / "op_store/views" / id.hex(), proto::encode(c.stored));
    EXPECT_EQ(log.simple()->read_view(id), expected) << c.name;
  }

  // Operations: no parents means the root; predecessors only when the flag says so; no metadata
  // is all defaults.
  const std::string view_id(64, '\x01');
  // Metadata and predecessors are left at their defaults because they are part of the expectation.
  Operation expected;
  expected.view_id = ViewId(as_byte_view(view_id));
  expected.parents = {log.simple()->root_operation_id()};
  const OperationId id = operation_content_id(expected);
  const auto path = log.root() / "op_store/operations" / id.hex();
  // The stored message has a predecessor entry but not the flag that makes it count, so the entry
  // is ignored and the field reads as unset. Having no stored parent yields the root as the single
  // parent.
  testing::write_file(path,
                      proto::encode(msg::Operation{
                          .view_id = view_id,
                          .commit_predecessors = {msg::CommitPredecessors{.commit_id = raw(a)}}}));
  EXPECT_EQ(log.simple()->read_operation(id), expected);
}

// Stored forms that this store never writes, and damaged files, fail the read with the record's
// id and type; none of them stops the program.
TEST(SimpleOpStoreRecordTest, UnreadableRecords) {
  TestOpLog log;
  const SimpleOpStore& store = *log.simple();
  // A made-up id that none of these records hashes to. The conversion errors below still come
  // through as the cause, because decoding and conversion run before the content is compared with
  // the name.
  const ViewId view_id(Bytes(64, 0x5a));
  const std::string view_hex = view_id.hex();
  const std::string view_head = "Error when reading object " + view_hex + " of type view";
  const auto view_path = log.root() / "op_store/views" / view_hex;
  const CommitId a = commit_id(0xa);

  // `cause` is the second message of the chain. The first one is the same for all cases and names
  // the record.
  struct Case {
    std::string name;
    std::string bytes;
    std::string cause;
  };
  // Without the marker, the tag ref v would be turned into a tag of the remote "git", but that
  // remote already has tags of its own. The two cannot come from one writer, so the view is
  // refused rather than merged.
  msg::View git_tags_twice{
      .remote_views = {msg::RemoteView{
          .name = "git", .tags = {msg::RemoteRef{.name = "w", .target_terms = {{raw(a)}}}}}},
      .git_refs = {msg::GitRef{.name = "refs/tags/v", .target = stored_conflict({}, {raw(a)})}}};
  // One add and one remove make two terms, an even count. Three adds without a remove make an odd
  // count, so they get past that test and fail on the balance instead. The last two cases are raw
  // bytes: 08 is the key of field 1 with wire type 0, where head_ids needs type 2, and 0a 05 01
  // announces five bytes but has one.
  const std::vector<Case> cases = {
      {"legacy remote bookmark state",
       proto::encode(
           msg::View{.bookmarks = {msg::Bookmark{
                         .name = "b",
                         .remote_bookmarks = {msg::RemoteBookmark{
                             .remote_name = "o", .state = static_cast<msg::RemoteRefState>(7)}}}}}),
       "Invalid remote ref state value 7"},
      {"remote ref state",
       proto::encode(msg::View{
           .remote_views = {msg::RemoteView{
               .name = "o",
               .tags = {msg::RemoteRef{.name = "t",
                                       .target_terms = {{raw(a)}},
                                       .state = static_cast<msg::RemoteRefState>(-1)}}}}}),
       "Invalid remote ref state value -1"},
      {"remote ref without terms",
       proto::encode(msg::View{.remote_views = {msg::RemoteView{
                                   .name = "o", .bookmarks = {msg::RemoteRef{.name = "b"}}}}}),
       "Invalid number of ref target terms 0"},
      {"conflict with an even number of terms",
       proto::encode(msg::View{.git_head = stored_conflict({raw(a)}, {raw(a)})}),
       "Invalid number of ref target terms 2"},
      {"conflict with too many adds",
       proto::encode(msg::View{.git_head = stored_conflict({}, {raw(a), raw(a), raw(a)})}),
       "Invalid ref conflict with 3 adds and 0 removes"},
      {"target without a value", proto::encode(msg::View{.git_head = msg::RefTarget{}}),
       "Ref target has no value"},
      {"tag ref without a tag name",
       proto::encode(msg::View{.git_refs = {msg::GitRef{.name = "refs/tags/",
                                                        .target = stored_conflict({}, {raw(a)})}}}),
       "Invalid Git tag ref name \"refs/tags/\""},
      {"remote git with tags before the migration", proto::encode(git_tags_twice),
       "Remote \"git\" has tags although Git-tracking tags were not migrated"},
      {"wrong wire type", proto::testing::from_hex("08 01"),
       "failed to decode Protobuf message: View.head_ids: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"truncated", proto::testing::from_hex("0a 05 01"),
       "failed to decode Protobuf message: View.head_ids: buffer underflow"},
  };
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so the store may not remember an earlier answer
    // for this id.
    testing::write_file(view_path, c.bytes);
    EXPECT_EQ(error_messages([&] { store.read_view(view_id); }),
              (std::vector<std::string>{view_head, c.cause}))
        << c.name;
  }

  const OperationId op_id(Bytes(64, 0x6b));
  const auto op_path = log.root() / "op_store/operations" / op_id.hex();
  const std::string op_head = "Error when reading object " + op_id.hex() + " of type operation";
  // The view id has the right length and the parent does not. The next case has the view id one
  // byte short, so the two lengths are shown to be checked separately.
  testing::write_file(op_path, proto::encode(msg::Operation{.view_id = std::string(64, 'v'),
                                                            .parents = {std::string(20, 'p')}}));
  EXPECT_EQ(
      error_messages([&] { store.read_operation(op_id); }),
      (std::vector<std::string>{op_head, "Invalid hash length (expected 64 bytes, got 20 bytes)"}));
  testing::write_file(op_path, proto::encode(msg::Operation{.view_id = std::string(63, 'v')}));
  EXPECT_EQ(
      error_messages([&] { store.read_operation(op_id); }),
      (std::vector<std::string>{op_head, "Invalid hash length (expected 64 bytes, got 63 bytes)"}));

  // A real file cut at every length, under another record's name: a decode, conversion or
  // content error every time, never a crash.
  Operation op;
  op.view_id = log.view_id();
  op.parents = {store.root_operation_id()};
  op.metadata.description = "cut me";
  op.metadata.tags = {{"k", "v"}};
  op.commit_predecessors.emplace();
  (*op.commit_predecessors)[a] = {a};
  const OperationId written = store.write_operation(op);
  const std::string whole = testing::read_file(log.root() / "op_store/operations" / written.hex());
  // Starts with the empty file and stops one byte short of the whole one.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    testing::write_file(op_path, whole.substr(0, cut));
    try {
      store.read_operation(op_id);
      ADD_FAILURE() << "read a file cut at " << cut;
    } catch (const OpStoreError& e) {
      EXPECT_EQ(e.kind(), OpStoreErrorKind::ReadObject) << cut;
      // What remains after a cut decides the cause. A cut inside a field fails to decode, a file
      // without its view id fails in conversion, and a cut between later fields leaves a readable
      // but shorter record, which the comparison with the name refuses.
      EXPECT_TRUE(dynamic_cast<const proto::DecodeError*>(e.held()) ||
                  dynamic_cast<const RecordConversionError*>(e.held()) ||
                  e.held()->what() == "Content of " + op_path.string() + " does not match its id")
          << cut << ": " << e.held()->what();
    }
  }

  // Missing file, and something that is not a file.
  const OperationId missing(Bytes(64, 0x77));
  // A missing file has its own "not found" message, kept apart from the read error that a present
  // but unusable file gives.
  EXPECT_EQ(error_messages([&] { store.read_operation(missing); }),
            (std::vector<std::string>{
                "Object " + missing.hex() + " of type operation not found",
                "Cannot access " + (log.root() / "op_store/operations" / missing.hex()).string(),
                "No such file or directory"}));
  // The name now exists but is a directory. That has to be reported as a failed read, not as a
  // missing object.
  fs::create_directory(log.root() / "op_store/operations" / missing.hex());
  try {
    store.read_operation(missing);
    ADD_FAILURE() << "read a directory";
  } catch (const OpStoreError& e) {
    EXPECT_EQ(e.kind(), OpStoreErrorKind::ReadObject);
  }
}

TEST(SimpleOpStoreRecordTest, WriteFailures) {
  TestOpLog log;
  // The store does not create its directories again on writing. The message names just the type,
  // with the path error as its cause.
  fs::remove_all(log.root() / "op_store/views");
  EXPECT_EQ(error_messages([&] { log.simple()->write_view(View{}); }),
            (std::vector<std::string>{"Could not write object of type view",
                                      "Cannot access " + (log.root() / "op_store/views").string(),
                                      "No such file or directory"}));
}

// An operation without parents cannot be written: a stored operation with no parents reads as a
// child of the root, so the record would come back as another one. The check ends the process
// instead of throwing, hence the death test, whose expected text is a regular expression.
TEST(SimpleOpStoreRecordDeathTest, WritingAnOperationWithoutParents) {
  TestOpLog log;
  Operation op;
  op.view_id = log.view_id();
  EXPECT_DEATH(log.simple()->write_operation(op), "assertion failed: !operation.parents.is_empty");
}

TEST(SimpleOpStoreRecordTest, ResolvingIdPrefixes) {
  TestOpLog log;
  const SimpleOpStore& store = *log.simple();
  // The decoded prefix is dereferenced unchecked, so the texts passed in have to be valid hex
  // digits. Odd lengths are allowed.
  auto resolve = [&](std::string_view text) {
    return store.resolve_operation_id_prefix(*hex_prefix_decode(text));
  };
  const OperationId root = store.root_operation_id();
  // Only the root exists.
  EXPECT_EQ(resolve(""), OpIdPrefixMatch::unique(root));
  // The root is a candidate although it has no file. Three digits also show that a prefix may end
  // in the middle of a byte.
  EXPECT_EQ(resolve("000"), OpIdPrefixMatch::unique(root));
  EXPECT_EQ(resolve("1"), OpIdPrefixMatch::no_match());

  const LoadedOperation op = log.add({log.root_op()}, 10);
  const std::string hex = op.id().hex();
  // Temporary files and other names never match.
  testing::write_file(log.root() / "op_store/operations/.tmpabcdef", "");
  // Five hex digits are not a whole number of bytes, so this name is not an id, although it starts
  // with the prefixes looked up below. An even number of digits would count, as the longer name
  // further down shows.
  testing::write_file(log.root() / "op_store/operations" / (hex.substr(0, 5)), "");
  // The empty prefix fits both the root and the new operation.
  EXPECT_EQ(resolve(""), OpIdPrefixMatch::ambiguous());
  // The operation's id is a hash, so its first digit is not known in advance. If it happens to be
  // 0, the prefix fits the all-zero root id too.
  EXPECT_EQ(resolve("0"),
            hex[0] == '0' ? OpIdPrefixMatch::ambiguous() : OpIdPrefixMatch::unique(root));
  EXPECT_EQ(resolve(hex.substr(0, 3)), OpIdPrefixMatch::unique(op.id()));
  EXPECT_EQ(resolve(hex.substr(0, 4)), OpIdPrefixMatch::unique(op.id()));
  // Upper-case digits have to find the same id as the lower-case file names.
  std::string upper = hex.substr(0, 6);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(resolve(upper), OpIdPrefixMatch::unique(op.id()));

  // A full-length id is looked up directly: a longer name that it prefixes, which a listing would
  // count as a second candidate, plays no part.
  testing::write_file(log.root() / "op_store/operations" / (hex + "00"), "");
  EXPECT_EQ(resolve(hex), OpIdPrefixMatch::unique(op.id()));
  // Ten digits call for a listing, and there the 130-digit name counts as a second candidate. The
  // full id above was looked up by name and did not see it.
  EXPECT_EQ(resolve(hex.substr(0, 10)), OpIdPrefixMatch::ambiguous());
  EXPECT_EQ(resolve(std::string(128, '0')), OpIdPrefixMatch::unique(root));
  // Differs from the root id in the last digit alone. The full length has to be compared, and with
  // no file of that name there is no match.
  EXPECT_EQ(resolve(std::string(127, '0') + "1"), OpIdPrefixMatch::no_match());

  // Without the directory a short prefix cannot be listed. The path error comes through as it is,
  // with no message about an object around it, because no single object was asked for.
  fs::remove_all(log.root() / "op_store/operations");
  EXPECT_EQ(
      error_messages([&] { resolve("12"); }),
      (std::vector<std::string>{"Cannot access " + (log.root() / "op_store/operations").string(),
                                "No such file or directory"}));
}

TEST(SimpleOpStoreRecordTest, GarbageCollection) {
  TestOpLog log;
  const SimpleOpStore& store = *log.simple();
  const fs::path ops_dir = log.root() / "op_store/operations";
  const fs::path views_dir = log.root() / "op_store/views";
  const auto now = std::chrono::system_clock::now();
  const auto old = now - std::chrono::hours(1);

  // The history is root, a, b on top of a, and c as a merge of a and b. From c, the operation a is
  // reached along two paths.
  const LoadedOperation a = log.add({log.root_op()}, 1);
  const LoadedOperation b = log.add({a}, 2);
  const LoadedOperation c = log.add({a, b}, 3);
  Operation unreachable_record;
  View other_view;
  other_view.head_ids.insert(commit_id(0x42));
  // This view is used by the unreachable operation alone, so it has to go along with that
  // operation.
  unreachable_record.view_id = store.write_view(other_view);
  unreachable_record.parents = {a.id()};
  const OperationId unreachable = store.write_operation(unreachable_record);
  const OperationId unreachable_new = log.add({a}, 99).id();
  // All record files are made an hour old first, since their real times lie after the cut-off and
  // would keep them whatever their reachability. One unreachable operation is then made new again.
  for (const auto& entry : fs::directory_iterator(ops_dir)) set_mtime(entry.path(), old);
  for (const auto& entry : fs::directory_iterator(views_dir)) set_mtime(entry.path(), old);
  set_mtime(ops_dir / unreachable_new.hex(), now);
  // Names that are not ids survive whatever their age; a short hex name counts as an id. A
  // temporary file that our killed writer left (marked) goes once it is an hour old; a younger
  // one stays, and so does another program's (unmarked).
  for (const char* name : {"abc", "not-hex", ".tmpqwerty", "ab", ".tmpother1"}) {
    testing::write_file(ops_dir / name, "");
    if (std::string_view(name) == ".tmpqwerty") testing::mark_as_killed_writers(ops_dir / name);
    // The time is set last because writing a file renews it.
    set_mtime(ops_dir / name, old);
  }
  // Keeps the time it was written at, which is later than the cut-off of one minute before `now`.
  // It carries the same mark as .tmpqwerty, so age is the one thing that saves it.
  testing::write_file(ops_dir / ".tmpyoung1", "");
  testing::mark_as_killed_writers(ops_dir / ".tmpyoung1");

  auto capture = std::make_shared<LogCapture>();
  ScopedLogSink sink(capture);
  // b is given as a head and is also an ancestor of c. It must be counted once.
  const std::vector<OperationId> heads = {c.id(), b.id()};
  store.gc(heads, now - std::chrono::minutes(1));

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(ops_dir)) {
    left.insert(entry.path().filename().string());
  }
  // Of the hex names, "ab" is one whole byte, so it is treated as an unreachable id and removed,
  // while "abc" is not an id and stays. The new unreachable operation survives by its age.
  EXPECT_EQ(left,
            (std::set<std::string>{a.id().hex(), b.id().hex(), c.id().hex(), unreachable_new.hex(),
                                   "abc", "not-hex", ".tmpyoung1", ".tmpother1"}));
  EXPECT_TRUE(fs::exists(views_dir / log.view_id().hex()));
  // The view file was just as old as the one kept above. It goes because no operation that is
  // reachable refers to it.
  EXPECT_FALSE(fs::exists(views_dir / unreachable_record.view_id.hex()));
  const auto events = capture->events("qv_lib::simple_op_store");
  auto collected = std::find_if(events.begin(), events.end(), [](const LogRecord& r) {
    return r.message == "collected reachable objects";
  });
  // Stops the test here if the event is missing, since the lines below dereference the iterator.
  ASSERT_NE(collected, events.end());
  // a, b, c and the root; their one view and the root view.
  EXPECT_EQ(*collected->field("reachable_op_count"), "4");
  EXPECT_EQ(*collected->field("reachable_view_count"), "2");
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [](const LogRecord& r) {
                           // The message is compared first, so the field is looked up just on
                           // events of this kind, which have it.
                           return r.message == "skipping invalid file name" &&
                                  r.field("entry")->find("not-hex") != std::string::npos;
                         }),
            events.end());

  // The cut-off itself counts as old.
  const auto cutoff = now + std::chrono::seconds(5);
  // A file stays for its age if it is strictly newer than the cut-off. With equal times, this one
  // now goes.
  set_mtime(ops_dir / unreachable_new.hex(), cutoff);
  store.gc(heads, cutoff);
  EXPECT_FALSE(fs::exists(ops_dir / unreachable_new.hex()));
  (void)unreachable;
}

TEST(SimpleOpStoreRecordTest, GarbageCollectionEdges) {
  TestOpLog log;
  const SimpleOpStore& store = *log.simple();
  const fs::path ops_dir = log.root() / "op_store/operations";
  const LoadedOperation a = log.add({log.root_op()}, 1);
  // A cut-off one hour ahead makes every file old enough, so that reachability alone decides what
  // stays.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);

  // A head that cannot be read stops everything before a single deletion.
  const OperationId missing(Bytes(64, 0x99));
  const std::vector<OperationId> bad_heads = {missing};
  // Just the outermost message is compared here; the chain beneath it is checked in the test of
  // unreadable records.
  EXPECT_EQ(error_messages([&] { store.gc(bad_heads, later); })[0],
            "Object " + missing.hex() + " of type operation not found");
  // This operation is old enough and cannot be reached from the head given, so it would have gone
  // if deleting had begun before all heads were read.
  EXPECT_TRUE(fs::exists(ops_dir / a.id().hex()));

  // With only the root as head, every record file goes.
  const std::vector<OperationId> root_only = {store.root_operation_id()};
  // The root records have no files, so nothing on disk is reachable and both directories end up
  // empty.
  store.gc(root_only, later);
  EXPECT_TRUE(fs::is_empty(ops_dir));
  EXPECT_TRUE(fs::is_empty(log.root() / "op_store/views"));
}

// A file is read only as the record its name stands for. Damage anywhere in a file of the
// current form (every byte changed in three ways), a file emptied, or another record's file under
// the name, fails the read with the record's id and a cause naming the file; a change that
// leaves the record as it was (a flag byte that still reads as true) may pass. A file without the
// marker of the current form is checked all the same; only a view in an older writer's shape,
// named by the record layout of its time, is taken on trust.
TEST(SimpleOpStoreRecordTest, ContentMustBeWhatTheNameSays) {
  TestOpLog log;
  const SimpleOpStore& store = *log.simple();
  const CommitId a = commit_id(0xa), b = commit_id(0xb);

  View view;
  view.head_ids = {a, b};
  view.local_bookmarks.emplace(RefNameBuf("main"), RefTarget::normal(a));
  // A Git tag ref without a matching tag on the remote "git". It is what makes the loss of the
  // marker visible later, since reading would then add that remote.
  view.git_refs.emplace(GitRefNameBuf("refs/tags/v1"), RefTarget::normal(b));
  view.wc_commit_ids.emplace(WorkspaceNameBuf("default"), b);
  const ViewId view_id = store.write_view(view);
  Operation op;
  op.view_id = view_id;
  op.parents = {store.root_operation_id()};
  op.metadata.time = {Timestamp{1000, 60}, Timestamp{2000, 60}};
  op.metadata.description = "op";
  op.metadata.tags = {{"args", "qv new"}};
  op.commit_predecessors.emplace();
  (*op.commit_predecessors)[a] = {b};
  const OperationId op_id = store.write_operation(op);
  // Differs from `view` by one head, which gives a well-formed file with another name to swap in
  // below.
  View other = view;
  other.head_ids.insert(commit_id(0xc));
  const ViewId other_id = store.write_view(other);

  const fs::path view_path = log.root() / "op_store/views" / view_id.hex();
  const fs::path op_path = log.root() / "op_store/operations" / op_id.hex();
  const std::string view_bytes = testing::read_file(view_path);
  const std::string op_bytes = testing::read_file(op_path);
  const std::vector<std::string> view_mismatch = {
      "Error when reading object " + view_id.hex() + " of type view",
      "Content of " + view_path.string() + " does not match its id"};
  const std::vector<std::string> op_mismatch = {
      "Error when reading object " + op_id.hex() + " of type operation",
      "Content of " + op_path.string() + " does not match its id"};

  // `reads_as_written` has three outcomes: true for the same record, false for another one, and an
  // exception when the store refuses the file.
  struct StoredFile {
    fs::path path;
    std::string bytes;
    std::function<bool()> reads_as_written;
  };
  const std::vector<StoredFile> files = {
      {view_path, view_bytes, [&] { return store.read_view(view_id) == view; }},
      {op_path, op_bytes, [&] { return store.read_operation(op_id) == op; }},
  };
  for (const StoredFile& f : files) {
    int refused = 0, same = 0;
    for (std::size_t at = 0; at < f.bytes.size(); ++at) {
      // The masks flip the lowest bit, bit 6 and the whole byte. On the final flag byte 01 they
      // give 00, which loses the marker; 41, which still reads as true; and fe, which announces a
      // further byte that is not there.
      for (std::uint8_t mask : {0x01, 0x40, 0xff}) {
        std::string damaged = f.bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ mask);
        testing::write_file(f.path, damaged);
        try {
          // If a damaged file is read at all, the result has to equal the record written. Reading
          // it as something else is the failure this test looks for.
          EXPECT_TRUE(f.reads_as_written()) << f.path << " byte " << at << " ^ " << int{mask};
          ++same;
        } catch (const OpStoreError& e) {
          EXPECT_EQ(e.kind(), OpStoreErrorKind::ReadObject);
          ++refused;
        }
      }
    }
    // Allows a few harmless changes but asks for more than twenty refusals to each of them, so the
    // loop cannot pass because damage goes unnoticed.
    EXPECT_GT(refused, 20 * same) << f.path;
    testing::write_file(f.path, f.bytes);
  }

  // An empty file is a valid encoding of an empty view, so decoding does not object. The
  // comparison with the name is what refuses it.
  testing::write_file(view_path, "");
  EXPECT_EQ(error_messages([&] { store.read_view(view_id); }), view_mismatch);
  fs::copy_file(log.root() / "op_store/views" / other_id.hex(), view_path,
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(error_messages([&] { store.read_view(view_id); }), view_mismatch);
  testing::write_file(view_path, view_bytes);

  // The marker lost: for the view the Git tag ref then becomes a remote tag, for the operation
  // its predecessors are dropped. Both would read as another record.
  msg::View unmarked_view = proto::decode<msg::View>(view_bytes);
  // Decoding, clearing the flag and encoding again changes nothing else, so the result is just
  // what a cut before the last field leaves.
  unmarked_view.has_git_refs_migrated_to_remote_tags = false;
  testing::write_file(view_path, proto::encode(unmarked_view));
  EXPECT_EQ(error_messages([&] { store.read_view(view_id); }), view_mismatch);
  msg::Operation unmarked_op = proto::decode<msg::Operation>(op_bytes);
  unmarked_op.stores_commit_predecessors = false;
  testing::write_file(op_path, proto::encode(unmarked_op));
  EXPECT_EQ(error_messages([&] { store.read_operation(op_id); }), op_mismatch);

  // Under a name its record does not hash to, a file without the marker is refused whatever its
  // shape, unless it is a view that only an older writer could have written: a single
  // working-copy id, a plain commit id as a target, a Git ref by commit id, a remote bookmark
  // without a state. That one is taken on trust, and its Git tag ref becomes a remote tag.
  const ViewId older_view_id(Bytes(64, 0x43));
  const fs::path older_view_path = log.root() / "op_store/views" / older_view_id.hex();
  const std::vector<std::string> older_view_mismatch = {
      "Error when reading object " + older_view_id.hex() + " of type view",
      "Content of " + older_view_path.string() + " does not match its id"};
  testing::write_file(older_view_path, proto::encode(unmarked_view));
  // The lack of the marker does not earn trust: every target here is in the current form, so the
  // name is checked and does not fit.
  EXPECT_EQ(error_messages([&] { store.read_view(older_view_id); }), older_view_mismatch);
  // What the older shapes below are expected to read as: the same view plus the tag v1 on the
  // remote "git", which comes from converting the Git tag ref.
  View migrated = view;
  migrated.remote_views[RemoteNameBuf("git")].tags.emplace(
      RefNameBuf("v1"), RemoteRef{RefTarget::normal(b), RemoteRefState::Tracked});
  // Each entry puts a single older trait into an otherwise current view, to show that one is
  // enough. The first three say the same as the field they replace and so read as the same record;
  // the fourth adds a remote bookmark.
  std::vector<std::function<void(msg::View&)>> older_shapes = {
      [&](msg::View& v) {
        // The map is emptied because its entry would win over the single id.
        v.wc_commit_ids.clear();
        v.wc_commit_id = raw(b);
      },
      [&](msg::View& v) { v.bookmarks[0].local_target = msg::RefTarget{.value = raw(a)}; },
      [&](msg::View& v) {
        v.git_refs[0].target.reset();
        v.git_refs[0].commit_id = raw(b);
      },
      [&](msg::View& v) {
        // The target is in the current conflict form, so the unset state is the one sign of an
        // older writer here. It reads as New.
        v.bookmarks[0].remote_bookmarks.push_back(
            msg::RemoteBookmark{.remote_name = "origin", .target = stored_conflict({}, {raw(a)})});
      },
  };
  for (std::size_t i = 0; i < older_shapes.size(); ++i) {
    msg::View older = unmarked_view;
    older_shapes[i](older);
    testing::write_file(older_view_path, proto::encode(older));
    View expected = migrated;
    // The shape with the remote bookmark is the one that adds something to the record.
    if (i == 3) {
      expected.remote_views[RemoteNameBuf("origin")].bookmarks.emplace(
          RefNameBuf("main"), RemoteRef{RefTarget::normal(a), RemoteRefState::New});
    }
    EXPECT_EQ(store.read_view(older_view_id), expected) << i;
    // The same shape with the marker is a current file and must match its name.
    older.has_git_refs_migrated_to_remote_tags = true;
    testing::write_file(older_view_path, proto::encode(older));
    EXPECT_EQ(error_messages([&] { store.read_view(older_view_id); }), older_view_mismatch) << i;
  }
  const OperationId older_id(Bytes(64, 0x42));
  const fs::path older_op_path = log.root() / "op_store/operations" / older_id.hex();
  // Operations have no trusted older form: without the flag, and under a name that does not fit,
  // this one is refused where a view in an older shape was accepted.
  const msg::Operation older{.view_id = raw(view_id), .parents = {raw(op_id)}};
  testing::write_file(older_op_path, proto::encode(older));
  EXPECT_EQ(error_messages([&] { store.read_operation(older_id); }),
            (std::vector<std::string>{
                "Error when reading object " + older_id.hex() + " of type operation",
                "Content of " + older_op_path.string() + " does not match its id"}));
}

// The offsets at which the top-level fields of an encoded message end.
std::vector<std::size_t> top_level_field_ends(std::string_view bytes) {
  // Reads a base-128 number at `at`, lowest seven bits first, and moves `at` past it; a set high
  // bit means that more bytes follow. For ac 02 that is 2c + (02 << 7) = 44 + 256 = 300. Running
  // off the end throws, because at() checks the index.
  auto varint = [&](std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<std::uint8_t>(bytes.at(at++));
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
  };
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint64_t key = varint(at);
    // The low three bits of the key are the wire type, which is all that is needed to skip a
    // field; its number does not matter here.
    if ((key & 7) == 0) {
      varint(at);
    } else if ((key & 7) == 2) {
      // The right side is evaluated first and moves `at` past the length, and the length is then
      // added to the moved value. With a key at 0 and the length 5 at 1, `at` becomes 2 and then
      // 7.
      at += varint(at);
    } else {
      ADD_FAILURE() << "unexpected wire type " << (key & 7);
      // Leaves the loop, as a field of unknown size cannot be skipped. The caller then sees a list
      // that does not reach the end of the file.
      break;
    }
    ends.push_back(at);
  }
  return ends;
}

// A file cut right after one of its top-level fields decodes as a shorter record of the same
// shape (without the current form's marker, the last field). Every such cut of an operation and
// of a view with every field filled is refused with the record's read error, naming the file.
TEST(SimpleOpStoreRecordTest, FilesCutAtFieldBoundariesAreRefused) {
  TestOpLog log;
  const SimpleOpStore& store = *log.simple();
  const CommitId a = commit_id(0xa), b = commit_id(0xb), c = commit_id(0xc);

  View view;
  view.head_ids = {a, b};
  view.local_bookmarks.emplace(RefNameBuf("main"), RefTarget::normal(a));
  view.local_bookmarks.emplace(RefNameBuf("topic"), terms({b, a, c}));
  view.local_tags.emplace(RefNameBuf("v1"), RefTarget::normal(c));
  RemoteView origin;
  origin.bookmarks.emplace(RefNameBuf("main"),
                           RemoteRef{RefTarget::normal(a), RemoteRefState::Tracked});
  origin.tags.emplace(RefNameBuf("v1"), RemoteRef{RefTarget::normal(c), RemoteRefState::New});
  view.remote_views.emplace(RemoteNameBuf("origin"), origin);
  RemoteView git;
  // With a tag on the remote "git" and a Git tag ref in the same view, a cut that loses the marker
  // but keeps both is a contradiction, so it is refused in conversion before the name is compared.
  git.tags.emplace(RefNameBuf("v0"), RemoteRef{RefTarget::normal(b), RemoteRefState::Tracked});
  view.remote_views.emplace(RemoteNameBuf("git"), git);
  view.git_refs.emplace(GitRefNameBuf("refs/heads/main"), RefTarget::normal(a));
  view.git_refs.emplace(GitRefNameBuf("refs/tags/v0"), RefTarget::normal(b));
  view.git_head = RefTarget::normal(a);
  view.wc_commit_ids.emplace(WorkspaceNameBuf("default"), b);
  view.wc_commit_ids.emplace(WorkspaceNameBuf("second"), c);
  const ViewId view_id = store.write_view(view);

  Operation op;
  op.view_id = view_id;
  op.parents = {store.root_operation_id(), OperationId(Bytes(64, 0x11))};
  op.metadata.time = {Timestamp{1000, 60}, Timestamp{2000, 60}};
  op.metadata.description = "rebase";
  op.metadata.hostname = "host";
  op.metadata.username = "user";
  op.metadata.tags = {{"args", "qv rebase"}};
  op.commit_predecessors.emplace();
  (*op.commit_predecessors)[b] = {a};
  (*op.commit_predecessors)[c] = {a, b};
  const OperationId op_id = store.write_operation(op);

  struct StoredFile {
    std::string type;
    std::string hex;
    fs::path path;
    std::function<bool()> reads_as_written;
    // The least number of top-level fields the file must have, so that a view or operation which
    // lost some on writing does not quietly reduce the cuts tried.
    std::size_t min_fields;
  };
  // The view has 13: two heads, two bookmarks, one tag, two remotes, two Git refs, the HEAD, two
  // workspaces and the marker. The operation has 7: the view id, two parents, the metadata, two
  // predecessor entries and the flag.
  const std::vector<StoredFile> files = {
      {"view", view_id.hex(), log.root() / "op_store/views" / view_id.hex(),
       [&] { return store.read_view(view_id) == view; }, 13},
      {"operation", op_id.hex(), log.root() / "op_store/operations" / op_id.hex(),
       [&] { return store.read_operation(op_id) == op; }, 7},
  };
  for (const StoredFile& f : files) {
    const std::string whole = testing::read_file(f.path);
    std::vector<std::size_t> cuts = top_level_field_ends(whole);
    ASSERT_GE(cuts.size(), f.min_fields) << f.type;
    // The last field has to end where the file does, which shows that the walk went through the
    // whole encoding.
    ASSERT_EQ(cuts.back(), whole.size());
    // The last end would leave the file uncut, and that one must be readable, so its place is used
    // for the empty file.
    cuts.back() = 0;
    for (const std::size_t cut : cuts) {
      testing::write_file(f.path, whole.substr(0, cut));
      try {
        // The result is ignored: a read that returns at all is a failure here, whatever record it
        // gives.
        f.reads_as_written();
        ADD_FAILURE() << f.type << " cut at " << cut << " of " << whole.size() << " was read";
      } catch (const OpStoreError& e) {
        EXPECT_EQ(e.kind(), OpStoreErrorKind::ReadObject);
        EXPECT_EQ(std::string(e.what()),
                  "Error when reading object " + f.hex + " of type " + f.type);
        // Either the shorter record is not what the name says, or it is no record at all (an
        // operation without its view id; Git tag refs not yet migrated beside remote tags).
        const std::string cause = e.held()->what();
        EXPECT_TRUE(cause == "Content of " + f.path.string() + " does not match its id" ||
                    dynamic_cast<const RecordConversionError*>(e.held()))
            << f.type << " cut at " << cut << ": " << cause;
      }
    }
    // The whole file is put back and read once more, which shows that the refusals above came from
    // the cuts and not from the file or its name.
    testing::write_file(f.path, whole);
    EXPECT_TRUE(f.reads_as_written()) << f.type;
  }
}

}  // namespace
}  // namespace qv
