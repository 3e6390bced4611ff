// Merged trees through the Git-backed store, beside git on the same commits. The repository is a
// history made by /work/shared/tools/gen-repo.py (or $QV_GEN_REPO) with, on top, a commit that
// fills its tree to 100,000 files and two branches from it that each change 5,000 different files
// (kept in the temporary directory and made once):
// - merging the two branches' trees over the base (run_tree_merger), beside
//   `git merge-tree --write-tree` of the two branches (the same base as their merge base);
// - the entries of the diff from the base's tree to the merged tree (10,000 changed files), beside
//   `git diff-tree -r` of the same two trees.
// Each run of ours loads the backend anew, so no tree is in the store's cache yet.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/hex_util.h"
#include "qv/core/matchers.h"
#include "qv/core/process.h"
#include "qv/merge/tree_diff_adaptors.h"
#include "qv/merge/tree_merge.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace tree_merge_bench {

namespace fs = std::filesystem;

using qv::bench::run;

constexpr int kFiles = 100'000;
// Every 20th file changes on each side, the two sides 10 files apart.
constexpr int kStride = 20;

std::string file_path(int k) {
  return "d" + std::to_string(k % 64) + "/f" + std::to_string(k) + ".txt";
}

std::string commit_header(const std::string& ref, const std::string& from) {
  return "commit " + ref + "\ncommitter Dev <dev@example.com> 1800000000 +0000\ndata 1\nm\nfrom " +
         from + "\n";
}

std::string modify(int k, const std::string& text) {
  return "M 100644 inline " + file_path(k) + "\ndata " + std::to_string(text.size()) + "\n" + text +
         "\n";
}

struct Repo {
  fs::path dir;
  fs::path git_dir;
  std::string base;
  std::string left;
  std::string right;
  std::string merged_tree;

  Repo() {
    dir = fs::temp_directory_path() / "qv-bench-tree-merge-1";
    git_dir = dir / ".git";
    if (!fs::exists(dir / ".done")) {
      fs::remove_all(dir);
      const char* tool = std::getenv("QV_GEN_REPO");
      run({"python3", tool ? tool : "/work/shared/tools/gen-repo.py", dir.string(), "--commits",
           "2000", "--branches", "0", "--files", std::to_string(kFiles)},
          fs::temp_directory_path());
      std::string stream = commit_header("refs/heads/base", "refs/heads/main");
      for (int k = 0; k < kFiles; ++k) {
        stream += modify(k, "file " + std::to_string(k) + "\nline 2\nline 3\n");
      }
      stream += commit_header("refs/heads/left", "refs/heads/base");
      for (int k = 0; k < kFiles; k += kStride) {
        stream += modify(k, "file " + std::to_string(k) + " left\nline 2\nline 3\n");
      }
      stream += commit_header("refs/heads/right", "refs/heads/base");
      for (int k = kStride / 2; k < kFiles; k += kStride) {
        stream += modify(k, "file " + std::to_string(k) + " right\nline 2\nline 3\n");
      }
      run({"git", "fast-import", "--quiet"}, dir, stream);
      std::ofstream(dir / ".done") << "1";
    }
    base = rev_parse("base^{tree}");
    left = rev_parse("left^{tree}");
    right = rev_parse("right^{tree}");
    merged_tree = merge_tree();
  }

  std::string rev_parse(const std::string& rev) const {
    std::string out = run({"git", "--git-dir=" + git_dir.string(), "rev-parse", rev}, dir);
    return out.substr(0, out.find('\n'));
  }

  std::string merge_tree() const {
    std::string out = run({"git", "--git-dir=" + git_dir.string(), "merge-tree", "--write-tree",
                           "refs/heads/left", "refs/heads/right"},
                          dir);
    return out.substr(0, out.find('\n'));
  }
};

Repo& repo() {
  static Repo r;
  return r;
}

qv::TreeId tree_id(const std::string& hex) { return qv::TreeId(*qv::full_hex_decode(hex)); }

// A store over the repository, made once; every run loads a new one from it.
struct StoreDir {
  fs::path dir;
  StoreDir() {
    char tmpl[] = "/tmp/qv-tree-merge-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    qv::git_backend_init_external_repo(qv::bench::default_settings(), dir, repo().git_dir);
  }
  ~StoreDir() { fs::remove_all(dir); }

  std::shared_ptr<qv::Store> load() const {
    return qv::Store::create(qv::git_backend_load(qv::bench::default_settings(), dir), nullptr,
                             qv::FileMergeSettings{});
  }
};

void BM_MergeTwoBranches(benchmark::State& state) {
  Repo& r = repo();
  StoreDir store_dir;
  const qv::TermMerge<qv::TreeId> ids =
      qv::TermMerge<qv::TreeId>::from_terms({tree_id(r.left), tree_id(r.base), tree_id(r.right)});
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] { r.merge_tree(); });
  qv::bench::timed_against_git(state, git, [&] {
    const qv::TermMerge<qv::TreeId> merged = qv::run_tree_merger(store_dir.load(), ids);
    if (!merged.is_resolved() || merged.terms()[0].hex() != r.merged_tree) {
      state.SkipWithError("the merge differs from git's");
    }
  });
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_MergeTwoBranches)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DiffTwoTrees(benchmark::State& state) {
  Repo& r = repo();
  StoreDir store_dir;
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    run({"git", "--git-dir=" + r.git_dir.string(), "diff-tree", "-r", r.base, r.merged_tree},
        r.dir);
  });
  std::size_t changes = 0;
  qv::bench::timed_against_git(state, git, [&] {
    const std::shared_ptr<qv::Store> store = store_dir.load();
    const qv::MergedTree before(store, qv::TermMerge<qv::TreeId>::resolved(tree_id(r.base)),
                                qv::no_conflict_labels());
    const qv::MergedTree after(store, qv::TermMerge<qv::TreeId>::resolved(tree_id(r.merged_tree)),
                               qv::no_conflict_labels());
    const qv::EverythingMatcher everything;
    const auto stream = qv::tree_diff_entries_stream(before, after, everything);
    changes = 0;
    while (auto entry = stream->next()) ++changes;
  });
  if (changes != 2 * kFiles / kStride) state.SkipWithError("unexpected number of changes");
  state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_DiffTwoTrees)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace tree_merge_bench
