// What every completion request does before it completes anything: build the declared
// version-control command tree and parse one partly typed command line with it (errors passed
// over, as completion parses). Beside `git --version` start-up: `vs_git` is the in-process time
// of one build and parse divided by git's whole-process wall time (best of 5), so it says what
// share of a completion request the tree costs.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/commands/vc_commands.h"

namespace {

void run_git() {
  qv::ProcessSpec spec;
  spec.argv = {"git", "--version"};
  spec.stdin_mode = qv::Stdio::Null;
  spec.stdout_mode = qv::Stdio::Null;
  spec.stderr_mode = qv::Stdio::Null;
  if (!qv::run_process(spec).success()) std::abort();
}

void build_and_parse(benchmark::State& state, qv::cli::Command (*tree_of)()) {
  const qv::bench::Seconds git = qv::bench::peer_seconds(run_git);
  const std::vector<std::string> words = {"qv",     "log",       "-r", "trunk()..@",
                                          "--stat", "--context", "3",  "src/"};
  double seconds = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    qv::cli::Command tree = tree_of();
    tree.disable_help_subcommand().ignore_errors().build();
    qv::cli::ArgMatches matches = qv::cli::parse_command_line(tree, words);
    benchmark::DoNotOptimize(&matches);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  state.counters["vs_git"] = seconds / static_cast<double>(runs) / git.wall;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["git_ms"] = git.wall * 1000;
}

void BM_BuildDeclaredTreeAndParse(benchmark::State& state) {
  build_and_parse(state, qv::cli::declared_command_tree);
}

// The size of the finished tree (some 430 arguments) while its declarations are still being
// written: every top-level command carries the ten diff formatting options, 460 arguments.
qv::cli::Command stand_in_tree() {
  qv::cli::Command tree = qv::cli::declared_command_tree();
  qv::cli::Command filled("qv");
  for (const qv::cli::Command& sub : tree.subcommands()) {
    filled.subcommand(qv::cli::diff_format_args_define(qv::cli::Command(sub.name())));
  }
  return filled;
}

void BM_BuildStandInFullTreeAndParse(benchmark::State& state) {
  build_and_parse(state, stand_in_tree);
}

BENCHMARK(BM_BuildDeclaredTreeAndParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildStandInFullTreeAndParse)->Unit(benchmark::kMicrosecond);

}  // namespace
