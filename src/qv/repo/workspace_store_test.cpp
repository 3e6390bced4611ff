/*
 * Exercises the workspace record store against real files in temporary repository directories. The
 * tests open a store, change it through its public operations, then check the result both through
 * the store's own reads and through the raw bytes of the records file. Some put bytes in place
 * directly, or remove the file, to reach states that the store's updates would not produce.
 * Because the store caches nothing, such a change is seen by the next call on the same object.
 */
#include "qv/repo/workspace_store.h"

#include <gtest/gtest.h>

#include "qv/core/file_util.h"
#include "qv/proto/proto_test_util.h"
#include "qv/proto/workspace_store.h"
#include "support/temp_dir.h"

namespace qv {
namespace workspace_store_test {

namespace fs = std::filesystem;
using Records = std::vector<WorkspaceRecord>;

// Flattens an error and its causes into one string, outermost first, so a test can check message
// and cause together. Only WorkspaceStoreError is caught: any other exception leaves the helper
// and fails the test.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const WorkspaceStoreError& e) {
    return format_error_chain(e, " | ");
  }
  return "no error";
}

TEST(WorkspaceStoreTest, OpenCreatesAnEmptyListOnceAndUpdatesKeepOrder) {
  testing::TempDir repo;
  const WorkspaceRecordStore store = open_workspace_record_store(repo.path());
  EXPECT_EQ(store.records_file(), repo.path() / "workspace_store" / "index");
  // A list without records encodes to zero bytes, so the file exists but is empty.
  EXPECT_EQ(read_file_bytes(store.records_file()), "");
  EXPECT_FALSE(fs::exists(store.lock_file()));

  store.register_workspace("default", "/home/u/work");
  store.register_workspace("second", "/home/u/second");
  // Opening again reads and writes nothing.
  const WorkspaceRecordStore again = open_workspace_record_store(repo.path());
  EXPECT_EQ(again.lookup_workspace_path("second"), fs::path("/home/u/second"));
  EXPECT_EQ(again.lookup_workspace_path("third"), std::nullopt);

  // Registering a recorded name moves it to the end.
  store.register_workspace("default", "/elsewhere");
  EXPECT_EQ(store.read_workspace_records_file(),
            (Records{{"second", "/home/u/second"}, {"default", "/elsewhere"}}));
  EXPECT_EQ(proto::testing::protoc_decode_raw(read_file_bytes(store.records_file())),
            "1 {\n  1: \"second\"\n  2: \"/home/u/second\"\n}\n"
            "1 {\n  1: \"default\"\n  2: \"/elsewhere\"\n}\n");

  // Forgetting unknown names rewrites the same list; renaming onto a taken name keeps both.
  const std::vector<std::string> unknown = {"nobody"};
  store.forget_workspace_records(unknown);
  EXPECT_EQ(store.read_workspace_records_file().size(), 2u);
  store.rename_workspace_record("second", "default");
  // Both records are now named "default", and the rename kept their order, so the look-up returns
  // the first one, formerly "second".
  EXPECT_EQ(store.lookup_workspace_path("default"), fs::path("/home/u/second"));
  // "x" matches nothing, while "default" removes both records that share the name.
  const std::vector<std::string> both = {"default", "x"};
  store.forget_workspace_records(both);
  EXPECT_EQ(store.read_workspace_records_file(), Records{});
  EXPECT_FALSE(fs::exists(store.lock_file()));
}

TEST(WorkspaceStoreTest, EmptyFieldsAreNotWritten) {
  testing::TempDir repo;
  const WorkspaceRecordStore store = open_workspace_record_store(repo.path());
  store.register_workspace("", "");
  store.register_workspace("n", "");
  // The first record has no fields, so it is present with length zero and still counts as a list
  // element when read back.
  EXPECT_EQ(proto::testing::protoc_decode_raw(read_file_bytes(store.records_file())),
            "1: \"\"\n1 {\n  1: \"n\"\n}\n");
  EXPECT_EQ(store.read_workspace_records_file(), (Records{{"", ""}, {"n", ""}}));
  // The result is an engaged optional holding an empty path, which differs from the nullopt of an
  // unknown name.
  EXPECT_EQ(store.lookup_workspace_path(""), fs::path());
}

TEST(WorkspaceStoreTest, DamagedAndMissingFiles) {
  testing::TempDir repo;
  const WorkspaceRecordStore store = open_workspace_record_store(repo.path());

  // A path that is not UTF-8 fails its own lookup only.
  proto::workspace_store::Workspaces message;
  // Written past the store, since registering a path that is not UTF-8 is refused, as checked
  // below.
  message.workspaces.push_back({"bad", std::string("/x\xff", 3)});
  message.workspaces.push_back({"good", "/y"});
  testing::write_file(store.records_file(), proto::encode(message));
  EXPECT_EQ(error_text([&] { store.lookup_workspace_path("bad"); }), "Invalid UTF-8 sequence");
  EXPECT_EQ(store.lookup_workspace_path("good"), fs::path("/y"));
  EXPECT_EQ(error_text([&] { store.register_workspace("w", fs::path(std::string("\xfe", 1))); }),
            "Invalid UTF-8 sequence");
  // The refused registration left the two earlier records in place.
  EXPECT_EQ(store.read_workspace_records_file().size(), 2u);

  // Not a Workspaces message: the decoder's message.
  testing::write_file(store.records_file(), std::string("\x0a\x05\x0a", 3));
  const std::string decode = error_text([&] { store.lookup_workspace_path("x"); });
  EXPECT_NE(decode, "no error");
  // No separator means the error carries no cause.
  EXPECT_EQ(decode.find(" | "), std::string::npos);

  // A first write that never happened reads as an empty list, and the next update recovers.
  fs::remove(store.records_file());
  EXPECT_EQ(store.lookup_workspace_path("default"), std::nullopt);
  store.register_workspace("default", "/w");
  EXPECT_EQ(store.lookup_workspace_path("default"), fs::path("/w"));

  // `workspace_store` as a plain file: opening only asks whether it exists.
  testing::TempDir other;
  testing::write_file(other.path() / "workspace_store", "");
  const WorkspaceRecordStore odd = open_workspace_record_store(other.path());
  // Only the fixed 14-character prefix is compared, because the path and the system's message
  // after it vary.
  EXPECT_EQ(error_text([&] { odd.lookup_workspace_path("x"); }).substr(0, 14), "Cannot access ");
  // An update takes the lock before it reads, so the same obstacle shows up as a lock failure
  // here.
  EXPECT_EQ(error_text([&] { odd.register_workspace("x", "/x"); }).substr(0, 33),
            "Failed to lock workspace store | ");
}

}  // namespace workspace_store_test
}  // namespace qv
