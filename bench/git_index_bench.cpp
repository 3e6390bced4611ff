// Resetting the Git index of a colocated workspace to a tree of 100,000 files (the parent of the
// working-copy commit, which changes one file and adds another), beside `git read-tree` of the
// same tree into the same index file.
//
// The history is made with `git fast-import` in a bare repository, which our repository uses as
// its external store. Both sides start from the index the previous run left, as a repeated reset
// does. The setup checks that our index lists what git's does, but for the intent-to-add entry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "qv/git/git_backing_repo.h"
#include "qv/git/git_index.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/signing/signer.h"

namespace qv {
namespace git_index_bench {

namespace fs = std::filesystem;

// 100 directories of 10 subdirectories of 100 files.
constexpr int kDirs = 100;
constexpr int kSubdirs = 10;
constexpr int kFilesPerDir = 100;

std::string file_path(int d, int s, int f) {
  char path[40];
  std::snprintf(path, sizeof path, "d%03d/s%02d/f%03d.txt", d, s, f);
  return path;
}

std::string data_command(const std::string& text) {
  return "data " + std::to_string(text.size()) + "\n" + text + "\n";
}

// Commit "main~1" holds the 100,000 files; "main" changes one and adds one.
std::string history_stream() {
  std::ostringstream out;
  out << "commit refs/heads/main\n"
      << "committer Bench <bench@example.com> 1000000000 +0000\n"
      << data_command("files");
  for (int d = 0; d < kDirs; ++d) {
    for (int s = 0; s < kSubdirs; ++s) {
      for (int f = 0; f < kFilesPerDir; ++f) {
        const std::string path = file_path(d, s, f);
        out << "M 100644 inline " << path << "\n" << data_command("content of " + path + "\n");
      }
    }
  }
  out << "\ncommit refs/heads/main\n"
      << "committer Bench <bench@example.com> 1000000001 +0000\n"
      << data_command("working copy") << "M 100644 inline " << file_path(0, 0, 0) << "\n"
      << data_command("changed\n") << "M 100644 inline added.txt\n"
      << data_command("added\n") << "\n";
  return out.str();
}

struct IndexRepo {
  fs::path git_dir;
  ReadonlyRepoPtr repo;
  StoreCommit wc;
  std::string parent_hex;
};

IndexRepo& index_repo() {
  static IndexRepo data = [] {
    IndexRepo d;
    const fs::path dir = fs::temp_directory_path() / "qv-git-index-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "qv");
    d.git_dir = dir / "files.git";
    bench::run({"git", "init", "-q", "--bare", d.git_dir.string()}, dir);
    bench::run({"git", "--git-dir=" + d.git_dir.string(), "fast-import", "--quiet"}, dir,
               history_stream());
    const std::vector<CommitId> ids = bench::commit_ids_of_lines(
        bench::run({"git", "--git-dir=" + d.git_dir.string(), "rev-parse", "main", "main~1"}, dir));
    d.parent_hex = ids[1].hex();
    const ConfigSettings settings = bench::user_settings();
    ReadonlyRepoPtr created =
        create_repo_at(settings, dir / "qv", git_external_backend_initializer(d.git_dir),
                       signer_from_settings(settings), default_store_initializers());
    RepoTransaction tx = start_repo_transaction(created);
    d.wc = tx.repo().store()->read_commit(ids[0]);
    tx.repo().record_new_head(d.wc);
    d.repo = commit_transaction(std::move(tx), "working copy");
    return d;
  }();
  return data;
}

void reset_index(const IndexRepo& d) {
  const std::unique_ptr<GitRepo> git_repo = git_repo_of_store(*d.repo->store());
  reset_git_index(*d.repo, *git_repo, d.wc);
}

void BM_ResetGitIndexHundredThousandFiles(benchmark::State& state) {
  IndexRepo& d = index_repo();
  const std::string git_dir_arg = "--git-dir=" + d.git_dir.string();
  // Ours lists git's entries plus the intent-to-add entry of the added file.
  bench::run({"git", git_dir_arg, "read-tree", d.parent_hex}, d.git_dir);
  const std::string from_git = bench::run({"git", git_dir_arg, "ls-files", "-s"}, d.git_dir);
  reset_index(d);
  const std::string from_us = bench::run({"git", git_dir_arg, "ls-files", "-s"}, d.git_dir);
  const std::string added = "100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\tadded.txt\n";
  if (from_us != added + from_git ||
      from_git.size() < static_cast<std::size_t>(kDirs * kSubdirs * kFilesPerDir) * 60) {
    std::fprintf(stderr, "the reset index differs from git's\n");
    std::abort();
  }
  const bench::Seconds git = bench::peer_seconds([&] {
    bench::run({"git", git_dir_arg, "read-tree", d.parent_hex}, d.git_dir);
  });
  reset_index(d);
  bench::timed_against_git(state, git, [&] { reset_index(d); });
}
BENCHMARK(BM_ResetGitIndexHundredThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace git_index_bench
}  // namespace qv
