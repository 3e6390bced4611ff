#include "qv/working_copy/stale_check.h"

#include <vector>

#include "qv/core/log.h"
#include "qv/dag/closest_common_node.h"
#include "qv/fsmonitor/fsmonitor.h"

namespace qv {

StaleCheckOutcome check_stale(const WorkingCopyWriter& writer, const StoreCommit& workspace_commit,
                              const ReadonlyRepo& repo) {
  LogSpan span(LogLevel::Trace, fsmonitor::kLocalWorkingCopyLogTarget, "check_stale");
  const LoadedOperation& repo_operation = repo.operation();
  if (writer.base_operation_id() == repo_operation.id()) return {};
  LoadedOperation wc_operation = load_operation(repo_operation.store(), writer.base_operation_id());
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
