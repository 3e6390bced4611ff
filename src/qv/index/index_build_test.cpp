/*
 * Checks the index build through its visible results: commit positions, link files, error kinds
 * and the counts it logs for visited operations, heads and added commits. The fixture tests write
 * small commit graphs and operations, build, and compare; since log records accumulate, they clear
 * the capture before a build whose events they count. The two-process test forks real builders
 * against one index directory. The last test takes git's own date ordering of a random history as
 * the expected answer.
 */
#include "qv/index/index_build.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qv/core/hex_util.h"
#include "qv/index/index_error.h"
#include "qv/index/index_store_test_support.h"
#include "qv/index/index_test_util.h"
#include "qv/store/git_backend.h"
#include "support/git_repo_fixture.h"

namespace qv {
namespace {

using testing::IndexStoreFixture;

class BuildIndexTest : public IndexStoreFixture {
 protected:
  // Unwraps the position to a plain number so that it compares with literals; a commit missing
  // from the index gives nullopt and fails such a comparison.
  std::optional<std::uint32_t> pos(const ReadonlyIndex& index, const CommitId& id) {
    auto p = composite(index).commit_id_to_pos(id);
    return p ? std::optional(p->value) : std::nullopt;
  }
};

// The sort takes children first: high and low (7), then C (3) because it beats B (1), then B, A
// and the root. Reversed, that gives root 0, A 1, B 2, C 3, low 4, high 5. A sits below C despite
// its later time, because it becomes free only after B.
TEST_F(BuildIndexTest, CommitsAreAddedParentsFirstLatestCommitterTimeLast) {
  // R (root), A (time 5, on R), B (time 1, on A), C (time 3, on R); the view names B and C.
  const CommitId a = commit({root_id()}, 5, "A");
  const CommitId b = commit({a}, 1, "B");
  const CommitId c = commit({root_id()}, 3, "C");
  // Two heads with equal times on one parent: the greater id takes the higher position.
  const CommitId d1 = commit({c}, 7, "D1");
  const CommitId d2 = commit({c}, 7, "D2");
  // std::minmax returns references to its arguments, so low and high are names for d1 and d2, not
  // copies.
  const auto [low, high] = std::minmax(d1, d2);
  const LoadedOperation op = add_op({root_op()}, {b, low, high}, 10);
  const DefaultReadonlyIndex index = build_index_at_operation(*index_store_, op, store());
  EXPECT_EQ(pos(index, root_id()), 0u);
  EXPECT_EQ(pos(index, a), 1u);
  EXPECT_EQ(pos(index, b), 2u);
  EXPECT_EQ(pos(index, c), 3u);
  EXPECT_EQ(pos(index, low), 4u);
  EXPECT_EQ(pos(index, high), 5u);
  // One build leaves an entry named after the operation in both directories; the scan accepts
  // either as a link.
  EXPECT_EQ(files_in("op_links"), std::vector<std::string>{op.id().hex()});
  EXPECT_EQ(files_in("operations"), std::vector<std::string>{op.id().hex()});
  // Root operation and op visited; the root view names the root commit.
  EXPECT_EQ(event_fields("collecting head commits to index", "ops_count"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(event_fields("indexing commits reachable from historical heads", "maybe_parent_index"),
            std::vector<std::string>{"None"});
  // The root commit, A, B, C and the two D commits.
  EXPECT_EQ(event_fields("saved new index", "commits_count"), std::vector<std::string>{"6"});
  bool span_seen = false;
  for (const LogRecord& r : capture_->records()) {
    if (r.kind == LogRecord::Kind::SpanEnter && r.message == "build_index_at_operation") {
      span_seen = true;
      EXPECT_EQ(*r.field("operation"), "Operation(" + op.id().hex() + ")");
    }
  }
  EXPECT_TRUE(span_seen);
}

// The base index holds the root at 0 and the chain at 1 to 20, so the single new commit lands at
// 21.
TEST_F(BuildIndexTest, ALinkedAncestorIsTheBaseAndItsCommitsAreNotRead) {
  const std::vector<CommitId> first = chain(root_id(), 20, "first");
  const LoadedOperation op1 = add_op({root_op()}, {first.back()}, 10);
  build_index_at_operation(*index_store_, op1, store());
  const CommitId next = commit({first.back()}, 5000, "next");
  const LoadedOperation op2 = add_op({op1}, {first.back(), next}, 20);
  // With warm caches a needless read might never reach the backend and the count below would miss
  // it.
  mem_.store->clear_caches();
  mem_.backend->read_commit_calls = 0;
  capture_->clear();
  const DefaultReadonlyIndex index = build_index_at_operation(*index_store_, op2, store());
  // Only the new commit is read: the other head is found in the parent index first, and so is the
  // new commit's parent.
  EXPECT_EQ(mem_.backend->read_commit_calls, 1);
  EXPECT_EQ(pos(index, next), 21u);
  EXPECT_EQ(event_fields("collecting head commits to index", "ops_count"),
            std::vector<std::string>{"1"});
  // Heads are counted before those in the parent index are filtered out, so this is 2 although
  // only one commit is added.
  EXPECT_EQ(event_fields("indexing commits reachable from historical heads", "heads_count"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(event_fields("saved new index", "commits_count"), std::vector<std::string>{"1"});
  const std::vector<std::string> parent =
      event_fields("indexing commits reachable from historical heads", "maybe_parent_index");
  ASSERT_EQ(parent.size(), 1u);
  EXPECT_EQ(parent[0].rfind("Some(DefaultReadonlyIndex(", 0), 0u) << parent[0];

  // An operation that is linked itself is its own base: nothing to visit or add.
  capture_->clear();
  const DefaultReadonlyIndex again = build_index_at_operation(*index_store_, op2, store());
  EXPECT_EQ(event_fields("collecting head commits to index", "ops_count"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(event_fields("indexing commits reachable from historical heads", "heads_count"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(event_fields("saved new index", "commits_count"), std::vector<std::string>{"0"});
  // An empty layer leaves the existing segment in place, so building again yields the same segment
  // id.
  EXPECT_EQ(again.readonly_segment()->id(), index.readonly_segment()->id());
}

TEST_F(BuildIndexTest, WhatCountsAsALink) {
  const CommitId a = commit({root_id()}, 1, "a");
  const LoadedOperation op1 = add_op({root_op()}, {a}, 10);
  const DefaultReadonlyIndex built = build_index_at_operation(*index_store_, op1, store());
  const CommitId b = commit({a}, 2, "b");
  const LoadedOperation op2 = add_op({op1}, {b}, 20);

  // Only the legacy link: it stops the scan as well.
  std::filesystem::remove(index_dir() / "op_links" / op1.id().hex());
  capture_->clear();
  build_index_at_operation(*index_store_, op2, store());
  EXPECT_EQ(event_fields("collecting head commits to index", "ops_count"),
            std::vector<std::string>{"1"});

  // A directory named like the operation is no link.
  for (const char* sub : {"op_links", "operations"}) {
    // Links of both operations have to go: op2 was linked by the build above and would otherwise
    // be its own base. For op1's op_links entry, already gone, remove just returns false.
    std::filesystem::remove(index_dir() / sub / op1.id().hex());
    std::filesystem::remove(index_dir() / sub / op2.id().hex());
  }
  std::filesystem::create_directory(index_dir() / "op_links" / op1.id().hex());
  capture_->clear();
  build_index_at_operation(*index_store_, op2, store());
  // The directory is passed over, so the scan runs to the end: op2, op1 and the root operation.
  EXPECT_EQ(event_fields("collecting head commits to index", "ops_count"),
            std::vector<std::string>{"3"});
}

TEST_F(BuildIndexTest, ConcurrentBranchesTheScanDidNotReachAreVisited) {
  // root -> x (ends at 50, linked), root -> y (ends at 20), m merges both. The scan meets x
  // before y and stops; y's commit must still be indexed.
  const CommitId cx = commit({root_id()}, 1, "x");
  const CommitId cy = commit({root_id()}, 2, "y");
  const LoadedOperation x = add_op({root_op()}, {cx}, 50);
  build_index_at_operation(*index_store_, x, store());
  const LoadedOperation y = add_op({root_op()}, {cy}, 20);
  // The view of m names only cx, so cy can enter the index only through y's own view.
  const LoadedOperation m = add_op({x, y}, {cx}, 60);
  capture_->clear();
  const DefaultReadonlyIndex index = build_index_at_operation(*index_store_, m, store());
  EXPECT_TRUE(index.index().contains_commit(cy));
  // m and y; x and the root operation are left out as the base and its ancestor.
  EXPECT_EQ(event_fields("collecting head commits to index", "ops_count"),
            std::vector<std::string>{"2"});
}

TEST_F(BuildIndexTest, PredecessorsAreIndexedOneLevelWhenAnOperationDoesNotRecordThem) {
  const CommitId old1 = commit({root_id()}, 1, "old1");
  const CommitId old2 = commit({root_id()}, 2, "old2", {old1});
  const CommitId replaced_only = commit({root_id()}, 3, "replaced");
  const CommitId head = commit({root_id()}, 4, "head", {old2});
  struct Case {
    const char* name;
    // nullopt means the operation does not record predecessors, while an empty map means it
    // records that there are none; the first two cases differ in just this.
    std::optional<std::map<CommitId, std::vector<CommitId>>> predecessors;
    bool old2_indexed, old1_indexed, replaced_indexed;
  };
  // In the first case head's stored predecessor old2 is followed, but old2's own predecessor old1
  // is not. In the second the stored predecessors are ignored. In the third the replaced commit
  // comes in as a head, through the operation's record rather than through any commit.
  const std::vector<Case> cases = {
      {"operation without predecessors", std::nullopt, true, false, false},
      {"operation with empty predecessors", std::map<CommitId, std::vector<CommitId>>{}, false,
       false, false},
      {"operation naming a replaced commit",
       std::map<CommitId, std::vector<CommitId>>{{head, {replaced_only}}}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedOperation op = add_op({root_op()}, {head}, 10, c.predecessors);
    // The root operation records no predecessors either; link it so that only `op` is visited.
    build_index_at_operation(*index_store_, root_op(), store());
    const DefaultReadonlyIndex index = build_index_at_operation(*index_store_, op, store());
    EXPECT_TRUE(index.index().contains_commit(head));
    EXPECT_EQ(index.index().contains_commit(old2), c.old2_indexed);
    EXPECT_EQ(index.index().contains_commit(old1), c.old1_indexed);
    EXPECT_EQ(index.index().contains_commit(replaced_only), c.replaced_indexed);
    // Keeps the links and segments of one case from serving as the base of the next.
    index_store_->reinit_index_store();
  }
}

TEST_F(BuildIndexTest, AnUnreadableHeadNamesTheOperationThatReferredToItFirst) {
  // An id that no stored commit has; the operations can still name it, as the build reads commits
  // only after collecting heads.
  const CommitId missing(std::vector<std::uint8_t>(64, 0x5a));
  const LoadedOperation op1 = add_op({root_op()}, {missing}, 10);
  const LoadedOperation op2 = add_op({op1}, {missing}, 20);
  try {
    build_index_at_operation(*index_store_, op2, store());
    FAIL() << "no error";
  } catch (const DefaultIndexStoreFailure& e) {
    EXPECT_EQ(e.kind(), DefaultIndexStoreFailure::Kind::IndexCommits);
    // op2 is visited first, so it brought the id.
    EXPECT_EQ(std::string(e.what()), "Failed to index commits at operation " + op2.id().hex());
    // Entry 0 of the chain is the failure itself, entry 1 the backend error it wraps.
    EXPECT_EQ(error_chain(e).at(1), "Object " + missing.hex() + " of type commit not found");
  }
  // The failure came before the save, so neither a link nor a segment may exist.
  EXPECT_TRUE(files_in("op_links").empty());
  EXPECT_TRUE(files_in("segments").empty());

  // A parent that cannot be read is named with the operation of the head above it.
  const CommitId on_missing = commit({missing}, 5, "orphan");
  const LoadedOperation op3 = add_op({root_op()}, {on_missing}, 30);
  try {
    build_index_at_operation(*index_store_, op3, store());
    FAIL() << "no error";
  } catch (const DefaultIndexStoreFailure& e) {
    EXPECT_EQ(e.op_id(), op3.id());
  }
}

TEST_F(BuildIndexTest, AnUnreadableOperationFailsAsAnOperationStoreError) {
  const LoadedOperation op1 = add_op({root_op()}, {root_id()}, 10);
  const LoadedOperation op2 = add_op({op1}, {root_id()}, 20);
  // op2 is already loaded; the walk fails when it goes on to its parent.
  std::filesystem::remove(dir_.path() / "op_store" / "operations" / op1.id().hex());
  try {
    build_index_at_operation(*index_store_, op2, store());
    FAIL() << "no error";
  } catch (const DefaultIndexStoreFailure& e) {
    EXPECT_EQ(e.kind(), DefaultIndexStoreFailure::Kind::OpStore);
    // The message is that of the operation store's own error, with no "Failed to index" text in
    // front, unlike an unreadable commit.
    EXPECT_EQ(std::string(e.what()), "Object " + op1.id().hex() + " of type operation not found");
  }
}

TEST_F(BuildIndexTest, TwoProcessesBuildingTheSameOperationBothSucceed) {
  std::vector<CommitId> heads;
  // Four branches of 200 commits plus the root commit give the 801 expected below, enough work for
  // the two builds to overlap.
  for (int branch = 0; branch < 4; ++branch) {
    heads.push_back(chain(root_id(), 200, "b" + std::to_string(branch)).back());
  }
  const LoadedOperation op = add_op({root_op()}, heads, 10);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    index_store_->reinit_index_store();
    // A starting gate: both children block reading the pipe until the last copy of its write end
    // is closed.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < 2; ++k) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        // Nothing is ever written; read returns at end of file. The child has closed its own write
        // end just above, as otherwise it would wait on itself forever.
        char c;
        (void)::read(go[0], &c, 1);  // start together
        // 0 is success, 1 an exception and 2 a wrong commit count. Failed expectations in a child
        // would not reach the parent's test result, so the outcome travels as the exit status, and
        // _exit skips the cleanup handlers inherited from the test process.
        int status = 0;
        try {
          const DefaultReadonlyIndex index = build_index_at_operation(*index_store_, op, store());
          if (index.index().index_commit_count() != 801) status = 2;
        } catch (...) {
          status = 1;
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // releases both
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // Also fails if a child was killed by a signal, since WIFEXITED is then false.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // What they left loads as a complete index, without a rebuild.
    capture_->clear();
    const auto index = index_at(op);
    EXPECT_EQ(composite(*index).index_commit_count(), 801u);
    EXPECT_TRUE(event_fields("scanning operations to index", "x").empty());
    EXPECT_TRUE(messages_.str().empty());
    // Neither the builder that finished first nor the other may leave a temporary file among the
    // segments.
    for (const std::string& name : files_in("segments"))
      EXPECT_EQ(name.rfind(".tmp", 0), std::string::npos);
  }
}

// git rev-list --date-order lists children first and, among the commits free to come next, the
// newest committer time first: with distinct times, exactly the order in which the build sorts
// commits, which their positions reverse.
TEST(BuildIndexGitOracleTest, PositionsReverseGitDateOrder) {
  testing::GitRepoFixture repo;
  // Each entry lists the indexes of that commit's parents. The seeds here and below are fixed, so
  // every run sees the same history.
  const testing::TestGraph graph = testing::random_test_graph(400, 7);
  std::vector<bool> is_parent(graph.size());
  for (const auto& parents : graph) {
    for (std::uint32_t p : parents) is_parent[p] = true;
  }
  // Committer times: distinct, and not in graph order.
  std::vector<std::int64_t> times(graph.size());
  std::mt19937 rng(11);
  // Spaced 37 seconds apart, then shuffled: a child may be older than its parent, so parentage has
  // to override time, while distinct times keep ties out of the comparison.
  for (std::size_t i = 0; i < graph.size(); ++i) times[i] = 1700000000 + 37 * i;
  std::shuffle(times.begin(), times.end(), rng);
  std::string stream;
  std::size_t heads = 0;
  for (std::size_t i = 0; i < graph.size(); ++i) {
    const std::string message = "c" + std::to_string(i);
    // The reset clears the branch before each commit; otherwise fast-import would take the
    // previous commit as an implied parent. Marks are i + 1 because mark numbers start at 1.
    stream += "reset refs/heads/work\ncommit refs/heads/work\nmark :" + std::to_string(i + 1) +
              "\ncommitter Dev <dev@example.com> " + std::to_string(times[i]) + " +0000\ndata " +
              std::to_string(message.size()) + "\n" + message + "\n";
    for (std::size_t k = 0; k < graph[i].size(); ++k) {
      // fast-import takes the first parent as "from" and further ones as "merge"; a commit without
      // parents gets neither line.
      stream += (k == 0 ? "from :" : "merge :") + std::to_string(graph[i][k] + 1) + "\n";
    }
    // Every commit that is nobody's parent gets a branch, so the branches together reach the whole
    // graph.
    if (!is_parent[i]) {
      stream += "reset refs/heads/h" + std::to_string(heads++) +
                "\nfrom :" + std::to_string(i + 1) + "\n\n";
    }
  }
  repo.fast_import(stream);
  // The helper branch still points at the last commit; without it the refs are exactly the heads
  // counted above.
  repo.git({"update-ref", "-d", "refs/heads/work"});
  std::vector<CommitId> head_ids;
  std::istringstream refs(repo.git({"for-each-ref", "--format=%(objectname)", "refs/heads/"}));
  for (std::string line; std::getline(refs, line);) head_ids.emplace_back(*full_hex_decode(line));
  ASSERT_EQ(head_ids.size(), heads);

  const ConfigSettings settings = settings_from_config(stacked_config_with_defaults());
  std::filesystem::create_directories(repo.dir() / "store");
  std::filesystem::create_directories(repo.dir() / "op_store");
  std::filesystem::create_directories(repo.dir() / "index");
  auto backend = git_backend_init_external_repo(settings, repo.dir() / "store", repo.git_dir());
  backend->import_head_commits(head_ids);
  const auto store = Store::create(std::move(backend), nullptr, FileMergeSettings{});
  const auto ops =
      SimpleOpStore::init(repo.dir() / "op_store", RootOperationData{store->root_commit_id()});
  View view;
  view.head_ids.insert(head_ids.begin(), head_ids.end());
  Operation op;
  op.view_id = ops->write_view(view);
  op.parents.push_back(ops->root_operation_id());
  op.commit_predecessors.emplace();
  const LoadedOperation loaded = load_operation(ops, ops->write_operation(op));
  const auto index_store = init_index_store(repo.dir() / "index");
  const auto index = index_store->index_at_operation(loaded, *store);
  const CompositeIndex& composite = dynamic_cast<const DefaultReadonlyIndex&>(*index).index();

  // One more than git has: the store's root commit, at position 0.
  ASSERT_EQ(composite.index_commit_count(), graph.size() + 1);
  EXPECT_EQ(composite.commit_entry_at(GlobalCommitPosition{0}).commit_id(),
            store->root_commit_id());
  std::string ours;
  // Runs from the highest position down and stops before 0, because git does not list the root
  // commit; testing pos > 0 also keeps the unsigned counter from wrapping.
  for (std::uint32_t pos = composite.index_commit_count() - 1; pos > 0; --pos) {
    ours += composite.commit_entry_at(GlobalCommitPosition{pos}).commit_id().hex() + "\n";
  }
  // Compared as one text, one id per line, so a missing, extra or misplaced commit fails it.
  EXPECT_EQ(ours, repo.git({"rev-list", "--date-order", "--all"}));
}

}  // namespace
}  // namespace qv
