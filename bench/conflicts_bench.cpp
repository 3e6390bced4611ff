// Writing a 100k-line conflicted file with conflict markers and parsing it back, side by side with
// `git merge-file -p --diff3` on the same three inputs. The two sides change 1,000 lines each in
// different ways (1,000 one-line conflicts) and each side also makes 1,000 changes the other side
// leaves alone. Each of our benchmarks reports `vs_git`, its time per file divided by git's (below
// 1 means faster than git; git's time includes starting the process, reading the three files and
// writing its output, and git does not parse anything back) and `vs_git_cpu`, the same ratio of
// processor time (our thread against git's user and system time), steadier on a busy machine.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qv/merge/conflict_markers.h"
#include "qv/merge/conflict_parse.h"

namespace conflicts_bench {

namespace fs = std::filesystem;

constexpr std::size_t kLines = 100'000;
constexpr std::size_t kConflicts = 1'000;

struct Inputs {
  fs::path dir;
  std::string side1;
  std::string base;
  std::string side2;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs result;
    std::mt19937_64 rng(23);
    constexpr std::size_t kStride = kLines / kConflicts;
    for (std::size_t i = 0; i < kLines; ++i) {
      const std::string line = qv::bench::random_code_line(rng);
      result.base += line + "\n";
      const std::size_t phase = i % kStride;
      // A conflict (the first at the very first line), then a change on side 1 only and one on
      // side 2 only, well apart.
      result.side1 += line + (phase == 0 ? " // one" : phase == 33 ? " // left only" : "") + "\n";
      result.side2 += line + (phase == 0 ? " // two" : phase == 66 ? " // right only" : "") + "\n";
    }
    result.dir = fs::temp_directory_path() / ("qv_conflicts_bench_" + std::to_string(::getpid()));
    fs::create_directories(result.dir);
    qv::bench::write_input_file(result.dir / "side1", result.side1);
    qv::bench::write_input_file(result.dir / "base", result.base);
    qv::bench::write_input_file(result.dir / "side2", result.side2);
    std::atexit([] { fs::remove_all(inputs().dir); });
    return result;
  }();
  return in;
}

qv::TermMerge<std::string_view> contents() {
  const Inputs& in = inputs();
  return qv::TermMerge<std::string_view>::from_terms({in.side1, in.base, in.side2});
}

void run_git() {
  qv::ProcessSpec spec;
  spec.argv = {"git",  "merge-file", "-p",      "--diff3", "-L",   "side #1", "-L",
               "base", "-L",         "side #2", "side1",   "base", "side2"};
  spec.cwd = inputs().dir;
  const qv::ProcessOutput out = qv::run_process(spec);
  // The exit status is the number of conflicts (capped at 127).
  if (!out.exit_code || *out.exit_code != 127) std::abort();
  benchmark::DoNotOptimize(out.stdout_data.data());
}

// Per git merge of the three files, the best of a few runs.
qv::bench::Seconds git_seconds() {
  static const qv::bench::Seconds best = qv::bench::peer_seconds(run_git);
  return best;
}

std::string materialize(qv::ConflictMarkerStyle style) {
  return qv::materialize_file_merge_bytes(contents(), qv::no_conflict_labels(),
                                          {style, std::nullopt, {}});
}

void check_parsed(const std::optional<std::vector<qv::TermMerge<std::string>>>& hunks) {
  if (!hunks || hunks->size() != 2 * kConflicts) std::abort();
}

// Merge, write with markers and parse back: the round trip of a checkout and an unedited snapshot.
void BM_WriteAndParse(benchmark::State& state, qv::ConflictMarkerStyle style) {
  qv::bench::timed_against_git(state, git_seconds(), [&] {
    const std::string text = materialize(style);
    const auto hunks = qv::parse_conflict_markers(text, 2, qv::kMinConflictMarkerLen);
    check_parsed(hunks);
    benchmark::DoNotOptimize(hunks->data());
  });
}

void BM_Write(benchmark::State& state, qv::ConflictMarkerStyle style) {
  qv::bench::timed_against_git(state, git_seconds(), [&] {
    const std::string text = materialize(style);
    benchmark::DoNotOptimize(text.data());
  });
}

void BM_Parse(benchmark::State& state, qv::ConflictMarkerStyle style) {
  const std::string text = materialize(style);
  qv::bench::timed_against_git(state, git_seconds(), [&] {
    const auto hunks = qv::parse_conflict_markers(text, 2, qv::kMinConflictMarkerLen);
    check_parsed(hunks);
    benchmark::DoNotOptimize(hunks->data());
  });
}

void BM_GitMergeFileDiff3(benchmark::State& state) {
  inputs();
  for (auto _ : state) run_git();
}

using enum qv::ConflictMarkerStyle;
BENCHMARK_CAPTURE(BM_WriteAndParse, git, Git)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteAndParse, diff, Diff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteAndParse, snapshot, Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, git, Git)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, diff, Diff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, git, Git)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, diff, Diff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitMergeFileDiff3)->Unit(benchmark::kMillisecond);

}  // namespace conflicts_bench
