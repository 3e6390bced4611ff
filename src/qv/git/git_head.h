// The Git HEAD and the half-finished Git operations of a colocated workspace, where the backing Git
// repository and the workspace share one working tree.
//
// When the working-copy commit changes, Git is made to see it as uncommitted work on top of its
// first parent: HEAD points (detached) at that parent, or at the unborn branch "refs/qv/root" when
// the parent is the root commit; the index holds the parent's tree (git_index.h), so the commit's
// own changes are unstaged changes and its new files intent-to-add entries; and whatever merge,
// revert, cherry-pick, bisect, rebase or sequencer state Git left behind is removed, since it no
// longer describes the working tree.
//
// HEAD is only moved from the state the view last recorded: a detached HEAD must still point at
// the recorded commit, a symbolic HEAD (its branch existing or not) must still be there. The view's
// record changes only after HEAD was written. The state files go before the index is rewritten,
// and the index is written once, whole, at the end.
//
// Threading: runs on the thread of the transaction that owns the EditableRepo.
#pragma once

#include <exception>
#include <string>

#include "qv/core/backend_error.h"
#include "qv/core/commit.h"
#include "qv/core/held_error.h"
#include "qv/repo/mutable_repo.h"
#include "qv/store/git_repo.h"
#include "qv/store/merged_tree.h"

namespace qv {

enum class GitResetHeadErrorKind { Backend, Git, UpdateHeadRef, UnexpectedBackend };

class GitResetHeadError : public VariantError<GitResetHeadErrorKind> {
 public:
  using Kind = GitResetHeadErrorKind;

  // Shows the store error.
  static GitResetHeadError backend(const BackendError& err);
  // Shows the Git library's (or file system's) error.
  static GitResetHeadError git(std::exception_ptr err);
  // "Failed to update Git HEAD ref", with the failure as the cause.
  static GitResetHeadError update_head_ref(std::exception_ptr cause);
  // "The repo is not backed by a Git repo".
  static GitResetHeadError unexpected_backend();

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

// The state files of Git's in-progress operations, removed in this order from the Git directory,
// and then the state directories, removed with their contents.
inline constexpr std::string_view kGitOperationStateFiles[] = {
    "MERGE_HEAD", "MERGE_MODE", "MERGE_MSG", "REVERT_HEAD", "CHERRY_PICK_HEAD", "BISECT_LOG"};
inline constexpr std::string_view kGitOperationStateDirs[] = {"rebase-merge", "rebase-apply",
                                                              "sequencer"};

// Makes the Git HEAD, the in-progress state and the index of the backing repository match
// `wc_commit` (see above), recording the new HEAD in `repo`'s view. Throws GitResetHeadError:
// UnexpectedBackend (nothing changed), UpdateHeadRef (HEAD moved by someone else or missing; the
// view keeps its old Git HEAD), Git, Backend.
void reset_git_head_to_parent(EditableRepo& repo, const StoreCommit& wc_commit);

// Removes the state files, then the state directories. Absent ones are skipped; the first other
// failure throws GitResetHeadError::Git holding a PathError ("Cannot access {path}"), and what
// comes after it stays.
void clear_git_operation_state(const GitRepo& git_repo);

// After a snapshot from `old_tree` to `new_tree`: adds intent-to-add entries for the files that
// appeared and drops those of files that went, in the repository's current index, and writes it
// back; nothing else of the index changes. Throws GitResetHeadError.
void update_intent_to_add(const RepoAccess& repo, const MergedTree& old_tree,
                          const MergedTree& new_tree);

}  // namespace qv
