#include "qv/repo/transaction.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qv/op/view.h"
#include "qv/proto/proto_test_util.h"
#include "qv/repo/repo_error.h"
#include "qv/store/store.h"
#include "support/error_text.h"
#include "support/protoc_text.h"
#include "support/repo_fixture.h"

namespace qv {
namespace transaction_test {

namespace fs = std::filesystem;
using proto::testing::protoc_decode_raw;
using testing::build_sample_stack;
using testing::error_text;
using testing::SampleStack;
using testing::TestWorkspace;

// 2001-02-03T04:05:06+07:00.
constexpr MillisSinceEpoch kFixedMillis = 981'147'906'000;

ConfigSettings fixed_settings() {
  return testing::test_repo_settings(
      "debug.operation-timestamp = \"2001-02-03T04:05:06+07:00\"\n"
      "operation.hostname = \"build-host\"\n"
      "operation.username = \"builder\"\n");
}

template <class Id>
std::string octal(const Id& id) {
  return testing::protoc_escaped(id.bytes());
}

std::vector<OperationId> sorted_heads(const ReadonlyRepo& repo) {
  std::vector<OperationId> heads = repo.op_heads_store()->get_op_heads();
  std::sort(heads.begin(), heads.end());
  return heads;
}

std::size_t file_count(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest()
      : ws(TestWorkspace::BackendKind::Git, fixed_settings()), s(build_sample_stack(ws)) {}

  fs::path op_store_dir(const char* kind) const { return ws.repo_path() / "op_store" / kind; }

  TestWorkspace ws;
  SampleStack s;
};

// An empty transaction still records an operation: the base as its only parent, the same view
// (view ids are content digests), the settings' host, user and fixed time, and predecessors
// present but empty. The stored record is checked with protoc's own decoder.
TEST_F(TransactionTest, CommitWithoutChangesRecordsAnOperation) {
  const ReadonlyRepoPtr base = ws.repo();
  RepoTransaction tx = start_repo_transaction(base);
  ASSERT_EQ(tx.parent_operations().size(), 1u);
  EXPECT_EQ(tx.parent_operations()[0].id(), base->op_id());

  const ReadonlyRepoPtr repo = commit_transaction(std::move(tx), "nothing changed");
  const Operation& op = repo->operation().record();
  EXPECT_EQ(op.parents, std::vector<OperationId>{base->op_id()});
  EXPECT_EQ(op.view_id, base->operation().record().view_id);
  EXPECT_EQ(repo->view(), base->view());
  EXPECT_EQ(sorted_heads(*repo), std::vector<OperationId>{repo->op_id()});
  EXPECT_EQ(ws.load()->op_id(), repo->op_id());

  const std::string stored = testing::read_file(op_store_dir("operations") / repo->op_id().hex());
  const std::string time = fmt::format("{{\n    1: {}\n    2: 420\n  }}", kFixedMillis);
  EXPECT_EQ(protoc_decode_raw(stored),
            "1: \"" + octal(op.view_id) + "\"\n2: \"" + octal(base->op_id()) + "\"\n3 {\n  1 " +
                time + "\n  2 " + time +
                "\n  3: \"nothing changed\"\n  4: \"build-host\"\n  5: \"builder\"\n}\n5: 1\n");
}

// Parents keep the transaction's order: the base first, then merged operations in merge order.
// Publishing replaces every parent among the heads.
TEST_F(TransactionTest, MergedOperationsAreParentsInMergeOrder) {
  const ReadonlyRepoPtr base = ws.repo();
  auto commit_bookmark = [&](const char* name, const CommitId& target) {
    RepoTransaction tx = start_repo_transaction(base);
    tx.repo().put_local_bookmark(RefName(name), RefTarget::normal(target));
    return commit_transaction(std::move(tx), name);
  };
  const ReadonlyRepoPtr a = commit_bookmark("a", s.s1);
  const ReadonlyRepoPtr b = commit_bookmark("b", s.s2);
  const ReadonlyRepoPtr c = commit_bookmark("c", s.s3);
  // Each published on the same base: all three are heads.
  EXPECT_EQ(sorted_heads(*base).size(), 3u);

  RepoTransaction tx = start_repo_transaction(b);
  merge_operation_into_transaction(tx, c->operation());
  merge_operation_into_transaction(tx, a->operation());
  const ReadonlyRepoPtr merged = commit_transaction(std::move(tx), "merge of three operations");
  EXPECT_EQ(merged->operation().parent_ids(),
            (std::vector<OperationId>{b->op_id(), c->op_id(), a->op_id()}));
  EXPECT_EQ(sorted_heads(*merged), std::vector<OperationId>{merged->op_id()});
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_TRUE(view_local_bookmark(merged->view(), RefName(name)).is_present()) << name;
  }

