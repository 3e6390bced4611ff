// Transactions: every change to a repository is collected in an EditableRepo and recorded as one
// new operation of the operation log.
//
//   RepoTransaction tx = start_repo_transaction(repo);
//   tx.repo().put_local_bookmark(...);                  // any edits; rebase descendants if needed
//   ReadonlyRepoPtr next = commit_transaction(std::move(tx), "push stack bookmarks");
//
// Committing is two steps that callers may also take apart: `write_transaction` stores the view,
// then the operation record, then the commit index of the new operation (no lock is held; all
// three are content-addressed and written through temporary files), giving a StagedOperation whose
// repository is loadable by operation id but is not a head yet; `record_operation_as_head` then,
// under the operation-heads lock, adds the new operation as a head and removes its parents. The
// head file is on disk before a parent's is removed, so a crash at any point leaves either the old
// heads, both, or the new one, and loading resolves any of these.
//
// Two processes committing on the same base both succeed and leave two heads; the next load
// reconciles them (op_heads_reconcile.h) by merging one operation into a transaction on the other
// (`merge_operation_into_transaction`, view_merge.h).
//
// Failures: writing and publishing throw TransactionCommitError ("Failed to commit new operation",
// the store's error as its cause); nothing is rolled back, so records written before a failure
// stay in the stores, referenced by no head. Merging throws RepoOpenerError. Writing while the
// EditableRepo still records rewritten or abandoned commits is a caller bug that stops the program
// ("BUG: Descendants have not been rebased after the last rewrites.") before anything is written.
//
// Threading: a transaction belongs to one thread. Its base repository stays unchanged and shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/config/settings.h"
#include "qv/core/timestamp.h"
#include "qv/op/op_heads_store.h"
#include "qv/op/op_store.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/readonly_repo.h"

namespace qv {

// A written operation that is not yet an operation head.
class StagedOperation {
 public:
  StagedOperation(std::shared_ptr<const OpHeadsStore> op_heads_store, ReadonlyRepoPtr repo)
      : op_heads_store_(std::move(op_heads_store)), repo_(std::move(repo)) {}

  const ReadonlyRepoPtr& repo() const { return repo_; }
  const LoadedOperation& operation() const { return repo_->operation(); }
  const std::shared_ptr<const OpHeadsStore>& op_heads_store() const { return op_heads_store_; }

 private:
  std::shared_ptr<const OpHeadsStore> op_heads_store_;
  ReadonlyRepoPtr repo_;
};

class RepoTransaction {
 public:
  // `new_transaction`: the editable repository's base operation is the first parent; the metadata
  // is `new_operation_metadata(settings, "", false)`; the end time override is the settings'
  // operation timestamp.
  RepoTransaction(std::unique_ptr<EditableRepo> repo, const ConfigSettings& settings);
  RepoTransaction(RepoTransaction&&) noexcept = default;
  RepoTransaction& operator=(RepoTransaction&&) noexcept = default;

  EditableRepo& repo() { return *repo_; }
  const EditableRepo& repo() const { return *repo_; }
  const ReadonlyRepoPtr& base_repo() const { return repo_->base_repo(); }
  // Never empty: the base operation, then each merged operation in merge order.
  const std::vector<LoadedOperation>& parent_operations() const { return parent_operations_; }
  const OperationMetadata& metadata() const { return metadata_; }
  const std::optional<Timestamp>& end_time_override() const { return end_time_override_; }

  // `set_operation_tag`: a later value of the same key replaces the earlier one.
  void set_tag(std::string key, std::string value);

 private:
  friend StagedOperation write_transaction(RepoTransaction&&, std::string);
  friend void merge_operation_into_transaction(RepoTransaction&, const LoadedOperation&);

  std::optional<Timestamp> end_time_override_;
  std::vector<LoadedOperation> parent_operations_;
  OperationMetadata metadata_;
  std::unique_ptr<EditableRepo> repo_;
};

// Time: the settings' operation timestamp when set, else now, as both start and end; host and user
// name from the settings; no tags.
OperationMetadata new_operation_metadata(const ConfigSettings& settings, std::string description,
                                         bool is_snapshot);

// A transaction on `repo` with the repository's settings (`new_mutable_repo` + `new_transaction`).
RepoTransaction start_repo_transaction(ReadonlyRepoPtr repo);

inline void set_operation_tag(RepoTransaction& transaction, std::string key, std::string value) {
  transaction.set_tag(std::move(key), std::move(value));
}

// Folds `other` into the transaction against the closest common ancestor of the transaction's
// parent operations and `other`, and appends `other` as a parent. The EditableRepo may then record
// rewrites: rebase descendants before writing. Throws RepoOpenerError; a failure may leave the
// transaction half merged (with `other` appended), so callers drop it.
void merge_operation_into_transaction(RepoTransaction& transaction, const LoadedOperation& other);

// Stores the view, the operation and its index; the end time is taken now unless overridden.
// Consumes the transaction even when it fails. Throws TransactionCommitError.
StagedOperation write_transaction(RepoTransaction&& transaction, std::string description);

// Makes the staged operation a head in place of its parents, under the operation-heads lock.
// Throws TransactionCommitError (OpHeadsStore); the operation then stays written, not a head.
ReadonlyRepoPtr record_operation_as_head(StagedOperation&& staged);

// The staged operation's repository; the operation heads are left as they are.
ReadonlyRepoPtr keep_operation_unrecorded(StagedOperation&& staged);

// write_transaction, then record_operation_as_head. Throws TransactionCommitError.
ReadonlyRepoPtr commit_transaction(RepoTransaction&& transaction, std::string description);

// Pairs the opener's operation-heads store with a repository built from parts at hand.
StagedOperation stage_written_operation(const RepoOpener& opener, LoadedOperation operation,
                                        View view, std::unique_ptr<ReadonlyIndex> index);

}  // namespace qv
