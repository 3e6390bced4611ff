// A completion request of the typed line `qv-vanto stack log --config a=b -R . ` (the cursor on a
// new word) in a workspace, beside `git --version`:
//   - CompletionRequest: the whole qv-vanto process answering it with COMPLETE=bash;
//   - PrepareQueryCommand: in process, what a completer adds before it starts its own child:
//     building the version-control command tree, loading the configuration of the workspace and
//     of the typed repository, parsing the words (completion_query_command).
// A request whose completer runs costs about the sum of the two. `vs_git` is our wall time
// divided by git's best, `vs_git_cpu` the same for processor time.
#include <benchmark/benchmark.h>

#include <chrono>

#include <unistd.h>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qvcli/completion/query_command.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTyped = {"qv-vanto", "stack", "log", "--config",
                                         "a=b",      "-R",    ".",   ""};

// A workspace root (its ".qv" with a repository directory) and a home without configuration.
class Workspace {
 public:
  Workspace() {
    char pattern[] = "/tmp/qv-completion-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "ws" / ".qv" / "repo");
    fs::create_directories(root_ / "home");
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  fs::path dir() const { return root_ / "ws"; }
  fs::path home() const { return root_ / "home"; }

 private:
  fs::path root_;
};

void run_git() {
  qv::ProcessSpec spec;
  spec.argv = {"git", "--version"};
  spec.stdin_mode = qv::Stdio::Null;
  spec.stdout_mode = qv::Stdio::Null;
  spec.stderr_mode = qv::Stdio::Null;
  if (!qv::run_process(spec).success()) std::abort();
}

void BM_CompletionRequest(benchmark::State& state) {
  Workspace workspace;
  qv::ProcessSpec spec;
  spec.argv = {QV_VANTO_BINARY, "--"};
  spec.argv.insert(spec.argv.end(), kTyped.begin(), kTyped.end());
  spec.cwd = workspace.dir();
  spec.env = {{"COMPLETE", "bash"},
              {"HOME", workspace.home().string()},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"QV_CONFIG", std::nullopt}};
  spec.stdin_mode = qv::Stdio::Null;
  auto request = [&] {
    if (!qv::run_process(spec).success()) std::abort();
  };
  const qv::bench::Seconds git = qv::bench::peer_seconds(run_git);
  const qv::bench::Seconds best = qv::bench::peer_seconds(request);
  for (auto _ : state) request();
  state.counters["vs_git"] = best.wall / git.wall;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["vs_git_cpu"] = best.cpu / git.cpu;
  state.counters["ours_ms"] = best.wall * 1000;
  state.counters["git_ms"] = git.wall * 1000;
}

void BM_PrepareQueryCommand(benchmark::State& state) {
  Workspace workspace;
  const fs::path before = fs::current_path();
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  ::setenv("HOME", workspace.home().c_str(), 1);
  fs::current_path(workspace.dir());
  std::vector<std::string> process_args = {QV_VANTO_BINARY, "--"};
  process_args.insert(process_args.end(), kTyped.begin(), kTyped.end());
  qv::bench::timed_against_git(state, qv::bench::peer_seconds(run_git), [&] {
    qv::cli::CompletionQueryResult result = qv::cli::completion_query_command(
        QV_VANTO_BINARY, process_args, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!std::holds_alternative<qv::cli::CompletionQuery>(result)) std::abort();
    benchmark::DoNotOptimize(&result);
  });
  fs::current_path(before);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

BENCHMARK(BM_CompletionRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareQueryCommand)->Unit(benchmark::kMillisecond);

}  // namespace
