// Checking out a tree of 50,000 files into an empty directory, beside git writing the same tree
// into an empty work tree with a fresh index: `git read-tree --reset -u` (reads the tree and
// writes the files) and `git read-tree` followed by `git checkout-index -a`. The repository is a
// history made by /work/shared/tools/gen-repo.py (or $QV_GEN_REPO) with a commit on top that
// fills its tree to 50,000 files in nested directories (some executable, some symbolic links);
// it is made once and kept in the temporary directory. Each run of ours loads the store anew and
// writes into a new empty directory; removing the directory afterwards is not timed. The runs of
// git and ours alternate and the ratios are of medians; pin the program to one core (taskset) to
// compare one core with one core.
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

// The time of one run of `body`: wall time, and the processor time of this thread or, with
// `child`, of the child processes waited for.
qv::bench::Seconds timed(const std::function<void()>& body, bool child) {
  const auto cpu_now = [&] {
    return child ? qv::bench::children_cpu_seconds() : qv::bench::thread_cpu_seconds();
  };
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_now();
  body();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpu_now() - cpu_start};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Medians over the iterations of the wall and processor times of one contender.
struct Runs {
  std::vector<double> wall, cpu;
  void add(const qv::bench::Seconds& s) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
  }
  double median_wall() const { return median(wall); }
  double median_cpu() const { return median(cpu); }
};

// Each iteration runs the two git commands and then ours, each into a new empty directory, so
// that a change in the machine's load falls on all three alike; the ratios are of the medians.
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

  std::uint32_t added = 0;
  Runs read_tree_u, checkout_index, ours;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    read_tree_u.add(timed([&] { git_env({"read-tree", "--reset", "-u", r.tree}); }, true));
    prepare();
    checkout_index.add(timed(
        [&] {
          git_env({"read-tree", r.tree});
          git_env({"checkout-index", "-a"});
        },
        true));
    prepare();
    const fs::path state_dir = scratch.fresh("state");
    state.ResumeTiming();
    ours.add(timed(
        [&] {
          const std::shared_ptr<qv::Store> store =
              qv::Store::create(qv::git_backend_load(qv::bench::default_settings(), store_dir),
                                nullptr, qv::FileMergeSettings{});
          qv::TreeState tree_state = qv::init_tree_state(store, work, state_dir, {});
          const qv::MergedTree tree(store, qv::TermMerge<qv::TreeId>::resolved(tree_id),
                                    qv::no_conflict_labels());
          added = qv::check_out_tree(tree_state, tree).added_count;
          tree_state.save();
        },
        false));
  }
  if (added != r.entries) state.SkipWithError("unexpected number of files written");
  state.counters["files"] = added;
  state.counters["vs_read_tree_u"] = ours.median_wall() / read_tree_u.median_wall();
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["vs_read_tree_u_cpu"] = ours.median_cpu() / read_tree_u.median_cpu();
  state.counters["vs_checkout_index"] = ours.median_wall() / checkout_index.median_wall();
  state.counters["vs_checkout_index_cpu"] = ours.median_cpu() / checkout_index.median_cpu();
  state.counters["ours_ms"] = ours.median_wall() * 1000;
  state.counters["read_tree_u_ms"] = read_tree_u.median_wall() * 1000;
  state.counters["checkout_index_ms"] = checkout_index.median_wall() * 1000;
}
BENCHMARK(BM_CheckoutIntoEmptyDirectory)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
