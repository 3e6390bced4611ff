// The local working copy's state files, lock and writer, and the stale check, on a workspace
// made through the library (tests/support/repo_fixture.h).
#include "qv/working_copy/local_working_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/tree_test_util.h"
#include "qv/proto/local_working_copy.h"
#include "qv/working_copy/stale_check.h"
#include "support/error_text.h"
#include "support/file_age.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace local_working_copy_test {

namespace fs = std::filesystem;
namespace pb = proto::local_working_copy;
using testing::read_file;
using testing::rp;
using testing::write_file;

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class LocalWorkingCopyTest : public ::testing::Test {
 protected:
  LocalWorkingCopyTest() {
    fs::create_directories(state_dir());
    fs::create_directories(wc_dir());
  }

  fs::path wc_dir() const { return ws.root() / "wc"; }
  fs::path state_dir() const { return ws.root() / "wc-state"; }
  const OperationId& op() const { return ws.repo()->op_id(); }

  std::unique_ptr<WorkingCopyReader> create() {
    return loader.create_working_copy(ws.store(), wc_dir(), state_dir(), op(),
                                      WorkspaceNameBuf("default"), ws.settings());
  }
  std::unique_ptr<WorkingCopyReader> open() {
    return loader.open_working_copy(ws.store(), wc_dir(), state_dir(), ws.settings());
  }
  static LocalWorkingCopyWriter& local(WorkingCopyWriter& writer) {
    return dynamic_cast<LocalWorkingCopyWriter&>(writer);
  }
  pb::Checkout stored_checkout() const {
    return proto::decode<pb::Checkout>(read_file(state_dir() / "checkout"));
  }

  testing::TestWorkspace ws;
  LocalWorkingCopyLoader loader;
};

TEST_F(LocalWorkingCopyTest, CreateThenOpen) {
  const auto created = create();
  EXPECT_EQ(created->backend_name(), "local");
  EXPECT_EQ(created->type_identity(), std::type_index(typeid(LocalWorkingCopy)));
  const auto opened = open();
  EXPECT_EQ(opened->operation_id(), op());
  EXPECT_EQ(opened->workspace_name(), WorkspaceNameBuf("default"));
  EXPECT_EQ(opened->tree().tree_ids(), ws.store()->empty_merged_tree_id());
  EXPECT_EQ(opened->sparse_patterns(), std::vector<RepoPath>{RepoPath()});
  EXPECT_EQ(stored_checkout().operation_id, std::string(op().byte_string()));
}

TEST_F(LocalWorkingCopyTest, CheckoutFileForms) {
  create();
  // Without a name (field 3 absent): "default".
  write_file(state_dir() / "checkout", proto::encode(pb::Checkout{"\x01\x02", ""}));
  EXPECT_EQ(open()->workspace_name(), WorkspaceNameBuf("default"));
  EXPECT_EQ(open()->operation_id(), OperationId(std::vector<std::uint8_t>{1, 2}));
  // Damaged or missing: the read error.
  write_file(state_dir() / "checkout", "\xff\xff");
  try {
    open();
    FAIL() << "expected an error";
  } catch (const WorkingCopyStateError& e) {
    EXPECT_STREQ(e.what(), "Failed to read checkout state");
  }
  fs::remove(state_dir() / "checkout");
  EXPECT_THROW(open(), WorkingCopyStateError);
}

