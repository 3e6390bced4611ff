// The operation log at the size of a long-lived repository: 100,000 operations in a chain, each
// its own file. Resolving "@-" lists the heads and reads two operations; walking the log reads
// every operation once. Beside them, git on a linear history of as many commits (one pack, as
// fast-import writes it): `git rev-parse HEAD~1` and `git rev-list HEAD`. `vs_git` is our time
// divided by git's (git's includes starting the process); `vs_git_cpu` the same for processor
// time; `ns_per_op` our time per operation read (per resolution for "@-").
//
// The files live on /dev/shm when it exists, so that writing the log measures our code rather
// than the disk's flushes (which tmpfs ignores).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "op_chain.h"
#include "qv/core/process.h"
#include "qv/op/op_walk.h"
#include "qv/op/simple_op_heads_store.h"
#include "qv/op/simple_op_store.h"

namespace op_store_bench {

namespace fs = std::filesystem;
using qv::bench::chain_operation;

constexpr int kOperations = 100'000;
constexpr int kResolutions = 1'000;

fs::path scratch_root() {
  const fs::path shm = "/dev/shm";
  const fs::path base = fs::is_directory(shm) ? shm : fs::temp_directory_path();
  return base / ("qv_op_store_bench_" + std::to_string(::getpid()));
}

struct Log {
  fs::path dir;
  std::shared_ptr<qv::SimpleOpStore> store;
  std::shared_ptr<qv::SimpleOpHeadsStore> heads;
  qv::ViewId view_id;
  qv::OperationId head;
};

const Log& log() {
  static const Log built = [] {
    Log result;
    result.dir = scratch_root();
    fs::create_directories(result.dir / "op_store");
    fs::create_directories(result.dir / "op_heads");
    const qv::CommitId root_commit(std::vector<std::uint8_t>(20, 0));
    result.store = qv::SimpleOpStore::init(result.dir / "op_store", {root_commit});
    result.heads = qv::SimpleOpHeadsStore::init(result.dir / "op_heads");
    qv::View view;
    view.head_ids.insert(qv::CommitId(std::vector<std::uint8_t>(20, 0x11)));
    result.view_id = result.store->write_view(view);
    qv::OperationId parent = result.store->root_operation_id();
    for (int n = 1; n <= kOperations; ++n) {
      parent = result.store->write_operation(chain_operation(result.view_id, parent, n));
    }
    result.heads->update_op_heads({}, parent);
    result.head = parent;
    std::atexit([] { fs::remove_all(log().dir); });
    return result;
  }();
  return built;
}

// A linear Git history of as many commits, made with fast-import.
const fs::path& git_repo() {
  static const fs::path repo = [] {
    const fs::path dir = log().dir / "git";
    qv::ProcessSpec init;
    init.argv = {"git", "init", "-q", "-b", "main", dir.string()};
    if (!qv::run_process(init).success()) std::abort();
    std::string stream;
    for (int n = 1; n <= kOperations; ++n) {
      const std::string message = "commit " + std::to_string(n);
      stream += "commit refs/heads/main\nmark :" + std::to_string(n) +
                "\ncommitter Bench <bench@example.com> " + std::to_string(1'700'000'000 + n) +
                " +0100\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
      if (n > 1) stream += "from :" + std::to_string(n - 1) + "\n";
      stream += "\n";
    }
    qv::ProcessSpec import;
    import.argv = {"git", "fast-import", "--quiet"};
    import.cwd = dir;
    if (!qv::run_process(import, stream).success()) std::abort();
    return dir;
  }();
  return repo;
}

void run_git(const std::vector<std::string>& args) {
  qv::ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = git_repo();
  const qv::ProcessOutput out = qv::run_process(spec);
  if (!out.success()) std::abort();
  benchmark::DoNotOptimize(out.stdout_data.data());
}

// Times `body` per run and reports its wall time per unit of work as `ns_per_op`.
template <class Body>
void timed_per_op(benchmark::State& state, qv::bench::Seconds git, double ops_per_run, Body body) {
  double seconds = 0;
  qv::bench::timed_against_git(state, git, [&] {
    const auto start = std::chrono::steady_clock::now();
    body();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  state.counters["ns_per_op"] =
      seconds * 1e9 / (static_cast<double>(state.iterations()) * ops_per_run);
}

// Appending to a chain in a store of its own: one operation file per iteration.
void BM_WriteOperation(benchmark::State& state) {
  const Log& l = log();
  static const auto store = [&] {
    fs::create_directories(l.dir / "write_store");
    return qv::SimpleOpStore::init(l.dir / "write_store",
                                   {qv::CommitId(std::vector<std::uint8_t>(20, 0))});
  }();
  static qv::OperationId parent = store->root_operation_id();
  static int n = 0;
  for (auto _ : state) parent = store->write_operation(chain_operation(l.view_id, parent, ++n));
}

void BM_ResolveParentOfHead(benchmark::State& state) {
  const Log& l = log();
  static const qv::bench::Seconds git = qv::bench::peer_seconds([] {
    run_git({"rev-parse", "HEAD~1"});
  });
  const std::shared_ptr<const qv::OpStore> store = l.store;
  timed_per_op(state, git, kResolutions, [&] {
    for (int i = 0; i < kResolutions; ++i) {
      const qv::LoadedOperation op = qv::resolve_op_expression_at_heads(store, *l.heads, "@-");
      benchmark::DoNotOptimize(op.id());
    }
  });
  // Ratios per resolution: ours ran kResolutions times per run, git once.
  state.counters["vs_git"] = state.counters["vs_git"] / kResolutions;
  state.counters["vs_git_cpu"] = state.counters["vs_git_cpu"] / kResolutions;
}

void BM_WalkWholeLog(benchmark::State& state) {
  const Log& l = log();
  static const qv::bench::Seconds git = qv::bench::peer_seconds([] {
    run_git({"rev-list", "HEAD"});
  });
  const std::shared_ptr<const qv::OpStore> store = l.store;
  timed_per_op(state, git, kOperations + 1, [&] {
    qv::OpWalk walk = qv::walk_op_ancestors({qv::load_operation(store, l.head)});
    int count = 0;
    while (walk.next()) ++count;
    if (count != kOperations + 1) std::abort();
  });
}

BENCHMARK(BM_WriteOperation);
BENCHMARK(BM_ResolveParentOfHead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkWholeLog)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace op_store_bench
