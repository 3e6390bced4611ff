// The Git-backed store on a generated history of 50,000 commits (made once with git fast-import
// by /work/shared/tools/gen-repo.py, or $QV_GEN_REPO, and kept in the temporary directory):
// - reading every commit through the backend, beside `git cat-file --batch` reading the same ids;
// - importing every head commit into a new store (each commit parsed, its extras entry built and
//   all saved as one table segment, one keep reference per head), beside `git rev-list --all | wc
//   -l`;
// - writing 1,000 and 10,000 small commits into a new repository (each changes one of 50 files: a
//   blob, the root tree and the commit), beside `git fast-import` writing the same commits. The
//   counter `us_per_commit` (our processor time per commit) must be the same at both sizes.
// Every peer runs with our heap settings (bench_support.h).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/file_util.h"
#include "qv/core/tree_record.h"
#include "qv/store/git_backend.h"

namespace git_backend_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 50000;

using qv::bench::run;

struct History {
  fs::path git_dir;
  std::string all_ids_text;
  std::vector<qv::CommitId> all_ids;
  std::vector<qv::CommitId> heads;

  History() {
    const fs::path dir = qv::bench::generated_repo("qv-bench-git-", kCommits);
    git_dir = dir / ".git";
    all_ids_text = run({"git", "--git-dir=" + git_dir.string(), "rev-list", "--all"}, dir);
    all_ids = qv::bench::commit_ids_of_lines(all_ids_text);
    heads =
        qv::bench::commit_ids_of_lines(run({"git", "--git-dir=" + git_dir.string(), "for-each-ref",
                                            "--format=%(objectname)", "refs/heads/"},
                                           dir));
  }
};

History& history() {
  static History h;
  return h;
}

// A new store bound to the history's repository.
struct Store {
  fs::path dir;
  std::unique_ptr<qv::GitBackend> backend;
  Store() {
    char tmpl[] = "/tmp/qv-git-store-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    backend =
        qv::git_backend_init_external_repo(qv::bench::default_settings(), dir, history().git_dir);
  }
  ~Store() {
    backend.reset();
    fs::remove_all(dir);
  }
};

void BM_ReadEveryCommit(benchmark::State& state) {
  History& h = history();
  Store store;
  store.backend->import_head_commits(h.heads);
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    run({"git", "--git-dir=" + h.git_dir.string(), "cat-file", "--batch"}, h.git_dir,
        h.all_ids_text);
  });
  // A backend loaded anew for each run, so that no object is in the library's cache yet.
  qv::bench::timed_against_git(state, git, [&] {
    const auto backend = qv::git_backend_load(qv::bench::default_settings(), store.dir);
    for (const qv::CommitId& id : h.all_ids) benchmark::DoNotOptimize(backend->read_commit(id));
  });
  state.counters["commits"] = static_cast<double>(h.all_ids.size());
}
BENCHMARK(BM_ReadEveryCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keep references left by an earlier run would be rewritten rather than created.
void drop_keep_refs() {
  History& h = history();
  const std::string refs = run({"git", "--git-dir=" + h.git_dir.string(), "for-each-ref",
                                "--format=delete %(refname)", "refs/qv/"},
                               h.git_dir);
  run({"git", "--git-dir=" + h.git_dir.string(), "update-ref", "--stdin"}, h.git_dir, refs);
}

void BM_ImportAllHeads(benchmark::State& state) {
  History& h = history();
  drop_keep_refs();
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    run({"sh", "-c", "git --git-dir=\"$1\" rev-list --all | wc -l", "sh", h.git_dir.string()},
        h.git_dir);
  });
  std::vector<std::unique_ptr<Store>> stores;
  for (int i = 0; i < 3; ++i) stores.push_back(std::make_unique<Store>());
  std::size_t next = 0;
  qv::bench::timed_against_git(state, git,
                               [&] { stores.at(next++)->backend->import_head_commits(h.heads); });
  drop_keep_refs();
  state.counters["commits"] = static_cast<double>(h.all_ids.size());
  state.counters["heads"] = static_cast<double>(h.heads.size());
}
BENCHMARK(BM_ImportAllHeads)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kSmallCommitFiles = 50;

