#include "qv/working_copy/stale_check.h"

#include <fmt/format.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "qv/core/log.h"
#include "qv/dag/closest_common_node.h"
#include "qv/fsmonitor/fsmonitor.h"
#include "qv/working_copy/working_copy_error.h"

namespace qv {

namespace {

// The working copy's operation cannot be had: ObjectNotFound, as for a lost operation, whose
// cause says what is wrong with the record (`what`, given the file's name) and the way out.
template <class What>
[[noreturn]] void throw_operation_not_found(const WorkingCopyWriter& writer,
                                            const OperationId& wc_op_id, const What& what) {
  const std::string file =
      writer.type_identity() == typeid(LocalWorkingCopyWriter)
          ? display_fs_path(static_cast<const LocalWorkingCopyWriter&>(writer).state_path() /
                            "checkout")
          : std::string("its checkout record");
  throw OpStoreError::object_not_found(
      "operation", wc_op_id.hex(),
      std::make_exception_ptr(
          Error(what(file) + ". Run `qv workspace update-stale` to recover the working copy")));
}

}  // namespace

StaleCheckOutcome check_stale(const WorkingCopyWriter& writer, const StoreCommit& workspace_commit,
                              const ReadonlyRepo& repo) {
  LogSpan span(LogLevel::Trace, fsmonitor::kLocalWorkingCopyLogTarget, "check_stale");
  const LoadedOperation& repo_operation = repo.operation();
  const OperationId& wc_op_id = writer.base_operation_id();
  if (wc_op_id == repo_operation.id()) return {};
  // An id of another length names no operation of the store (an empty one would name its
  // directory): the record is damaged, and the working copy is recovered as from a lost operation.
  if (wc_op_id.bytes().size() != repo_operation.id().bytes().size()) {
    throw_operation_not_found(writer, wc_op_id, [&](const std::string& file) {
      return fmt::format(
          "The working copy's operation id in {} has {} bytes, where operation ids have {}: the "
          "file is damaged",
          file, wc_op_id.bytes().size(), repo_operation.id().bytes().size());
    });
  }
  const std::optional<LoadedOperation> found = [&]() -> std::optional<LoadedOperation> {
    try {
      return load_operation(repo_operation.store(), wc_op_id);
    } catch (const OpStoreError& e) {
      if (e.kind() != OpStoreErrorKind::ObjectNotFound) throw;
      return std::nullopt;
    }
  }();
  if (!found) {
    throw_operation_not_found(writer, wc_op_id, [&](const std::string& file) {
      return fmt::format(
          "The working copy's operation, recorded in {}, is not in the operation log: the file "
          "is damaged, or the operation was removed",
          file);
    });
  }
  LoadedOperation wc_operation = *found;
  const std::optional<LoadedOperation> ancestor = dag::nearest_common_ancestor_node(
      std::vector<LoadedOperation>{repo_operation}, std::vector<LoadedOperation>{wc_operation},
      [](const LoadedOperation& op) { return op.id(); },
      [](const LoadedOperation& op) { return op.parents(); });
  QV_ASSERT(ancestor.has_value(), "unrelated operations");
  if (ancestor->id() == repo_operation.id()) {
    return {StaleCheckOutcome::Kind::Updated, std::move(wc_operation)};
  }
  if (ancestor->id() == wc_operation.id()) {
    const MergedTree commit_tree = commit_merged_tree(workspace_commit);
    const MergedTree& old_tree = writer.old_tree();
    const bool same =
        old_tree.tree_ids() == commit_tree.tree_ids() && old_tree.labels() == commit_tree.labels();
    return {same ? StaleCheckOutcome::Kind::Fresh : StaleCheckOutcome::Kind::Stale, std::nullopt};
  }
  return {StaleCheckOutcome::Kind::Sibling, std::nullopt};
}

}  // namespace qv
