// The stack commands' ancestry questions on a generated history of 10,000, 100,000 or 1,000,000
// commits (the first argument) whose branches are its bookmarks: `main` the trunk and 200 stacks
// of one to five commits off main's last 5,000 commits (bench/program_workspace.h). The second
// argument places `@`:
//   0  on the new commit on the root the workspace started with, which the index holds before the
//      whole history: whether it lies below a bookmark can only be learnt by walking down to it;
//   1  at the trunk, above the commits the stacks fork off;
//   2  at the top of the last stack.
// Beside `git for-each-ref --no-contains main refs/heads/` on the same history, git's nearest
// question: which branches are not above the trunk (with our heap settings). The ratios should not
// grow with the history wherever `@` is.
//   BM_StackLog: `stack log`, the whole program beside git (the best of 20 runs each): the marker
//     of the current bookmark asks, of every bookmark, whether `@` lies below it.
//   BM_StackOfWorkingCopy: in process, what `stack submit` and `stack sync` ask of the index
//     about `@`: the graph of its stack (descendants of the roots of trunk..@) and the commits the
//     push would send (trunk..the bookmarks of that graph).
//   BM_ConflictsOfEveryBookmark: in process, the question `stack sync --restack` asks bookmark by
//     bookmark (the conflicted commits of trunk..bookmark), over all 200 bookmarks.
// `stack clean` asks the index nothing. bench/stack_log_costs.sh counts the instructions of
// BM_StackLog's two sides.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "bench_support.h"
#include "program_workspace.h"
#include "qv/expr/revset_node.h"
#include "qv/op/op_walk.h"
#include "qv/op/view.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/revset/revset_evaluation.h"
#include "vanto/cli/stack_sync_steps.h"
#include "vanto/forge/bookmark_graph.h"

