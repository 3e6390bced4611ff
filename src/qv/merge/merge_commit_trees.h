// Merging trees: merged trees resolved as far as the tree merger can, term merges of merged trees
// flattened and resolved, and the trees of several commits merged over their recursive merge
// bases, each term labelled with its commit.
//
// Merging is two steps. The trees are first put side by side as one merged tree whose removes are
// the bases (flattening, merged_tree_ops.h: only ids and labels, nothing read); then the tree
// merger (tree_merge.h) merges it directory by directory and leaves conflicts only at the entries
// that stay conflicted, after which terms whose written trees came out equal cancel with their
// labels.
//
// The merge of commits [C1, C2, ..., Cn] is C1 - B2 + C2 - B3 + C3 ..., where Bi is, recursively,
// the merge of the heads of the common ancestors of C1..C(i-1) and Ci (the root commit when there
// is none). The recursion is walked with an explicit stack, so long chains of criss-cross merges
// cost no call stack.
//
// Failures: the store's BackendError, thrown; a failure of the commit index becomes
// BackendError::Other carrying it. Broken invariants stop the program.
//
// Threading: every call runs on the calling thread; the store and the index are shared.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/object_id.h"
#include "qv/core/term_merge.h"
#include "qv/index/index_queries.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/store/merged_tree.h"
#include "qv/store/store.h"

namespace qv {

// The tree with its ids run through the tree merger: resolved without labels when one id is
// left, else the written ids with the tree's labels, pairs of equal written trees cancelled.
MergedTree resolve_merged_tree(MergedTree tree);
// The terms flattened (flatten_merged_trees), then resolved.
MergedTree merge_merged_trees(TermMerge<LabelledMergedTree> trees);
inline MergedTree merge_trees_blocking(TermMerge<LabelledMergedTree> trees) {
  return merge_merged_trees(std::move(trees));
}

// The commits with their merge bases as removes: the root commit for no ids, the id itself for
// one, else as described above. Asks only the index.
TermMerge<CommitId> merge_commit_trees_recursive(const Store& store, const IndexQueries& index,
                                                 std::vector<CommitId> commit_ids);
// The commit's tree labelled with `format_commit_label`.
LabelledMergedTree read_commit_tree_and_label(const std::shared_ptr<Store>& store,
                                              const CommitId& id);
// The trees of the commits and of their recursive merge bases, flattened with their commits'
// labels; not resolved.
MergedTree merge_commit_trees_no_resolve_without_repo(const std::shared_ptr<Store>& store,
                                                      const IndexQueries& index,
                                                      const std::vector<StoreCommit>& commits);
// One commit: its tree as stored, labels included, nothing read. Otherwise the trees merged over
// the merge bases and resolved (no commits: the root commit's tree).
MergedTree merge_commit_trees(const std::shared_ptr<Store>& store, const IndexQueries& index,
                              std::vector<StoreCommit> commits);

// For a repository offering `store()` (the shared store) and `commit_index()` (its IndexQueries).
template <class Repo>
requires requires(const Repo& repo) {
  { repo.store() } -> std::convertible_to<const std::shared_ptr<Store>&>;
  { repo.commit_index() } -> std::convertible_to<const IndexQueries&>;
}
MergedTree merge_commit_trees(const Repo& repo, std::vector<StoreCommit> commits) {
  return merge_commit_trees(repo.store(), repo.commit_index(), std::move(commits));
}

}  // namespace qv
