// Loading an operation log of 10,000 operations in a chain, each its own file: a walk from the head
// reads every operation once, and every read checks that the record's content id is the file's
// name. Beside it, `git rev-list --count HEAD` on a Git history of 10,000 commits (made once by
// /work/shared/tools/gen-repo.py, or $QV_GEN_REPO). `vs_git` is our time divided by git's (git's
// includes starting the process); `ns_per_op` our time per operation read; `check_share` the part
// of our time that recomputing the content ids takes (measured on the records read).
//
// The files live on /dev/shm when it exists, so that the walk measures our code rather than the
// disk.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "op_chain.h"
#include "qv/op/op_walk.h"
#include "qv/op/simple_op_store.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOperations = 10'000;

struct Log {
  fs::path dir;
  std::shared_ptr<qv::SimpleOpStore> store;
  qv::OperationId head;
};

const Log& log() {
  static const Log built = [] {
    Log result;
    const fs::path shm = "/dev/shm";
    result.dir = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
                 ("qv_op_log_load_bench_" + std::to_string(::getpid()));
    fs::create_directories(result.dir);
    result.store =
        qv::SimpleOpStore::init(result.dir, {qv::CommitId(std::vector<std::uint8_t>(20))});
    qv::View view;
    view.head_ids.insert(qv::CommitId(std::vector<std::uint8_t>(20, 0x11)));
    view.local_bookmarks.emplace(qv::RefNameBuf("main"),
                                 qv::RefTarget::normal(*view.head_ids.begin()));
    const qv::ViewId view_id = result.store->write_view(view);
    qv::OperationId parent = result.store->root_operation_id();
    for (int n = 1; n <= kOperations; ++n) {
      parent = result.store->write_operation(qv::bench::chain_operation(view_id, parent, n));
    }
    result.head = parent;
    std::atexit([] { fs::remove_all(log().dir); });
    return result;
  }();
  return built;
}

void BM_LoadOperationLog(benchmark::State& state) {
  const Log& l = log();
  const fs::path git = qv::bench::generated_repo("qv-bench-git-", kOperations);
  const qv::bench::Seconds git_seconds = qv::bench::peer_seconds([&] {
    qv::bench::run({"git", "rev-list", "--count", "HEAD"}, git);
  });
  const std::shared_ptr<const qv::OpStore> store = l.store;
  std::vector<qv::LoadedOperation> ops;
  double walk_seconds = 0;
  qv::bench::timed_against_git(state, git_seconds, [&] {
    const auto start = std::chrono::steady_clock::now();
    ops = qv::walk_op_ancestors({qv::load_operation(store, l.head)}).collect();
    walk_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ops.size() != kOperations + 1) std::abort();
  });
  const auto start = std::chrono::steady_clock::now();
  for (const qv::LoadedOperation& op : ops) {
    benchmark::DoNotOptimize(qv::operation_content_id(op.record()));
  }
  const double check_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ns_per_op"] = walk_seconds * 1e9 / (runs * (kOperations + 1));
  state.counters["check_share"] = check_seconds / (walk_seconds / runs);
}
BENCHMARK(BM_LoadOperationLog)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