namespace stack_ancestry_bench {

namespace fs = std::filesystem;

constexpr const char* kPlaces[] = {"root", "trunk", "stack"};

// The operation at which `@` is in `place`, recorded the first time beside the workspace.
void record_places(const qv::ReadonlyRepoPtr& imported, const fs::path& dir) {
  const qv::View& view = imported->view();
  auto bookmark = [&](const char* name) {
    return *qv::ref_target_single_id(qv::view_local_bookmark(view, qv::RefName(name)));
  };
  std::ofstream(dir / "op-root") << imported->op_id().hex();
  const std::pair<const char*, qv::CommitId> moves[] = {{"trunk", bookmark("main")},
                                                        {"stack", bookmark("stack/199")}};
  qv::ReadonlyRepoPtr repo = imported;
  for (const auto& [place, commit] : moves) {
    qv::RepoTransaction tx = qv::start_repo_transaction(repo);
    tx.repo().set_workspace_wc_commit(qv::WorkspaceName("default"), commit);
    repo = qv::commit_transaction(std::move(tx), std::string("@ at the ") + place);
    std::ofstream(dir / (std::string("op-") + place)) << repo->op_id().hex();
  }
}

std::string operation_at(const qv::bench::TrunkWorkspace& ws, const char* place) {
  std::ifstream in(ws.dir / (std::string("op-") + place));
  std::string id;
  in >> id;
  return id;
}

const qv::bench::TrunkWorkspace& workspace(int commits) {
  static std::map<int, qv::bench::TrunkWorkspace> workspaces;
  return workspaces.try_emplace(commits, "stack-log", commits, record_places).first->second;
}

// Only the branches: the store of our workspace adds refs of its own (refs/qv/keep/...) to the
// history's Git repository, which git would otherwise ask about too.
void run_git_peer(const qv::bench::TrunkWorkspace& ws) {
  qv::bench::run_quietly({"git", "for-each-ref", "--no-contains", "main", "refs/heads/"}, {},
                         ws.history);
}

void BM_StackLog(benchmark::State& state) {
  const qv::bench::TrunkWorkspace& ws = workspace(static_cast<int>(state.range(0)));
  const std::string op = operation_at(ws, kPlaces[state.range(1)]);
  qv::bench::processes_against_git(
      state,
      [&] {
        qv::bench::run_quietly({QV_VANTO_BINARY, "--at-op=" + op,
                                "--config=revset-aliases.'trunk()'='main'", "stack", "log"},
                               ws.env(), ws.root);
      },
      [&] { run_git_peer(ws); });
  state.SetLabel(std::string("@ at ") + kPlaces[state.range(1)] + ", " + qv::bench::kPeerHeapLabel);
}
BENCHMARK(BM_StackLog)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::vector<qv::CommitId> evaluate_ids(qv::ResolvedRevsetNodePtr expression,
                                       const qv::RepoAccess& repo) {
  const std::unique_ptr<qv::Revset> revset = qv::optimize_and_evaluate(std::move(expression), repo);
  std::vector<qv::CommitId> ids;
  const auto iter = revset->iter_commit_ids();
  while (auto id = iter->next()) ids.push_back(std::move(*id));
  return ids;
}

// Our repository at the operation where `@` is in `place`, with its trunk and `@`.
struct LoadedPlace {
  qv::ReadonlyRepoPtr repo;
  qv::CommitId trunk;
  qv::CommitId head;
};

LoadedPlace load_place(const qv::bench::TrunkWorkspace& ws, const char* place) {
  const qv::RepoOpener opener = qv::open_existing_repo(
      qv::bench::default_settings(), ws.root / ".qv" / "repo", qv::default_store_registry());
  LoadedPlace loaded;
  loaded.repo =
      qv::load_at(opener, qv::resolve_op_id_prefix(opener.op_store(), operation_at(ws, place)));
  const qv::View& view = loaded.repo->view();
  loaded.trunk = *qv::ref_target_single_id(qv::view_local_bookmark(view, qv::RefName("main")));
  loaded.head = view.wc_commit_ids.begin()->second;
  return loaded;
}

void BM_StackOfWorkingCopy(benchmark::State& state) {
  const qv::bench::TrunkWorkspace& ws = workspace(static_cast<int>(state.range(0)));
  const LoadedPlace at = load_place(ws, kPlaces[state.range(1)]);
  std::size_t pushed = 0;
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] { run_git_peer(ws); });
  qv::bench::timed_against_git(state, git, [&] {
    const vanto::BookmarkGraph graph = vanto::build_bookmark_graph(*at.repo, at.trunk, at.head);
    std::vector<qv::CommitId> targets;
    for (const auto& [name, node] : graph.nodes) {
      targets.insert(targets.end(), node.commit_ids.begin(), node.commit_ids.end());
    }
    pushed =
        targets.empty()
            ? 0
            : evaluate_ids(qv::new_range_node(
                               qv::new_commits_node<qv::ResolvedRevsetState>({at.trunk}),
                               qv::new_commits_node<qv::ResolvedRevsetState>(std::move(targets))),
                           *at.repo)
                  .size();
  });
  state.counters["pushed"] = static_cast<double>(pushed);
  state.SetLabel(std::string("@ at ") + kPlaces[state.range(1)] + ", " + qv::bench::kPeerHeapLabel);
}
BENCHMARK(BM_StackOfWorkingCopy)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ConflictsOfEveryBookmark(benchmark::State& state) {
  const qv::bench::TrunkWorkspace& ws = workspace(static_cast<int>(state.range(0)));
  const LoadedPlace at = load_place(ws, "root");
  const vanto::BookmarkGraph graph = vanto::bookmark_graph_all_bookmarks(*at.repo, at.trunk);
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] { run_git_peer(ws); });
  qv::bench::timed_against_git(state, git, [&] {
    benchmark::DoNotOptimize(vanto::conflicted_stack_commits(*at.repo, graph, at.trunk));
  });
  state.counters["bookmarks"] = static_cast<double>(graph.nodes.size());
}
BENCHMARK(BM_ConflictsOfEveryBookmark)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace stack_ancestry_bench
