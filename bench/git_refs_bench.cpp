// Importing 10,000 Git refs (5,000 branches and 5,000 tags) into a view that has none, beside
// `git for-each-ref` listing them, once as loose refs and once packed (as `git gc` leaves them);
// and exporting 10,000 bookmarks as new branches, beside `git update-ref --stdin` creating the same
// branches.
//
// Both repositories hold the same 200-commit history made with `git fast-import`; our repositories
// use them as external stores. The setup checks that an import and an export see every ref.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/default_config.h"
#include "qv/config/stacked_config.h"
#include "qv/git/git_export.h"
#include "qv/git/git_import.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/signing/signer.h"

namespace qv {
namespace git_refs_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 200;
constexpr int kRefsPerKind = 5000;

struct RefsRepo {
  fs::path git_dir;
  ReadonlyRepoPtr repo;
  std::vector<std::string> commits;
};

std::string history_stream() {
  std::ostringstream out;
  for (int c = 0; c < kCommits; ++c) {
    const std::string message = "commit " + std::to_string(c) + "\n";
    const std::string text = "version " + std::to_string(c) + "\n";
    out << "commit refs/heads/main\n"
        << "committer Bench <bench@example.com> " << 1'000'000'000 + c << " +0000\n"
        << "data " << message.size() << "\n"
        << message << "M 100644 inline file\n"
        << "data " << text.size() << "\n"
        << text << "\n";
  }
  return out.str();
}

std::string git_dir_arg(const RefsRepo& d) { return "--git-dir=" + d.git_dir.string(); }

// A bare repository with the history and a repository of ours over it.
RefsRepo make_repo(const fs::path& dir) {
  RefsRepo d;
  fs::remove_all(dir);
  fs::create_directories(dir);
  d.git_dir = dir / "history.git";
  bench::run({"git", "init", "-q", "--bare", d.git_dir.string()}, dir);
  bench::run({"git", git_dir_arg(d), "fast-import", "--quiet"}, dir, history_stream());
  std::istringstream listed(
      bench::run({"git", git_dir_arg(d), "rev-list", "--reverse", "main"}, dir));
  for (std::string line; std::getline(listed, line);) d.commits.push_back(line);
  const ConfigSettings settings = bench::user_settings();
  fs::create_directories(dir / "qv");
  d.repo = create_repo_at(settings, dir / "qv", git_external_backend_initializer(d.git_dir),
                          signer_from_settings(settings), default_store_initializers());
  return d;
}

std::string ref_name(const char* prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", prefix, i);
  return name;
}

RefsRepo make_import_repo(const std::string& name, bool packed) {
  RefsRepo d = make_repo(fs::temp_directory_path() / name);
  std::string stdin_text;
  for (int i = 0; i < kRefsPerKind; ++i) {
    stdin_text += "create refs/heads/" + ref_name("b", i) + " " + d.commits[i % kCommits] + "\n";
    stdin_text +=
        "create refs/tags/" + ref_name("t", i) + " " + d.commits[(i * 7) % kCommits] + "\n";
  }
  bench::run({"git", git_dir_arg(d), "update-ref", "--stdin"}, d.git_dir, stdin_text);
  if (packed) bench::run({"git", git_dir_arg(d), "pack-refs", "--all"}, d.git_dir);
  return d;
}

RefsRepo& import_repo() {
  static RefsRepo data = make_import_repo("qv-git-refs-import-bench", false);
  return data;
}

RefsRepo& packed_import_repo() {
  static RefsRepo data = make_import_repo("qv-git-refs-packed-import-bench", true);
  return data;
}

GitImportStats import_all(const RefsRepo& d) {
  RepoTransaction tx = start_repo_transaction(d.repo);
  GitImportOptions options;
  options.abandon_unreachable_commits = false;
  return import_colocated_git_refs(tx.repo(), options);
}

void import_against_for_each_ref(benchmark::State& state, RefsRepo& d) {
  const GitImportStats check = import_all(d);
  // Every branch (and "main") and every tag.
  if (check.changed_remote_bookmarks.size() != kRefsPerKind + 1 ||
      check.changed_remote_tags.size() != kRefsPerKind) {
    std::fprintf(stderr, "the import missed refs\n");
    std::abort();
  }
  const bench::Seconds git = bench::peer_seconds([&] {
    bench::run({"git", git_dir_arg(d), "for-each-ref"}, d.git_dir);
  });
  bench::timed_against_git(state, git, [&] {
    const GitImportStats stats = import_all(d);
    benchmark::DoNotOptimize(stats.changed_remote_bookmarks.data());
  });
}
void BM_ImportTenThousandRefs(benchmark::State& state) {
  import_against_for_each_ref(state, import_repo());
}
BENCHMARK(BM_ImportTenThousandRefs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportTenThousandPackedRefs(benchmark::State& state) {
  import_against_for_each_ref(state, packed_import_repo());
}
BENCHMARK(BM_ImportTenThousandPackedRefs)->Unit(benchmark::kMillisecond)->Iterations(3);

struct ExportRepo {
  RefsRepo refs;
  ReadonlyRepoPtr with_bookmarks;
  std::string create_text;
  std::string delete_text;
};

ExportRepo& export_repo() {
  static ExportRepo data = [] {
    ExportRepo e{make_repo(fs::temp_directory_path() / "qv-git-refs-export-bench"), {}, {}, {}};
    RepoTransaction tx = start_repo_transaction(e.refs.repo);
    std::vector<StoreCommit> heads;
    for (const std::string& hex : e.refs.commits) {
      heads.push_back(tx.repo().store()->read_commit(CommitId(*full_hex_decode(hex))));
    }
    tx.repo().record_new_heads(heads);
    for (int i = 0; i < 2 * kRefsPerKind; ++i) {
      const std::string name = ref_name("e", i);
      const std::string& hex = e.refs.commits[i % kCommits];
      tx.repo().put_local_bookmark(RefName(name),
                                   RefTarget::normal(CommitId(*full_hex_decode(hex))));
      e.create_text += "create refs/heads/" + name + " " + hex + "\n";
      e.delete_text += "delete refs/heads/" + name + "\n";
    }
    e.with_bookmarks = commit_transaction(std::move(tx), "bookmarks");
    return e;
  }();
  return data;
}

bench::Seconds now_seconds() {
  return {
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
      bench::thread_cpu_seconds() + bench::children_cpu_seconds()};
}

void BM_ExportTenThousandRefs(benchmark::State& state) {
  ExportRepo& e = export_repo();
  const RefsRepo& d = e.refs;
  auto reset = [&] {
    bench::run({"git", git_dir_arg(d), "update-ref", "--stdin"}, d.git_dir, e.delete_text);
  };
  // The peer: the best of five runs, each on a repository without the branches.
  bench::Seconds git{1e9, 1e9};
  for (int i = 0; i < 5; ++i) {
    reset();
    const bench::Seconds start = now_seconds();
    bench::run({"git", git_dir_arg(d), "update-ref", "--stdin"}, d.git_dir, e.create_text);
    const bench::Seconds end = now_seconds();
    git.wall = std::min(git.wall, end.wall - start.wall);
    git.cpu = std::min(git.cpu, end.cpu - start.cpu);
  }
  bench::Seconds ours;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    RepoTransaction tx = start_repo_transaction(e.with_bookmarks);
    state.ResumeTiming();
    const bench::Seconds start = now_seconds();
    const GitExportStats stats = export_view_refs_to_git(tx.repo());
    const bench::Seconds end = now_seconds();
    ours.wall += end.wall - start.wall;
    ours.cpu += end.cpu - start.cpu;
    if (!stats.failed_bookmarks.empty()) {
      std::fprintf(stderr, "the export failed for some bookmarks\n");
      std::abort();
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["vs_git"] = ours.wall / n / git.wall;
  state.counters["vs_git_cpu"] = ours.cpu / n / git.cpu;
  state.counters["git_ms"] = git.wall * 1000;
  state.counters["git_cpu_ms"] = git.cpu * 1000;
}
BENCHMARK(BM_ExportTenThousandRefs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace git_refs_bench
}  // namespace qv
