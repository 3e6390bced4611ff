// Colour output: 100,000 lines written through a colour formatter with the built-in colour rules,
// each line under the labels of an added diff line, side by side with
// `git diff --no-index --color=always` writing the same 100,000 lines as an added file (one colour
// sequence and one reset per line, as ours). Both write into
// /dev/null: git's standard output is /dev/null, ours a line-buffered stream over it, as standard
// output is. `vs_git` is our time per run divided by git's (below 1 means faster; git's time
// includes starting the process and comparing the files), `vs_git_cpu` the same for processor
// time. Our lines go out block-buffered (standard output that is not a terminal) and line-buffered
// (a terminal or a pager: one write per line), and into memory, as output drawn before it is
// shown is.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/stacked_config.h"
#include "qv/core/process.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/output/formatter.h"
#include "qvcli/output/terminal.h"

namespace formatter_bench {

namespace fs = std::filesystem;

constexpr std::size_t kLines = 100'000;

struct Inputs {
  fs::path dir;
  std::vector<std::string> lines;
  std::string text;
  qv::cli::FormatterFactory factory = qv::cli::FormatterFactory::plain_text();
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs result;
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < kLines; ++i) {
      std::string line = qv::bench::random_code_line(rng);
      result.text += line + "\n";
      result.lines.push_back(std::move(line));
    }
    result.dir = fs::temp_directory_path() / ("qv_formatter_bench_" + std::to_string(::getpid()));
    fs::create_directories(result.dir);
    qv::bench::write_input_file(result.dir / "lines", result.text);
    std::atexit([] { fs::remove_all(inputs().dir); });
    qv::StackedConfig config = qv::stacked_config_with_defaults();
    qv::extend_config_layers(config, qv::cli::build_builtin_config_layers());
    result.factory = qv::cli::load_color_rules(config, false);
    return result;
  }();
  return in;
}

void run_git() {
  qv::ProcessSpec spec;
  spec.argv = {"git",           "diff", "--no-index", "--color=always",
               "--no-ext-diff", "--",   "/dev/null",  (inputs().dir / "lines").string()};
  spec.stdout_mode = qv::Stdio::Null;
  const qv::ProcessOutput out = qv::run_process(spec);
  if (!out.exit_code || *out.exit_code != 1) std::abort();
}

void write_lines(qv::cli::Writer& output) {
  auto formatter = inputs().factory.new_formatter(output);
  formatter->push_label("diff");
  for (const std::string& line : inputs().lines) {
    qv::cli::ScopedLabel label(*formatter, "added");
    formatter->write_all("+");
    formatter->write_all(line);
    formatter->write_all("\n");
  }
  formatter->pop_label();
}

// Standard output that is not a terminal is block-buffered; on a terminal, or into a pager, each
// line is one write.
void BM_ColorLinesToDevNull(benchmark::State& state, qv::cli::OutputStream::Buffering buffering) {
  const qv::bench::Seconds git = qv::bench::peer_seconds(run_git);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto stream = std::make_shared<qv::cli::OutputStream>(null, buffering, true);
  qv::bench::timed_against_git(state, git, [&] {
    qv::cli::StreamWriter writer(stream);
    write_lines(writer);
  });
}

// Appends to one buffer that keeps its memory from run to run, as a long-lived buffer does.
class ReusedBuffer final : public qv::cli::Writer {
 public:
  std::size_t write(std::string_view bytes) override {
    bytes_.append(bytes);
    return bytes.size();
  }
  void flush() override {}
  std::string bytes_;
};

void BM_ColorLinesToMemory(benchmark::State& state) {
  const qv::bench::Seconds git = qv::bench::peer_seconds(run_git);
  ReusedBuffer writer;
  qv::bench::timed_against_git(state, git, [&] {
    writer.bytes_.clear();
    write_lines(writer);
    benchmark::DoNotOptimize(writer.bytes_.data());
  });
}

void BM_GitColorDiff(benchmark::State& state) {
  inputs();
  for (auto _ : state) run_git();
}

BENCHMARK_CAPTURE(BM_ColorLinesToDevNull, block, qv::cli::OutputStream::Buffering::Block)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorLinesToDevNull, line, qv::cli::OutputStream::Buffering::Line)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorLinesToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitColorDiff)->Unit(benchmark::kMillisecond);

}  // namespace formatter_bench
