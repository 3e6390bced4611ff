// Writing a 100k-line conflicted file with conflict markers and parsing it back, side by side with
// `git merge-file -p --diff3` on the same three inputs. The two sides change 1,000 lines each in
// different ways (1,000 one-line conflicts) and each side also makes 1,000 changes the other side
// leaves alone. Each of our benchmarks reports `vs_git`, its time per file divided by git's (below
// 1 means faster than git; git's time includes starting the process, reading the three files and
// writing its output, and git does not parse anything back) and `vs_git_cpu`, the same ratio of
// processor time (our thread against git's user and system time), steadier on a busy machine.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/merge/conflict_markers.h"
#include "qv/merge/conflict_parse.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLines = 100'000;
constexpr std::size_t kConflicts = 1'000;

struct Inputs {
  fs::path dir;
  std::string side1;
  std::string base;
  std::string side2;
};

std::string random_line(std::mt19937_64& rng) {
  static const char* const kWords[] = {"int",  "value", "return", "if",    "for",  "const",
                                       "auto", "size",  "index",  "data",  "std",  "string",
                                       "map",  "push",  "end",    "begin", "count"};
  std::string line(2 * (rng() % 4), ' ');
  const std::size_t words = 2 + rng() % 6;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) line += ' ';
    line += kWords[rng() % std::size(kWords)];
    if (rng() % 3 == 0) line += std::to_string(rng() % 1000);
  }
  return line + ";";
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs result;
    std::mt19937_64 rng(23);
    constexpr std::size_t kStride = kLines / kConflicts;
    for (std::size_t i = 0; i < kLines; ++i) {
      const std::string line = random_line(rng);
      result.base += line + "\n";
      const std::size_t phase = i % kStride;
      // A conflict (the first at the very first line), then a change on side 1 only and one on
      // side 2 only, well apart.
      result.side1 += line + (phase == 0 ? " // one" : phase == 33 ? " // left only" : "") + "\n";
      result.side2 += line + (phase == 0 ? " // two" : phase == 66 ? " // right only" : "") + "\n";
    }
    result.dir = fs::temp_directory_path() / ("qv_conflicts_bench_" + std::to_string(::getpid()));
    fs::create_directories(result.dir);
    write(result.dir / "side1", result.side1);
    write(result.dir / "base", result.base);
    write(result.dir / "side2", result.side2);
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

struct Seconds {
  double wall = 0;
  // User and system time: on a loaded machine the fairer comparison.
  double cpu = 0;
};

double cpu_seconds(const timeval& user, const timeval& system) {
  return static_cast<double>(user.tv_sec + system.tv_sec) +
         static_cast<double>(user.tv_usec + system.tv_usec) / 1e6;
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return cpu_seconds(usage.ru_utime, usage.ru_stime);
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Per git merge of the three files: the best of a few runs.
Seconds git_seconds() {
  static const Seconds best = [] {
    Seconds result{1e9, 1e9};
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = children_cpu_seconds();
      run_git();
      result.cpu = std::min(result.cpu, children_cpu_seconds() - cpu_start);
      result.wall =
          std::min(result.wall,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return result;
  }();
  return best;
}

template <class Body>
void timed_against_git(benchmark::State& state, Body body) {
  const Seconds git = git_seconds();
  Seconds total;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    body();
    total.cpu += thread_cpu_seconds() - cpu_start;
    total.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["vs_git"] = total.wall / n / git.wall;
  state.counters["vs_git_cpu"] = total.cpu / n / git.cpu;
  state.counters["git_ms"] = git.wall * 1000;
  state.counters["git_cpu_ms"] = git.cpu * 1000;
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
  timed_against_git(state, [&] {
    const std::string text = materialize(style);
    const auto hunks = qv::parse_conflict_markers(text, 2, qv::kMinConflictMarkerLen);
    check_parsed(hunks);
    benchmark::DoNotOptimize(hunks->data());
  });
}

void BM_Write(benchmark::State& state, qv::ConflictMarkerStyle style) {
  timed_against_git(state, [&] {
    const std::string text = materialize(style);
    benchmark::DoNotOptimize(text.data());
  });
}

void BM_Parse(benchmark::State& state, qv::ConflictMarkerStyle style) {
  const std::string text = materialize(style);
  timed_against_git(state, [&] {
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

}  // namespace
