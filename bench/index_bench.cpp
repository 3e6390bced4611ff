// The commit index at a million commits: a long main line with a side branch forked and merged
// back every 20 commits. The same history is written into a Git repository with `git fast-import`
// and given a commit-graph file (`git commit-graph write --reachable`), so that
// `git merge-base --is-ancestor` answers the same question on the same graph.
//
// Building, saving and loading the index are ours alone. The ancestry queries report `vs_git`,
// our time per query divided by the best time of one `git merge-base --is-ancestor` run (below 1
// means faster; git's time includes starting the process and opening its commit-graph), both for
// the query on a loaded index and for loading the index from disk and then querying.
//
// The repository and its marks are kept in $QV_INDEX_BENCH_DIR (default /tmp/qv-index-bench)
// and reused by later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/core/file_util.h"
#include "qv/core/process.h"
#include "qv/index/composite.h"
#include "qv/index/mutable.h"
#include "qv/index/readonly.h"

namespace index_bench {

namespace fs = std::filesystem;

constexpr std::uint32_t kCommits = 1'000'000;
constexpr std::uint32_t kRound = 20;
constexpr std::uint32_t kSideStart = 14;

// Whether the round that ends at commit i (a multiple of kRound) abandons its side branch instead
// of merging it: once in 50,000 rounds, starting with the second.
bool abandons_side(std::uint32_t i) { return (i / kRound) % 50'000 == 2; }

// Commit i's parents: the main line takes 14 commits per round, the side branch (forked from the
// main line) 5, and the round ends with a merge of both, unless the side branch is abandoned.
std::vector<std::vector<std::uint32_t>> bench_graph() {
  std::vector<std::vector<std::uint32_t>> graph(kCommits);
  std::uint32_t main_tip = 0;
  std::uint32_t side_tip = 0;
  for (std::uint32_t i = 1; i < kCommits; ++i) {
    const std::uint32_t phase = i % kRound;
    if (phase == 0 && abandons_side(i)) {
      graph[i] = {main_tip};
      main_tip = i;
    } else if (phase == 0) {
      graph[i] = {main_tip, side_tip};
      main_tip = i;
    } else if (phase >= kSideStart + 1) {
      graph[i] = {phase == kSideStart + 1 ? main_tip : side_tip};
      side_tip = i;
    } else {
      graph[i] = {main_tip};
      main_tip = i;
    }
  }
  return graph;
}

fs::path bench_dir() {
  const char* dir = std::getenv("QV_INDEX_BENCH_DIR");
  return dir ? fs::path(dir) : fs::path("/tmp/qv-index-bench");
}

void run_or_die(const qv::ProcessSpec& spec, std::string_view input = {}) {
  const qv::ProcessOutput out = qv::run_process(spec, input);
  if (!out.success()) {
    std::cerr << spec.argv[0] << " " << spec.argv[1] << " failed: " << out.stderr_data;
    std::abort();
  }
}

struct BenchData {
  fs::path repo;
  std::vector<std::vector<std::uint32_t>> graph = bench_graph();
  std::vector<qv::CommitId> ids;
  std::vector<qv::ChangeId> change_ids;
  fs::path segments;
  qv::CommitIndexSegmentId saved_id;

  BenchData() {
    const fs::path dir = bench_dir();
    repo = dir / "repo";
    const fs::path marks = dir / "marks";
    if (!fs::exists(dir / "ready")) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      qv::ProcessSpec init;
      init.argv = {"git", "init", "-q", repo.string()};
      run_or_die(init);
      std::string stream;
      for (std::uint32_t i = 0; i < kCommits; ++i) {
        const std::string message = "commit " + std::to_string(i);
        stream += "commit refs/heads/" + std::string(i % kRound > kSideStart ? "side" : "main") +
                  "\nmark :" + std::to_string(i + 1) + "\ncommitter Dev <dev@example.com> " +
                  std::to_string(1700000000 + i) + " +0000\ndata " +
                  std::to_string(message.size()) + "\n" + message + "\n";
        for (std::size_t k = 0; k < graph[i].size(); ++k) {
          stream += (k == 0 ? "from :" : "merge :") + std::to_string(graph[i][k] + 1) + "\n";
        }
        // An abandoned side branch keeps a ref, so that the commit-graph file covers it.
        if (i % kRound == 0 && i > 0 && abandons_side(i)) {
          stream += "reset refs/heads/abandoned-" + std::to_string(i) +
                    "\nfrom :" + std::to_string(i) + "\n";
        }
      }
      qv::ProcessSpec import;
      import.argv = {"git", "fast-import", "--quiet", "--export-marks=" + marks.string()};
      import.cwd = repo;
      // Without a top pad, fast-import grows and trims the heap by a page per object.
      import.env["MALLOC_TOP_PAD_"] = "268435456";
      run_or_die(import, stream);
      qv::ProcessSpec graph_file;
      graph_file.argv = {"git", "commit-graph", "write", "--reachable"};
      graph_file.cwd = repo;
      run_or_die(graph_file);
      std::ofstream(dir / "ready") << "ready\n";
    }
    ids.resize(kCommits);
    std::ifstream in(marks);
    for (std::string line; std::getline(in, line);) {
      const std::size_t space = line.find(' ');
      ids[std::stoul(line.substr(1, space - 1)) - 1] =
          qv::object_id_from_hex<qv::CommitId>(line.substr(space + 1));
    }
    for (std::uint32_t i = 0; i < kCommits; ++i) {
      std::vector<std::uint8_t> bytes(16);
      std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
      for (std::size_t k = 0; k < 16; ++k) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        bytes[k] = static_cast<std::uint8_t>(x >> 56);
      }
      change_ids.emplace_back(std::move(bytes));
    }
    segments = dir / "segments";
    fs::remove_all(segments);
    fs::create_directories(segments);
    saved_id = qv::serialize_mutable_segment(build(), segments)->id();
  }

