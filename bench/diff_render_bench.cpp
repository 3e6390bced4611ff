// Rendering the diff of a 100,000-line file pair (about one line in a hundred deleted, changed or
// added) into memory, beside git on the same files: the unified hunks of the Git format against
// `git diff --no-index`, the colour-words body in colour against
// `git diff --no-index --word-diff=color`, and the line statistics against
// `git diff --no-index --numstat`. `vs_git` is our time per run divided by git's (git's includes
// starting the process, reading the files and writing its output into a pipe).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "bench_support.h"
#include "qv/config/stacked_config.h"
#include "qv/core/process.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/render/diff_render.h"
#include "qvcli/render/diff_stats.h"
#include "qvcli/output/formatter.h"

namespace diff_render_bench {

namespace fs = std::filesystem;

constexpr std::size_t kLines = 100'000;

struct Inputs {
  fs::path dir;
  std::string left;
  std::string right;
  qv::cli::FormatterFactory factory = qv::cli::FormatterFactory::plain_text();
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs result;
    std::mt19937_64 rng(40);
    for (std::size_t i = 0; i < kLines; ++i) {
      const std::string line = qv::bench::random_code_line(rng);
      result.left += line + "\n";
      switch (rng() % 300) {
        case 0:
          break;
        case 1:
          result.right += line + " // changed\n";
          break;
        case 2:
          result.right += qv::bench::random_code_line(rng) + "\n" + line + "\n";
          break;
        default:
          result.right += line + "\n";
      }
    }
    result.dir = fs::temp_directory_path() / ("qv_diff_render_bench_" + std::to_string(::getpid()));
    fs::create_directories(result.dir);
    qv::bench::write_input_file(result.dir / "left", result.left);
    qv::bench::write_input_file(result.dir / "right", result.right);
    std::atexit([] { fs::remove_all(inputs().dir); });
    qv::StackedConfig config = qv::stacked_config_with_defaults();
    qv::extend_config_layers(config, qv::cli::build_builtin_config_layers());
    result.factory = qv::cli::load_color_rules(config, false);
    return result;
  }();
  return in;
}

qv::bench::Seconds git_seconds(const std::vector<std::string>& flags) {
  static std::map<std::vector<std::string>, qv::bench::Seconds> cache;
  auto it = cache.find(flags);
  if (it != cache.end()) return it->second;
  return cache[flags] = qv::bench::peer_seconds([&] {
           qv::ProcessSpec spec;
           spec.argv = {"git", "diff", "--no-index", "--no-ext-diff"};
           spec.argv.insert(spec.argv.end(), flags.begin(), flags.end());
           spec.argv.insert(spec.argv.end(), {"--", (inputs().dir / "left").string(),
                                              (inputs().dir / "right").string()});
           const qv::ProcessOutput out = qv::run_process(spec);
           if (!out.exit_code || *out.exit_code != 1) std::abort();
           benchmark::DoNotOptimize(out.stdout_data.data());
         });
}

void BM_GitFormatHunks(benchmark::State& state) {
  const qv::bench::Seconds git = git_seconds({"--no-color"});
  qv::bench::timed_against_git(state, git, [&] {
    qv::cli::BufferWriter out;
    qv::cli::PlainTextFormatter formatter(out);
    qv::cli::write_unified_hunks(formatter, inputs().left, inputs().right,
                                 {3, qv::cli::WhitespaceMode::CompareExact});
    benchmark::DoNotOptimize(out.bytes().data());
  });
}

void BM_ColorWordsInColor(benchmark::State& state) {
  const qv::bench::Seconds git = git_seconds({"--word-diff=color", "--color=always"});
  qv::bench::timed_against_git(state, git, [&] {
    qv::cli::BufferWriter out;
    {
      auto formatter = inputs().factory.new_formatter(out);
      qv::cli::ScopedLabel diff(*formatter, "diff");
      qv::cli::write_color_words_hunks(*formatter, inputs().left, inputs().right, {}, {}, {});
    }
    benchmark::DoNotOptimize(out.bytes().data());
  });
}

void BM_LineStatistics(benchmark::State& state) {
  const qv::bench::Seconds git = git_seconds({"--numstat"});
  qv::bench::timed_against_git(state, git, [&] {
    benchmark::DoNotOptimize(qv::cli::count_text_line_changes(
        inputs().left, inputs().right, qv::cli::WhitespaceMode::CompareExact));
  });
}

BENCHMARK(BM_GitFormatHunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorWordsInColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineStatistics)->Unit(benchmark::kMillisecond);

}  // namespace diff_render_bench
