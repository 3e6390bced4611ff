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

#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qv/git/git_import.h"
#include "qv/repo/transaction.h"
#include "qv/workspace/workspace.h"
#include "qvcli/cli/cli_help.h"
#include "qvcli/cli/cli_parser.h"
#include "vanto/cli/tool_cli.h"

namespace cli_bench {

void run(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
         const std::filesystem::path& cwd = {}, int expected_status = 0) {
  qv::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  if (!cwd.empty()) spec.cwd = cwd;
  spec.stdin_mode = qv::Stdio::Null;
  spec.stdout_mode = qv::Stdio::Null;
  spec.stderr_mode = qv::Stdio::Null;
  const qv::ProcessOutput out = qv::run_process(spec);
  if (out.exit_code != expected_status) std::abort();
}

void run_git() { run({"git", "--version"}); }

void against_git(benchmark::State& state, const std::function<void()>& ours,
                 const std::function<void()>& peer = run_git) {
  const qv::bench::Seconds git = qv::bench::peer_seconds(peer, 20);
  const qv::bench::Seconds best = qv::bench::peer_seconds(ours, 20);
  for (auto _ : state) ours();
  state.counters["vs_git"] = best.wall / git.wall;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["vs_git_cpu"] = best.cpu / git.cpu;
  state.counters["ours_ms"] = best.wall * 1000;
  state.counters["git_ms"] = git.wall * 1000;
}

void BM_StartupVersion(benchmark::State& state) {
  against_git(state, [] { run({QV_VANTO_BINARY, "--version"}, {{"COMPLETE", std::nullopt}}); });
}

void BM_StartupEmptyCommandLine(benchmark::State& state) {
  against_git(state, [] { run({QV_VANTO_BINARY}, {{"COMPLETE", std::nullopt}}, {}, 2); });
}

// A workspace over a generated history of `commits` commits whose `main` is a bookmark, and a home
// without configuration. bench/startup_costs.sh runs the program in the same directories.
struct TrunkWorkspace {
  std::filesystem::path history;
  std::filesystem::path root;
  std::filesystem::path home;

  explicit TrunkWorkspace(int commits) {
    namespace fs = std::filesystem;
    history = qv::bench::generated_repo("qv-bench-cli-", commits);
    const fs::path dir =
        fs::temp_directory_path() / ("qv-bench-cli-workspace-" + std::to_string(commits));
    root = dir / "ws";
    home = dir / "home";
    if (fs::exists(dir / ".done")) return;
    fs::remove_all(dir);
    fs::create_directories(root);
    fs::create_directories(home);
    const qv::ConfigSettings settings = qv::bench::user_settings();
    auto [workspace, repo] = qv::init_workspace_external_git(settings, root, history / ".git");
    qv::RepoTransaction tx = qv::start_repo_transaction(repo);
    qv::GitImportOptions options;
    qv::import_colocated_git_refs(tx.repo(), options);
    qv::commit_transaction(std::move(tx), "import git refs");
    std::ofstream(dir / ".done") << "1";
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"COMPLETE", std::nullopt},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"QV_CONFIG", std::nullopt}};
  }
};

void BM_StartupLoadRepositoryAndResolveTrunk(benchmark::State& state) {
  static std::map<int, TrunkWorkspace> workspaces;
  const int commits = static_cast<int>(state.range(0));
  const TrunkWorkspace& ws = workspaces.try_emplace(commits, commits).first->second;
  against_git(
      state,
      [&] {
        run({QV_VANTO_BINARY, "--ignore-working-copy", "--config=revset-aliases.'trunk()'='main'",
             "stack", "untrack"},
            ws.env(), ws.root);
      },
      // With the heap settings of our main(), inherited from this process (bench_support.h).
      [&] { run({"git", "rev-parse", "main"}, {}, ws.history); });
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
