// The tree comparison behind the changed-path predicates of revision sets (files(), diff_lines())
// for commits the changed-path index does not cover: the commit's tree against its parents' trees
// merged without resolving, through the tree diff stream, each parent-side value resolved at its
// path before it counts as a change.
//
// Threading: the comparison holds no state; concurrent calls share only the store and the index.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "qv/core/repo_path.h"
#include "qv/index/commit_tree_diff.h"

namespace qv {

std::shared_ptr<const CommitTreeDiff> new_merged_commit_tree_diff();

// Installs the comparison above for every later revision-set evaluation.
void install_merged_commit_tree_diff();

// The paths at which `commit`'s tree holds another value than its parents' trees merged (each
// parent-side value resolved at its path first), in tree-diff order: what the index records as a
// commit's changed paths. Throws BackendError.
std::vector<RepoPath> merged_changed_paths(const CompositeIndex& index, const StoreCommit& commit,
                                           std::span<const StoreCommit> parents);

// Installs merged_changed_paths as the index's changed-path collector.
void install_merged_changed_path_collector();

}  // namespace qv
