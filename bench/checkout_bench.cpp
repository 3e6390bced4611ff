// Checking out a tree of 50,000 files into an empty directory, beside git writing the same tree
// into an empty work tree with a fresh index: `git read-tree --reset -u` (reads the tree and
// writes the files) and `git read-tree` followed by `git checkout-index -a`. The repository is a
// history made by /work/shared/tools/gen-repo.py (or $QV_GEN_REPO) with a commit on top that
// fills its tree to 50,000 files in nested directories (some executable, some symbolic links);
// it is made once and kept in the temporary directory. Each run of ours loads the store anew and
// writes into a new empty directory; removing the directory afterwards is not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "qv/store/git_backend.h"
#include "qv/store/store.h"
#include "qv/working_copy/checkout.h"
#include "qv/working_copy/tree_state.h"

namespace {

namespace fs = std::filesystem;

using qv::bench::run;

constexpr int kFiles = 50'000;

struct Repo {
  fs::path dir;
  fs::path git_dir;
  std::string tree;
  std::size_t entries = 0;

  Repo() {
    dir = qv::bench::generated_repo("qv-bench-checkout-", 200);
    git_dir = dir / ".git";
    if (!fs::exists(dir / ".filled")) {
      std::string stream =
          "commit refs/heads/filled\ncommitter Dev <dev@example.com> 1800000000 +0000\ndata 1\n"
          "m\nfrom refs/heads/main\n";
      for (int k = 0; k < kFiles; ++k) {
        const std::string path = "d" + std::to_string(k % 40) + "/e" + std::to_string(k % 7) +
                                 "/f" + std::to_string(k) + ".txt";
        if (k % 500 == 0) {
          const std::string target = "../e" + std::to_string((k + 1) % 7);
          stream += "M 120000 inline " + path + "\ndata " + std::to_string(target.size()) + "\n" +
                    target + "\n";
          continue;
        }
        std::string text;
        for (int line = 0; line < 5 + k % 40; ++line)
          text += "line " + std::to_string(line) + " of file " + std::to_string(k) + "\n";
        stream += std::string("M ") + (k % 50 == 0 ? "100755" : "100644") + " inline " + path +
                  "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
      }
      run({"git", "fast-import", "--quiet"}, dir, stream);
      std::ofstream(dir / ".filled") << "1";
    }
    const std::string out = run({"git", "rev-parse", "refs/heads/filled^{tree}"}, dir);
    tree = out.substr(0, out.find('\n'));
    const std::string listing = run({"git", "ls-tree", "-r", "--name-only", tree}, dir);
    entries = static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
  }
};

Repo& repo() {
  static Repo r;
  return r;
}

struct Scratch {
  fs::path dir;
  Scratch() {
    char tmpl[] = "/tmp/qv-checkout-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
  // A new empty directory; the previous one is removed first.
  fs::path fresh(const std::string& name) const {
    fs::remove_all(dir / name);
    fs::create_directories(dir / name);
    return dir / name;
  }
};

// The best of five runs of `body`, each after `prepare` (not timed).
qv::bench::Seconds best_of_five(const std::function<void()>& prepare,
                                const std::function<void()>& body, bool child) {
  qv::bench::Seconds best{1e9, 1e9};
  for (int i = 0; i < 5; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start =
        child ? qv::bench::children_cpu_seconds() : qv::bench::thread_cpu_seconds();
    body();
    const double cpu =
        (child ? qv::bench::children_cpu_seconds() : qv::bench::thread_cpu_seconds()) - cpu_start;
    best.cpu = std::min(best.cpu, cpu);
    best.wall = std::min(
        best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_CheckoutIntoEmptyDirectory(benchmark::State& state) {
  Repo& r = repo();
  Scratch scratch;
  const fs::path store_dir = scratch.fresh("store");
  qv::git_backend_init_external_repo(qv::bench::default_settings(), store_dir, r.git_dir);
  const qv::TreeId tree_id(*qv::full_hex_decode(r.tree));

  fs::path work;
  const auto git_env = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "--git-dir=" + r.git_dir.string(),
                                     "--work-tree=" + work.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    qv::ProcessSpec spec;
    spec.argv = argv;
    spec.cwd = work;
    spec.env = {{"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_CONFIG_GLOBAL", "/dev/null"},
                {"GIT_INDEX_FILE", (scratch.dir / "index").string()}};
    if (!qv::run_process(spec).success()) std::abort();
  };
  const auto prepare = [&] {
    work = scratch.fresh("wc");
    fs::remove(scratch.dir / "index");
  };
  const qv::bench::Seconds read_tree_u = best_of_five(
      prepare,
      [&] {
        git_env({"read-tree", "--reset", "-u", r.tree});
      },
      true);
  const qv::bench::Seconds checkout_index = best_of_five(
      prepare,
      [&] {
        git_env({"read-tree", r.tree});
        git_env({"checkout-index", "-a"});
      },
      true);

  std::uint32_t added = 0;
  qv::bench::Seconds ours{0, 0};
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    const fs::path state_dir = scratch.fresh("state");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = qv::bench::thread_cpu_seconds();
    const std::shared_ptr<qv::Store> store =
        qv::Store::create(qv::git_backend_load(qv::bench::default_settings(), store_dir), nullptr,
                          qv::FileMergeSettings{});
    qv::TreeState tree_state = qv::init_tree_state(store, work, state_dir, {});
    const qv::MergedTree tree(store, qv::TermMerge<qv::TreeId>::resolved(tree_id),
                              qv::no_conflict_labels());
    added = qv::check_out_tree(tree_state, tree).added_count;
    tree_state.save();
    ours.cpu += qv::bench::thread_cpu_seconds() - cpu_start;
    ours.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (added != r.entries) state.SkipWithError("unexpected number of files written");
  const auto n = static_cast<double>(state.iterations());
  state.counters["files"] = added;
  state.counters["vs_read_tree_u"] = ours.wall / n / read_tree_u.wall;
  state.counters["vs_read_tree_u_cpu"] = ours.cpu / n / read_tree_u.cpu;
  state.counters["vs_checkout_index"] = ours.wall / n / checkout_index.wall;
  state.counters["read_tree_u_ms"] = read_tree_u.wall * 1000;
  state.counters["checkout_index_ms"] = checkout_index.wall * 1000;
}
BENCHMARK(BM_CheckoutIntoEmptyDirectory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
