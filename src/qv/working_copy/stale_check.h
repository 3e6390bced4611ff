// How a locked working copy relates to the operation a command loaded the repository at.
//
// The working copy records the operation of its last update; the command works on the repository
// at some operation. The two are the same (fresh), the working copy may have been updated by a
// later operation the command does not know yet (updated: reload there), it may lag behind
// (stale, unless the workspace's commit still has the tree it holds), or the two may sit on
// different branches of the operation log (sibling).
//
// Threading: runs on the caller's thread.
#pragma once

#include <optional>

#include "qv/op/op_store.h"
#include "qv/repo/readonly_repo.h"
#include "qv/store/store_commit.h"
#include "qv/working_copy/local_working_copy.h"

namespace qv {

struct StaleCheckOutcome {
  enum class Kind { Fresh, Updated, Stale, Sibling };
  Kind kind = Kind::Fresh;
  // Updated only: the operation the working copy was updated at.
  std::optional<LoadedOperation> operation;
};

// Reads the writer's base operation and old tree, as they were when the lock was taken. Throws
// the operation store's errors (OpStoreError) unchanged; a recorded operation id of another
// length than the store's is ObjectNotFound, whose cause names the damaged checkout file and the
// way to recover.
StaleCheckOutcome check_stale(const WorkingCopyWriter& writer, const StoreCommit& workspace_commit,
                              const ReadonlyRepo& repo);

}  // namespace qv
