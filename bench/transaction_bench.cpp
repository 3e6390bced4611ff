// Committing 1,000 empty transactions one after another (each starts on the repository the last
// one gave: view, operation record and index segment written, then the head replaced under the
// heads lock), beside a loop of 1,000 `git commit --allow-empty -q` in a clone of the same Git
// history of 100,000 commits (made once by /work/shared/tools/gen-repo.py, or $QV_GEN_REPO).
//
// Our repository is bound to the generated Git repository, with every branch head imported and
// its index built once, so each transaction works on a repository of the same size as git's.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace transaction_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 100000;
constexpr int kTransactions = 1000;

using qv::bench::run;

struct TransactionRepo {
  fs::path work;
  fs::path clone;
  qv::ReadonlyRepoPtr repo;

  TransactionRepo() {
    const fs::path dir = qv::bench::generated_repo("qv-bench-git-", kCommits);
    const fs::path git_dir = dir / ".git";
    char tmpl[] = "/tmp/qv-transaction-bench-XXXXXX";
    work = ::mkdtemp(tmpl);
    clone = work / "clone";
    run({"git", "clone", "-q", "--shared", dir.string(), clone.string()}, work);
    run({"git", "config", "user.name", "Bench"}, clone);
    run({"git", "config", "user.email", "bench@example.com"}, clone);

    const fs::path repo_dir = work / "repo";
    fs::create_directories(repo_dir);
    const qv::ConfigSettings s = qv::bench::default_settings();
    const qv::ReadonlyRepoPtr root =
        qv::create_repo_at(s, repo_dir, qv::git_external_backend_initializer(git_dir),
                           qv::signer_from_settings(s), qv::default_store_initializers());
    const std::vector<qv::CommitId> heads = qv::bench::branch_head_ids(git_dir, dir);
    root->store()->backend_as<qv::GitBackend>()->import_head_commits(heads);
    qv::RepoTransaction import = qv::start_repo_transaction(root);
    std::vector<qv::StoreCommit> head_commits;
    for (const qv::CommitId& head : heads) head_commits.push_back(root->store()->read_commit(head));
    // Indexes every ancestor of the heads.
    import.repo().record_new_heads(head_commits);
    repo = qv::commit_transaction(std::move(import), "import branch heads");
  }
  ~TransactionRepo() { fs::remove_all(work); }
};

void BM_ThousandEmptyTransactions(benchmark::State& state) {
  static TransactionRepo d;
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    for (int i = 0; i < kTransactions; ++i) {
      run({"git", "commit", "--allow-empty", "-q", "-m", "empty"}, d.clone);
    }
  });
  qv::bench::timed_against_git(state, git, [&] {
    for (int i = 0; i < kTransactions; ++i) {
      d.repo = qv::commit_transaction(qv::start_repo_transaction(d.repo), "empty");
    }
  });
  // Every transaction replaced its parent: one head, and the log grew by all of them.
  if (d.repo->op_heads_store()->get_op_heads() != std::vector<qv::OperationId>{d.repo->op_id()}) {
    std::abort();
  }
}
BENCHMARK(BM_ThousandEmptyTransactions)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace transaction_bench
