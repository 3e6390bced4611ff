// Every command's start-up: open the repository directory (reading its store `type` files and
// loading the stores), load the repository at its head operation (the operation heads, the
// operation, its view and the commit index of 100,000 commits) and resolve one bookmark, beside
// `git rev-parse main` on the same Git repository (made once by /work/shared/tools/gen-repo.py,
// or $QV_GEN_REPO, and kept in the temporary directory).
//
// The repository is made once per process through the library: a Git-backed store bound to the
// generated repository, every branch head imported, one operation whose view names them and the
// bookmark "main", and that operation's index built and saved. Each run then starts from nothing
// in memory, as a new process would.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/repo/readonly_repo.h"
#include "qv/store/git_backend.h"

namespace repo_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 100000;

using qv::bench::run;

struct Workspace {
  fs::path dir;
  fs::path git_dir;
  fs::path work;
  fs::path repo_dir;
  qv::CommitId main;

  Workspace() {
    dir = qv::bench::generated_repo("qv-bench-git-", kCommits);
    git_dir = dir / ".git";
    const std::vector<qv::CommitId> heads = qv::bench::branch_head_ids(git_dir, dir);
    main = qv::bench::commit_ids_of_lines(
               run({"git", "--git-dir=" + git_dir.string(), "rev-parse", "main"}, dir))
               .at(0);
    char tmpl[] = "/tmp/qv-repo-bench-XXXXXX";
    work = ::mkdtemp(tmpl);
    repo_dir = work / "repo";
    fs::create_directories(repo_dir);
    const qv::ConfigSettings s = qv::bench::default_settings();
    const qv::ReadonlyRepoPtr root =
        qv::create_repo_at(s, repo_dir, qv::git_external_backend_initializer(git_dir),
                           qv::signer_from_settings(s), qv::default_store_initializers());
    root->store()->backend_as<qv::GitBackend>()->import_head_commits(heads);

    const qv::RepoOpener& opener = root->opener();
    qv::View view;
    view.head_ids.insert(heads.begin(), heads.end());
    view.local_bookmarks.emplace(qv::RefNameBuf("main"), qv::RefTarget::normal(main));
    qv::Operation op;
    op.view_id = opener.op_store()->write_view(view);
    op.parents.push_back(root->op_id());
    op.commit_predecessors.emplace();
    const qv::OperationId op_id = opener.op_store()->write_operation(op);
    opener.index_store()->index_at_operation(qv::load_operation_by_id(opener, op_id),
                                             *opener.store());
    const std::vector<qv::OperationId> old_heads = {root->op_id()};
    opener.op_heads_store()->update_op_heads(old_heads, op_id);
  }
  ~Workspace() { fs::remove_all(work); }
};

void BM_LoadRepoAtHeadAndResolveBookmark(benchmark::State& state) {
  static Workspace ws;
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    run({"git", "--git-dir=" + ws.git_dir.string(), "rev-parse", "main"}, ws.dir);
  });
  const qv::StoreFactoryRegistry registry = qv::default_store_registry();
  const qv::ConfigSettings s = qv::bench::default_settings();
  qv::bench::timed_against_git(state, git, [&] {
    const qv::RepoOpener opener = qv::open_existing_repo(s, ws.repo_dir, registry);
    const qv::ReadonlyRepoPtr repo = qv::load_repo_at_op_heads(opener);
    const auto found = repo->view().local_bookmarks.find("main");
    if (found == repo->view().local_bookmarks.end() ||
        found->second != qv::RefTarget::normal(ws.main)) {
      std::abort();
    }
    benchmark::DoNotOptimize(found->second);
  });
}
BENCHMARK(BM_LoadRepoAtHeadAndResolveBookmark)->Unit(benchmark::kMillisecond);

}  // namespace repo_bench
