#include "qv/store/merged_tree.h"

namespace qv {

MergedTree::MergedTree(std::shared_ptr<Store> store, TermMerge<TreeId> tree_ids, TermLabels labels)
    : store_(std::move(store)), tree_ids_(std::move(tree_ids)), labels_(std::move(labels)) {
  if (conflict_labels_present(labels_) && labels_.num_sides() != tree_ids_.num_sides()) {
    detail::term_counts_differ(tree_ids_.num_sides(), labels_.num_sides());
  }
}

}  // namespace qv
