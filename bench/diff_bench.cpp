// Line diffs of a 100k-line file against an edited version and against a shuffled version, and of
// a 100k-line file that repeats a few lines against a copy with one line changed, side by side with
// `git diff --no-index --histogram` on the same files. Each of our benchmarks reports
// `vs_git`, its time per diff divided by git's (below 1 means faster than git; git's time includes
// starting the process and writing the patch), and `vs_git_cpu`, the same ratio of processor time.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qv/diff/content_diff.h"
#include "qv/diff/diff_hunks.h"
#include "qv/diff/unified_diff.h"

namespace diff_bench {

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

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs result;
    std::mt19937_64 rng(42);
    std::vector<std::string> lines(kLines);
    for (std::string& line : lines) line = qv::bench::random_code_line(rng);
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
          result.edited += qv::bench::random_code_line(rng) + "\n" + line + "\n";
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
    qv::bench::write_input_file(result.dir / "original", result.original);
    qv::bench::write_input_file(result.dir / "edited", result.edited);
    qv::bench::write_input_file(result.dir / "shuffled", result.shuffled);
    qv::bench::write_input_file(result.dir / "repetitive", result.repetitive);
    qv::bench::write_input_file(result.dir / "repetitive_edited", result.repetitive_edited);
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

// Per git diff of the base file against `other`, the best of a few runs.
qv::bench::Seconds git_seconds(const std::string& other) {
  static std::map<std::string, qv::bench::Seconds> cache;
  auto it = cache.find(other);
  if (it != cache.end()) return it->second;
  return cache[other] = qv::bench::peer_seconds([&] { run_git(other); });
}

void BM_LineDiff(benchmark::State& state, const std::string& other) {
  const std::string& left = text_of(base_name(other));
  const std::string& right = text_of(other);
  qv::bench::timed_against_git(state, git_seconds(other), [&] {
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
  qv::bench::timed_against_git(state, git_seconds(other), [&] {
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

}  // namespace diff_bench
