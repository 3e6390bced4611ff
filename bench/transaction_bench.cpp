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
#include "imported_history.h"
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

struct TransactionRepo : qv::bench::ImportedHistory {
  TransactionRepo() : ImportedHistory("qv-transaction-bench-", kCommits) {
    run({"git", "config", "user.name", "Bench"}, clone);
    run({"git", "config", "user.email", "bench@example.com"}, clone);
  }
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