  const std::string stored = testing::read_file(op_store_dir("operations") / merged->op_id().hex());
  const std::string raw = protoc_decode_raw(stored);
  const std::string parents = "2: \"" + octal(b->op_id()) + "\"\n2: \"" + octal(c->op_id()) +
                              "\"\n2: \"" + octal(a->op_id()) + "\"\n";
  EXPECT_NE(raw.find(parents), std::string::npos) << raw;
}

TEST_F(TransactionTest, MetadataTimesAndTags) {
  // Fixed timestamp: start and end are both that time.
  RepoTransaction fixed = start_repo_transaction(ws.repo());
  fixed.set_tag("args", "qv one");
  set_operation_tag(fixed, "args", "qv two");
  set_operation_tag(fixed, "kind", "test");
  const ReadonlyRepoPtr repo = commit_transaction(std::move(fixed), "");
  const OperationMetadata& meta = repo->operation().metadata();
  EXPECT_EQ(meta.time.start, (Timestamp{kFixedMillis, 420}));
  EXPECT_EQ(meta.time.end, (Timestamp{kFixedMillis, 420}));
  EXPECT_EQ(meta.description, "");
  EXPECT_EQ(meta.tags, (std::map<std::string, std::string>{{"args", "qv two"}, {"kind", "test"}}));
  EXPECT_FALSE(meta.is_snapshot);
  // What was stored is what the repository holds.
  EXPECT_EQ(repo->operation_store()->read_operation(repo->op_id()), repo->operation().record());

  // Without it, start is taken when the transaction starts and end when it is written.
  TestWorkspace plain;
  const MillisSinceEpoch before = timestamp_now().timestamp;
  RepoTransaction tx = start_repo_transaction(plain.repo());
  const Timestamp start = tx.metadata().time.start;
  EXPECT_FALSE(tx.end_time_override().has_value());
  const ReadonlyRepoPtr now = commit_transaction(std::move(tx), "now");
  const MillisSinceEpoch after = timestamp_now().timestamp;
  const TimestampRange& time = now->operation().metadata().time;
  EXPECT_EQ(time.start, start);
  EXPECT_LE(before, time.start.timestamp);
  EXPECT_LE(time.start.timestamp, time.end.timestamp);
  EXPECT_LE(time.end.timestamp, after);
}

// The written view is the normalised one, and the new repository holds that same view.
TEST_F(TransactionTest, WritesTheNormalisedView) {
  RepoTransaction tx = start_repo_transaction(ws.repo());
  View& view = tx.repo().view_for_edit();
  view.head_ids.insert(s.s1);  // an ancestor of the head s3's descendant wc
  view_set_local_tag(view, RefName("v1"), RefTarget::normal(s.s2));
  tx.repo().mark_view_pending();
  const ReadonlyRepoPtr repo = commit_transaction(std::move(tx), "tag");
  EXPECT_EQ(repo->view().head_ids, (std::set<CommitId>{s.wc, s.side}));
  EXPECT_EQ(repo->operation_store()->read_view(repo->operation().record().view_id), repo->view());
  EXPECT_EQ(ws.load()->view(), repo->view());
}

// Writing without publishing: loadable by id, not a head; publishing later makes it the head.
TEST_F(TransactionTest, WrittenOperationIsPublishedOnlyWhenRecorded) {
  const ReadonlyRepoPtr base = ws.repo();
  RepoTransaction tx = start_repo_transaction(base);
  tx.repo().put_local_bookmark(RefName("new"), RefTarget::normal(s.s2));
  StagedOperation staged = write_transaction(std::move(tx), "staged");
  const OperationId id = staged.operation().id();
  EXPECT_EQ(sorted_heads(*base), std::vector<OperationId>{base->op_id()});
  EXPECT_EQ(load_operation_by_id(base->opener(), id).parent_ids(),
            std::vector<OperationId>{base->op_id()});
  EXPECT_EQ(ws.load()->op_id(), base->op_id());

  const ReadonlyRepoPtr kept = keep_operation_unrecorded(std::move(staged));
  EXPECT_EQ(kept->op_id(), id);
  EXPECT_EQ(sorted_heads(*base), std::vector<OperationId>{base->op_id()});

  // Publishing on a base that is no longer a head adds the operation beside the other head.
  const ReadonlyRepoPtr first = commit_transaction(start_repo_transaction(base), "first");
  StagedOperation second = write_transaction(start_repo_transaction(base), "second");
  const OperationId second_id = second.operation().id();
  record_operation_as_head(std::move(second));
  std::vector<OperationId> expected = {first->op_id(), second_id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_heads(*base), expected);
}

TEST_F(TransactionTest, PendingRewritesStopTheWriteBeforeAnythingIsStored) {
  const std::size_t views = file_count(op_store_dir("views"));
  const std::size_t operations = file_count(op_store_dir("operations"));
  EXPECT_DEATH(
      {
        RepoTransaction tx = start_repo_transaction(ws.repo());
        tx.repo().record_rewritten_commit(s.s1, s.side);
        write_transaction(std::move(tx), "pending");
      },
      "BUG: Descendants have not been rebased after the last rewrites\\.");
  EXPECT_EQ(file_count(op_store_dir("views")), views);
  EXPECT_EQ(file_count(op_store_dir("operations")), operations);
}

// A heads store whose lock or update fails, counting the locks it hands out.
class FailingHeadsStore : public OpHeadsStore {
 public:
  enum class Fail { Lock, Update };
  explicit FailingHeadsStore(Fail fail) : fail_(fail) {}

