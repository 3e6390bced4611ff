// Revision sets through the evaluation entry (optimise, lower with the repository's visibility,
// evaluate on the index, count), beside `git rev-list --count` on the same 100,000-commit history
// with its commit-graph written.
//
//   trunk()..@    Range(main, stack/7)               git rev-list --count main..stack/7
//   ::x ~ ::y     Difference(::main, ::main~20000)   git rev-list --count main ^main~20000
//   heads(::x)    Heads(::main)                      git rev-list --count main
//
// The trees are the resolved ones (symbols already turned into commit ids); parsing and resolving
// a text this short costs microseconds (revset_parser_bench). The view's heads are every branch
// tip, so lowering copies 201 heads into the visibility lists. The index is a mutable one built
// from `git log`; the store is a Git store bound to the same repository. `vs_git` divides our time
// by the best of five runs of git (which includes starting git and opening its commit-graph).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "qv/index/change_id_lookup.h"
#include "qv/index/composite.h"
#include "qv/op/op_store.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace revset_entry_bench {

namespace fs = std::filesystem;
using qv::CommitId;

constexpr int kCommits = 100000;

CommitId rev_parse(const fs::path& repo, const std::string& rev) {
  return qv::object_id_from_hex<CommitId>(
      qv::bench::run({"git", "rev-parse", rev}, repo).substr(0, 40));
}

class BenchRepo final : public qv::RepoAccess {
 public:
  BenchRepo() : index_(qv::new_empty_mutable_index(20, 16)) {
    repo_ = qv::bench::generated_repo("qv-bench-git-", kCommits);
    qv::bench::run({"git", "commit-graph", "write", "--reachable"}, repo_);
    // Parents before children.
    std::istringstream log(qv::bench::run(
        {"git", "log", "--all", "--topo-order", "--reverse", "--format=%H %P"}, repo_));
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      std::string hex;
      fields >> hex;
      std::vector<CommitId> parents;
      for (std::string parent; fields >> parent;) {
        parents.push_back(qv::object_id_from_hex<CommitId>(parent));
      }
      const CommitId id = qv::object_id_from_hex<CommitId>(hex);
      index_.index_add_commit_entry(id, qv::derive_change_id(id), parents);
    }
    std::istringstream tips(
        qv::bench::run({"git", "for-each-ref", "--format=%(objectname)", "refs/heads/"}, repo_));
    for (std::string line; std::getline(tips, line);) {
      view_.head_ids.insert(qv::object_id_from_hex<CommitId>(line));
    }
    store_dir_ = fs::temp_directory_path() / "qv-revset-entry-bench-store";
    fs::remove_all(store_dir_);
    fs::create_directories(store_dir_);
    const auto settings = qv::bench::default_settings();
    store_ =
        qv::Store::create(qv::git_backend_init_external_repo(settings, store_dir_, repo_ / ".git"),
                          nullptr, qv::FileMergeSettings{});
  }

  const qv::ReadonlyRepo& base_repository() const override {
    qv::invariant_failed("not a loaded repository");
  }
  const std::shared_ptr<qv::Store>& store() const override { return store_; }
  const std::shared_ptr<const qv::OpStore>& operation_store() const override { return op_store_; }
  const qv::IndexQueries& commit_index() const override { return index_; }
  const qv::View& current_view() const override { return view_; }
  const std::shared_ptr<const qv::SubmoduleStore>& submodule_storage() const override {
    return submodule_store_;
  }
  qv::IdPrefixMatch<std::vector<qv::ChangeCommit>> lookup_change_id_prefix(
      const qv::HexPrefix& prefix) const override {
    return change_id_lookup()->resolve_change_prefix(prefix);
  }
  std::size_t shortest_change_id_prefix_len(const qv::ChangeId& id) const override {
    return change_id_lookup()->shortest_unique_change_prefix_length(id);
  }
  const fs::path& path() const { return repo_; }

 private:
  fs::path repo_;
  fs::path store_dir_;
  qv::CompositeIndex index_;
  qv::View view_;
  std::shared_ptr<qv::Store> store_;
  std::shared_ptr<const qv::OpStore> op_store_;
  std::shared_ptr<const qv::SubmoduleStore> submodule_store_;

  std::unique_ptr<qv::ChangeIdLookup> change_id_lookup() const {
    const std::vector<CommitId> heads(view_.head_ids.begin(), view_.head_ids.end());
    return qv::build_change_id_lookup(index_, heads);
  }
};

const BenchRepo& repo() {
  static const BenchRepo r;
  return r;
}

qv::ResolvedRevsetNodePtr commit(const fs::path& repo, const std::string& rev) {
  return qv::new_commit_node(rev_parse(repo, rev));
}

void run_against_git(benchmark::State& state, const qv::ResolvedRevsetNodePtr& tree,
                     std::vector<std::string> git_args) {
  const BenchRepo& r = repo();
  git_args.insert(git_args.begin(), {"git", "rev-list", "--count"});
  const qv::bench::Seconds peer =
      qv::bench::peer_seconds([&] { qv::bench::run(git_args, r.path()); });
  std::size_t count = 0;
  qv::bench::timed_against_git(state, peer, [&] {
    count = qv::optimize_and_evaluate(tree, r)->count_estimate_pair().first;
  });
  state.counters["members"] = static_cast<double>(count);
}

void BM_EntryTrunkToWorkingCopy(benchmark::State& state) {
  const fs::path& p = repo().path();
  run_against_git(state, qv::new_range_node(commit(p, "main"), commit(p, "stack/7")),
                  {"main..stack/7"});
}
BENCHMARK(BM_EntryTrunkToWorkingCopy)->Unit(benchmark::kMillisecond);

void BM_EntryAncestorsDifference(benchmark::State& state) {
  const fs::path& p = repo().path();
  run_against_git(state,
                  qv::new_difference_node(qv::new_ancestors_node(commit(p, "main")),
                                          qv::new_ancestors_node(commit(p, "main~20000"))),
                  {"main", "^main~20000"});
}
BENCHMARK(BM_EntryAncestorsDifference)->Unit(benchmark::kMillisecond);

void BM_EntryHeadsOfAncestors(benchmark::State& state) {
  const fs::path& p = repo().path();
  run_against_git(state, qv::new_heads_node(qv::new_ancestors_node(commit(p, "main"))), {"main"});
}
BENCHMARK(BM_EntryHeadsOfAncestors)->Unit(benchmark::kMillisecond);

}  // namespace revset_entry_bench
