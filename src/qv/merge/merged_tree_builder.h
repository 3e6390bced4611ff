// Changing a merged tree path by path: a base tree, then for any number of paths the new merged
// value of the path (possibly conflicted) or its removal, then one write that gives the new,
// resolved merged tree.
//
// Writing rebuilds the tree of every term: the base's tree ids are padded with empty trees to as
// many sides as the widest override, each term gets a tree builder (store/tree_builder.h) on its
// tree, a resolved override goes to every term and a conflicted one term by term (padded with
// absent terms to the width of the widest override; where the base is wider still, its extra
// terms keep the path as they hold it). The new ids are simplified with the base's labels (kept
// only when their sides still match) and, when still conflicted, resolved by the tree merger.
//
// Failures: the store's BackendError, thrown; trees already written stay in the store. An override
// at the root path stops the program ("assertion failed: !path.is_root()").
//
// Threading: a builder belongs to one thread.
#pragma once

#include <map>

#include "qv/core/repo_path.h"
#include "qv/merge/tree_value_merge.h"
#include "qv/store/merged_tree.h"

namespace qv {

class MergedTreeOverlay {
 public:
  explicit MergedTreeOverlay(MergedTree base_tree);

  // `merged_tree_builder_set_path`: the path's value becomes `value` (the one-term absent value
  // removes the path), replacing an earlier one. Nothing is read or written here.
  void set_path(RepoPath path, TreeValueMerge value);

  // `merged_tree_builder_write`.
  MergedTree write() &&;

  const MergedTree& base_tree() const { return base_tree_; }

 private:
  MergedTree base_tree_;
  std::map<RepoPath, TreeValueMerge> overrides_;
};

// Appends copies of `fill` until `merge` has `sides` sides; a wider merge is left as it is.
template <class T>
TermMerge<T> merge_pad_to(TermMerge<T> merge, std::size_t sides, const T& fill) {
  if (merge.num_sides() >= sides) return merge;
  std::vector<T> terms(merge.terms().begin(), merge.terms().end());
  terms.resize(2 * sides - 1, fill);
  return TermMerge<T>::from_terms(std::move(terms));
}

}  // namespace qv
