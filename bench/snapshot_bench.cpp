// Snapshots of a working copy of 100,000 files (1,000 directories of 100 files, written once into
// a Git repository in the temporary directory and committed there):
// - an unchanged snapshot (every file's recorded state matches, nothing is read), beside
//   `git status --porcelain --untracked-files=all` on the same files;
// - a snapshot after 100 files were rewritten (those are read and written to the store, the tree
//   is rebuilt), beside the same `git status` and beside `git add -A && git write-tree`.
// - an unchanged snapshot under a root ".gitignore" of 1,000 or 5,000 lines (literal paths and
//   names, "*.ext" suffixes, "name*" prefixes, directory patterns, "**" globs and negations, as
//   large generated ignore files hold; none ignores a file of the working copy), beside the same
//   `git status`.
// Each run loads the saved tree state anew and does not save it, so every run does the same work.
// The one-core comparisons run the whole program under `taskset -c N`: the walk's thread pool and
// git then get one processor each.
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

  // Replaces the root ".gitignore" with `lines` patterns, commits it in git and records it in
  // the saved tree state, as Workspace() recorded the files.
  void use_ignore_file(int lines) const {
    std::string text = "*.o\n*.pyc\nnode_modules/\n.DS_Store\n";
    for (int i = 0; i < lines - 4; ++i) {
      const std::string n = std::to_string(i);
      switch (i % 10) {
        case 0:
        case 1:
        case 2:
          text += "/build/out" + n + "/obj" + n + ".o\n";
          break;
        case 3:
          text += "/dir" + std::to_string(i % 10) + "/gen" + n + ".c\n";
          break;
        case 4:
        case 5:
          text += "generated_" + n + ".h\n";
          break;
        case 6:
          text += "*.ext" + n + "\n";
          break;
        case 7:
          text += "tmp_" + n + "_*\n";
          break;
        case 8:
          text += i % 20 == 8 ? "cache" + n + "/\n" : "!keep" + n + ".txt\n";
          break;
        default:
          text += "logs/**/run" + n + "-*.log\n";
          break;
      }
    }
    qv::bench::write_input_file(root / ".gitignore", text);
    run({"git", "add", ".gitignore"}, root);
    run({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m",
         "ignore " + std::to_string(lines)},
        root);
    qv::TreeState state = qv::load_tree_state(store, root, state_dir, {});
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

void BM_SnapshotUnchangedLargeIgnoreFile(benchmark::State& state) {
  static const Workspace ws("qv-bench-snapshot-ignore");
  const auto lines = static_cast<int>(state.range(0));
  ws.use_ignore_file(lines);
  const qv::bench::Seconds git = ws.git_status();
  qv::bench::timed_against_git(state, git, [&] { ws.snapshot_once(); });
  state.counters["files"] = kDirs * kFilesPerDir;
  state.counters["ignore_lines"] = lines;
}
BENCHMARK(BM_SnapshotUnchangedLargeIgnoreFile)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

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