  std::string_view name() const override { return "failing"; }
  void update_op_heads(std::span<const OperationId>, const OperationId& new_id) const override {
    throw OpHeadsStoreError::write(new_id, std::make_exception_ptr(Error("disk full")));
  }
  std::vector<OperationId> get_op_heads() const override { return {}; }
  std::unique_ptr<OpHeadsStoreLock> lock() const override {
    if (fail_ == Fail::Lock) {
      throw OpHeadsStoreError::lock(std::make_exception_ptr(Error("held elsewhere")));
    }
    struct Lock : OpHeadsStoreLock {
      explicit Lock(int& held) : held_(held) { ++held_; }
      ~Lock() override { --held_; }
      int& held_;
    };
    return std::make_unique<Lock>(held_);
  }
  std::string debug_string() const override { return "FailingHeadsStore"; }

  mutable int held_ = 0;

 private:
  Fail fail_;
};

// Every store failure is "Failed to commit new operation" with the store's error as cause;
// whatever was written before stays, and the heads do not change.
TEST_F(TransactionTest, StoreFailures) {
  const ReadonlyRepoPtr base = ws.repo();
  const fs::path repo_dir = ws.repo_path();
  // Replaces a directory by a plain file, so that writing into it fails.
  auto replace_by_file = [](const fs::path& dir) {
    fs::rename(dir, fs::path(dir) += ".saved");
    testing::write_file(dir, "");
  };
  auto restore = [](const fs::path& dir) {
    fs::remove(dir);
    fs::rename(fs::path(dir) += ".saved", dir);
  };
  struct Case {
    const char* name;
    fs::path broken;
    TransactionCommitError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"views", repo_dir / "op_store/views", TransactionCommitError::Kind::OpStore,
       "Failed to commit new operation | Could not write object of type view"},
      {"operations", repo_dir / "op_store/operations", TransactionCommitError::Kind::OpStore,
       "Failed to commit new operation | Could not write object of type operation"},
      {"index", repo_dir / "index/op_links", TransactionCommitError::Kind::IndexStore,
       "Failed to commit new operation | Failed to write index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::is_directory(c.broken));
    const std::size_t operations = file_count(op_store_dir("operations"));
    replace_by_file(c.broken);
    RepoTransaction tx = start_repo_transaction(base);
    tx.repo().put_local_bookmark(RefName(c.name), RefTarget::normal(s.s1));
    try {
      commit_transaction(std::move(tx), c.name);
      ADD_FAILURE() << "no error";
    } catch (const TransactionCommitError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(format_error_chain(e, " | ").substr(0, c.text.size()), c.text);
    }
    restore(c.broken);
    EXPECT_EQ(sorted_heads(*base), std::vector<OperationId>{base->op_id()});
    // The operation record is written before the index, and stays when the index fails.
    const std::size_t written = c.kind == TransactionCommitError::Kind::IndexStore ? 1 : 0;
    EXPECT_EQ(file_count(op_store_dir("operations")), operations + written);
  }

  // The heads store: the lock cannot be taken, or the update fails (the lock is released).
  for (auto fail : {FailingHeadsStore::Fail::Lock, FailingHeadsStore::Fail::Update}) {
    StagedOperation written = write_transaction(start_repo_transaction(base), "unpublished");
    auto heads = std::make_shared<FailingHeadsStore>(fail);
    StagedOperation staged(heads, written.repo());
    const std::string text = error_text([&] { record_operation_as_head(std::move(staged)); });
    EXPECT_EQ(text, fail == FailingHeadsStore::Fail::Lock
                        ? "Failed to commit new operation | Failed to lock operation heads store "
                          "| held elsewhere"
                        : "Failed to commit new operation | Failed to record operation head " +
                              written.operation().id().hex() + " | disk full");
    EXPECT_EQ(heads->held_, 0);
    EXPECT_EQ(sorted_heads(*base), std::vector<OperationId>{base->op_id()});
  }
}

}  // namespace transaction_test
}  // namespace qv
