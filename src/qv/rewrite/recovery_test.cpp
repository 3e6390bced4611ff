/*
 * Runs create_recovery_commit against a real on-disk workspace and then reloads repository and
 * working copy to see what was persisted. The fixture builds a sample stack and a working copy
 * recorded at the stack's operation; the tests lock that copy, recover, and finish the writer with
 * the new operation id where the recovery should stick. The cases cover the normal path, damaged
 * checkout files, a workspace without a working-copy commit, and a writer that fails after the
 * operation is published. ws.repo() stays at the operation before recovery throughout, which is
 * why it serves as the baseline, while ws.load() shows the current head.
 */
#include "qv/rewrite/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/op/view.h"
#include "qv/proto/local_working_copy.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "qv/working_copy/stale_check.h"
#include "qv/working_copy/working_copy_error.h"
#include "support/error_text.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::build_sample_stack;
using testing::SampleStack;
using testing::TestWorkspace;

// A locked working copy that fails to recover and forwards everything else.
class FailingRecovery final : public WorkingCopyWriter {
 public:
  explicit FailingRecovery(std::unique_ptr<WorkingCopyWriter> inner) : inner_(std::move(inner)) {}
  std::type_index type_identity() const override { return typeid(FailingRecovery); }
  const OperationId& base_operation_id() const override { return inner_->base_operation_id(); }
  const MergedTree& old_tree() const override { return inner_->old_tree(); }
  std::pair<MergedTree, SnapshotSummary> take_snapshot(const SnapshotOptions& options) override {
    return inner_->take_snapshot(options);
  }
  void set_workspace_name(WorkspaceNameBuf name) override { inner_->set_workspace_name(name); }
  CheckoutStatistics checkout_commit(const StoreCommit& commit) override {
    return inner_->checkout_commit(commit);
  }
  CheckoutStatistics replace_sparse_patterns(std::vector<RepoPath> patterns) override {
    return inner_->replace_sparse_patterns(std::move(patterns));
  }
  void reset_to_commit(const StoreCommit& commit) override { inner_->reset_to_commit(commit); }
  // ResetError has to be caught as Error by create_recovery_commit; its text is what the last test
  // expects back unchanged as the RecoveryError message.
  void recover_to_commit(const StoreCommit&) override {
    throw ResetError::other("Disk on fire", nullptr);
  }
  std::vector<RepoPath> sparse_patterns() override { return inner_->sparse_patterns(); }
  std::unique_ptr<WorkingCopyReader> finish(OperationId operation_id) override {
    return inner_->finish(std::move(operation_id));
  }

 private:
  std::unique_ptr<WorkingCopyWriter> inner_;
};

class RecoveryTest : public ::testing::Test {
 protected:
  // The stack is built before the body runs, so ws.repo()->op_id() below already names the
  // operation that contains it, and the new working copy starts out up to date.
  RecoveryTest() : s(build_sample_stack(ws)) {
    fs::create_directories(state_dir());
    fs::create_directories(ws.root() / "wc");
    loader.create_working_copy(ws.store(), ws.root() / "wc", state_dir(), ws.repo()->op_id(),
                               WorkspaceNameBuf("default"), ws.settings());
  }
  fs::path state_dir() const { return ws.root() / "wc-state"; }
  // Opens from the state directory on every call, so a test sees what was last written there and
  // not the state of an earlier reader.
  std::unique_ptr<WorkingCopyReader> open() const {
    return loader.open_working_copy(ws.store(), ws.root() / "wc", state_dir(), ws.settings());
  }

  // Must stay declared before s: members are initialized in declaration order, and
  // build_sample_stack uses ws.
  TestWorkspace ws;
  SampleStack s;
  LocalWorkingCopyLoader loader;
};

TEST_F(RecoveryTest, NewEmptyCommitBecomesTheWorkingCopyCommit) {
  // The reader is a temporary that dies at the end of this statement, so the writer has to work
  // without it.
  std::unique_ptr<WorkingCopyWriter> writer = open()->lock_working_copy();
  auto [repo, recovery] =
      create_recovery_commit(*writer, ws.repo(), WorkspaceName("default"), "recovered\n");
  EXPECT_EQ(recovery.data->parents, std::vector<CommitId>{s.wc});
  // Equal trees together with the single parent s.wc mean that the recovery commit is empty.
  EXPECT_EQ(recovery.data->root_tree, ws.store()->read_commit(s.wc).data->root_tree);
  EXPECT_EQ(recovery.data->description, "recovered\n");
  EXPECT_EQ(repo->operation().metadata().description, "recovery commit");
  EXPECT_EQ(repo->operation().parent_ids(), std::vector<OperationId>{ws.repo()->op_id()});
  // create_recovery_commit leaves the writer unfinished; this call records the new operation id
  // that the reopened working copy reports below.
  writer->finish(repo->op_id());

  // On disk: the operation is the head and the working copy is at the recovery commit.
  const ReadonlyRepoPtr loaded = ws.load();
  EXPECT_EQ(loaded->op_id(), repo->op_id());
  EXPECT_EQ(*view_wc_commit_id(loaded->view(), WorkspaceName("default")), recovery.id);
  const std::unique_ptr<WorkingCopyReader> reopened = open();
  EXPECT_EQ(reopened->operation_id(), repo->op_id());
  EXPECT_EQ(reopened->tree().tree_ids(), recovery.data->root_tree);
}

