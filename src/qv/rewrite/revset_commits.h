// The commits of a resolved revision set, read from the store, for rewrite operations whose
// failures are evaluation failures (bisection, fixing files).
//
// Threading: runs on the calling thread; the repository is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv/core/commit.h"
#include "qv/expr/revset_node.h"
#include "qv/revset/repo_access.h"

namespace qv {

// At most `limit` commits, in the order the set yields them. Throws RevsetEvaluationError, a
// failed commit read as its Backend variant.
std::vector<StoreCommit> evaluate_revset_commits(const RepoAccess& repo,
                                                 const ResolvedRevsetNodePtr& expression,
                                                 std::size_t limit = SIZE_MAX);

}  // namespace qv
