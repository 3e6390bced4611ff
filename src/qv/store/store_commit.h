// Operations on commit handles (StoreCommit, core/commit.h) that read other objects through the
// store: the parents, the merged tree, the tree a commit's changes are relative to, emptiness and
// the conflict label of the parents. None of them changes stored state; each throws the
// BackendError of the read or merge that failed.
//
// The operations that also ask the repository (its commit index and its change-id lookup) are
// templates over the repository type, because the repository sits above the store. A `Repo` must
// offer:
//   repo.commit_index().changed_paths_of_commit(id)
//       -> an optional-like value (contextually convertible to bool, `*` gives a range of paths
//          or an iterator with `remaining()`): nothing when the index holds no changed-path
//          data for the commit. A thrown qv::Error is an index failure and is passed on as
//          BackendError::Other.
//   merge_commit_trees(repo, std::vector<StoreCommit>)  (found by argument-dependent lookup)
//       -> the MergedTree of the commits' trees merged; throws BackendError.
//   repo.commits_for_change_id(change_id)  (commit_is_hidden only)
//       -> an optional-like value holding a range of (CommitId, hidden flag) pairs; nothing for a
//          change id the repository does not know.
// The code that calls them includes the headers that declare these for its repository type.
//
// Threading: handles may be used from any thread; the operations block on their reads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/commit.h"
#include "qv/core/error.h"
#include "qv/store/merged_tree.h"
#include "qv/store/store.h"

namespace qv {

// The commit's tree. Labels that are all empty become the no-labels value.
MergedTree commit_merged_tree(const StoreCommit& commit);

// The parent commits, in parent order; the first failed read ends it.
std::vector<StoreCommit> commit_parents(const StoreCommit& commit);

// One parent: its `format_commit_label`; otherwise the labels of all parents joined with ", "
// (empty for no parents).
std::string commit_parents_conflict_label(const StoreCommit& commit);

// Whether the commit's tree term list equals the given one: the same number of terms and the same
// ids term by term. Labels are not compared.
bool same_tree_terms(const Commit& commit, const TermMerge<TreeId>& tree_ids);

// From the index alone: nothing when it has no changed-path data for the commit, else whether it
// recorded no changed path. Reads no commit and stops at the first path.
template <class Repo>
std::optional<bool> is_empty_from_changed_paths(const Repo& repo, const CommitId& id) {
  try {
    auto paths = repo.commit_index().changed_paths_of_commit(id);
    if (!paths) return std::nullopt;
    auto&& range = *paths;
    if constexpr (requires { range.remaining(); }) {
      return range.remaining() == 0;
    } else {
      return std::begin(range) == std::end(range);
    }
  } catch (const BackendError&) {
    throw;
  } catch (const Error&) {
    throw BackendError::other(std::current_exception());
  }
}

// By comparing trees: with one parent, the commit's tree ids against the parent's; otherwise
// (merges, and the root commit) against the parents' trees merged.
template <class Repo>
bool is_empty_by_parent_trees(const Repo& repo, const Store& store, const Commit& commit) {
  if (commit.parents.size() == 1) {
    const StoreCommit parent = store.read_commit(commit.parents.front());
    return same_tree_terms(commit, parent.data->root_tree);
  }
  std::vector<StoreCommit> parents;
  parents.reserve(commit.parents.size());
  for (const CommitId& id : commit.parents) parents.push_back(store.read_commit(id));
  const MergedTree merged = merge_commit_trees(repo, std::move(parents));
  return same_tree_terms(commit, merged.tree_ids());
}

// The index's answer when it has one, otherwise the tree comparison.
template <class Repo>
bool commit_is_empty(const StoreCommit& commit, const Repo& repo) {
  if (std::optional<bool> known = is_empty_from_changed_paths(repo, commit.id)) return *known;
  return is_empty_by_parent_trees(repo, *commit.store, *commit.data);
}

// An empty commit without a description; a described commit is never discardable (nothing read).
template <class Repo>
bool commit_is_discardable(const StoreCommit& commit, const Repo& repo) {
  if (!commit.data->description.empty()) return false;
  return commit_is_empty(commit, repo);
}

// The tree the commit's changes are relative to: its own tree when the index says it is empty
// (an empty commit has its parents' tree), otherwise its parents' trees merged.
template <class Repo>
MergedTree commit_parent_tree(const StoreCommit& commit, const Repo& repo) {
  if (is_empty_from_changed_paths(repo, commit.id) == std::optional<bool>(true)) {
    return commit_merged_tree(commit);
  }
  return merge_commit_trees(repo, commit_parents(commit));
}

// Visible only when the repository lists this commit, not hidden, among the commits of its change
// id. Failures of the lookup are passed on.
template <class Repo>
bool commit_is_hidden(const StoreCommit& commit, const Repo& repo) {
  auto listed = repo.commits_for_change_id(commit.data->change_id);
  if (!listed) return true;
  for (const auto& [id, hidden] : *listed) {
    if (id == commit.id && !hidden) return false;
  }
  return true;
}

}  // namespace qv