std::string small_commit_file(int i) {
  return "f" + std::to_string(i % kSmallCommitFiles) + ".txt";
}
std::string small_commit_content(int i) { return "line " + std::to_string(i) + "\n"; }
std::string small_commit_message(int i) { return "commit " + std::to_string(i) + "\n"; }
std::int64_t small_commit_seconds(int i) { return 1'700'000'000 + i; }

// The same commits as a `git fast-import` stream.
std::string small_commits_stream(int commits) {
  std::string out;
  for (int i = 0; i < commits; ++i) {
    const std::string message = small_commit_message(i);
    const std::string content = small_commit_content(i);
    out += "commit refs/heads/main\ncommitter Bench <bench@example.com> " +
           std::to_string(small_commit_seconds(i)) + " +0000\ndata " +
           std::to_string(message.size()) + "\n" + message + "M 100644 inline " +
           small_commit_file(i) + "\ndata " + std::to_string(content.size()) + "\n" + content +
           "\n";
  }
  return out;
}

// A new bare repository in a new temporary directory.
fs::path new_bare_repo() {
  char tmpl[] = "/tmp/qv-small-commits-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  run({"git", "init", "-q", "--bare", (dir / "git").string()}, dir);
  return dir;
}

// A new store over a new bare repository.
struct SmallCommitsStore {
  fs::path dir;
  std::unique_ptr<qv::GitBackend> backend;
  explicit SmallCommitsStore(const qv::ConfigSettings& settings) : dir(new_bare_repo()) {
    fs::create_directory(dir / "store");
    backend = qv::git_backend_init_external_repo(settings, dir / "store", dir / "git");
  }
  ~SmallCommitsStore() {
    backend.reset();
    fs::remove_all(dir);
  }
};

// Writes the commits the way a transaction does: objects held, then written out with the keep
// references and the extras entries where the transaction would publish its operation.
void write_small_commits(const qv::GitBackend& backend, const qv::ConfigSettings& settings,
                         int commits) {
  std::map<std::string, qv::FileId> files;
  qv::CommitId parent = backend.root_commit_id();
  for (int i = 0; i < commits; ++i) {
    qv::StringReader reader(small_commit_content(i));
    files.insert_or_assign(small_commit_file(i), backend.write_file(qv::RepoPath(), reader));
    std::vector<qv::TreeEntry> entries;
    for (const auto& [name, id] : files) {
      entries.push_back(
          qv::TreeEntry{qv::RepoPathComponent(name), qv::TreeValue::File{id, false, qv::CopyId()}});
    }
    qv::Commit commit;
    commit.parents = {parent};
    commit.root_tree = qv::TermMerge<qv::TreeId>::resolved(
        backend.write_tree(qv::RepoPath(), qv::Tree::from_sorted_entries(std::move(entries))));
    commit.change_id = settings.new_change_id(backend.change_id_byte_len());
    commit.description = small_commit_message(i);
    commit.author = qv::Signature{"Bench", "bench@example.com",
                                  qv::Timestamp{small_commit_seconds(i) * 1000, 0}};
    commit.committer = commit.author;
    parent = backend.write_commit(std::move(commit), {}).id;
  }
  backend.finish_writes();
}

// Each commit changes one of 50 files: a blob, the root tree and the commit. `us_per_commit` is
// our time per commit, which must not grow with the number of commits (compare the two sizes).
void BM_WriteSmallCommits(benchmark::State& state) {
  const int commits = static_cast<int>(state.range(0));
  const std::string stream = small_commits_stream(commits);
  qv::bench::Seconds git{1e9, 1e9};
  for (int i = 0; i < 3; ++i) {
    const fs::path dir = new_bare_repo();
    const qv::bench::Seconds one = qv::bench::peer_seconds(
        [&] {
          run({"git", "--git-dir=" + (dir / "git").string(), "fast-import", "--quiet"}, dir,
              stream);
        },
        1);
    git = {std::min(git.wall, one.wall), std::min(git.cpu, one.cpu)};
    fs::remove_all(dir);
  }
  const qv::ConfigSettings settings = qv::bench::user_settings();
  std::vector<std::unique_ptr<SmallCommitsStore>> stores;
  for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) {
    stores.push_back(std::make_unique<SmallCommitsStore>(settings));
  }
  std::size_t next = 0;
  double cpu = 0;
  qv::bench::timed_against_git(state, git, [&] {
    const double start = qv::bench::thread_cpu_seconds();
    write_small_commits(*stores.at(next++)->backend, settings, commits);
    cpu += qv::bench::thread_cpu_seconds() - start;
  });
  stores.clear();
  state.counters["us_per_commit"] =
      cpu * 1e6 / static_cast<double>(commits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WriteSmallCommits)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace git_backend_bench
