// Rewrite operations beside git on the same histories:
// - one bisection step over a linear range of 100,000 commits, beside `git rev-list --bisect`;
// - fixing the files of 300 commits with `tr a-z A-Z`, beside `git filter-branch --tree-filter`
//   running the same tool over the same history.
//
// Both histories are made with `git fast-import`; our repositories use those Git repositories as
// their external stores and see the same commits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/stacked_config.h"
#include "qv/core/matchers.h"
#include "qv/expr/revset_node.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/rewrite/bisect.h"
#include "qv/rewrite/fix.h"
#include "qv/store/signing/signer.h"
#include "qv/store/store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct MirroredHistory {
  fs::path dir;
  fs::path git_dir;
  std::vector<std::string> git_commits;  // oldest first
  ReadonlyRepoPtr repo;
  std::vector<CommitId> commits;  // the same, as ids
};

// Imports `stream` into a new bare repository under `name`, then makes our repository on it see
// the history: reading the head of main imports every Git commit (same ids), and one operation
// records it as the head.
MirroredHistory mirror(const std::string& name, const std::string& stream) {
  MirroredHistory h;
  h.dir = fs::temp_directory_path() / name;
  fs::remove_all(h.dir);
  fs::create_directories(h.dir);
  h.git_dir = h.dir / "history.git";
  bench::run({"git", "init", "-q", "--bare", h.git_dir.string()}, h.dir);
  bench::run({"git", "--git-dir=" + h.git_dir.string(), "fast-import", "--quiet"}, h.dir, stream);
  std::istringstream listed(bench::run(
      {"git", "--git-dir=" + h.git_dir.string(), "rev-list", "--reverse", "main"}, h.dir));
  for (std::string line; std::getline(listed, line);) h.git_commits.push_back(line);
  h.commits = bench::commit_ids_of_lines(listed.str());

  const ConfigSettings settings = bench::user_settings();
  const fs::path repo_dir = h.dir / "qv";
  fs::create_directories(repo_dir);
  ReadonlyRepoPtr root =
      create_repo_at(settings, repo_dir, git_external_backend_initializer(h.git_dir),
                     signer_from_settings(settings), default_store_initializers());
  const StoreCommit head = root->store()->read_commit(h.commits.back());
  RepoTransaction import = start_repo_transaction(root);
  import.repo().record_new_head(head);
  h.repo = commit_transaction(std::move(import), "import history");
  return h;
}

std::string commit_header(int n) {
  const std::string message = "commit " + std::to_string(n) + "\n";
  return "commit refs/heads/main\ncommitter Bench <bench@example.com> " +
         std::to_string(1'000'000'000 + n) + " +0000\ndata " + std::to_string(message.size()) +
         "\n" + message;
}

// ---- bisection ----

constexpr int kBisectCommits = 100'000;

MirroredHistory& bisect_history() {
  static MirroredHistory h = [] {
    std::string stream;
    for (int c = 0; c < kBisectCommits; ++c) {
      const std::string text = std::to_string(c) + "\n";
      stream += commit_header(c) + "M 100644 inline n\ndata " + std::to_string(text.size()) + "\n" +
                text + "\n";
    }
    return mirror("qv-rewrite-bisect-bench", stream);
  }();
  return h;
}

void BM_BisectionStepOverOneHundredThousandCommits(benchmark::State& state) {
  MirroredHistory& h = bisect_history();
  const bench::Seconds git = bench::peer_seconds([&] {
    bench::run(
        {"git", "--git-dir=" + h.git_dir.string(), "rev-list", "--bisect", h.git_commits.back()},
        h.dir);
  });
  const BisectionState search =
      bisection_new(*h.repo, new_range_node(new_root_node(), new_commit_node(h.commits.back())));
  bench::timed_against_git(state, git, [&] {
    const BisectionStep step = bisection_next_step(search);
    benchmark::DoNotOptimize(step.commit());
  });
}
BENCHMARK(BM_BisectionStepOverOneHundredThousandCommits)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ---- fixing files ----

constexpr int kFixCommits = 300;
constexpr int kFixFiles = 10;
constexpr int kFixLines = 50;

MirroredHistory& fix_history() {
  static MirroredHistory h = [] {
    std::vector<std::vector<std::string>> files(kFixFiles);
    for (int f = 0; f < kFixFiles; ++f) {
      for (int l = 0; l < kFixLines; ++l) {
        files[f].push_back("file " + std::to_string(f) + " line " + std::to_string(l));
      }
    }
    std::string stream;
    for (int c = 0; c < kFixCommits; ++c) {
      stream += commit_header(c);
      // The first commit adds every file; each later one edits a line of one file.
      for (int f = 0; f < kFixFiles; ++f) {
        if (c > 0 && f != c % kFixFiles) continue;
        if (c > 0) files[f][c % kFixLines] = "edited in commit " + std::to_string(c);
        std::string text;
        for (const std::string& line : files[f]) text += line + "\n";
        stream += "M 100644 inline src/file" + std::to_string(f) + ".txt\ndata " +
                  std::to_string(text.size()) + "\n" + text;
      }
      stream += "\n";
    }
    MirroredHistory mirrored = mirror("qv-rewrite-fix-bench", stream);
    // A work tree for filter-branch, borrowing the history's objects.
    const fs::path work = mirrored.dir / "work";
    bench::run({"git", "init", "-q", work.string()}, mirrored.dir);
    std::ofstream(work / ".git" / "objects" / "info" / "alternates")
        << (mirrored.git_dir / "objects").string() << "\n";
    return mirrored;
  }();
  return h;
}

// filter-branch runs several git processes per commit, so one run takes many seconds: it is timed
// once instead of best of five.
bench::Seconds peer_seconds_once(const std::function<void()>& run_peer) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = bench::children_cpu_seconds();
  run_peer();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          bench::children_cpu_seconds() - cpu_start};
}

void BM_FixFilesOfThreeHundredCommits(benchmark::State& state) {
  MirroredHistory& h = fix_history();
  const fs::path work = h.dir / "work";
  const bench::Seconds git = peer_seconds_once([&] {
    bench::run({"git", "update-ref", "refs/heads/fixed", h.git_commits.back()}, work);
    bench::run({"git", "symbolic-ref", "HEAD", "refs/heads/fixed"}, work);
    bench::run({"git", "reset", "-q", "--hard"}, work);
    ProcessSpec spec;
    spec.argv = {"git",
                 "filter-branch",
                 "-f",
                 "--tree-filter",
                 "find . -type f -exec sh -c 'tr a-z A-Z < \"$1\" > \"$1.new\" && "
                 "mv \"$1.new\" \"$1\"' _ {} \\;",
                 "fixed"};
    spec.cwd = work;
    spec.env = {{"FILTER_BRANCH_SQUELCH_WARNING", "1"},
                {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    if (!run_process(spec).success()) std::abort();
  });
  const FixTool tool{{"tr", "a-z", "A-Z"}};
  const std::vector<CommitId> roots = {h.commits.front()};
  bench::timed_against_git(state, git, [&] {
    EditableRepo repo(h.repo);
    ParallelFileFixer fixer(run_fix_tools([&](const RepoPath&) { return &tool; }));
    const FixSummary summary = fix_files_in_commits(roots, EverythingMatcher(), false, repo, fixer);
    if (summary.num_fixed_commits != kFixCommits) std::abort();
  });
}
BENCHMARK(BM_FixFilesOfThreeHundredCommits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qv
