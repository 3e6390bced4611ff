// Renaming a remote with 1,000 packed remote-tracking refs, beside `git remote rename` on a copy of
// the same repository. Each run renames the remote to the other of two names, so every run moves
// all the refs. The setup checks that a rename moved every ref.
//
// git moves the refs one at a time, rewriting the packed refs for each: 16 s for 1,000 refs, 47 s
// for 2,000, more than ten minutes for 10,000 (loose or packed) on the machine this was written
// on, so the peer runs twice and the data stays at 1,000 refs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/git/git_remote.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/signing/signer.h"

namespace qv {
namespace git_remote_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 100;
constexpr int kRefs = 1'000;

struct RemoteRepos {
  fs::path ours;
  fs::path peer;
  ReadonlyRepoPtr repo;
};

std::string count_refs(const fs::path& git_dir, const std::string& prefix) {
  std::string listed = bench::run(
      {"git", "--git-dir=" + git_dir.string(), "for-each-ref", "--format=x", prefix}, git_dir);
  return std::to_string(listed.size() / 2);
}

RemoteRepos& remote_repos() {
  static RemoteRepos data = [] {
    const fs::path dir = fs::temp_directory_path() / "qv-git-remote-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    RemoteRepos r;
    r.ours = dir / "ours.git";
    const std::string git_dir = "--git-dir=" + r.ours.string();
    bench::run({"git", "clone", "-q", "--bare",
                bench::generated_repo("qv-git-remote-bench-history-", kCommits).string(),
                r.ours.string()},
               dir);
    bench::run({"git", git_dir, "remote", "remove", "origin"}, dir);
    std::istringstream listed(bench::run({"git", git_dir, "rev-list", "HEAD"}, dir));
    std::vector<std::string> commits;
    for (std::string line; std::getline(listed, line);) commits.push_back(line);
    bench::run({"git", git_dir, "remote", "add", "origin", "https://example.com/origin.git"}, dir);
    bench::run({"git", git_dir, "config", "branch.main.remote", "origin"}, dir);
    bench::run({"git", git_dir, "config", "branch.main.merge", "refs/heads/main"}, dir);
    std::string create;
    for (int i = 0; i < kRefs; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "b%05d", i);
      create += "create refs/remotes/origin/" + std::string(name) + " " +
                commits[static_cast<std::size_t>(i) % commits.size()] + "\n";
    }
    bench::run({"git", git_dir, "update-ref", "--stdin"}, dir, create);
    bench::run({"git", git_dir, "pack-refs", "--all"}, dir);
    r.peer = dir / "peer.git";
    fs::copy(r.ours, r.peer, fs::copy_options::recursive);
    const ConfigSettings settings = bench::user_settings();
    fs::create_directories(dir / "qv");
    r.repo = create_repo_at(settings, dir / "qv", git_external_backend_initializer(r.ours),
                            signer_from_settings(settings), default_store_initializers());
    return r;
  }();
  return data;
}

void rename_ours(const RemoteRepos& r, std::string_view from, std::string_view to) {
  RepoTransaction tx = start_repo_transaction(r.repo);
  try {
    rename_remote(tx.repo(), RemoteName(from), RemoteName(to));
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", format_error_chain(e, " | ").c_str());
    std::abort();
  }
}

void BM_RenameRemoteWithThousandRefs(benchmark::State& state) {
  RemoteRepos& r = remote_repos();
  rename_ours(r, "origin", "fork");
  if (count_refs(r.ours, "refs/remotes/fork/") != std::to_string(kRefs) ||
      count_refs(r.ours, "refs/remotes/origin/") != "0") {
    std::fprintf(stderr, "the rename missed refs\n");
    std::abort();
  }
  rename_ours(r, "fork", "origin");
  bool peer_forward = true;
  const bench::Seconds git = bench::peer_seconds(
      [&] {
        bench::run({"git", "--git-dir=" + r.peer.string(), "remote", "rename",
                    peer_forward ? "origin" : "fork", peer_forward ? "fork" : "origin"},
                   r.peer);
        peer_forward = !peer_forward;
      },
      2);
  bool forward = true;
  bench::timed_against_git(state, git, [&] {
    rename_ours(r, forward ? "origin" : "fork", forward ? "fork" : "origin");
    forward = !forward;
  });
}
BENCHMARK(BM_RenameRemoteWithThousandRefs)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace git_remote_bench
}  // namespace qv
