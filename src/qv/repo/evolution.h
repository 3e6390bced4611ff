// The evolution of commits: starting from some commits, the commits they were rewritten from, and
// so on, newest first, each with the operation that wrote it.
//
// Predecessor links come from the operation log: every operation a transaction writes records,
// for each commit it wrote, that commit's predecessors. The walk goes back through the ancestors
// of the repository's operation and, at each operation that recorded some of the commits still to
// place, emits them (several rewrites within one operation: newest first) and goes on with their
// predecessors. When the log runs out, the commits left are emitted without an operation and
// without predecessors. When it meets an operation written before such records existed, it
// switches for good to the predecessor ids stored in the commit records themselves (keeping only
// indexed ones) and queues the rest of the history at once.
//
// Predecessor ids are read from disk, so a cycle among them (a damaged repository) is an error,
// CycleDetected, whichever of the two sources it comes from.
//
// Failures are EvolutionWalkErrors thrown by next(); entries queued before the failure stay
// queued and the commits still to place keep the state reached.
//
// Threading: a walk belongs to one thread; the repository is shared and only read.
#pragma once

#include <deque>
#include <exception>
#include <optional>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/held_error.h"
#include "qv/core/object_id.h"
#include "qv/op/op_store.h"
#include "qv/op/op_walk.h"
#include "qv/repo/readonly_repo.h"

namespace qv {

enum class EvolutionWalkErrorKind { Backend, Index, OpStore, CycleDetected };

class EvolutionWalkError : public VariantError<EvolutionWalkErrorKind> {
 public:
  using Kind = EvolutionWalkErrorKind;

  // Reading a commit failed; shows the store's error.
  static EvolutionWalkError backend(std::exception_ptr backend_error);
  // An index query failed; shows its error.
  static EvolutionWalkError index(std::exception_ptr index_error);
  // Reading an operation failed; shows its error.
  static EvolutionWalkError op_store(std::exception_ptr op_store_error);
  // "Predecessors cycle detected around commit {hex}".
  static EvolutionWalkError cycle_detected(const CommitId& commit);

  // The commit of CycleDetected, else nullptr.
  const CommitId* cycle_commit() const { return cycle_commit_ ? &*cycle_commit_ : nullptr; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::optional<CommitId> cycle_commit_;
};

struct CommitEvolutionEntry {
  StoreCommit commit;
  // The operation whose predecessor record holds the commit; absent when the commit was found
  // without such records.
  std::optional<LoadedOperation> operation;
  // The predecessors found without an operation; present exactly when `operation` is absent.
  std::optional<std::vector<CommitId>> commit_predecessor_ids;
};

class EvolutionWalk {
 public:
  EvolutionWalk(ReadonlyRepoPtr repo, std::vector<CommitId> start_commits);

  // `next_evolution_entry`: the next entry, or nothing at the end. Throws EvolutionWalkError.
  std::optional<CommitEvolutionEntry> next();

 private:
  void visit_operation(const LoadedOperation& operation);
  void flush_without_operations();
  void scan_stored_predecessors();
  StoreCommit read_commit(const CommitId& id) const;

  ReadonlyRepoPtr repo_;
  OpWalk op_ancestors_;
  std::vector<CommitId> to_visit_;
  std::deque<CommitEvolutionEntry> queue_;
};

std::optional<CommitEvolutionEntry> next_evolution_entry(EvolutionWalk& walk);

// The entry's predecessors: its operation's record for the commit, else the ids found without
// an operation.
std::vector<CommitId> evolution_predecessor_ids(const CommitEvolutionEntry& entry);

// The predecessors read one at a time through the commit's store.
class EvolutionPredecessors {
 public:
  explicit EvolutionPredecessors(const CommitEvolutionEntry& entry);
  // Throws BackendError.
  std::optional<StoreCommit> next();

 private:
  std::shared_ptr<Store> store_;
  std::vector<CommitId> ids_;
  std::size_t next_ = 0;
};

EvolutionPredecessors evolution_predecessors(const CommitEvolutionEntry& entry);

}  // namespace qv
