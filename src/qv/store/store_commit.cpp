/*
 * Builds a commit's merged tree, its parent list and the parents' label from the handle alone,
 * which carries its own store, and compares tree terms for the emptiness check in the header.
 */
#include "qv/store/store_commit.h"

#include <algorithm>

namespace qv {

MergedTree commit_merged_tree(const StoreCommit& commit) {
  return MergedTree(commit.store, commit.data->root_tree,
                    normalize_conflict_labels(commit.data->conflict_labels));
}

std::vector<StoreCommit> commit_parents(const StoreCommit& commit) {
  std::vector<StoreCommit> parents;
  parents.reserve(commit.data->parents.size());
  for (const CommitId& id : commit.data->parents) parents.push_back(commit.store->read_commit(id));
  return parents;
}

std::string commit_parents_conflict_label(const StoreCommit& commit) {
  std::string out;
  for (const StoreCommit& parent : commit_parents(commit)) {
    if (!out.empty()) out += ", ";
    out += format_commit_label(parent);
  }
  return out;
}

bool same_tree_terms(const Commit& commit, const TermMerge<TreeId>& tree_ids) {
  const auto a = commit.root_tree.terms();
  const auto b = tree_ids.terms();
  // Passing both ends makes lists of different length unequal; with three iterators a shorter b
  // would be read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace qv
