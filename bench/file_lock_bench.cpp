// What the lock file costs: the lock held with flock (created with O_EXCL and the mark of ours,
// flocked, checked, deleted on release) beside the lock it replaced (created with O_EXCL, deleted
// on release), first alone, then inside committing empty transactions.
//
// BM_TakeAndReleaseLock takes and releases one uncontended lock file 10,000 times per run with
// each kind, interleaved in rounds, and reports the median time per take-and-release of each and
// `flock_vs_exclusive`, the ratio of the two.
//
// BM_CommitEmptyTransactions commits empty transactions (view, operation and index segment
// written, then the head replaced under the heads lock) on two repositories of the same Git
// history of 10,000 commits (made once by /work/shared/tools/gen-repo.py, or $QV_GEN_REPO): one
// whose heads store takes the lock file of this system, one whose heads store takes the lock by
// exclusive creation alone. 41 rounds of 50 commits alternate between the two; `flock_vs_exclusive`
// is the ratio of their median times per commit.
//
// The lock files and repositories live on /dev/shm when it exists, so that the comparison is of
// system calls rather than of the disk; $QV_LOCK_BENCH_DIR puts them elsewhere (on a disk, where
// a commit also waits for its files to reach the disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imported_history.h"
#include "qv/core/lock/fallback.h"
#include "qv/op/simple_op_heads_store.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch_dir(const std::string& name) {
  const fs::path shm = "/dev/shm";
  const char* chosen = std::getenv("QV_LOCK_BENCH_DIR");
  const fs::path base = chosen != nullptr       ? fs::path(chosen)
                        : fs::is_directory(shm) ? shm
                                                : fs::temp_directory_path();
  const fs::path dir = base / (name + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// The lock this system had before: a file that exists while the lock is held.
class ExclusiveCreateLock {
 public:
  explicit ExclusiveCreateLock(fs::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) std::abort();  // uncontended: it is never there
  }
  ~ExclusiveCreateLock() {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  ExclusiveCreateLock(const ExclusiveCreateLock&) = delete;
  ExclusiveCreateLock& operator=(const ExclusiveCreateLock&) = delete;

 private:
  fs::path path_;
  int fd_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `a` and `b` in rounds, each first in every other one, and reports each one's median time per
// unit (`units` per round) and the ratio of `a` to `b`.
void compare_interleaved(benchmark::State& state, int rounds, int units, const char* a_name,
                         const std::function<void()>& a, const char* b_name,
                         const std::function<void()>& b) {
  std::vector<double> a_times, b_times;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      // Each goes first in every other round, so that neither gains from its place.
      if (r % 2 == 0) a_times.push_back(seconds_of(a) / units);
      b_times.push_back(seconds_of(b) / units);
      if (r % 2 == 1) a_times.push_back(seconds_of(a) / units);
    }
  }
  const double a_median = median(a_times), b_median = median(b_times);
  state.counters[std::string(a_name) + "_us"] = a_median * 1e6;
  state.counters[std::string(b_name) + "_us"] = b_median * 1e6;
  state.counters[std::string(a_name) + "_vs_" + b_name] = a_median / b_median;
}

void BM_TakeAndReleaseLock(benchmark::State& state) {
  const fs::path dir = scratch_dir("qv_file_lock_bench");
  const fs::path path = dir / "lock";
  constexpr int kTimes = 10'000;
  compare_interleaved(
      state, 21, kTimes, "flock",
      [&] {
        for (int i = 0; i < kTimes; ++i) qv::FileLock lock = qv::acquire_file_lock(path);
      },
      "exclusive",
      [&] {
        for (int i = 0; i < kTimes; ++i) ExclusiveCreateLock lock(path);
      });
  fs::remove_all(dir);
}

// The heads store of this system with its lock taken by exclusive creation alone.
class ExclusiveLockHeadsStore final : public qv::OpHeadsStore {
 public:
  explicit ExclusiveLockHeadsStore(std::shared_ptr<qv::SimpleOpHeadsStore> inner)
      : inner_(std::move(inner)) {}

  std::string_view name() const override { return inner_->name(); }
  void update_op_heads(std::span<const qv::OperationId> old_ids,
                       const qv::OperationId& new_id) const override {
    inner_->update_op_heads(old_ids, new_id);
  }
  std::vector<qv::OperationId> get_op_heads() const override { return inner_->get_op_heads(); }
  std::unique_ptr<qv::OpHeadsStoreLock> lock() const override {
    return std::make_unique<Lock>(inner_->dir() / "lock");
  }
  std::string debug_string() const override { return inner_->debug_string(); }

 private:
  struct Lock final : qv::OpHeadsStoreLock {
    explicit Lock(fs::path path) : file(std::move(path)) {}
    ExclusiveCreateLock file;
  };
  std::shared_ptr<qv::SimpleOpHeadsStore> inner_;
};

qv::ReadonlyRepoPtr repo_on(const fs::path& repo_dir, const fs::path& git_dir,
                            const std::vector<qv::CommitId>& heads, bool exclusive_lock) {
  qv::StoreFactoryRegistry registry = qv::default_store_registry();
  if (exclusive_lock) {
    registry.add_op_heads_store(
        std::string(qv::SimpleOpHeadsStore::kName),
        [](const qv::ConfigSettings&,
           const fs::path& dir) -> std::shared_ptr<const qv::OpHeadsStore> {
          return std::make_shared<ExclusiveLockHeadsStore>(qv::SimpleOpHeadsStore::load(dir));
        });
  }
  return qv::bench::import_git_history(repo_dir, git_dir, heads, registry);
}

void BM_CommitEmptyTransactions(benchmark::State& state) {
  const fs::path git_work = qv::bench::generated_repo("qv-bench-git-", 10'000);
  const fs::path git_dir = git_work / ".git";
  const std::vector<qv::CommitId> heads = qv::bench::branch_head_ids(git_dir, git_work);
  const fs::path dir = scratch_dir("qv_commit_lock_bench");
  qv::ReadonlyRepoPtr with_flock = repo_on(dir / "flock", git_dir, heads, false);
  qv::ReadonlyRepoPtr with_exclusive = repo_on(dir / "exclusive", git_dir, heads, true);
  constexpr int kCommits = 50;
  auto commit = [](qv::ReadonlyRepoPtr& repo) {
    return [&repo] {
      for (int i = 0; i < kCommits; ++i) {
        repo = qv::commit_transaction(qv::start_repo_transaction(repo), "empty");
      }
    };
  };
  compare_interleaved(state, 41, kCommits, "flock", commit(with_flock), "exclusive",
                      commit(with_exclusive));
  with_flock.reset();
  with_exclusive.reset();
  fs::remove_all(dir);
}

BENCHMARK(BM_TakeAndReleaseLock)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CommitEmptyTransactions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
