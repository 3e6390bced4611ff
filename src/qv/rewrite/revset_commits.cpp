/*
 * Evaluates a resolved revision set and reads its commits from the store one by one, turning store
 * failures into evaluation errors.
 */
#include "qv/rewrite/revset_commits.h"

#include <memory>
#include <optional>

#include "qv/core/backend_error.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/store/store.h"

namespace qv {

std::vector<StoreCommit> evaluate_revset_commits(const RepoAccess& repo,
                                                 const ResolvedRevsetNodePtr& expression,
                                                 std::size_t limit) {
  std::vector<StoreCommit> commits;
  try {
    const std::unique_ptr<Revset> revset = optimize_and_evaluate(expression, repo);
    const std::unique_ptr<RevsetIterator<CommitId>> it = revset->iter_commit_ids();
    // The limit is tested before an id is drawn, so a limit of 0 reads no commit and a limit of 2
    // never asks for a third.
    while (commits.size() < limit) {
      std::optional<CommitId> id = it->next();
      if (!id) break;
      commits.push_back(repo.store()->read_commit(*id));
    }
  } catch (const BackendError& error) {
    // Commits read before the failure are discarded with the vector.
    throw RevsetEvaluationError::backend(error);
  }
  return commits;
}

}  // namespace qv
