/*
 * Publishes a replacement working-copy commit first and only then touches the working copy.
 * create_recovery_commit looks up the workspace's commit, writes a child of it, re-points the
 * workspace and commits the transaction before it calls the writer. Each stage has its own try
 * block, so the stage that failed decides the RecoveryError kind, and the original exception
 * travels inside it. The caller still has to finish the writer with the returned repository's
 * operation id.
 */
#include "qv/rewrite/recovery.h"

#include "qv/repo/commit_builder.h"
#include "qv/repo/repo_error.h"
#include "qv/repo/transaction.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

// ShowInner{} stands where root_commit passes a text, so message() comes from the wrapped failure:
// a writer that throws "Disk on fire" yields just that.
RecoveryError RecoveryError::store(std::exception_ptr error) {
  return RecoveryError(Kind::Store, ShowInner{}, error);
}
RecoveryError RecoveryError::working_copy(std::exception_ptr error) {
  return RecoveryError(Kind::WorkingCopy, ShowInner{}, error);
}
RecoveryError RecoveryError::root_commit(std::exception_ptr error) {
  return RecoveryError(Kind::RootCommit, "Cannot rewrite the root commit", std::move(error));
}
RecoveryError RecoveryError::operation(std::exception_ptr error) {
  return RecoveryError(Kind::Operation, ShowInner{}, error);
}
RecoveryError RecoveryError::no_working_copy_commit(WorkspaceName name) {
  return RecoveryError(Kind::NoWorkingCopyCommit, "\"" + name_symbol_text(name.as_str()) +
                                                      "\" doesn't have a working-copy commit");
}

std::string RecoveryError::debug_string() const {
  switch (kind()) {
    case Kind::Store:
      return debug_variant("Store");
    case Kind::WorkingCopy:
      return debug_variant("WorkingCopy");
    case Kind::RootCommit:
      return debug_variant("RootCommit");
    case Kind::Operation:
      return debug_variant("Operation");
    case Kind::NoWorkingCopyCommit:
      return "NoWorkingCopyCommit(" + debug_text(message()) + ")";
  }
  // Reached only if kind() holds a value outside the enumerators.
  return {};
}

std::pair<ReadonlyRepoPtr, StoreCommit> create_recovery_commit(WorkingCopyWriter& working_copy,
                                                               const ReadonlyRepoPtr& repo,
                                                               WorkspaceName workspace_name,
                                                               std::string description) {
  RepoTransaction tx = start_repo_transaction(repo);
  EditableRepo& editable = tx.repo();
  const std::optional<CommitId> wc_id = editable.wc_commit_id_of(workspace_name);
  // Thrown before the builder runs, so an unknown workspace leaves no new commit behind.
  if (!wc_id) throw RecoveryError::no_working_copy_commit(workspace_name);

  StoreCommit recovery;
  try {
    const StoreCommit wc_commit = repo->store()->read_commit(*wc_id);
    // With the old commit as sole parent and its tree reused, the new commit changes nothing
    // relative to it.
    CommitBuilder builder =
        editable.start_new_commit({wc_commit.id}, commit_merged_tree(wc_commit));
    builder.set_description(std::move(description));
    recovery = std::move(builder).write();
  } catch (const BackendError&) {
    throw RecoveryError::store(std::current_exception());
  }
  try {
    editable.set_workspace_wc_commit(workspace_name, recovery.id);
  } catch (const WcCommitEditError&) {
    throw RecoveryError::root_commit(std::current_exception());
  }

  ReadonlyRepoPtr new_repo;
  try {
    // Consumes tx; a later failure in the writer can no longer take the operation back.
    new_repo = commit_transaction(std::move(tx), "recovery commit");
  } catch (const TransactionCommitError&) {
    throw RecoveryError::operation(std::current_exception());
  }
  try {
    working_copy.recover_to_commit(recovery);
  } catch (const Error&) {
    throw RecoveryError::working_copy(std::current_exception());
  }
  return {std::move(new_repo), std::move(recovery)};
}

}  // namespace qv
