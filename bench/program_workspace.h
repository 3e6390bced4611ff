// Running the program and its git peer as whole processes, and the workspace they run in.
//
// TrunkWorkspace: a workspace of ours over a generated Git history, as `qv git init` over an
// existing repository leaves it: the store bound to the history's Git repository, every branch
// imported as a bookmark
// (`main`, `side` and the 200 branches `stack/<i>` of /work/shared/tools/gen-repo.py), and the
// working-copy commit the new commit on the root that the workspace started with, so it comes
// before the whole history in the index. With a home without configuration, for running the
// program in it beside git in the history's own directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qv/git/git_import.h"
#include "qv/repo/transaction.h"
#include "qv/workspace/workspace.h"

namespace qv::bench {

// Runs `argv` with its standard streams on /dev/null and the environment changed by `env`; any
// other exit status than `expected_status` ends the benchmark program.
inline void run_quietly(std::vector<std::string> argv,
                        std::map<std::string, std::optional<std::string>> env = {},
                        const std::filesystem::path& cwd = {}, int expected_status = 0) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  if (!cwd.empty()) spec.cwd = cwd;
  spec.stdin_mode = Stdio::Null;
  spec.stdout_mode = Stdio::Null;
  spec.stderr_mode = Stdio::Null;
  const ProcessOutput out = run_process(spec);
  if (out.exit_code != expected_status) std::abort();
}

// The best of `runs` runs of each side, both whole processes: `vs_git` is our best wall time
// divided by git's, `vs_git_cpu` the same for user and system time.
inline void processes_against_git(benchmark::State& state, const std::function<void()>& ours,
                                  const std::function<void()>& peer, int runs = 20) {
  const Seconds git = peer_seconds(peer, runs);
  const Seconds best = peer_seconds(ours, runs);
  for (auto _ : state) ours();
  state.counters["vs_git"] = best.wall / git.wall;
  state.SetLabel(kPeerHeapLabel);
  state.counters["vs_git_cpu"] = best.cpu / git.cpu;
  state.counters["ours_ms"] = best.wall * 1000;
  state.counters["git_ms"] = git.wall * 1000;
}

struct TrunkWorkspace {
  // The generated history (generated_repo) and the workspace's own directory.
  std::filesystem::path history;
  std::filesystem::path dir;
  std::filesystem::path root;
  std::filesystem::path home;

  // Made once in the temporary directory as `qv-bench-<name>-workspace-<commits>` over the history
  // `qv-bench-cli-<commits>` (which every such workspace shares), then kept. `after_import`, when
  // given, goes on from the repository as the import left it, the first time only.
  TrunkWorkspace(const std::string& name, int commits,
                 const std::function<void(const ReadonlyRepoPtr&, const std::filesystem::path&)>&
                     after_import = {}) {
    namespace fs = std::filesystem;
    history = generated_repo("qv-bench-cli-", commits);
    dir =
        fs::temp_directory_path() / ("qv-bench-" + name + "-workspace-" + std::to_string(commits));
    root = dir / "ws";
    home = dir / "home";
    if (fs::exists(dir / ".done")) return;
    fs::remove_all(dir);
    fs::create_directories(root);
    fs::create_directories(home);
    const ConfigSettings settings = user_settings();
    auto [workspace, repo] = init_workspace_external_git(settings, root, history / ".git");
    RepoTransaction tx = start_repo_transaction(repo);
    GitImportOptions options;
    import_colocated_git_refs(tx.repo(), options);
    const ReadonlyRepoPtr imported = commit_transaction(std::move(tx), "import git refs");
    if (after_import) after_import(imported, dir);
    std::ofstream(dir / ".done") << "1";
  }

  // The program's environment: no completion request, no user configuration.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"COMPLETE", std::nullopt},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"QV_CONFIG", std::nullopt}};
  }
};

}  // namespace qv::bench
