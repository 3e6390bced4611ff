/*
 * Folds operations one by one into a transaction opened on the first of them, then writes the
 * result and returns its operation. Backend and commit failures are rethrown as RepoOpenerError
 * with the original exception inside. The resolver used by loading adds only a check for an empty
 * list and a fixed description.
 */
#include "qv/repo/op_heads_reconcile.h"

#include <fmt/format.h>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/repo_error.h"
#include "qv/repo/transaction.h"

namespace qv {

LoadedOperation merge_operation_heads(const RepoOpener& opener,
                                      std::vector<LoadedOperation> operations,
                                      std::optional<std::string_view> description) {
  if (operations.empty()) return load_root_operation(opener);
  if (operations.size() == 1) return std::move(operations.front());

  RepoTransaction tx = start_repo_transaction(load_at(opener, operations.front()));
  for (std::size_t i = 1; i < operations.size(); ++i) {
    merge_operation_into_transaction(tx, operations[i]);
    try {
      // Done after each merge and not once at the end, so the next operation meets a view whose
      // descendants already sit on the rewritten commits.
      tx.repo().rebase_descendants_of_rewrites();
    } catch (const BackendError&) {
      throw RepoOpenerError(RepoOpenerError::Kind::Backend, std::current_exception());
    }
  }
  // The count includes the first operation, so three heads give "merge 3 operations".
  std::string text = description ? std::string(*description)
                                 : fmt::format("merge {} operations", operations.size());
  StagedOperation staged = [&] {
    try {
      return write_transaction(std::move(tx), std::move(text));
    } catch (const TransactionCommitError&) {
      throw RepoOpenerError(RepoOpenerError::Kind::TransactionCommit, std::current_exception());
    }
  }();
  // The caller holds the heads lock and replaces the merged heads by this operation.
  return keep_operation_unrecorded(std::move(staged))->operation();
}

LoadedOperation reconcile_op_heads(const RepoOpener& opener,
                                   std::vector<LoadedOperation> op_heads) {
  QV_ASSERT(!op_heads.empty(), "assertion failed: !op_heads.is_empty()");
  return merge_operation_heads(opener, std::move(op_heads), kReconcileDescription);
}

}  // namespace qv
