// Revision-set evaluation over a warm (loaded) commit index of 100,000 commits, beside
// `git rev-list --count` on the same history with its commit-graph file written.
//
// The history is made by gen-repo.py (a main line with a side branch merged every 50 commits and
// 200 short stack branches); the index is built from `git log` and saved and loaded as one
// read-only segment. Each benchmark evaluates an expression and counts its members; `vs_git`
// divides our time by the best of five runs of the peer command (which includes starting git and
// opening its commit-graph).
//
//   ::x          Ancestors(x)                 git rev-list --count x
//   x..y         Range(x, y)                  git rev-list --count x..y
//   heads(::x)   Heads(Ancestors(x))          git rev-list --count x
//   x::y         DagRange(x, y)               git rev-list --count --ancestry-path x..y
//   latest(::x, 10)  Latest(Ancestors(x), 10) git rev-list --count x
// with y = main and x = main~20000 (x = main for the single-operand ones). latest() reads every
// candidate's commit through the store; here the store serves the records from memory, so its
// time is a floor for a store that parses Git objects. `git rev-list --max-count=10 x` (git's own
// newest-first walk, which stops after ten) is reported beside it as `git_first10_ms`.
//
// The repository is made once and kept in the temporary directory (bench_support.h).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qv/expr/index_expression.h"
#include "qv/index/composite.h"
#include "qv/index/mutable.h"
#include "qv/index/readonly.h"
#include "qv/index/revset_engine.h"
#include "qv/store/backend.h"
#include "qv/store/store.h"

namespace revset_eval_bench {

namespace fs = std::filesystem;
using qv::IndexExpression;

std::string run_or_die(const qv::ProcessSpec& spec) {
  const qv::ProcessOutput out = qv::run_process(spec);
  if (!out.success()) {
    std::cerr << spec.argv[0] << " " << spec.argv[1] << " failed: " << out.stderr_data;
    std::abort();
  }
  return out.stdout_data;
}

std::string git(const fs::path& repo, std::vector<std::string> args) {
  qv::ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = repo;
  return run_or_die(spec);
}

struct IdHash {
  std::size_t operator()(const qv::CommitId& id) const {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof(h) && i < id.bytes().size(); ++i) {
      h = (h << 8) | id.bytes()[i];
    }
    return h;
  }
};

// Commit records held in memory: what a store reads for latest() (parents, change id, times).
class RecordsBackend final : public qv::Backend {
 public:
  explicit RecordsBackend(std::unordered_map<qv::CommitId, qv::Commit, IdHash> commits)
      : commits_(std::move(commits)),
        root_commit_id_(std::vector<std::uint8_t>(20, 0)),
        root_change_id_(std::vector<std::uint8_t>(16, 0)),
        empty_tree_id_(std::vector<std::uint8_t>(20, 0)) {}

  std::string debug_string() const override { return "RecordsBackend"; }
  std::string_view name() const override { return "records"; }
  std::size_t commit_id_byte_len() const override { return 20; }
  std::size_t change_id_byte_len() const override { return 16; }
  const qv::CommitId& root_commit_id() const override { return root_commit_id_; }
  const qv::ChangeId& root_change_id() const override { return root_change_id_; }
  const qv::TreeId& empty_tree_id() const override { return empty_tree_id_; }
  std::size_t concurrency_limit() const override { return 1; }

  qv::Commit read_commit(const qv::CommitId& id) const override {
    auto it = commits_.find(id);
    if (it == commits_.end()) throw qv::BackendError::object_not_found("commit", id.hex(), nullptr);
    return it->second;
  }

  [[noreturn]] static void unused() { std::abort(); }
  std::unique_ptr<qv::ByteReader> read_file(qv::RepoPathView, const qv::FileId&) const override {
    unused();
  }
  qv::FileId write_file(qv::RepoPathView, qv::ByteReader&) const override { unused(); }
  std::string read_symlink(qv::RepoPathView, const qv::SymlinkId&) const override { unused(); }
  qv::SymlinkId write_symlink(qv::RepoPathView, std::string_view) const override { unused(); }
  qv::CopyHistory read_copy(const qv::CopyId&) const override { unused(); }
  qv::CopyId write_copy(const qv::CopyHistory&) const override { unused(); }
  std::vector<qv::CopyHistory> get_related_copies(const qv::CopyId&) const override { unused(); }
  qv::Tree read_tree(qv::RepoPathView, const qv::TreeId&) const override { unused(); }
  qv::TreeId write_tree(qv::RepoPathView, const qv::Tree&) const override { unused(); }
  qv::WrittenCommit write_commit(qv::Commit, const qv::SigningFn&) const override { unused(); }
  std::vector<qv::CopyRecordItem> copy_records(const std::vector<qv::RepoPath>*,
                                               const qv::CommitId&,
                                               const qv::CommitId&) const override {
    unused();
  }
  void gc(const qv::IndexQueries&, std::chrono::system_clock::time_point) const override {
    unused();
  }

 private:
  std::unordered_map<qv::CommitId, qv::Commit, IdHash> commits_;
  qv::CommitId root_commit_id_;
  qv::ChangeId root_change_id_;
  qv::TreeId empty_tree_id_;
};

struct BenchData {
  fs::path repo;
  std::optional<qv::CompositeIndex> index;
  std::shared_ptr<qv::Store> store;
  qv::CommitId tip;
  qv::CommitId old;
  std::size_t commit_count = 0;

