// The entry points through which the program evaluates resolved revision sets on a repository:
// optimise (revset_optimizer.h), lower into the index's form with the repository's visibility
// (index_lowering.h) and let the commit index evaluate it. A user tree is never evaluated directly.
//
// Failures all come from the index's evaluation and are thrown unchanged as RevsetEvaluationError
// (a commit id the index does not hold, a commit a predicate cannot read). Failures met while
// iterating the result are items of the iteration.
//
// Threading: runs on the caller's thread; the repository is read, not changed. The returned set
// borrows the repository's index and must not outlive it.
#pragma once

#include <memory>
#include <span>

#include "qv/core/object_id.h"
#include "qv/expr/index_expression.h"
#include "qv/expr/revset_node.h"
#include "qv/index/revset.h"
#include "qv/revset/repo_access.h"

namespace qv {

// Optimises, lowers and evaluates. Throws RevsetEvaluationError.
std::unique_ptr<Revset> optimize_and_evaluate(ResolvedRevsetNodePtr expression,
                                              const RepoAccess& repository);

// The same without optimisation; only the referenced commits are recorded, since lowering needs
// them. Throws RevsetEvaluationError.
std::unique_ptr<Revset> evaluate_without_optimisation(const ResolvedRevsetNodePtr& expression,
                                                      const RepoAccess& repository);

// `heads` and their ancestors, less `roots` and their ancestors. Throws RevsetEvaluationError.
std::unique_ptr<Revset> evaluate_range_commits(const RepoAccess& repository,
                                               std::span<const CommitId> heads,
                                               std::span<const CommitId> roots);

// The tree lowered with the repository's visible heads and root commit. Never fails.
IndexExpression::Ptr lower_for_repository(const ResolvedRevsetNode& expression,
                                          const RepoAccess& repository);

}  // namespace qv
