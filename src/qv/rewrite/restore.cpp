/*
 * Restores paths by tree arithmetic: it cuts the selected paths out of both trees and merges
 * destination - base + restored. An unselected path is absent from both cut-outs, so the
 * destination's value stands. At a selected path the destination cancels against its own copy in
 * base, which leaves the source's value.
 */
#include "qv/rewrite/restore.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/merge/merge_commit_trees.h"
#include "qv/merge/merged_tree_builder.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/store/store.h"

namespace qv {

MergedTree select_matching_paths(const MergedTree& tree, TermLabels labels,
                                 const Matcher& matcher) {
  const std::shared_ptr<Store>& store = tree.store();
  // One empty tree per term keeps the overlay as wide as the input, so conflicted entries fit and
  // each label still has its term.
  std::vector<TreeId> empty_terms(tree.tree_ids().num_terms(), store->empty_tree_id());
  MergedTreeOverlay overlay(new_merged_tree(
      store, TermMerge<TreeId>::from_terms(std::move(empty_terms)), std::move(labels)));
  MergedTreeEntries entries = merged_tree_entries_matching(tree, matcher);
  while (std::optional<MergedTreeEntry> entry = entries.next()) {
    // An entry that could not be read carries its error as the value; throwing here means the
    // overlay is never written.
    if (BackendError* error = std::get_if<BackendError>(&entry->value)) throw std::move(*error);
    overlay.set_path(std::move(entry->path), std::move(std::get<TreeValueMerge>(entry->value)));
  }
  return std::move(overlay).write();
}

MergedTree restore_paths_in_tree(const MergedTree& source, const MergedTree& destination,
                                 std::string_view source_label, std::string_view destination_label,
                                 const Matcher& matcher) {
  if (matcher.visit_dir(RepoPathView()).kind() == DirVisit::Kind::EverythingBelow) {
    return source.clone();
  }
  MergedTree base =
      select_matching_paths(destination, normalize_conflict_labels(destination.labels()), matcher);
  MergedTree restored = select_matching_paths(source, source.labels(), matcher);

  const std::string destination_text(destination_label);
  // Order matters: terms alternate between added and removed, so base must stand in the middle.
  std::vector<LabelledMergedTree> terms;
  terms.emplace_back(destination.clone(), destination_text + " (restore destination)");
  terms.emplace_back(std::move(base), "base files for restore (from " + destination_text + ")");
  terms.emplace_back(std::move(restored),
                     "restored files (from " + std::string(source_label) + ")");
  return merge_merged_trees(TermMerge<LabelledMergedTree>::from_terms(std::move(terms)));
}

}  // namespace qv
