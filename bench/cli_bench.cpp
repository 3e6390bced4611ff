// Start-up of the qv-vanto program beside `git --version`: `qv-vanto --version` (configuration
// layers, output handle, command line) and a dynamic completion request (`COMPLETE=bash
// qv-vanto -- qv-vanto stack s`, which answers before any configuration is read). Both sides are
// whole processes; `vs_git` is our best wall time divided by git's, `vs_git_cpu` the same for
// user and system time. In process: parsing a command line of 10,000 bookmark names and
// rendering the long help of `stack submit`.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qvcli/cli_help.h"
#include "qvcli/cli_parser.h"
#include "vanto/cli/tool_cli.h"

namespace cli_bench {

void run(std::vector<std::string> argv,
         std::map<std::string, std::optional<std::string>> env = {}) {
  qv::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  spec.stdin_mode = qv::Stdio::Null;
  spec.stdout_mode = qv::Stdio::Null;
  spec.stderr_mode = qv::Stdio::Null;
  const qv::ProcessOutput out = qv::run_process(spec);
  if (!out.success()) std::abort();
}

void run_git() { run({"git", "--version"}); }

void against_git(benchmark::State& state, const std::function<void()>& ours) {
  const qv::bench::Seconds git = qv::bench::peer_seconds(run_git);
  const qv::bench::Seconds best = qv::bench::peer_seconds(ours);
  for (auto _ : state) ours();
  state.counters["vs_git"] = best.wall / git.wall;
  state.counters["vs_git_cpu"] = best.cpu / git.cpu;
  state.counters["ours_ms"] = best.wall * 1000;
  state.counters["git_ms"] = git.wall * 1000;
}

void BM_StartupVersion(benchmark::State& state) {
  against_git(state, [] { run({QV_VANTO_BINARY, "--version"}, {{"COMPLETE", std::nullopt}}); });
}

void BM_StartupCompletionRequest(benchmark::State& state) {
  against_git(state, [] {
    run({QV_VANTO_BINARY, "--", "qv-vanto", "stack", "s"}, {{"COMPLETE", "bash"}});
  });
}

void BM_ParseTenThousandBookmarks(benchmark::State& state) {
  std::vector<std::string> args = {"qv-vanto", "--no-pager", "stack", "untrack"};
  for (int i = 0; i < 10000; ++i) args.push_back("feature-" + std::to_string(i));
  qv::cli::Command command = vanto::build_cli_command();
  command.build();
  for (auto _ : state) {
    vanto::Cli cli = vanto::cli_from_matches(qv::cli::parse_command_line(command, args));
    benchmark::DoNotOptimize(&cli);
  }
}

void BM_BuildCommandAndRenderLongHelp(benchmark::State& state) {
  for (auto _ : state) {
    qv::cli::Command command = vanto::build_cli_command();
    command.build();
    const qv::cli::Command& submit = *command.find_subcommand("stack")->find_subcommand("submit");
    std::string text = qv::cli::render_help(submit, true).ansi();
    benchmark::DoNotOptimize(text.data());
  }
}

BENCHMARK(BM_StartupVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartupCompletionRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseTenThousandBookmarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCommandAndRenderLongHelp)->Unit(benchmark::kMicrosecond);

}  // namespace cli_bench
