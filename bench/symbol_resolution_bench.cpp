// Resolving 10,000 short commit ids, 10,000 short change ids and 10,000 bookmark names as bare
// revset symbols on a generated history of 100,000 commits (made once by
// /work/shared/tools/gen-repo.py, or $QV_GEN_REPO, and kept in the temporary directory), beside
// `git cat-file --batch-check` resolving the same short commit ids (git has no change ids, so the
// change-id run is compared with git's commit-id run) and the same branch names.
//
// Each symbol goes the whole way of a bare symbol: tag, bookmark and Git ref look-ups first, then
// the commit-id prefix in the commit index, then the change-id prefix through the repository's
// change-id lookup (built on first use, as a loaded repository does; the first iteration pays
// for it).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/index/default_index_store.h"
#include "qv/op/op_store.h"
#include "qv/op/simple_op_store.h"
#include "qv/op/view.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/repo_symbol_lookup.h"
#include "qv/revset/revset_errors.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace symbol_resolution_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 100000;
constexpr std::size_t kSymbols = 10000;
constexpr std::size_t kDigits = 7;

using qv::bench::run;

struct Fixture {
  fs::path dir;
  fs::path git_dir;
  fs::path work;
  qv::ReadonlyRepoPtr repo;
  std::vector<std::string> commit_prefixes;
  std::vector<std::string> change_prefixes;
  std::vector<std::string> names;

  Fixture() {
    dir = qv::bench::generated_repo("qv-bench-git-", kCommits);
    git_dir = dir / ".git";
    const std::string git_dir_arg = "--git-dir=" + git_dir.string();
    const std::string refs = run({"git", git_dir_arg, "for-each-ref",
                                  "--format=%(refname:lstrip=2) %(objectname)", "refs/heads/"},
                                 dir);
    qv::View view;
    std::vector<std::string> branch_names;
    {
      std::istringstream in(refs);
      for (std::string name, id; in >> name >> id;) {
        const qv::CommitId commit(*qv::full_hex_decode(id));
        view.head_ids.insert(commit);
        qv::view_set_local_bookmark(view, qv::RefName(name), qv::RefTarget::normal(commit));
        branch_names.push_back(name);
      }
    }
    char tmpl[] = "/tmp/qv-symbol-bench-XXXXXX";
    work = ::mkdtemp(tmpl);
    fs::create_directories(work / "store");
    fs::create_directories(work / "op_store");
    fs::create_directories(work / "index");
    const std::vector<qv::CommitId> heads(view.head_ids.begin(), view.head_ids.end());
    git_backend_init_external_repo(qv::bench::default_settings(), work / "store", git_dir)
        ->import_head_commits(heads);
    const auto store =
        qv::Store::create(qv::git_backend_load(qv::bench::default_settings(), work / "store"),
                          nullptr, qv::FileMergeSettings{});
    const auto ops =
        qv::SimpleOpStore::init(work / "op_store", qv::RootOperationData{store->root_commit_id()});
    qv::Operation op;
    op.view_id = ops->write_view(view);
    op.parents.push_back(ops->root_operation_id());
    op.commit_predecessors.emplace();
    const qv::LoadedOperation loaded = qv::load_operation(ops, ops->write_operation(op));
    const auto index_store = qv::init_index_store(work / "index");
    auto index = index_store->index_at_operation(loaded, *store);
    qv::RepoOpener opener(qv::bench::default_settings(), store, ops, nullptr, index_store, nullptr);
    repo =
        qv::ReadonlyRepo::from_parts(std::move(opener), loaded, std::move(view), std::move(index));

    const std::vector<qv::CommitId> all =
        qv::bench::commit_ids_of_lines(run({"git", git_dir_arg, "rev-list", "--all"}, dir));
    std::mt19937_64 rng(26);
    for (std::size_t i = 0; i < kSymbols; ++i) {
      const qv::CommitId& id = all[rng() % all.size()];
      commit_prefixes.push_back(id.hex().substr(0, kDigits));
      change_prefixes.push_back(
          store->read_commit(id).data->change_id.reverse_hex().substr(0, kDigits));
      names.push_back(branch_names[i % branch_names.size()]);
    }
  }
  ~Fixture() { fs::remove_all(work); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string lines_of(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

void resolve_all(benchmark::State& state, const std::vector<std::string>& symbols,
                 const std::vector<std::string>& git_symbols) {
  Fixture& f = fixture();
  const std::string input = lines_of(git_symbols);
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    run({"git", "--git-dir=" + f.git_dir.string(), "cat-file", "--batch-check"}, f.dir, input);
  });
  qv::ExtensionRegistry registry;
  std::size_t found = 0;
  qv::bench::timed_against_git(state, git, [&] {
    const qv::SymbolLookup lookup = qv::repo_symbol_lookup(*f.repo, registry);
    found = 0;
    for (const std::string& symbol : symbols) {
      try {
        benchmark::DoNotOptimize(qv::lookup_bare_symbol(lookup, *f.repo, symbol));
        ++found;
      } catch (const qv::SymbolResolutionError&) {
      }
    }
  });
  state.counters["resolved"] = static_cast<double>(found);
}

void BM_ResolveShortCommitIds(benchmark::State& state) {
  resolve_all(state, fixture().commit_prefixes, fixture().commit_prefixes);
}
BENCHMARK(BM_ResolveShortCommitIds)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ResolveShortChangeIds(benchmark::State& state) {
  resolve_all(state, fixture().change_prefixes, fixture().commit_prefixes);
}
BENCHMARK(BM_ResolveShortChangeIds)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ResolveBookmarkNames(benchmark::State& state) {
  resolve_all(state, fixture().names, fixture().names);
}
BENCHMARK(BM_ResolveBookmarkNames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace symbol_resolution_bench