  qv::MutableCommitIndexSegment build() const {
    qv::MutableCommitIndexSegment segment(20, 16);
    std::vector<qv::CommitId> parents;
    for (std::uint32_t i = 0; i < kCommits; ++i) {
      parents.clear();
      for (std::uint32_t p : graph[i]) parents.push_back(ids[p]);
      segment.push_commit_entry(ids[i], change_ids[i], parents);
    }
    return segment;
  }

  qv::CompositeIndex load() const {
    return qv::CompositeIndex(
        qv::CommitSegments(qv::load_commit_segment(segments, saved_id, 20, 16)),
        qv::CompositeChangedPathIndex());
  }
};

const BenchData& data() {
  static const BenchData d;
  return d;
}

// The queried pairs, a million commits apart: the second commit of history below the last one
// (an ancestor), and a commit of the first abandoned side branch below the last main-line commit
// (not an ancestor: every commit in between is walked to find that out).
struct Pair {
  std::uint32_t ancestor;
  std::uint32_t descendant;
  bool expected;
};
constexpr Pair kFarTrue{1, kCommits - 1, true};
constexpr Pair kFarFalse{2 * kRound - 2, kCommits - kRound + kSideStart, false};

double git_seconds(Pair pair) {
  const BenchData& d = data();
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    qv::ProcessSpec spec;
    spec.argv = {"git", "merge-base", "--is-ancestor", d.ids[pair.ancestor].hex(),
                 d.ids[pair.descendant].hex()};
    spec.cwd = d.repo;
    const auto start = std::chrono::steady_clock::now();
    const qv::ProcessOutput out = qv::run_process(spec);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (out.exit_code != (pair.expected ? 0 : 1)) std::abort();
  }
  return best;
}

template <class Body>
void timed_against_git(benchmark::State& state, Pair pair, Body body) {
  const double git = git_seconds(pair);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["vs_git"] = total / static_cast<double>(state.iterations()) / git;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["git_ms"] = git * 1000;
}

void BM_BuildMillionCommits(benchmark::State& state) {
  const BenchData& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(d.build().local_commit_count());
}
BENCHMARK(BM_BuildMillionCommits)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SaveMillionCommits(benchmark::State& state) {
  const BenchData& d = data();
  for (auto _ : state) {
    state.PauseTiming();
    qv::MutableCommitIndexSegment segment = d.build();
    state.ResumeTiming();
    benchmark::DoNotOptimize(qv::serialize_mutable_segment(std::move(segment), d.segments));
  }
}
BENCHMARK(BM_SaveMillionCommits)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadMillionCommits(benchmark::State& state) {
  const BenchData& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(d.load().index_commit_count());
}
BENCHMARK(BM_LoadMillionCommits)->Unit(benchmark::kMillisecond);

void BM_IsAncestor(benchmark::State& state, Pair pair) {
  const BenchData& d = data();
  const qv::CompositeIndex index = d.load();
  timed_against_git(state, pair, [&] {
    if (index.is_ancestor_of(d.ids[pair.ancestor], d.ids[pair.descendant]) != pair.expected) {
      std::abort();
    }
  });
}
BENCHMARK_CAPTURE(BM_IsAncestor, far_true, kFarTrue)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsAncestor, far_false, kFarFalse)->Unit(benchmark::kMillisecond);

void BM_LoadThenIsAncestor(benchmark::State& state, Pair pair) {
  const BenchData& d = data();
  timed_against_git(state, pair, [&] {
    const qv::CompositeIndex index = d.load();
    benchmark::DoNotOptimize(index.is_ancestor_of(d.ids[pair.ancestor], d.ids[pair.descendant]));
  });
}
BENCHMARK_CAPTURE(BM_LoadThenIsAncestor, far_true, kFarTrue)->Unit(benchmark::kMillisecond);

void BM_GitIsAncestor(benchmark::State& state, Pair pair) {
  const BenchData& d = data();
  for (auto _ : state) {
    qv::ProcessSpec spec;
    spec.argv = {"git", "merge-base", "--is-ancestor", d.ids[pair.ancestor].hex(),
                 d.ids[pair.descendant].hex()};
    spec.cwd = d.repo;
    benchmark::DoNotOptimize(qv::run_process(spec).exit_code);
  }
}
BENCHMARK_CAPTURE(BM_GitIsAncestor, far_true, kFarTrue)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GitIsAncestor, far_false, kFarFalse)->Unit(benchmark::kMillisecond);

}  // namespace index_bench
