// Building the commit index of an operation from scratch on a generated history of 100,000
// commits (made once with git fast-import by /work/shared/tools/gen-repo.py, or $QV_GEN_REPO, and
// kept in the temporary directory), beside `git commit-graph write --reachable` on the same
// repository. Both read every commit reachable from the branches and write an index of their
// graph; ours also reads each commit's change id from the store's extras table, sorts the
// commits topologically and writes the operation's link files.
//
// Each run loads the Git backend anew, so that no commit is in the library's object cache, and
// builds into an empty index directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/index/default_index_store.h"
#include "qv/op/op_store.h"
#include "qv/op/simple_op_store.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace index_build_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 100000;

using qv::bench::run;

struct Repo {
  fs::path dir;
  fs::path git_dir;
  fs::path work;
  std::vector<qv::CommitId> heads;

  Repo() {
    dir = qv::bench::generated_repo("qv-bench-git-", kCommits);
    git_dir = dir / ".git";
    heads = qv::bench::branch_head_ids(git_dir, dir);
    // A store bound to the repository with every head imported, and an operation naming them.
    char tmpl[] = "/tmp/qv-index-build-bench-XXXXXX";
    work = ::mkdtemp(tmpl);
    fs::create_directories(work / "store");
    git_backend_init_external_repo(qv::bench::default_settings(), work / "store", git_dir)
        ->import_head_commits(heads);
  }
  ~Repo() { fs::remove_all(work); }
};

void BM_BuildIndexFromScratch(benchmark::State& state) {
  static Repo repo;
  // Each call (one per repetition) starts from an operation log and index directories of its own.
  static int call = 0;
  const fs::path call_dir = repo.work / ("call" + std::to_string(call++));
  fs::create_directories(call_dir / "op_store");
  const auto store =
      qv::Store::create(qv::git_backend_load(qv::bench::default_settings(), repo.work / "store"),
                        nullptr, qv::FileMergeSettings{});
  const auto ops = qv::SimpleOpStore::init(call_dir / "op_store",
                                           qv::RootOperationData{store->root_commit_id()});
  qv::View view;
  view.head_ids.insert(repo.heads.begin(), repo.heads.end());
  qv::Operation op;
  op.view_id = ops->write_view(view);
  op.parents.push_back(ops->root_operation_id());
  op.commit_predecessors.emplace();
  const qv::LoadedOperation loaded = qv::load_operation(ops, ops->write_operation(op));

  const fs::path graph = repo.git_dir / "objects" / "info" / "commit-graph";
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    fs::remove(graph);
    run({"git", "--git-dir=" + repo.git_dir.string(), "commit-graph", "write", "--reachable",
         "--no-progress"},
        repo.dir);
  });
  fs::remove(graph);  // other benchmarks read the repository without it

  std::uint32_t commits = 0;
  int run_number = 0;
  qv::bench::timed_against_git(state, git, [&] {
    const fs::path index_dir = call_dir / ("index" + std::to_string(run_number++));
    fs::create_directories(index_dir);
    const auto fresh =
        qv::Store::create(qv::git_backend_load(qv::bench::default_settings(), repo.work / "store"),
                          nullptr, qv::FileMergeSettings{});
    const auto index_store = qv::init_index_store(index_dir);
    const auto index = index_store->index_at_operation(loaded, *fresh);
    commits = dynamic_cast<const qv::DefaultReadonlyIndex&>(*index).index().index_commit_count();
  });
  state.counters["commits"] = commits;
  state.counters["heads"] = static_cast<double>(repo.heads.size());
}
BENCHMARK(BM_BuildIndexFromScratch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace index_build_bench
