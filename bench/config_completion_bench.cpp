// Completion of `--config` over the whole configuration schema beside `git --version`: the request
// as the shell makes it (`COMPLETE=bash qv-vanto -- qv-vanto --config ""`, which parses the
// schema and offers every leaf key), as whole processes, and the completer alone in process.
// `vs_git` is our best wall time divided by git's, `vs_git_cpu` the same for processor time.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qvcli/completion/config_completers.h"

namespace {

// The candidates of the completion request, one a line; a request that fails, or offers no
// `ui.color=`, ends the benchmark program.
std::string config_key_request() {
  qv::ProcessSpec spec;
  spec.argv = {QV_VANTO_BINARY, "--", "qv-vanto", "--config", ""};
  spec.env = {{"COMPLETE", "bash"}};
  spec.stdin_mode = qv::Stdio::Null;
  qv::ProcessOutput answer = qv::run_process(spec);
  if (!answer.success() || answer.stdout_data.find("\nui.color=\n") == std::string::npos) {
    std::abort();
  }
  return std::move(answer.stdout_data);
}

void git_version() { qv::bench::run({"git", "--version"}, "."); }

void BM_ConfigKeyCompletionRequest(benchmark::State& state) {
  const qv::bench::Seconds git = qv::bench::peer_seconds(git_version, 20);
  const qv::bench::Seconds ours = qv::bench::peer_seconds([] { config_key_request(); }, 20);
  for (auto _ : state) benchmark::DoNotOptimize(config_key_request().size());
  state.counters["vs_git"] = ours.wall / git.wall;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["vs_git_cpu"] = ours.cpu / git.cpu;
  state.counters["ours_ms"] = ours.wall * 1000;
  state.counters["git_ms"] = git.wall * 1000;
}

void BM_ConfigKeyCompleterInProcess(benchmark::State& state) {
  qv::bench::timed_against_git(state, qv::bench::peer_seconds(git_version, 20), [] {
    std::vector<qv::cli::CompletionCandidate> keys = qv::cli::complete_config_key_value("");
    benchmark::DoNotOptimize(keys.data());
  });
}

BENCHMARK(BM_ConfigKeyCompletionRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConfigKeyCompleterInProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