// A checkout file whose operation id is damaged (emptied, or cut inside the id) still opens; the
// stale check refuses it as a lost operation, naming the file and the way to recover, and that
// way (a recovery commit) works.
TEST_F(RecoveryTest, DamagedCheckoutOperationIdIsRecovered) {
  const fs::path checkout = state_dir() / "checkout";
  const std::string op_hex = ws.repo()->op_id().hex();
  // Builds the expected message for an id of the wrong length: cut(0) for the empty file, cut(5)
  // for the id cut to five bytes.
  const auto cut = [&](std::size_t length) {
    return "The working copy's operation id in " + checkout.string() + " has " +
           std::to_string(length) + " bytes, where operation ids have 64: the file is damaged";
  };
  // Flips one bit of the eighth byte. The length stays right, so the length check cannot catch it
  // and the lookup in the operation log has to.
  std::string flipped(ws.repo()->op_id().byte_string());
  flipped[7] = static_cast<char>(flipped[7] ^ 0x10);
  // bytes replaces the checkout file, id_hex is the id the error must name, and what is the start
  // of its cause. Five bytes give ten hex digits, hence op_hex.substr(0, 10) for the cut id.
  const struct {
    std::string name;
    std::string bytes;
    std::string id_hex;
    std::string what;
  } cases[] = {
      {"empty file", "", "", cut(0)},
      {"cut id",
       proto::encode(proto::local_working_copy::Checkout{
           std::string(ws.repo()->op_id().byte_string().substr(0, 5)), "default"}),
       op_hex.substr(0, 10), cut(5)},
      // Of the right length, naming no operation of the log.
      {"flipped bit", proto::encode(proto::local_working_copy::Checkout{flipped, "default"}),
       hex_encode(as_byte_view(flipped)),
       "The working copy's operation, recorded in " + checkout.string() +
           ", is not in the operation log: the file is damaged, or the operation was removed"},
  };
  for (const auto& c : cases) {
    // Overwrites the valid file that the previous case's finish left, so each case begins with its
    // own damage.
    testing::write_file(checkout, c.bytes);
    std::unique_ptr<WorkingCopyReader> reader = open();
    // Holds for the empty file too, although its bytes carry no workspace name.
    EXPECT_EQ(reader->workspace_name(), WorkspaceNameBuf("default")) << c.name;
    std::unique_ptr<WorkingCopyWriter> writer = reader->lock_working_copy();
    const StoreCommit wc = ws.store()->read_commit(s.wc);
    try {
      check_stale(*writer, wc, *ws.repo());
      // ADD_FAILURE lets the remaining cases run, where FAIL would return from the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const OpStoreError& e) {
      EXPECT_EQ(e.kind(), OpStoreErrorKind::ObjectNotFound) << c.name;
      EXPECT_EQ(error_chain(e),
                (std::vector<std::string>{
                    "Object " + c.id_hex + " of type operation not found",
                    c.what + ". Run `qv workspace update-stale` to recover the working copy"}))
          << c.name;
    }
    // Starts from ws.repo() in every case, so each recovery operation is a child of that same
    // operation and not of the previous case's.
    auto [repo, recovery] =
        create_recovery_commit(*writer, ws.repo(), WorkspaceName("default"), "recovered\n");
    writer->finish(repo->op_id());
    std::unique_ptr<WorkingCopyWriter> after = open()->lock_working_copy();
    EXPECT_EQ(after->base_operation_id(), repo->op_id()) << c.name;
    // The check that threw for the damaged id now passes, given the recovery commit and the
    // repository at the new operation.
    EXPECT_EQ(check_stale(*after, recovery, *repo).kind, StaleCheckOutcome::Kind::Fresh) << c.name;
    after->finish(repo->op_id());
  }
}

TEST_F(RecoveryTest, UnknownWorkspaceWritesNothing) {
  std::unique_ptr<WorkingCopyWriter> writer = open()->lock_working_copy();
  EXPECT_EQ(testing::error_text([&] {
              create_recovery_commit(*writer, ws.repo(), WorkspaceName("other"), "recovered\n");
            }),
            "\"other\" doesn't have a working-copy commit");
  // A fresh load still finds the old operation at the head, so the failed call published nothing.
  EXPECT_EQ(ws.load()->op_id(), ws.repo()->op_id());
}

TEST_F(RecoveryTest, FailedWorkingCopyKeepsThePublishedOperation) {
  // Wraps a real locked writer, so everything up to recover_to_commit runs as usual and only that
  // last step fails.
  FailingRecovery writer(open()->lock_working_copy());
  try {
    create_recovery_commit(writer, ws.repo(), WorkspaceName("default"), "recovered\n");
    FAIL() << "no error";
  } catch (const RecoveryError& e) {
    EXPECT_EQ(e.kind(), RecoveryErrorKind::WorkingCopy);
    EXPECT_EQ(e.message(), "Disk on fire");
  }
  const ReadonlyRepoPtr loaded = ws.load();
  EXPECT_EQ(loaded->operation().metadata().description, "recovery commit");
  // The failed call returned no commit, so the test finds it through the workspace's entry in the
  // published view.
  const StoreCommit recovery =
      loaded->store()->read_commit(*view_wc_commit_id(loaded->view(), WorkspaceName("default")));
  EXPECT_EQ(recovery.data->parents, std::vector<CommitId>{s.wc});
}

}  // namespace
}  // namespace qv
