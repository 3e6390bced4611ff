// Start-up of the qv-vanto program beside git: `qv-vanto --version` (configuration layers, output
// handle, command line), `qv-vanto` alone (the usage error: the same plus the help text) and a
// dynamic completion request (`COMPLETE=bash qv-vanto -- qv-vanto stack s`, which answers before
// any configuration is read), each beside `git --version`; and `qv-vanto stack untrack` with no
// names, which loads a repository of 10,000, 100,000 or 1,000,000 commits (the argument; from
// /work/shared/tools/gen-repo.py) and resolves `trunk()` to the commit of `main`, beside
// `git rev-parse main` on the same repository: its cost should not grow with the history. Both
// sides are whole processes; `vs_git` is our best wall time divided by git's, `vs_git_cpu` the same
// for user and system time. In process: parsing a command line of 10,000 bookmark names and
// rendering the long help of `stack submit`.
#include <benchmark/benchmark.h>

#include <map>

#include "bench_support.h"
#include "program_workspace.h"
#include "qvcli/cli/cli_help.h"
#include "qvcli/cli/cli_parser.h"
#include "vanto/cli/tool_cli.h"

namespace cli_bench {

using qv::bench::run_quietly;

void run_git() { run_quietly({"git", "--version"}); }

void against_git(benchmark::State& state, const std::function<void()>& ours,
                 const std::function<void()>& peer = run_git) {
  qv::bench::processes_against_git(state, ours, peer);
}

void BM_StartupVersion(benchmark::State& state) {
  against_git(state, [] {
    run_quietly({QV_VANTO_BINARY, "--version"}, {{"COMPLETE", std::nullopt}});
  });
}

void BM_StartupEmptyCommandLine(benchmark::State& state) {
  against_git(state, [] { run_quietly({QV_VANTO_BINARY}, {{"COMPLETE", std::nullopt}}, {}, 2); });
}

void BM_StartupLoadRepositoryAndResolveTrunk(benchmark::State& state) {
  // bench/startup_costs.sh runs the program in the same directories.
  static std::map<int, qv::bench::TrunkWorkspace> workspaces;
  const int commits = static_cast<int>(state.range(0));
  const qv::bench::TrunkWorkspace& ws =
      workspaces.try_emplace(commits, "cli", commits).first->second;
  against_git(
      state,
      [&] {
        run_quietly({QV_VANTO_BINARY, "--ignore-working-copy",
                     "--config=revset-aliases.'trunk()'='main'", "stack", "untrack"},
                    ws.env(), ws.root);
      },
      // With the heap settings of our main(), inherited from this process (bench_support.h).
      [&] {
        run_quietly({"git", "rev-parse", "main"}, {}, ws.history);
      });
}

void BM_StartupCompletionRequest(benchmark::State& state) {
  against_git(state, [] {
    run_quietly({QV_VANTO_BINARY, "--", "qv-vanto", "stack", "s"}, {{"COMPLETE", "bash"}});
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
BENCHMARK(BM_StartupEmptyCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartupCompletionRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartupLoadRepositoryAndResolveTrunk)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParseTenThousandBookmarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCommandAndRenderLongHelp)->Unit(benchmark::kMicrosecond);

}  // namespace cli_bench
