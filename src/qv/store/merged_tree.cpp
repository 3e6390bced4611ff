/*
 * Builds the merged tree value and pairs its tree ids with labels; the constructor checks the
 * number of sides, which term_labels relies on and checks again.
 */
#include "qv/store/merged_tree.h"

#include "qv/store/store.h"

namespace qv {

MergedTree::MergedTree(std::shared_ptr<Store> store, TermMerge<TreeId> tree_ids, TermLabels labels)
    : store_(std::move(store)), tree_ids_(std::move(tree_ids)), labels_(std::move(labels)) {
  if (conflict_labels_present(labels_) && labels_.num_sides() != tree_ids_.num_sides()) {
    detail::term_counts_differ(tree_ids_.num_sides(), labels_.num_sides());
  }
}

TermMerge<std::string_view> MergedTree::term_labels(std::string_view default_label) const {
  if (tree_ids_.is_resolved()) {
    QV_ASSERT(!conflict_labels_present(labels_), "assertion failed: !self.labels.has_labels()");
    return TermMerge<std::string_view>::resolved(default_label);
  }
  if (!conflict_labels_present(labels_)) {
    // Value-initialised views are empty, giving one empty label per term.
    return TermMerge<std::string_view>::from_terms(
        std::vector<std::string_view>(tree_ids_.num_terms()));
  }
  if (labels_.num_sides() != tree_ids_.num_sides()) {
    detail::term_counts_differ(labels_.num_sides(), tree_ids_.num_sides());
  }
  // The views point into labels_, so the result must not outlive this tree or a move out of its
  // labels.
  return labels_.map([](const std::string& label) { return std::string_view(label); });
}

MergedTree empty_merged_tree(const Store& store) { return store.empty_merged_tree(); }

}  // namespace qv
