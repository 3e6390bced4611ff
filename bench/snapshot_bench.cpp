// Snapshots of a working copy of 100,000 files (1,000 directories of 100 files, written once into
// a Git repository in the temporary directory and committed there):
// - an unchanged snapshot (every file's recorded state matches, nothing is read), beside
//   `git status --porcelain --untracked-files=all` on the same files;
// - a snapshot after 100 files were rewritten (those are read and written to the store, the tree
//   is rebuilt), beside the same `git status` and beside `git add -A && git write-tree`.
// Each run loads the saved tree state anew and does not save it, so every run does the same work.
#include <benchmark/benchmark.h>

#include <sys/time.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"
#include "qv/working_copy/snapshot.h"
#include "qv/working_copy/tree_state.h"

namespace snapshot_bench {

namespace fs = std::filesystem;
using qv::bench::run;

constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 100;
constexpr int kTouched = 100;

struct Workspace {
  fs::path root;  // the Git working tree and our working copy
  fs::path git_dir;
  fs::path state_dir;
  std::shared_ptr<qv::Store> store;

  explicit Workspace(const std::string& name) {
    root = fs::temp_directory_path() / name;
    git_dir = root / ".git";
    state_dir = fs::temp_directory_path() / (name + "-state");
    fs::remove_all(root);
    fs::remove_all(state_dir);
    fs::create_directories(root);
    fs::create_directories(state_dir);
    std::mt19937_64 rng(1);
    for (int d = 0; d < kDirs; ++d) {
      const fs::path dir = root / ("dir" + std::to_string(d / 100)) / ("sub" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        std::string text;
        for (int line = 0; line < 8; ++line) text += qv::bench::random_code_line(rng) + "\n";
        qv::bench::write_input_file(dir / ("file" + std::to_string(f) + ".c"), text);
      }
    }
    run({"git", "init", "-q", "-b", "main", root.string()}, root);
    run({"git", "add", "-A"}, root);
    run({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m",
         "files"},
        root);
    const fs::path store_dir = state_dir / "store";
    fs::create_directories(store_dir);
    store = qv::Store::create(
        qv::git_backend_init_external_repo(qv::bench::default_settings(), store_dir, git_dir),
        nullptr, qv::FileMergeSettings{});
    // The first snapshot records every file; the saved state is made newer than every file.
    qv::TreeState state = qv::init_tree_state(store, root, state_dir, {});
    qv::snapshot(state, {});
    state.save();
    const timeval later[2] = {{4000000000, 0}, {4000000000, 0}};
    ::utimes((state_dir / "tree_state").c_str(), later);
  }

  void snapshot_once() const {
    qv::TreeState state = qv::load_tree_state(store, root, state_dir, {});
    benchmark::DoNotOptimize(qv::snapshot(state, {}));
  }

  void touch_files() const {
    for (int i = 0; i < kTouched; ++i) {
      const int d = i * (kDirs / kTouched);
      const fs::path file =
          root / ("dir" + std::to_string(d / 100)) / ("sub" + std::to_string(d)) / "file0.c";
      qv::bench::write_input_file(file, "changed " + std::to_string(i) + "\n");
    }
  }

  qv::bench::Seconds git_status() const {
    return qv::bench::peer_seconds([&] {
      run({"git", "status", "--porcelain", "--untracked-files=all"}, root);
    });
  }
};

void BM_SnapshotUnchanged(benchmark::State& state) {
  const Workspace ws("qv-bench-snapshot-unchanged");
  const qv::bench::Seconds git = ws.git_status();
  qv::bench::timed_against_git(state, git, [&] { ws.snapshot_once(); });
  state.counters["files"] = kDirs * kFilesPerDir;
}
BENCHMARK(BM_SnapshotUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SnapshotTouched(benchmark::State& state) {
  const Workspace ws("qv-bench-snapshot-touched");
  ws.touch_files();
  const qv::bench::Seconds git = ws.git_status();
  qv::bench::timed_against_git(state, git, [&] { ws.snapshot_once(); });
  const qv::bench::Seconds add_write_tree = qv::bench::peer_seconds([&] {
    run({"sh", "-c", "git add -A && git write-tree"}, ws.root);
  });
  state.counters["vs_git_add_write_tree"] =
      state.counters["vs_git"].value * git.wall / add_write_tree.wall;
  state.counters["files"] = kDirs * kFilesPerDir;
  state.counters["touched"] = kTouched;
}
BENCHMARK(BM_SnapshotTouched)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace snapshot_bench
