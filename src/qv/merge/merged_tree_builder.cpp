/*
 * Rewrites a possibly conflicted tree by replaying path overrides on its terms. Overrides gather
 * in a map, where a later value for a path replaces the earlier one. write() then consumes the
 * overlay: it pads the base to enough terms, runs one tree builder per term, and simplifies and
 * resolves the ids that come out.
 */
#include "qv/merge/merged_tree_builder.h"

#include <algorithm>
#include <vector>

#include "qv/merge/merge_commit_trees.h"
#include "qv/store/store.h"
#include "qv/store/tree_builder.h"

namespace qv {

MergedTreeOverlay::MergedTreeOverlay(MergedTree base_tree) : base_tree_(std::move(base_tree)) {}

void MergedTreeOverlay::set_path(RepoPath path, TreeValueMerge value) {
  overrides_.insert_or_assign(std::move(path), std::move(value));
}

MergedTree MergedTreeOverlay::write() && {
  // Store and labels are copied out before into_tree_ids() moves from base_tree_.
  std::shared_ptr<Store> store = base_tree_.store();
  TermLabels labels = base_tree_.labels();
  TermMerge<TreeId> base_ids = std::move(base_tree_).into_tree_ids();

  // A resolved base with a two-sided override is padded to 2 * 2 - 1 = 3 terms, the added two
  // being empty trees. With no overrides the 0 leaves the ids as they are.
  std::size_t sides = 0;
  for (const auto& [path, value] : overrides_) sides = std::max(sides, value.num_sides());
  const TermMerge<TreeId> padded = merge_pad_to(std::move(base_ids), sides, store->empty_tree_id());

  std::vector<TreeBuilder> builders;
  builders.reserve(padded.num_terms());
  for (const TreeId& id : padded.terms()) builders.emplace_back(store, id);
  for (auto& [path, value] : overrides_) {
    if (const std::optional<TreeValue>* one = value.as_resolved()) {
      for (TreeBuilder& builder : builders) builder.set_or_remove(path, *one);
      continue;
    }
    // Builders beyond the value's terms (a base wider than every override) keep the path as
    // their base tree has it.
    const TreeValueMerge terms = merge_pad_to(std::move(value), sides, std::optional<TreeValue>());
    const std::size_t count = std::min(builders.size(), terms.num_terms());
    for (std::size_t i = 0; i < count; ++i) builders[i].set_or_remove(path, terms.terms()[i]);
  }

  std::vector<TreeId> written;
  written.reserve(builders.size());
  for (TreeBuilder& builder : builders) written.push_back(std::move(builder).write_tree());
  builders.clear();
  const TermMerge<TreeId> new_ids = TermMerge<TreeId>::from_terms(std::move(written));

  // Labels belong to terms by position, so labels for 3 terms cannot serve 5 ids.
  if (!conflict_labels_present(labels) || labels.num_sides() != new_ids.num_sides()) {
    labels = no_conflict_labels();
  }
  auto [kept_labels, kept_ids] = cancel_matching_tree_terms_with_labels(labels, new_ids);
  if (kept_ids.is_resolved()) {
    return new_merged_tree(std::move(store), std::move(kept_ids), no_conflict_labels());
  }
  return resolve_merged_tree(
      new_merged_tree(std::move(store), std::move(kept_ids), std::move(kept_labels)));
}

}  // namespace qv
