// The Git-backed store on a generated history of 50,000 commits (made once with git fast-import
// by /work/shared/tools/gen-repo.py, or $QV_GEN_REPO, and kept in the temporary directory):
// - reading every commit through the backend, beside `git cat-file --batch` reading the same ids;
// - importing every head commit into a new store (each commit parsed, its extras entry built and
//   all saved as one table segment, one keep reference per head), beside `git rev-list --all | wc
//   -l`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/store/git_backend.h"

namespace git_backend_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 50000;

using qv::bench::run;

struct History {
  fs::path git_dir;
  std::string all_ids_text;
  std::vector<qv::CommitId> all_ids;
  std::vector<qv::CommitId> heads;

  History() {
    const fs::path dir = qv::bench::generated_repo("qv-bench-git-", kCommits);
    git_dir = dir / ".git";
    all_ids_text = run({"git", "--git-dir=" + git_dir.string(), "rev-list", "--all"}, dir);
    all_ids = qv::bench::commit_ids_of_lines(all_ids_text);
    heads =
        qv::bench::commit_ids_of_lines(run({"git", "--git-dir=" + git_dir.string(), "for-each-ref",
                                            "--format=%(objectname)", "refs/heads/"},
                                           dir));
  }
};

History& history() {
  static History h;
  return h;
}

// A new store bound to the history's repository.
struct Store {
  fs::path dir;
  std::unique_ptr<qv::GitBackend> backend;
  Store() {
    char tmpl[] = "/tmp/qv-git-store-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    backend =
        qv::git_backend_init_external_repo(qv::bench::default_settings(), dir, history().git_dir);
  }
  ~Store() {
    backend.reset();
    fs::remove_all(dir);
  }
};

void BM_ReadEveryCommit(benchmark::State& state) {
  History& h = history();
  Store store;
  store.backend->import_head_commits(h.heads);
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    run({"git", "--git-dir=" + h.git_dir.string(), "cat-file", "--batch"}, h.git_dir,
        h.all_ids_text);
  });
  // A backend loaded anew for each run, so that no object is in the library's cache yet.
  qv::bench::timed_against_git(state, git, [&] {
    const auto backend = qv::git_backend_load(qv::bench::default_settings(), store.dir);
    for (const qv::CommitId& id : h.all_ids) benchmark::DoNotOptimize(backend->read_commit(id));
  });
  state.counters["commits"] = static_cast<double>(h.all_ids.size());
}
BENCHMARK(BM_ReadEveryCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keep references left by an earlier run would be rewritten rather than created.
void drop_keep_refs() {
  History& h = history();
  const std::string refs = run({"git", "--git-dir=" + h.git_dir.string(), "for-each-ref",
                                "--format=delete %(refname)", "refs/qv/"},
                               h.git_dir);
  run({"git", "--git-dir=" + h.git_dir.string(), "update-ref", "--stdin"}, h.git_dir, refs);
}

void BM_ImportAllHeads(benchmark::State& state) {
  History& h = history();
  drop_keep_refs();
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    run({"sh", "-c", "git --git-dir=\"$1\" rev-list --all | wc -l", "sh", h.git_dir.string()},
        h.git_dir);
  });
  std::vector<std::unique_ptr<Store>> stores;
  for (int i = 0; i < 3; ++i) stores.push_back(std::make_unique<Store>());
  std::size_t next = 0;
  qv::bench::timed_against_git(state, git,
                               [&] { stores.at(next++)->backend->import_head_commits(h.heads); });
  drop_keep_refs();
  state.counters["commits"] = static_cast<double>(h.all_ids.size());
  state.counters["heads"] = static_cast<double>(h.heads.size());
}
BENCHMARK(BM_ImportAllHeads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace git_backend_bench
