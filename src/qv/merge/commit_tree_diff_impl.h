// The tree comparison the commit index asks for (commit_tree_diff.h): the commit's tree against
// its parents' trees merged without resolving, through the tree diff stream, each parent-side
// value resolved at its path before it counts as a change. It serves the changed-path predicates
// of revision sets (files(), diff_lines()) for commits the changed-path index does not cover, and
// lists the paths the index records for a commit.
//
// Threading: the comparison holds no state; concurrent calls share only the store and the index.
#pragma once

#include <memory>

#include "qv/index/commit_tree_diff.h"

namespace qv {

std::shared_ptr<const CommitTreeDiff> new_merged_commit_tree_diff();

// Installs the comparison above for every later revision-set evaluation and index update.
void install_merged_commit_tree_diff();

}  // namespace qv
