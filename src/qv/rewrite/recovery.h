// The recovery commit of a stale workspace: when the operation a workspace's working copy was last
// updated to can no longer be read, a new commit on top of the workspace's working-copy commit
// (same tree) becomes its working-copy commit in a new operation, "recovery commit", and the locked
// working copy is recorded as being at that commit.
//
// Failures: RecoveryError. Nothing is published when reading, writing or re-pointing fails; once
// the operation is published it stays, even when the working copy then fails.
//
// Threading: one thread; the caller holds the working copy's lock through its writer.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "qv/core/commit.h"
#include "qv/core/held_error.h"
#include "qv/core/ref_name.h"
#include "qv/repo/readonly_repo.h"
#include "qv/working_copy/local_working_copy.h"

namespace qv {

enum class RecoveryErrorKind { Store, WorkingCopy, RootCommit, Operation, NoWorkingCopyCommit };

// Store, working-copy, root-commit and operation failures read as the failure itself ("Cannot
// rewrite the root commit", "Failed to commit new operation", ...); a workspace without a
// working-copy commit reads "\"<name>\" doesn't have a working-copy commit".
class RecoveryError : public VariantError<RecoveryErrorKind> {
 public:
  using Kind = RecoveryErrorKind;
  static RecoveryError store(std::exception_ptr error);
  static RecoveryError working_copy(std::exception_ptr error);
  static RecoveryError root_commit(std::exception_ptr error);
  static RecoveryError operation(std::exception_ptr error);
  static RecoveryError no_working_copy_commit(WorkspaceName name);
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

// The repository at the new operation and the recovery commit.
std::pair<ReadonlyRepoPtr, StoreCommit> create_recovery_commit(WorkingCopyWriter& working_copy,
                                                               const ReadonlyRepoPtr& repo,
                                                               WorkspaceName workspace_name,
                                                               std::string description);

}  // namespace qv
