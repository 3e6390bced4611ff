// Working-copy commits of EditableRepo: pointing workspaces at commits, new working-copy commits,
// and throwing away the commit a workspace leaves when it holds nothing worth keeping.
#include <exception>

#include "qv/core/error.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

bool is_throwaway_commit(const StoreCommit& commit, const RepoAccess& repo) {
  return commit_is_discardable(commit, repo);
}

MergedTree parent_tree_blocking(const StoreCommit& commit, const RepoAccess& repo) {
  return commit_parent_tree(commit, repo);
}

// Yields nullopt for an unsigned commit, so callers can tell "no signature" from any verification
// result.
std::optional<SignatureVerification> check_signature(const StoreCommit& commit) {
  const std::optional<SecureSig>& sig = commit.data->secure_sig;
  if (!sig) return std::nullopt;
  return commit.store->signer().verify_cached(commit.id, sig->data, sig->sig);
}

// The root check comes before the view is opened for editing, so a refused id leaves the view
// unchanged.
void EditableRepo::set_workspace_wc_commit(WorkspaceName name, CommitId id) {
  if (id == store()->root_commit_id()) throw WcCommitEditError::rewrite_root_commit();
  view_set_wc_commit(view_for_edit(), name, std::move(id));
}

// Looks for holders besides workspace `name` itself: another workspace's entry or a local
// bookmark. Tags and remote bookmarks are not consulted.
bool EditableRepo::is_commit_unreferenced(WorkspaceName name, const CommitId& id) const {
  const View& view = peek_view();
  for (const auto& [workspace, wc_id] : view.wc_commit_ids) {
    if (workspace.view() != name && wc_id == id) return false;
  }
  for (const auto& [bookmark, target] : view.local_bookmarks) {
    // A conflicted bookmark counts through its added sides. With terms s2, s1, side (add, remove,
    // add), s2 and side are held but s1 is not; an absent side is nullopt and equals no id.
    for (const std::optional<CommitId>& add : target.as_merge().adds()) {
      if (add == id) return false;
    }
  }
  return true;
}

// Must run while the view still maps `name` to the old commit, since that entry is how the commit
// is found. Without an entry there is nothing to do.
void EditableRepo::abandon_left_wc_commit_if_discardable(WorkspaceName name) {
  const std::optional<CommitId> wc_id = wc_commit_id_of(name);
  if (!wc_id) return;
  StoreCommit commit;
  try {
    commit = store()->read_commit(*wc_id);
  } catch (const BackendError&) {
    throw WcCommitEditError::working_copy_commit_not_found(std::current_exception());
  }
  bool throwaway = false;
  try {
    throwaway = is_throwaway_commit(commit, *this);
  } catch (const Error&) {
    throw WcCommitEditError::backend_error(std::current_exception());
  }
  if (!throwaway || !is_commit_unreferenced(name, commit.id)) return;
  // Only a current head is abandoned; a commit that other visible commits build on stays.
  if (!materialize_view().head_ids.contains(commit.id)) return;
  abandon_onto_own_parents(commit);
}

void EditableRepo::point_workspace_at_commit(WorkspaceName name, const StoreCommit& commit) {
  abandon_left_wc_commit_if_discardable(name);
  try {
    record_new_head(commit);
  } catch (const BackendError&) {
    throw WcCommitEditError::backend_error(std::current_exception());
  }
  set_workspace_wc_commit(name, commit.id);
}

// The new commit has `commit` as its sole parent and reuses its merged tree, so it starts with no
// changes of its own. It is written before the workspace moves, because the move needs its id.
StoreCommit EditableRepo::check_out_new_wc_commit(WorkspaceName name, const StoreCommit& commit) {
  StoreCommit wc_commit;
  try {
    wc_commit = start_new_commit({commit.id}, commit_merged_tree(commit)).write();
  } catch (const BackendError&) {
    throw WcCheckoutError::create_commit(std::current_exception());
  }
  try {
    point_workspace_at_commit(name, wc_commit);
  } catch (const WcCommitEditError&) {
    throw WcCheckoutError::edit_commit(std::current_exception());
  }
  return wc_commit;
}

void EditableRepo::forget_workspace_wc_commit(WorkspaceName name) {
  abandon_left_wc_commit_if_discardable(name);
  view_remove_wc_commit(view_for_edit(), name);
}

void EditableRepo::rename_workspace_entry(WorkspaceName old_name, WorkspaceName new_name) {
  view_rename_workspace(view_for_edit(), old_name, new_name);
}

}  // namespace qv
