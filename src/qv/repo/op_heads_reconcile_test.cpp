#include "qv/repo/op_heads_reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/transaction.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::build_sample_stack;
using testing::SampleStack;
using testing::TestWorkspace;

std::size_t file_count(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class ReconcileTest : public ::testing::Test {
 protected:
  ReconcileTest() : s(build_sample_stack(ws)), base(ws.repo()) {}

  // Commits a transaction on `on` with `edit` applied, publishing it as a head.
  ReadonlyRepoPtr commit_on(const ReadonlyRepoPtr& on, const std::string& description,
                            const std::function<void(EditableRepo&)>& edit) {
    RepoTransaction tx = start_repo_transaction(on);
    edit(tx.repo());
    tx.repo().rebase_descendants_of_rewrites();
    return commit_transaction(std::move(tx), description);
  }
  ReadonlyRepoPtr bookmark_on(const ReadonlyRepoPtr& on, const char* name, const CommitId& id) {
    return commit_on(on, name, [&](EditableRepo& repo) {
      repo.put_local_bookmark(RefName(name), RefTarget::normal(id));
    });
  }
  std::size_t operation_files() const {
    return file_count(ws.repo_path() / "op_store" / "operations");
  }
  std::vector<OperationId> heads() const {
    std::vector<OperationId> ids = base->op_heads_store()->get_op_heads();
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  TestWorkspace ws;
  SampleStack s;
  ReadonlyRepoPtr base;
};

TEST_F(ReconcileTest, NoneOrOneOperationWritesNothing) {
  const std::size_t before = operation_files();
  const RepoOpener& opener = base->opener();
  EXPECT_EQ(merge_operation_heads(opener, {}, std::nullopt).id(),
            opener.op_store()->root_operation_id());
  EXPECT_EQ(merge_operation_heads(opener, {base->operation()}, "unused").id(), base->op_id());
  EXPECT_EQ(operation_files(), before);
}

TEST_F(ReconcileTest, ReconcilingNoHeadsIsABug) {
  EXPECT_DEATH(reconcile_op_heads(base->opener(), {}),
               "assertion failed: !op_heads\\.is_empty\\(\\)");
}

// Several operations: one new, unpublished operation whose parents are the list, first first,
// and whose view carries every side's changes.
TEST_F(ReconcileTest, MergesInListOrderWithoutPublishing) {
  const ReadonlyRepoPtr a = bookmark_on(base, "a", s.s1);
  const ReadonlyRepoPtr b = bookmark_on(base, "b", s.s2);
  const ReadonlyRepoPtr c = bookmark_on(base, "c", s.s3);
  const std::vector<OperationId> heads_before = heads();
  struct Case {
    std::optional<std::string_view> description;
    std::string expected;
  };
  for (const Case& c_case :
       {Case{std::nullopt, "merge 3 operations"},
        Case{"reconcile divergent operations", "reconcile divergent operations"}}) {
    const LoadedOperation merged = merge_operation_heads(
        base->opener(), {c->operation(), a->operation(), b->operation()}, c_case.description);
    EXPECT_EQ(merged.metadata().description, c_case.expected);
    EXPECT_EQ(merged.parent_ids(), (std::vector<OperationId>{c->op_id(), a->op_id(), b->op_id()}));
    const ReadonlyRepoPtr repo = load_at(base->opener(), merged);
    for (const char* name : {"a", "b", "c"}) {
      EXPECT_TRUE(view_local_bookmark(repo->view(), RefName(name)).is_present()) << name;
    }
    EXPECT_EQ(heads(), heads_before);
  }
}

// Loading with divergent heads reconciles them once: the earlier operation first, the new
// operation the only head; the next load writes nothing. A head that is an ancestor of another
// is dropped rather than merged.
TEST_F(ReconcileTest, LoadingReconcilesDivergentHeads) {
  const ReadonlyRepoPtr a = bookmark_on(base, "a", s.s1);
  const ReadonlyRepoPtr b = bookmark_on(base, "b", s.s2);
  const ReadonlyRepoPtr a2 = bookmark_on(a, "a2", s.s3);
  // `a` is still a head beside its child `a2` as if a publish had been cut short.
  base->op_heads_store()->update_op_heads({}, a->op_id());
  ASSERT_EQ(heads().size(), 3u);

  const ReadonlyRepoPtr loaded = ws.load();
  const Operation& op = loaded->operation().record();
  EXPECT_EQ(op.metadata.description, "reconcile divergent operations");
  EXPECT_EQ(op.parents, (std::vector<OperationId>{b->op_id(), a2->op_id()}));
  EXPECT_EQ(heads(), std::vector<OperationId>{loaded->op_id()});
  for (const char* name : {"a", "b", "a2"}) {
    EXPECT_TRUE(view_local_bookmark(loaded->view(), RefName(name)).is_present()) << name;
  }
  const std::size_t files = operation_files();
  EXPECT_EQ(ws.load()->op_id(), loaded->op_id());
  EXPECT_EQ(operation_files(), files);
}

// One side rewrote a commit, the other built on the old version: after reconciling, the new
// commit sits on the rewritten one (checked with git) and the old version is gone.
TEST_F(ReconcileTest, DescendantsOfRewrittenCommitsAreRebased) {
  CommitId rewritten_s2;
  commit_on(base, "reword s2", [&](EditableRepo& repo) {
    rewritten_s2 = repo.start_commit_rewrite(repo.store()->read_commit(s.s2))
                       .set_description("stack two, reworded\n")
                       .write()
                       .id;
  });
  commit_on(base, "add on s3", [&](EditableRepo& repo) {
    const StoreCommit s3 = repo.store()->read_commit(s.s3);
    repo.start_new_commit({s.s3}, commit_merged_tree(s3)).set_description("extra\n").write();
  });

  const ReadonlyRepoPtr loaded = ws.load();
  ASSERT_EQ(loaded->operation().parent_ids().size(), 2u);
  const View& view = loaded->view();
  std::vector<StoreCommit> head_commits;
  for (const CommitId& id : view.head_ids) head_commits.push_back(loaded->store()->read_commit(id));
  const auto extra =
      std::find_if(head_commits.begin(), head_commits.end(),
                   [](const StoreCommit& c) { return c.data->description == "extra\n"; });
  ASSERT_NE(extra, head_commits.end());
  EXPECT_NE(extra->data->parents.front(), s.s3);
  // Bookmarks follow the rewrite; the old commit is not reachable from any head.
  const CommitId* stack_2 = ref_target_single_id(view_local_bookmark(view, RefName("stack-2")));
  ASSERT_NE(stack_2, nullptr);
  EXPECT_EQ(*stack_2, rewritten_s2);
  const fs::path git_dir = ws.git_dir();
  auto is_ancestor = [&](const CommitId& a, const CommitId& b) {
    ProcessSpec spec;
    spec.argv = {"git", "merge-base", "--is-ancestor", a.hex(), b.hex()};
    spec.cwd = git_dir;
    const ProcessOutput result = run_process(spec);
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.stderr_data;
    return result.exit_code == 0;
  };
  EXPECT_TRUE(is_ancestor(rewritten_s2, extra->id));
  for (const CommitId& head : view.head_ids) EXPECT_FALSE(is_ancestor(s.s2, head)) << head.hex();
}

}  // namespace
}  // namespace qv
