// Rewriting the bottom commit of a stack of 1,000 commits (adding a file to its tree) and rebasing
// every commit above it, beside `git rebase --onto` of the same stack onto the same rewritten
// bottom commit in a clone.
//
// The stack is the linear history of /work/shared/tools/gen-repo.py (no merges, no branches). Our
// repository uses that Git repository as its external store and holds one commit per Git commit,
// on the same trees; each run starts a fresh transaction on it, so both sides write 1,000 new
// commits whose trees are three-way merges.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/default_config.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/repo_path.h"
#include "qv/index/default_index.h"
#include "qv/op/op_heads_store.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/store/signing/signer.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "qv/store/tree_builder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kStack = 1000;

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct StackRepo {
  fs::path git_dir;
  fs::path clone;
  std::vector<std::string> git_commits;  // bottom first
  std::string rewritten_bottom;          // the amended bottom commit in the clone
  ReadonlyRepoPtr repo;
  CommitId bottom;
};

StackRepo& stack_repo() {
  static StackRepo data = [] {
    StackRepo d;
    const fs::path dir = fs::temp_directory_path() / "qv-rewrite-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    d.git_dir = dir / "history";
    bench::run({"python3", "/work/shared/tools/gen-repo.py", d.git_dir.string(), "--commits",
                std::to_string(kStack + 1), "--branches", "0", "--merge-every", "0"},
               dir);
    std::istringstream lines(
        bench::run({"git", "rev-list", "--reverse", "--first-parent", "main"}, d.git_dir));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    // The first commit is the stack's base; the rest is the stack.
    const std::string base = all.front();
    d.git_commits.assign(all.begin() + 1, all.end());

    // The clone, with the rewritten bottom commit made by git.
    d.clone = dir / "clone";
    bench::run({"git", "clone", "-q", d.git_dir.string(), d.clone.string()}, dir);
    bench::run({"git", "checkout", "-q", "--detach", d.git_commits.front()}, d.clone);
    bench::write_input_file(d.clone / "bench-extra.txt", "extra\n");
    bench::run({"git", "add", "bench-extra.txt"}, d.clone);
    bench::run({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit",
                "-q", "--amend", "--no-edit"},
               d.clone);
    d.rewritten_bottom = trim(bench::run({"git", "rev-parse", "HEAD"}, d.clone));

    // Our repository on the same Git repository, one commit per Git commit.
    const ConfigSettings settings = bench::user_settings();
    const fs::path repo_dir = dir / "qv";
    fs::create_directories(repo_dir);
    ReadonlyRepoPtr root =
        create_repo_at(settings, repo_dir, git_external_backend_initializer(d.git_dir / ".git"),
                       signer_from_settings(settings), default_store_initializers());
    const std::shared_ptr<Store>& store = root->store();
    EditableRepo editable(root);
    CommitId parent = store->root_commit_id();
    auto tree_of = [&](const std::string& commit) {
      return TreeId(
          *full_hex_decode(trim(bench::run({"git", "rev-parse", commit + "^{tree}"}, d.git_dir))));
    };
    std::vector<std::string> chain = {base};
    chain.insert(chain.end(), d.git_commits.begin(), d.git_commits.end());
    std::vector<StoreCommit> written;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      Commit commit;
      commit.parents = {parent};
      commit.root_tree = TermMerge<TreeId>::resolved(tree_of(chain[i]));
      commit.change_id = settings.new_change_id(store->change_id_byte_len());
      commit.description = "commit " + std::to_string(i) + "\n";
      commit.author = settings.user_signature();
      commit.committer = commit.author;
      written.push_back(store->write_commit(std::move(commit), CommitSigningSettings{}));
      parent = written.back().id;
    }
    editable.record_new_heads(written);
    d.bottom = written[1].id;
    EditableRepo::IndexAndView taken = std::move(editable).take_index_and_view();
    const RepoOpener& opener = root->opener();
    Operation operation;
    operation.view_id = opener.op_store()->write_view(taken.view);
    operation.parents = {root->op_id()};
    operation.metadata.description = "import stack";
    operation.commit_predecessors.emplace();
    const OperationId op_id = opener.op_store()->write_operation(operation);
    std::unique_ptr<ReadonlyIndex> index =
        opener.index_store()->store_index(std::move(taken.index), op_id);
    d.repo = repo_from_parts(opener, load_operation_by_id(opener, op_id), std::move(taken.view),
                             std::move(index));
    return d;
  }();
  return data;
}

void BM_RebaseStackAfterRewritingItsBottom(benchmark::State& state) {
  StackRepo& d = stack_repo();
  const bench::Seconds git = bench::peer_seconds([&] {
    bench::run({"git", "checkout", "-q", "--detach", d.git_commits.back()}, d.clone);
    bench::run({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "rebase",
                "-q", "--onto", d.rewritten_bottom, d.git_commits.front()},
               d.clone);
  });
  bench::timed_against_git(state, git, [&] {
    EditableRepo repo(d.repo);
    const std::shared_ptr<Store>& store = repo.store();
    const StoreCommit bottom = store->read_commit(d.bottom);
    TreeBuilder builder(store, bottom.data->root_tree.terms().front());
    const RepoPath path = repo_path_from_internal_string("bench-extra.txt");
    StringReader reader{"extra\n"};
    builder.set(path, TreeValue::File{store->write_file(path, reader), false, CopyId()});
    const TreeId tree = std::move(builder).write_tree();
    repo.start_commit_rewrite(bottom)
        .set_tree(MergedTree(store, TermMerge<TreeId>::resolved(tree), no_conflict_labels()))
        .write();
    const std::size_t rebased = repo.rebase_descendants_of_rewrites();
    if (rebased != static_cast<std::size_t>(kStack - 1)) std::abort();
    benchmark::DoNotOptimize(rebased);
  });
}
BENCHMARK(BM_RebaseStackAfterRewritingItsBottom)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qv