// However the checkout record is damaged, opening and locking name the file and the way out; the
// recovery opening reads it as an emptied record under the name it is given, and its writer's
// finish writes the record anew (an empty directory in its place included).
TEST_F(LocalWorkingCopyTest, UnreadableCheckoutRecordNamesItsFileAndOpensForRecovery) {
  create();
  const fs::path file = state_dir() / "checkout";
  const std::string good = read_file(file);
  const struct {
    const char* name;
    std::function<void()> damage;
    std::string reason;
  } cases[] = {
      {"cut to 3 bytes", [&] { write_file(file, good.substr(0, 3)); },
       "failed to decode Protobuf message: Checkout.operation_id: buffer underflow"},
      {"cut to half", [&] { write_file(file, good.substr(0, good.size() / 2)); },
       "failed to decode Protobuf message: Checkout.operation_id: buffer underflow"},
      {"garbage of the same length", [&] { write_file(file, std::string(good.size(), '\xff')); },
       "failed to decode Protobuf message: invalid varint"},
      {"deleted", [&] { fs::remove(file); }, "No such file or directory"},
      {"a directory", [&] { fs::remove(file), fs::create_directory(file); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = open();
    c.damage();
    const std::string expected =
        "Failed to read checkout state | Could not read the working copy's checkout record " +
        file.string() + ". Run `qv workspace update-stale` to recover the working copy | " +
        c.reason;
    EXPECT_EQ(testing::error_text([&] { open(); }), expected);
    EXPECT_EQ(testing::error_text([&] { before->lock_working_copy(); }), expected);
    EXPECT_FALSE(fs::exists(state_dir() / "working_copy.lock"));

    auto recovering = loader.open_working_copy_for_recovery(ws.store(), wc_dir(), state_dir(),
                                                            ws.settings(), WorkspaceNameBuf("w"));
    EXPECT_EQ(recovering->operation_id(), OperationId());
    EXPECT_EQ(recovering->workspace_name(), WorkspaceNameBuf("w"));
    auto writer = recovering->lock_working_copy();
    EXPECT_EQ(writer->base_operation_id(), OperationId());
    writer->finish(op());
    EXPECT_EQ(stored_checkout().operation_id, std::string(op().byte_string()));
    EXPECT_EQ(stored_checkout().workspace_name, "w");
    // A readable record is read as it stands.
    EXPECT_EQ(loader
                  .open_working_copy_for_recovery(ws.store(), wc_dir(), state_dir(), ws.settings(),
                                                  WorkspaceNameBuf("other"))
                  ->workspace_name(),
              WorkspaceNameBuf("w"));
    write_file(file, good);
  }
}

// A directory with entries in the checkout record's place is nothing a recovery can write over:
// every opening, the recovery's included, says so and how to go on, before anything is written.
TEST_F(LocalWorkingCopyTest, ADirectoryWithEntriesInTheRecordsPlaceIsRefusedByTheRecoveryToo) {
  create();
  const fs::path file = state_dir() / "checkout";
  fs::remove(file);
  fs::create_directory(file);
  write_file(file / "entry", "x");
  const std::string expected =
      "Failed to read checkout state | The working copy's checkout record " + file.string() +
      " is a directory that is not empty. Move it out of the way, then run `qv workspace "
      "update-stale` to recover the working copy | Is a directory";
  EXPECT_EQ(testing::error_text([&] { open(); }), expected);
  EXPECT_EQ(testing::error_text([&] {
              loader.open_working_copy_for_recovery(ws.store(), wc_dir(), state_dir(),
                                                    ws.settings(), WorkspaceNameBuf("w"));
            }),
            expected);
  EXPECT_TRUE(fs::exists(file / "entry"));
}

// Temporary files that our killed writers left in the state directory go when the working copy
// is next locked; a young one may be a live writer's and stays, and so does one without our
// writers' mark (another program's) however old.
TEST_F(LocalWorkingCopyTest, LockingRemovesTheTemporaryFilesOfKilledWriters) {
  auto reader = create();
  write_file(state_dir() / ".tmpOld123", "left");
  testing::mark_as_killed_writers(state_dir() / ".tmpOld123");
  testing::set_file_age(state_dir() / ".tmpOld123", std::chrono::hours(2));
  write_file(state_dir() / ".tmpNew123", "left");
  testing::mark_as_killed_writers(state_dir() / ".tmpNew123");
  write_file(state_dir() / ".tmpOther1", "kept");
  testing::set_file_age(state_dir() / ".tmpOther1", std::chrono::hours(2));
  write_file(state_dir() / "notmine", "kept");
  testing::mark_as_killed_writers(state_dir() / "notmine");
  testing::set_file_age(state_dir() / "notmine", std::chrono::hours(2));
  reader->lock_working_copy()->finish(op());
  EXPECT_FALSE(fs::exists(state_dir() / ".tmpOld123"));
  EXPECT_TRUE(fs::exists(state_dir() / ".tmpNew123"));
  EXPECT_TRUE(fs::exists(state_dir() / ".tmpOther1"));
  EXPECT_TRUE(fs::exists(state_dir() / "notmine"));
}

TEST_F(LocalWorkingCopyTest, SettingsAreChecked) {
  const ConfigSettings bad =
      testing::test_repo_settings("working-copy.eol-conversion = \"sideways\"\n");
  try {
    loader.open_working_copy(ws.store(), wc_dir(), state_dir(), bad);
    FAIL() << "expected an error";
  } catch (const WorkingCopyStateError& e) {
    // The checkout file is read first.
    EXPECT_STREQ(e.what(), "Failed to read checkout state");
  }
  create();
  try {
    loader.open_working_copy(ws.store(), wc_dir(), state_dir(), bad);
    FAIL() << "expected an error";
  } catch (const WorkingCopyStateError& e) {
    EXPECT_STREQ(e.what(), "Failed to read the tree state settings");
  }
}

TEST_F(LocalWorkingCopyTest, WriterSavesOnlyWhatChanged) {
  auto reader = create();
  write_file(wc_dir() / "a.txt", "a\n");
  write_file(wc_dir() / "dir/b.txt", "b\n");
  const ino_t checkout_before = inode_of(state_dir() / "checkout");
  const ino_t tree_state_before = inode_of(state_dir() / "tree_state");

  // Nothing changed: neither file is written.
  auto writer = reader->lock_working_copy();
  EXPECT_TRUE(fs::exists(state_dir() / "working_copy.lock"));
  EXPECT_EQ(writer->base_operation_id(), op());
  reader = writer->finish(op());
  EXPECT_FALSE(fs::exists(state_dir() / "working_copy.lock"));
  EXPECT_EQ(inode_of(state_dir() / "checkout"), checkout_before);
  EXPECT_EQ(inode_of(state_dir() / "tree_state"), tree_state_before);

  // A snapshot: the tree state is saved, the checkout file is left alone.
  writer = reader->lock_working_copy();
  const auto [tree, summary] = writer->take_snapshot({});
  EXPECT_TRUE(local(*writer).tree_state_dirty());
  reader = writer->finish(op());
  EXPECT_NE(inode_of(state_dir() / "tree_state"), tree_state_before);
  EXPECT_EQ(inode_of(state_dir() / "checkout"), checkout_before);
  EXPECT_EQ(open()->tree().tree_ids(), tree.tree_ids());
  EXPECT_EQ(testing::describe_value(*ws.store(), rp("dir/b.txt"),
                                    merged_tree_path_value(open()->tree(), rp("dir/b.txt"))),
            "b\n");

  // Only a new name: the checkout file keeps the operation and takes the name.
  writer = reader->lock_working_copy();
  writer->set_workspace_name(WorkspaceNameBuf("second"));
  reader = writer->finish(op());
  EXPECT_EQ(stored_checkout().workspace_name, "second");
  EXPECT_EQ(stored_checkout().operation_id, std::string(op().byte_string()));
  EXPECT_EQ(reader->workspace_name(), WorkspaceNameBuf("second"));
}

TEST_F(LocalWorkingCopyTest, DroppedWriterSavesNothingAndReleasesTheLock) {
  auto reader = create();
  write_file(wc_dir() / "a.txt", "a\n");
  const std::string tree_state_before = read_file(state_dir() / "tree_state");
  {
    auto writer = reader->lock_working_copy();
    writer->take_snapshot({});
    writer->set_workspace_name(WorkspaceNameBuf("other"));
  }
  EXPECT_FALSE(fs::exists(state_dir() / "working_copy.lock"));
  EXPECT_EQ(read_file(state_dir() / "tree_state"), tree_state_before);
  EXPECT_EQ(open()->workspace_name(), WorkspaceNameBuf("default"));
}

TEST_F(LocalWorkingCopyTest, SecondWriterWaitsAndStartsFromTheFirstOnesState) {
  auto reader = create();
  auto first = reader->lock_working_copy();
  const OperationId next(std::vector<std::uint8_t>(64, 7));
  std::optional<OperationId> seen;
  std::thread second([&] {
    auto other = open();
    auto writer = other->lock_working_copy();
    seen = writer->base_operation_id();
    writer->finish(writer->base_operation_id());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(seen.has_value());
  first->finish(next);
  second.join();
  EXPECT_EQ(seen, next);
}

TEST_F(LocalWorkingCopyTest, ResetAndRecoverOnlyChangeTheRecordedState) {
  const StoreCommit commit = ws.write_commit({}, {{"a", "a\n"}, {"dir/b", "b\n"}}, "files");
  ws.record_operation("commit");
  auto reader = create();
  write_file(wc_dir() / "stray", "untouched\n");

  auto writer = reader->lock_working_copy();
  writer->reset_to_commit(commit);
  EXPECT_TRUE(local(*writer).tree_state_dirty());
  const FileStateTable& states = local(*writer).working_copy().file_states();
  EXPECT_EQ(states.entries().size(), 2u);
  EXPECT_EQ(states.file_state(rp("dir/b")), FileState::placeholder());
  reader = writer->finish(op());
  EXPECT_EQ(reader->tree().tree_ids(), commit_merged_tree(commit).tree_ids());
  EXPECT_FALSE(fs::exists(wc_dir() / "a"));

  // Recovery gives every file of the tree a placeholder, and nothing else a state; a snapshot
  // then reads every file (the missing ones are gone, the stray one is new).
  writer = reader->lock_working_copy();
  writer->recover_to_commit(commit);
  EXPECT_EQ(local(*writer).working_copy().file_states().entries().size(), 2u);
  const auto [tree, summary] = writer->take_snapshot({});
  EXPECT_EQ(
      testing::describe_value(*ws.store(), rp("stray"), merged_tree_path_value(tree, rp("stray"))),
      "untouched\n");
  EXPECT_EQ(testing::describe_value(*ws.store(), rp("a"), merged_tree_path_value(tree, rp("a"))),
            "absent");
}

// Checkout writes the files and a snapshot right after finds the same tree; checking out the
// recorded tree again does nothing, and narrowing the sparse patterns removes what falls outside.
TEST_F(LocalWorkingCopyTest, CheckoutThenSnapshotKeepsTheTree) {
  const StoreCommit commit = ws.write_commit({}, {{"a", "a\n"}, {"dir/b", "b\n"}}, "files");
  ws.record_operation("commit");
  auto reader = create();

  auto writer = reader->lock_working_copy();
  EXPECT_EQ(writer->checkout_commit(commit), (CheckoutStatistics{0, 2, 0, 0}));
  EXPECT_TRUE(local(*writer).tree_state_dirty());
  EXPECT_EQ(read_file(wc_dir() / "a"), "a\n");
  EXPECT_EQ(read_file(wc_dir() / "dir" / "b"), "b\n");
  const auto [tree, summary] = writer->take_snapshot({});
  EXPECT_EQ(tree.tree_ids(), commit_merged_tree(commit).tree_ids());
  reader = writer->finish(op());

  writer = reader->lock_working_copy();
  const ino_t before = inode_of(wc_dir() / "a");
  EXPECT_EQ(writer->checkout_commit(commit), CheckoutStatistics{});
  EXPECT_FALSE(local(*writer).tree_state_dirty());
  EXPECT_EQ(inode_of(wc_dir() / "a"), before);

  EXPECT_EQ(writer->replace_sparse_patterns({rp("dir")}), (CheckoutStatistics{0, 0, 1, 0}));
  EXPECT_TRUE(local(*writer).tree_state_dirty());
  EXPECT_FALSE(fs::exists(wc_dir() / "a"));
  EXPECT_EQ(read_file(wc_dir() / "dir" / "b"), "b\n");
  reader = writer->finish(op());
  EXPECT_EQ(reader->sparse_patterns(), std::vector<RepoPath>{rp("dir")});
}

TEST_F(LocalWorkingCopyTest, ResetWithoutChangesAndDirtyFlag) {
  auto reader = create();
  auto writer = reader->lock_working_copy();
  local(*writer).reset_watchman();
  EXPECT_TRUE(local(*writer).tree_state_dirty());
  reader = writer->finish(op());
  EXPECT_FALSE(fs::exists(state_dir() / "working_copy.lock"));
}

class StaleCheckTest : public LocalWorkingCopyTest {
 protected:
  // A writer whose recorded operation is `wc_op` and whose tree is that of `tree_commit`.
  std::unique_ptr<WorkingCopyWriter> writer_at(const OperationId& wc_op,
                                               const StoreCommit* tree_commit) {
    auto reader = loader.create_working_copy(ws.store(), wc_dir(), state_dir(), wc_op,
                                             WorkspaceNameBuf("default"), ws.settings());
    if (tree_commit != nullptr) {
      auto writer = reader->lock_working_copy();
      writer->reset_to_commit(*tree_commit);
      reader = writer->finish(wc_op);
    }
    return reader->lock_working_copy();
  }
};

TEST_F(StaleCheckTest, Outcomes) {
  using Kind = StaleCheckOutcome::Kind;
  const StoreCommit a = ws.write_commit({}, {{"f", "a\n"}}, "a");
  const ReadonlyRepoPtr op_a = ws.record_operation("a");
  const StoreCommit b = ws.write_commit({a.id}, {{"f", "b\n"}}, "b");
  const ReadonlyRepoPtr op_b = ws.record_operation("b");

  // Same operation: fresh, whatever the trees.
  EXPECT_EQ(check_stale(*writer_at(op_b->op_id(), nullptr), b, *op_b).kind, Kind::Fresh);
  // The working copy is ahead: updated, carrying its operation.
  {
    const StaleCheckOutcome outcome = check_stale(*writer_at(op_b->op_id(), nullptr), a, *op_a);
    EXPECT_EQ(outcome.kind, Kind::Updated);
    ASSERT_TRUE(outcome.operation.has_value());
    EXPECT_EQ(outcome.operation->id(), op_b->op_id());
  }
  // The working copy lags: fresh when it holds the workspace commit's tree, else stale.
  EXPECT_EQ(check_stale(*writer_at(op_a->op_id(), &b), b, *op_b).kind, Kind::Fresh);
  EXPECT_EQ(check_stale(*writer_at(op_a->op_id(), &a), b, *op_b).kind, Kind::Stale);
  // A sibling of the repository's operation.
  Operation sibling = op_b->operation().record();
  sibling.metadata.description = "sibling";
  const OperationId sibling_id = op_b->operation_store()->write_operation(sibling);
  EXPECT_EQ(check_stale(*writer_at(sibling_id, &b), b, *op_b).kind, Kind::Sibling);
  // An operation the store does not know.
  EXPECT_THROW(
      check_stale(*writer_at(OperationId(std::vector<std::uint8_t>(64, 9)), nullptr), b, *op_b),
      OpStoreError);
}

}  // namespace local_working_copy_test
}  // namespace qv
