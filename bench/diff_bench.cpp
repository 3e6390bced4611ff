// Line diffs of a 100k-line file against an edited version and against a shuffled version, and of
// a 100k-line file that repeats a few lines against a copy with one line changed, side by side with
// `git diff --no-index --histogram` on the same files. Each of our benchmarks reports
// `vs_git`, its time per diff divided by git's (below 1 means faster than git; git's time includes
// starting the process and writing the patch).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "qv/core/process.h"
#include "qv/diff/content_diff.h"
#include "qv/diff/diff_hunks.h"
#include "qv/diff/unified_diff.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLines = 100'000;

struct Inputs {
  fs::path dir;
  std::string original;
  std::string edited;
  std::string shuffled;
  // Seven distinct lines repeated, except for one line in the middle; its copy changes that line.
  // No token that is rare on the left occurs on the right, so every window of the search anchors
  // on the repeated lines, a hundred and one occurrences at a time.
  std::string repetitive;
  std::string repetitive_edited;
};

std::string random_line(std::mt19937_64& rng) {
  static const char* const kWords[] = {"int",    "value", "return", "if",   "for",    "const",
                                       "auto",   "size",  "index",  "data", "result", "std",
                                       "string", "map",   "push",   "end",  "begin",  "count"};
  switch (rng() % 10) {
    case 0:
      return "}";
    case 1:
      return "";
    default:
      break;
  }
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
    std::mt19937_64 rng(42);
    std::vector<std::string> lines(kLines);
    for (std::string& line : lines) line = random_line(rng);
    for (const std::string& line : lines) result.original += line + "\n";
    // About one line in a hundred deleted, changed or preceded by a new line.
    for (const std::string& line : lines) {
      switch (rng() % 300) {
        case 0:
          break;
        case 1:
          result.edited += line + " // changed\n";
          break;
        case 2:
          result.edited += random_line(rng) + "\n" + line + "\n";
          break;
        default:
          result.edited += line + "\n";
      }
    }
    std::shuffle(lines.begin(), lines.end(), rng);
    for (const std::string& line : lines) result.shuffled += line + "\n";
    for (std::size_t i = 0; i < kLines; ++i) {
      const std::string line = "  value = " + std::to_string(i % 7) + ";\n";
      result.repetitive += i == kLines / 2 ? "  rare = 1;\n" : line;
      result.repetitive_edited += i == kLines / 2 ? "  rare = 2;\n" : line;
    }
    result.dir = fs::temp_directory_path() / ("qv_diff_bench_" + std::to_string(::getpid()));
    fs::create_directories(result.dir);
    write(result.dir / "original", result.original);
    write(result.dir / "edited", result.edited);
    write(result.dir / "shuffled", result.shuffled);
    write(result.dir / "repetitive", result.repetitive);
    write(result.dir / "repetitive_edited", result.repetitive_edited);
    std::atexit([] { fs::remove_all(inputs().dir); });
    return result;
  }();
  return in;
}

// The two files a benchmark compares, by the name of the second.
const std::string& base_name(const std::string& other) {
  static const std::string kOriginal = "original";
  static const std::string kRepetitive = "repetitive";
  return other == "repetitive_edited" ? kRepetitive : kOriginal;
}

const std::string& text_of(const std::string& name) {
  if (name == "original") return inputs().original;
  if (name == "edited") return inputs().edited;
  if (name == "shuffled") return inputs().shuffled;
  if (name == "repetitive") return inputs().repetitive;
  return inputs().repetitive_edited;
}

void run_git(const std::string& other) {
  qv::ProcessSpec spec;
  spec.argv = {"git",
               "diff",
               "--no-index",
               "--histogram",
               "--no-color",
               "--no-ext-diff",
               "--",
               (inputs().dir / base_name(other)).string(),
               (inputs().dir / other).string()};
  const qv::ProcessOutput out = qv::run_process(spec);
  // Exit status 1 means the files differ.
  if (!out.exit_code || *out.exit_code != 1) std::abort();
  benchmark::DoNotOptimize(out.stdout_data.data());
}

// Seconds per git diff of the base file against `other`: the best of a few runs.
double git_seconds(const std::string& other) {
  static std::map<std::string, double> cache;
  auto it = cache.find(other);
  if (it != cache.end()) return it->second;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run_git(other);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return cache[other] = best;
}

template <class Body>
void timed_against_git(benchmark::State& state, const std::string& other, Body body) {
  const double git = git_seconds(other);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["vs_git"] = total / static_cast<double>(state.iterations()) / git;
  state.counters["git_ms"] = git * 1000;
}

void BM_LineDiff(benchmark::State& state, const std::string& other) {
  const std::string& left = text_of(base_name(other));
  const std::string& right = text_of(other);
  timed_against_git(state, other, [&] {
    const qv::MultiTextDiff diff =
        qv::content_diff_by_lines({left, right}, qv::TokenComparatorKind::CompareExact);
    std::size_t changed = 0;
    qv::DiffHunkIterator hunks = qv::diff_hunks(diff);
    while (auto hunk = hunks.next()) changed += hunk->kind == qv::TextDiffHunkKind::Changed;
    benchmark::DoNotOptimize(changed);
  });
}

void BM_UnifiedHunks(benchmark::State& state, const std::string& other) {
  const std::string& left = text_of(base_name(other));
  const std::string& right = text_of(other);
  timed_against_git(state, other, [&] {
    const auto hunks =
        qv::build_unified_hunks(left, right, {3, qv::TokenComparatorKind::CompareExact});
    benchmark::DoNotOptimize(hunks.data());
  });
}

void BM_GitHistogramDiff(benchmark::State& state, const std::string& other) {
  inputs();
  for (auto _ : state) run_git(other);
}

BENCHMARK_CAPTURE(BM_LineDiff, edited, std::string("edited"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LineDiff, shuffled, std::string("shuffled"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LineDiff, repetitive, std::string("repetitive_edited"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnifiedHunks, edited, std::string("edited"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnifiedHunks, shuffled, std::string("shuffled"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GitHistogramDiff, edited, std::string("edited"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GitHistogramDiff, shuffled, std::string("shuffled"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GitHistogramDiff, repetitive, std::string("repetitive_edited"))
    ->Unit(benchmark::kMillisecond);

}  // namespace