  BenchData() {
    repo = qv::bench::generated_repo("qv-bench-revset-", 100000);
    // Written once; git reads it from then on.
    const fs::path graph = repo / ".git" / "objects" / "info" / "commit-graph";
    if (!fs::exists(graph)) git(repo, {"commit-graph", "write", "--reachable"});

    // Parents before children.
    std::istringstream log(
        git(repo, {"log", "--all", "--topo-order", "--reverse", "--format=%H %ct %P"}));
    qv::CompositeIndex building = qv::new_empty_mutable_index(20, 16);
    std::unordered_map<qv::CommitId, qv::Commit, IdHash> records;
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      std::string hex;
      std::int64_t seconds = 0;
      fields >> hex >> seconds;
      qv::Commit commit;
      for (std::string parent; fields >> parent;) {
        commit.parents.push_back(qv::object_id_from_hex<qv::CommitId>(parent));
      }
      const qv::CommitId id = qv::object_id_from_hex<qv::CommitId>(hex);
      std::vector<std::uint8_t> change(16);
      for (std::size_t k = 0; k < 16; ++k) change[k] = id.bytes()[k] ^ 0x5a;
      commit.change_id = qv::ChangeId(change);
      commit.committer.timestamp = qv::Timestamp{seconds * 1000, 0};
      commit.author = commit.committer;
      building.index_add_commit_entry(id, commit.change_id, commit.parents);
      records.emplace(id, std::move(commit));
    }
    commit_count = records.size();
    const fs::path segments = fs::temp_directory_path() / "qv-bench-revset-index";
    fs::remove_all(segments);
    fs::create_directories(segments);
    auto [segment, paths] = qv::mutable_segment_of_index(std::move(building));
    const qv::ReadonlySegmentPtr saved =
        qv::serialize_mutable_segment(std::move(segment), segments);
    index.emplace(qv::CommitSegments(qv::load_commit_segment(segments, saved->id(), 20, 16)),
                  qv::CompositeChangedPathIndex());
    store = qv::Store::create(std::make_unique<RecordsBackend>(std::move(records)), nullptr,
                              qv::FileMergeSettings{});
    tip = qv::object_id_from_hex<qv::CommitId>(git(repo, {"rev-parse", "main"}).substr(0, 40));
    old =
        qv::object_id_from_hex<qv::CommitId>(git(repo, {"rev-parse", "main~20000"}).substr(0, 40));
  }
};

const BenchData& data() {
  static const BenchData d;
  return d;
}

IndexExpression::Ptr commit(const qv::CommitId& id) {
  return qv::make_index_expression(IndexExpression::Commits{{id}});
}
IndexExpression::Ptr ancestors_of(const qv::CommitId& id) {
  return qv::make_index_expression(
      IndexExpression::Ancestors{commit(id), qv::kUnboundedGenerations, qv::kAllParents});
}

qv::bench::Seconds git_count_seconds(std::vector<std::string> args) {
  const BenchData& d = data();
  args.insert(args.begin(), {"git", "rev-list", "--count"});
  return qv::bench::peer_seconds([&] {
    qv::ProcessSpec spec;
    spec.argv = args;
    spec.cwd = d.repo;
    run_or_die(spec);
  });
}

std::size_t evaluate_and_count(const IndexExpression& expression) {
  const BenchData& d = data();
  std::unique_ptr<qv::Revset> revset =
      qv::evaluate_to_revset(*d.index, expression, d.store, nullptr);
  return revset->count_estimate_pair().first;
}

void run(benchmark::State& state, const IndexExpression& expression,
         std::vector<std::string> git_args) {
  const qv::bench::Seconds peer = git_count_seconds(std::move(git_args));
  std::size_t count = 0;
  qv::bench::timed_against_git(state, peer, [&] { count = evaluate_and_count(expression); });
  state.counters["members"] = static_cast<double>(count);
}

void BM_Ancestors(benchmark::State& state) {
  const BenchData& d = data();
  run(state, *ancestors_of(d.tip), {d.tip.hex()});
}
BENCHMARK(BM_Ancestors)->Unit(benchmark::kMillisecond);

void BM_Range(benchmark::State& state) {
  const BenchData& d = data();
  const auto e = qv::make_index_expression(IndexExpression::Range{
      commit(d.old), commit(d.tip), qv::kUnboundedGenerations, qv::kAllParents});
  run(state, *e, {d.old.hex() + ".." + d.tip.hex()});
}
BENCHMARK(BM_Range)->Unit(benchmark::kMillisecond);

void BM_HeadsOfAncestors(benchmark::State& state) {
  const BenchData& d = data();
  const auto e = qv::make_index_expression(IndexExpression::Heads{ancestors_of(d.tip)});
  run(state, *e, {d.tip.hex()});
}
BENCHMARK(BM_HeadsOfAncestors)->Unit(benchmark::kMillisecond);

void BM_DagRange(benchmark::State& state) {
  const BenchData& d = data();
  const auto e = qv::make_index_expression(
      IndexExpression::DagRange{commit(d.old), commit(d.tip), qv::kUnboundedGenerations});
  run(state, *e, {"--ancestry-path", d.old.hex() + ".." + d.tip.hex()});
}
BENCHMARK(BM_DagRange)->Unit(benchmark::kMillisecond);

void BM_LatestOfAncestors(benchmark::State& state) {
  const BenchData& d = data();
  const auto e = qv::make_index_expression(IndexExpression::Latest{ancestors_of(d.tip), 10});
  const qv::bench::Seconds first10 = git_count_seconds({"--max-count=10", d.tip.hex()});
  run(state, *e, {d.tip.hex()});
  state.counters["git_first10_ms"] = first10.wall * 1000;
}
BENCHMARK(BM_LatestOfAncestors)->Unit(benchmark::kMillisecond);

}  // namespace revset_eval_bench
