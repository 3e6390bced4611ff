/*
 * Takes a resolved revset tree to a result set: the tree is optimised, or only has its referenced
 * commits wrapped, then lowered to an index expression and run by the repository's index. Every
 * route ends in the same helper, so the routes differ only in how the tree is prepared.
 */
#include "qv/revset/revset_evaluation.h"

#include <utility>
#include <vector>

#include "qv/index/index_queries.h"
#include "qv/op/op_store.h"
#include "qv/revset/index_lowering.h"
#include "qv/revset/revset_optimizer.h"
#include "qv/store/store.h"

namespace qv {

namespace {

// The tree is released once lowered, the lowered form once evaluated.
std::unique_ptr<Revset> evaluate_lowered(ResolvedRevsetNodePtr tree, const RepoAccess& repository) {
  IndexExpression::Ptr lowered = lower_for_repository(*tree, repository);
  // Frees the tree only if no caller still shares it. The lowered form is used afterwards and must
  // not depend on it.
  tree.reset();
  return repository.commit_index().evaluate_to_revset(*lowered, repository.store());
}

}  // namespace

IndexExpression::Ptr lower_for_repository(const ResolvedRevsetNode& expression,
                                          const RepoAccess& repository) {
  const std::set<CommitId>& head_set = repository.current_view().head_ids;
  // The set's order carries over, so the heads are sorted and free of duplicates.
  const std::vector<CommitId> heads(head_set.begin(), head_set.end());
  const VisibilityContext context{{}, heads, repository.store()->root_commit_id()};
  return lower_to_index_expression(expression, context);
}

std::unique_ptr<Revset> optimize_and_evaluate(ResolvedRevsetNodePtr expression,
                                              const RepoAccess& repository) {
  return evaluate_lowered(optimize_expression(std::move(expression)), repository);
}

std::unique_ptr<Revset> evaluate_without_optimisation(const ResolvedRevsetNodePtr& expression,
                                                      const RepoAccess& repository) {
  ResolvedRevsetNodePtr wrapped = wrap_referenced_commits(expression);
  // A null result means that nothing needed wrapping, so the original tree is used.
  return evaluate_lowered(wrapped ? std::move(wrapped) : expression, repository);
}

std::unique_ptr<Revset> evaluate_range_commits(const RepoAccess& repository,
                                               std::span<const CommitId> heads,
                                               std::span<const CommitId> roots) {
  // Roots come first here, the reverse of this function's parameter order.
  auto range = new_range_node(new_commits_node(std::vector<CommitId>(roots.begin(), roots.end())),
                              new_commits_node(std::vector<CommitId>(heads.begin(), heads.end())));
  return optimize_and_evaluate(std::move(range), repository);
}

}  // namespace qv
