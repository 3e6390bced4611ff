// Repositories for tests, made through the library in a temporary directory: a workspace whose
// `.qv/repo` is a repository created by create_repo_at, with commits written through its store
// and operations recorded through its operation store, index store and operation heads. Later
// tests load it back with open_existing_repo and load_repo_at_op_heads, as a command does.
//
//   TestWorkspace ws;                                  // Git-backed, empty (root operation)
//   StoreCommit a = ws.write_commit({}, {{"a.txt", "a\n"}}, "add a");
//   ws.record_operation("add a", [&](View& v) { set_bookmark(v, "main", a.id); });
//   ReadonlyRepoPtr repo = ws.load();                  // opened and loaded from disk
//
// Commits written with write_commit become heads of the next recorded operation (replacing their
// parents as heads) and enter its index. Operations get increasing end times (one second apart,
// from 2001-09-09T01:46:40Z), host "host.example.com" and user "test-user"; change ids and commit
// times are fixed by the settings, so every run writes the same objects.
//
// `SampleStack` builds the small history most tests start from:
//
//   root - trunk (main) - s1 (stack-1) - s2 (stack-2) - s3 (stack-3) - wc (@ of "default")
//   trunk - side (side)
//
// With the Git backend, the commits are objects of the bare repository `git_dir()`, each kept by
// a `refs/qv/keep/<id>` reference (`git log` and `git fsck` see them) once the store has written
// them out: when an operation is recorded, or on finish_store_writes.
//
// Threading: a TestWorkspace belongs to one test.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/settings.h"
#include "qv/core/commit.h"
#include "qv/op/op_store.h"
#include "qv/repo/readonly_repo.h"
#include "qv/store/merged_tree.h"
#include "support/temp_dir.h"

namespace qv::testing {

// Settings of test repositories: user "Test User <test@example.com>", fixed commit time and
// randomness seed; `extra_toml` is added as a user layer after them.
ConfigSettings test_repo_settings(std::string_view extra_toml = "");

// Writes out what a Git-backed store holds of its recent writes (GitBackend::finish_writes), as a
// transaction does before it names them in an operation, so that git sees them. Does nothing for
// another backend.
void finish_store_writes(const Store& store);

// Sets (or, with nullopt, removes) a local bookmark of `view`.
void set_bookmark(View& view, std::string_view name, std::optional<CommitId> target);

// Sets (or, with nullopt, removes) the bookmark `name` of `remote` in `view`.
void set_remote_bookmark(View& view, std::string_view remote, std::string_view name,
                         std::optional<CommitId> target,
                         RemoteRefState state = RemoteRefState::Tracked);

class TestWorkspace {
 public:
  enum class BackendKind { Git, Simple };

  explicit TestWorkspace(BackendKind backend = BackendKind::Git,
                         ConfigSettings settings = test_repo_settings());

  // The workspace root; the repository is `root()/.qv/repo`.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path repo_path() const { return root_ / ".qv" / "repo"; }
  // The bare Git repository of the Git backend.
  std::filesystem::path git_dir() const { return repo_path() / "store" / "git"; }
  const ConfigSettings& settings() const { return settings_; }
  // The repository at the last operation the fixture recorded.
  const ReadonlyRepoPtr& repo() const { return repo_; }
  const std::shared_ptr<Store>& store() const { return repo_->store(); }

  // Writes a commit on `parents` (the root commit when empty) whose tree holds `files` (path ->
  // content), with `predecessors` in its record. It joins the next recorded operation.
  StoreCommit write_commit(std::vector<CommitId> parents,
                           const std::map<std::string, std::string>& files, std::string description,
                           std::vector<CommitId> predecessors = {});
  // The same with a tree built by the caller: several tree ids make a conflicted commit, carrying
  // the tree's labels.
  StoreCommit write_commit_with_tree(std::vector<CommitId> parents, const MergedTree& tree,
                                     std::string description,
                                     std::vector<CommitId> predecessors = {});
  // Records an operation on the current one: the commits written since the last operation become
  // heads, then `edit` changes the view. Publishes it as the one operation head. The operation
  // stores `commit_predecessors` (nullopt: like an operation written before such records).
  const ReadonlyRepoPtr& record_operation(
      std::string description, const std::function<void(View&)>& edit = {},
      std::optional<std::map<CommitId, std::vector<CommitId>>> commit_predecessors =
          std::map<CommitId, std::vector<CommitId>>{});

  // Opens the repository directory with the built-in factories and loads it at its head.
  ReadonlyRepoPtr load() const;

  // With the native backend: rewrites the stored record of commit `id` with other parents, under
  // the same name, as a damaged or hostile store holds it. Stores loaded afterwards see it.
  void damage_commit_parents(const CommitId& id, const std::vector<CommitId>& parents) const;

 private:
  TempDir temp_;
  std::filesystem::path root_;
  ConfigSettings settings_;
  ReadonlyRepoPtr repo_;
  std::vector<StoreCommit> pending_;
  MillisSinceEpoch next_op_time_;
};

struct SampleStack {
  CommitId trunk, s1, s2, s3, side, wc;
};

// Builds the history drawn above in one operation, "sample stack".
SampleStack build_sample_stack(TestWorkspace& workspace);

}  // namespace qv::testing
