/*
 * Turns the edits collected in a transaction into a stored operation and, if the caller wants,
 * into an operation head. Data passes from view to operation to index, because the operation
 * record names the view's id and the index is stored under the operation's id. The staged result
 * then goes either to the heads update or straight back as a repository. Failures of the stores
 * are rethrown as the errors of this layer, with the original exception kept as the cause.
 */
#include "qv/repo/transaction.h"

#include <utility>

#include "qv/core/error.h"
#include "qv/index/index_error.h"
#include "qv/op/op_walk.h"
#include "qv/repo/repo_error.h"
#include "qv/repo/view_merge.h"
#include "qv/store/git_backend.h"

namespace qv {

namespace {

// Call it only inside a catch handler: elsewhere `std::current_exception()` is null and the cause
// would be lost.
TransactionCommitError commit_error(TransactionCommitError::Kind kind) {
  return TransactionCommitError(kind, std::current_exception());
}

}  // namespace

OperationMetadata new_operation_metadata(const ConfigSettings& settings, std::string description,
                                         bool is_snapshot) {
  // The clock is read once, so start and end are equal until `write_transaction` replaces the end.
  const Timestamp time = settings.operation_timestamp().value_or(timestamp_now());
  OperationMetadata metadata;
  metadata.time = TimestampRange{time, time};
  metadata.description = std::move(description);
  metadata.hostname = settings.operation_hostname();
  metadata.username = settings.operation_username();
  metadata.is_snapshot = is_snapshot;
  return metadata;
}

// Members are initialized in declaration order, and `repo_` is declared last. The base operation
// is therefore read from `repo` before the pointer is moved away.
RepoTransaction::RepoTransaction(std::unique_ptr<EditableRepo> repo,
                                 const ConfigSettings& settings)
    : end_time_override_(settings.operation_timestamp()),
      parent_operations_{repo->base_repo()->operation()},
      metadata_(new_operation_metadata(settings, "", false)),
      repo_(std::move(repo)) {}

void RepoTransaction::set_tag(std::string key, std::string value) {
  metadata_.tags.insert_or_assign(std::move(key), std::move(value));
}

RepoTransaction start_repo_transaction(ReadonlyRepoPtr repo) {
  // Copied before `repo` is moved: within one call expression, the move could come before the
  // read.
  const ConfigSettings settings = repo->settings();
  return RepoTransaction(std::make_unique<EditableRepo>(std::move(repo)), settings);
}

void merge_operation_into_transaction(RepoTransaction& transaction, const LoadedOperation& other) {
  std::optional<LoadedOperation> ancestor;
  try {
    // Must come before `other` is appended: with `other` among the parents, the closest common
    // operation would be `other` itself, leaving nothing to merge.
    ancestor = closest_common_operation(transaction.parent_operations_, other);
  } catch (const OpStoreError&) {
    throw RepoOpenerError(RepoOpenerError::Kind::OpStore, std::current_exception());
  }
  // Every operation descends from the root operation.
  QV_ASSERT(ancestor.has_value(), "unrelated operations");
  const RepoOpener& opener = transaction.base_repo()->opener();
  const ReadonlyRepoPtr base = load_at(opener, *ancestor);
  const ReadonlyRepoPtr other_repo = load_at(opener, other);
  // Both loads are done by now, so a failed load leaves the parent list unchanged.
  transaction.parent_operations_.push_back(other);
  merge_concurrent_view(transaction.repo(), *base, *other_repo);
}

StagedOperation write_transaction(RepoTransaction&& transaction, std::string description) {
  RepoTransaction tx = std::move(transaction);
  QV_ASSERT(tx.repo().parent_mapping().empty(),
            "BUG: Descendants have not been rebased after the last rewrites.");
  // Holds its own pointer to the base repository, since `opener` comes from it and is still used
  // after `tx.repo_` is reset.
  const ReadonlyRepoPtr base = tx.base_repo();
  const RepoOpener& opener = base->opener();
  EditableRepo::IndexAndView parts = std::move(*tx.repo_).take_index_and_view();
  tx.repo_.reset();

  // The Git-backed store saves the extras of the transaction's commits in one go; they must be
  // durable before an operation names those commits.
  if (const GitBackend* git = opener.store()->backend_as<GitBackend>()) git->finish_writes();

  Operation operation;
  try {
    operation.view_id = opener.op_store()->write_view(parts.view);
  } catch (const OpStoreError&) {
    throw commit_error(TransactionCommitError::Kind::OpStore);
  }
  tx.metadata_.description = std::move(description);
  // With an override T, start and end are both T; otherwise the range runs from the transaction's
  // creation to this point, after the view is stored.
  tx.metadata_.time.end = tx.end_time_override_.value_or(timestamp_now());
  operation.parents.reserve(tx.parent_operations_.size());
  for (const LoadedOperation& parent : tx.parent_operations_) operation.parents.push_back(parent.id());
  operation.metadata = std::move(tx.metadata_);
  operation.commit_predecessors = std::move(parts.predecessors);

  OperationId id;
  try {
    id = opener.op_store()->write_operation(operation);
  } catch (const OpStoreError&) {
    throw commit_error(TransactionCommitError::Kind::OpStore);
  }
  LoadedOperation loaded = new_operation(opener.op_store(), std::move(id), std::move(operation));

  std::unique_ptr<ReadonlyIndex> index;
  try {
    // `loaded.id()` is used because `id` was moved from above.
    index = opener.index_store()->store_index(std::move(parts.index), loaded.id());
  } catch (const IndexPersistError&) {
    throw commit_error(TransactionCommitError::Kind::IndexStore);
  }
  return stage_written_operation(opener, std::move(loaded), std::move(parts.view),
                                 std::move(index));
}

ReadonlyRepoPtr record_operation_as_head(StagedOperation&& staged) {
  const StagedOperation taken = std::move(staged);
  const LoadedOperation& operation = taken.operation();
  try {
    // The named variable holds the lock until the try block ends, so the update runs entirely
    // under it.
    const std::unique_ptr<OpHeadsStoreLock> lock = taken.op_heads_store()->lock();
    // Only this operation's parents are replaced. If X and Y were both written on head A,
    // publishing X turns {A} into {X}, and publishing Y then gives {X, Y}.
    taken.op_heads_store()->update_op_heads(operation.parent_ids(), operation.id());
  } catch (const OpHeadsStoreError&) {
    throw commit_error(TransactionCommitError::Kind::OpHeadsStore);
  }
  return taken.repo();
}

ReadonlyRepoPtr keep_operation_unrecorded(StagedOperation&& staged) {
  const StagedOperation taken = std::move(staged);
  return taken.repo();
}

ReadonlyRepoPtr commit_transaction(RepoTransaction&& transaction, std::string description) {
  return record_operation_as_head(write_transaction(std::move(transaction), std::move(description)));
}

// The repository is built from the view and index in memory, not read back from the stores.
StagedOperation stage_written_operation(const RepoOpener& opener, LoadedOperation operation,
                                        View view, std::unique_ptr<ReadonlyIndex> index) {
  return StagedOperation(opener.op_heads_store(),
                         repo_from_parts(opener, operation, std::move(view), std::move(index)));
}

}  // namespace qv
