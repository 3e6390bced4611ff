// The tree of a commit: a term merge of root tree ids, one per term, with conflict labels naming
// the terms. A commit without conflicts has one tree id; a commit whose rebase or merge left
// conflicts has three or more, and its conflicts live in the differences between those trees.
//
// This header holds the value, its constructor and the operations that need nothing but the value;
// reading, flattening, diffing and merging merged trees build on it in the merge area
// (merge/merged_tree_ops.h, merge/merge_commit_trees.h, merge/tree_diff.h,
// merge/merged_tree_builder.h).
//
// Invariant: labels are the no-labels value or have as many sides as the tree ids (checked by the
// constructor). All trees of one merged tree belong to its store.
//
// Threading: immutable values; copies share the store.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "qv/core/object_id.h"
#include "qv/core/term_merge.h"

namespace qv {

class Store;

class MergedTree {
 public:
  // `new_merged_tree`: present labels must have as many sides as `tree_ids`, else the program
  // stops with a failed equality assertion naming the tree ids' sides first. Nothing is
  // normalised here; callers pass normalised labels.
  MergedTree(std::shared_ptr<Store> store, TermMerge<TreeId> tree_ids, TermLabels labels);

  const std::shared_ptr<Store>& store() const { return store_; }
  const TermMerge<TreeId>& tree_ids() const { return tree_ids_; }
  const TermLabels& labels() const { return labels_; }
  // More than one tree id.
  bool has_conflict() const { return !tree_ids_.is_resolved(); }
  // A copy sharing the store.
  MergedTree clone() const { return *this; }

  // One label per tree id, borrowed from this tree: `default_label` for a resolved tree (which
  // must carry no labels: "assertion failed: !self.labels.has_labels()"), empty labels for a
  // conflicted tree without labels, else the labels themselves.
  TermMerge<std::string_view> term_labels(std::string_view default_label) const;

  TermMerge<TreeId> into_tree_ids() && { return std::move(tree_ids_); }
  std::pair<TermMerge<TreeId>, TermLabels> into_tree_ids_and_labels() && {
    return {std::move(tree_ids_), std::move(labels_)};
  }

 private:
  std::shared_ptr<Store> store_;
  TermMerge<TreeId> tree_ids_;
  TermLabels labels_;
};

// The store's empty tree, resolved and without labels.
MergedTree empty_merged_tree(const Store& store);

inline MergedTree new_merged_tree(std::shared_ptr<Store> store, TermMerge<TreeId> tree_ids,
                                  TermLabels labels) {
  return MergedTree(std::move(store), std::move(tree_ids), std::move(labels));
}

}  // namespace qv
