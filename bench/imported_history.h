// A repository of ours on a generated Git history, as the benchmarks that work on whole histories
// make it: bound to the Git repository, every branch head imported and all their ancestors indexed
// in one transaction.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace qv::bench {

// Creates the repository in `repo_dir` (which must not exist) on the Git repository `git_dir`,
// opens it with the stores of `registry`, imports `heads` and indexes everything they reach.
inline ReadonlyRepoPtr import_git_history(const std::filesystem::path& repo_dir,
                                          const std::filesystem::path& git_dir,
                                          const std::vector<CommitId>& heads,
                                          const StoreFactoryRegistry& registry) {
  const ConfigSettings s = default_settings();
  std::filesystem::create_directories(repo_dir);
  create_repo_at(s, repo_dir, git_external_backend_initializer(git_dir), signer_from_settings(s),
                 default_store_initializers());
  const ReadonlyRepoPtr root = load_repo_at_op_heads(open_existing_repo(s, repo_dir, registry));
  root->store()->backend_as<GitBackend>()->import_head_commits(heads);
  RepoTransaction import = start_repo_transaction(root);
  std::vector<StoreCommit> head_commits;
  for (const CommitId& head : heads) head_commits.push_back(root->store()->read_commit(head));
  // Indexes every ancestor of the heads.
  import.repo().record_new_heads(head_commits);
  return commit_transaction(std::move(import), "import branch heads");
}

inline ReadonlyRepoPtr import_git_history(const std::filesystem::path& repo_dir,
                                          const std::filesystem::path& git_dir,
                                          const std::vector<CommitId>& heads) {
  return import_git_history(repo_dir, git_dir, heads, default_store_registry());
}

// The generated history of `commits` commits (generated_repo) in a temporary directory of its own
// (`work`, named after `name`): a shared clone for git to work in (`clone`), and our repository on
// it with every branch head imported (`repo`). Both go with the object.
struct ImportedHistory {
  std::filesystem::path work;
  std::filesystem::path clone;
  ReadonlyRepoPtr repo;

  ImportedHistory(const std::string& name, int commits) {
    const std::filesystem::path dir = generated_repo("qv-bench-git-", commits);
    const std::filesystem::path git_dir = dir / ".git";
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "XXXXXX")).string();
    work = ::mkdtemp(tmpl.data());
    clone = work / "clone";
    run({"git", "clone", "-q", "--shared", dir.string(), clone.string()}, work);
    repo = import_git_history(work / "repo", git_dir, branch_head_ids(git_dir, dir));
  }
  ~ImportedHistory() { std::filesystem::remove_all(work); }
  ImportedHistory(const ImportedHistory&) = delete;
  ImportedHistory& operator=(const ImportedHistory&) = delete;
};

}  // namespace qv::bench
