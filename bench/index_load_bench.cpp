// Loading the commit index of a Git history of 100,000 commits (made once by
// /work/shared/tools/gen-repo.py, or $QV_GEN_REPO) from its files: the operation's link, the record
// of checked segment files, then each segment file mapped; a file the record vouches for gets only
// its header checked, any other its BLAKE2b-512 digest against its name and its tables too.
// Beside it, `git rev-list --count --all` in a clone of the history with a commit-graph file
// (`git commit-graph write --reachable`), which reads the whole graph from that file. `vs_git` is
// our time divided by git's (git's includes starting the process). BM_LoadIndex is the load of
// every command after the first; BM_LoadIndexCheckingEveryFile the first one after the files
// changed (the record removed before each load), with `digest_share` the part of its time that
// the digests take (measured on the same files).
//
// Our repository is bound to the generated Git repository, with every branch head imported and its
// index built and saved once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imported_history.h"
#include "qv/core/file_util.h"
#include "qv/index/default_index.h"
#include "qv/index/readonly.h"
#include "qv/index/segment_bytes.h"
#include "qv/index/verified_files.h"
#include "qv/repo/readonly_repo.h"
#include "qv/store/store.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 100'000;

// With a commit-graph file in git's clone.
struct IndexedRepo : qv::bench::ImportedHistory {
  IndexedRepo() : ImportedHistory("qv-index-load-bench-", kCommits) {
    qv::bench::run({"git", "commit-graph", "write", "--reachable"}, clone);
  }

  fs::path index_dir() const { return work / "repo" / "index"; }

  std::unique_ptr<qv::ReadonlyIndex> load() const {
    std::unique_ptr<qv::ReadonlyIndex> index =
        repo->index_store()->index_at_operation(repo->operation(), *repo->store());
    const auto* loaded = dynamic_cast<const qv::DefaultReadonlyIndex*>(index.get());
    if (loaded == nullptr || loaded->index().index_commit_count() < kCommits) std::abort();
    return index;
  }
};

IndexedRepo& indexed_repo() {
  static IndexedRepo d;
  return d;
}

qv::bench::Seconds git_seconds(const IndexedRepo& d) {
  return qv::bench::peer_seconds([&] {
    qv::bench::run({"git", "rev-list", "--count", "--all"}, d.clone);
  });
}

void BM_LoadIndex(benchmark::State& state) {
  const IndexedRepo& d = indexed_repo();
  d.load();  // checks the files in full once and records them
  qv::bench::timed_against_git(state, git_seconds(d), [&] { d.load(); });
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadIndexCheckingEveryFile(benchmark::State& state) {
  const IndexedRepo& d = indexed_repo();
  const fs::path record = d.index_dir() / qv::VerifiedFiles::kFileName;
  double load_seconds = 0;
  qv::bench::timed_against_git(state, git_seconds(d), [&] {
    fs::remove(record);
    const auto start = std::chrono::steady_clock::now();
    d.load();
    load_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  // The digests of the files the load read: the segment chain of the loaded index.
  const std::unique_ptr<qv::ReadonlyIndex> index = d.load();
  double digest_seconds = 0;
  for (const qv::ReadonlyCommitIndexSegment* segment =
           dynamic_cast<const qv::DefaultReadonlyIndex&>(*index).readonly_segment().get();
       segment != nullptr; segment = segment->parent_file().get()) {
    const std::string bytes = qv::read_file_bytes(d.index_dir() / "segments" / segment->id().hex());
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(qv::segment_digest(bytes));
    digest_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["digest_share"] =
      digest_seconds / (load_seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LoadIndexCheckingEveryFile)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
