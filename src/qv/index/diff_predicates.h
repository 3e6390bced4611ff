// The predicates that ask what a commit changed: files() (and empty(), its negation over every
// path) and diff_lines() / diff_contains().
//
// Both answer from the changed-path index when it covers the commit: files() then reads nothing
// from the store, and diff_lines() reads the commit only when a recorded path matches, and then
// narrows its comparison to exactly those paths. Otherwise the commit's tree is compared with its
// parents' trees merged, through the installed CommitTreeDiff (commit_tree_diff.h); files() first
// tries the single-parent case by tree ids alone.
//
// Threading: as revset_predicates.h; the path matchers and the store are shared safely.
#pragma once

#include <memory>

#include "qv/core/commit.h"
#include "qv/core/matchers.h"
#include "qv/core/str_util.h"
#include "qv/expr/fileset_node.h"
#include "qv/index/engine_context.h"
#include "qv/index/position_revset.h"

namespace qv {

// Never fail.
std::unique_ptr<PositionPredicate> build_file_predicate(const EngineContext& context,
                                                        const FilesetNode& files);
std::unique_ptr<PositionPredicate> build_diff_lines_predicate(const EngineContext& context,
                                                              const StringExpression& text,
                                                              const FilesetNode& files);

// Whether `commit` changes a path that `matcher` accepts, judged by trees. With exactly one
// parent the root-tree ids decide when they are equal, or when the matcher accepts every path.
// `tree_diff` may be null; it is needed only for the rest. Throws RevsetEvaluationError.
bool modifies_matching_paths(const CommitTreeDiff* tree_diff, const CompositeIndex& index,
                             const StoreCommit& commit, const Matcher& matcher);

}  // namespace qv
