/*
 * Looks up, walks and flattens merged trees by working on all their terms side by side. A path
 * look-up reads the root trees and steps down one component at a time, carrying one tree per term,
 * or a single tree once a directory resolves. The walk keeps its own stack of directory frames
 * instead of recursing, so depth costs heap and not call stack. Values found in read trees are
 * borrowed and are copied before they outlive those trees.
 */
#include "qv/merge/merged_tree_ops.h"

#include <algorithm>
#include <string_view>

namespace qv {

TreeValueMerge merged_tree_root_value(const MergedTree& tree) {
  return tree.tree_ids().map(
      [](const TreeId& id) { return std::optional<TreeValue>(TreeValue::Tree{id}); });
}

MergedTree flatten_merged_trees(TermMerge<LabelledMergedTree> trees) {
  std::shared_ptr<Store> store = trees.first_term().first.store();
  // These views point into `trees`. They must be turned into strings before `trees` is moved from
  // to take the ids, so the labels come first.
  const TermMerge<TermMerge<std::string_view>> nested_labels =
      trees.map([](const LabelledMergedTree& term) { return term.first.term_labels(term.second); });
  TermLabels labels = normalize_conflict_labels(
      flatten_merge(nested_labels.map([](const TermMerge<std::string_view>& inner) {
        return inner.map([](std::string_view label) { return std::string(label); });
      })));
  // Ids are flattened in the same way as the labels, which keeps a label and its id at the same
  // position for the cancelling below.
  TermMerge<TreeId> ids = flatten_merge(std::move(trees).map(
      [](LabelledMergedTree&& term) { return std::move(term.first).into_tree_ids(); }));
  auto [simplified_labels, simplified_ids] = cancel_matching_tree_terms_with_labels(labels, ids);
  return new_merged_tree(std::move(store), std::move(simplified_ids), std::move(simplified_labels));
}

StoreTreeMerge merged_tree_read_trees(const MergedTree& tree) {
  const std::shared_ptr<Store>& store = tree.store();
  return tree.tree_ids().map([&](const TreeId& id) { return store->read_tree(RepoPath(), id); });
}

std::optional<StoreTreeMerge> merged_trees_subtree(const StoreTreeMerge& trees,
                                                   RepoPathComponentView name) {
  const TreeValueRefMerge value = merged_trees_entry_by_name(trees, name.as_string());
  if (const TreeValue* const* one = value.as_resolved()) {
    // A null term stands for an absent child.
    if (*one == nullptr) return std::nullopt;
    const TreeValue::Tree* tree = (*one)->as_tree();
    if (tree == nullptr) return std::nullopt;
    // The terms are trees of the same directory, so the first one supplies the store and the
    // parent path.
    const StoreTree& first = trees.first_term();
    return StoreTreeMerge::resolved(
        first.store->read_tree(join_slash_path(first.dir, name), tree->id));
  }
  if (tree_value_merge_is_file_like(value)) return std::nullopt;
  return value.map([&](const TreeValue* term) { return read_subtree_term(trees, name, term); });
}

std::optional<StoreTreeMerge> merged_trees_subtree_at_path(const StoreTreeMerge& trees,
                                                           RepoPathView dir) {
  // Starting from a copy of the trees makes the root path, which has no components, give back the
  // trees themselves.
  std::optional<StoreTreeMerge> current = trees;
  for (RepoPathComponentView name : dir.components()) {
    current = merged_trees_subtree(*current, name);
    if (!current) return std::nullopt;
  }
  return current;
}

TreeValueMerge merged_tree_path_value(const MergedTree& tree, RepoPathView path) {
  const auto split = repo_path_split(path);
  if (!split) return merged_tree_root_value(tree);
  const std::optional<StoreTreeMerge> dir =
      merged_trees_subtree_at_path(merged_tree_read_trees(tree), split->first);
  if (!dir) return TreeValueMerge::resolved(std::nullopt);
  return tree_value_merge_to_owned(merged_trees_entry_by_name(*dir, split->second.as_string()));
}

bool tree_value_slices_equal(const TreeValueMerge& a, const TreeValueMerge& b) { return a == b; }

// The terms here are pointers, so a plain == would compare addresses; TermEqual compares the
// values. The four-iterator std::equal also gives false when the term counts differ.
bool tree_value_slices_equal(const TreeValueRefMerge& a, const TreeValueRefMerge& b) {
  const auto x = a.terms();
  const auto y = b.terms();
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), detail::TermEqual());
}

MergedTreeEntries::MergedTreeEntries(const MergedTree& tree, const Matcher& matcher,
                                     bool conflicts_only)
    : store_(tree.store()), matcher_(&matcher), conflicts_only_(conflicts_only) {
  if (conflicts_only_ && !tree.has_conflict()) return;
  // The root enters as a pending entry like any other, but the matcher is asked about children
  // alone, so it is expanded whatever the matcher says.
  frames_.push_back({});
  frames_.back().push_back(Pending{RepoPath(), merged_tree_root_value(tree)});
}

std::optional<MergedTreeEntry> MergedTreeEntries::next() {
  while (!frames_.empty()) {
    std::vector<Pending>& top = frames_.back();
    if (top.empty()) {
      frames_.pop_back();
      continue;
    }
    // The entry leaves its frame before its directory is read, so after a failed read the next
    // call goes on with its sibling. Moving it out also matters because pushing a frame below may
    // invalidate `top`.
    Pending entry = std::move(top.back());
    top.pop_back();
    std::optional<StoreTreeMerge> trees;
    try {
      trees = value_merge_to_tree_merge(store_, entry.path, entry.value);
    } catch (const BackendError& e) {
      return MergedTreeEntry{std::move(entry.path), e};
    }
    if (!trees) return MergedTreeEntry{std::move(entry.path), std::move(entry.value)};

    std::vector<Pending> frame;
    MergedTreesEntriesJoined joined = merged_trees_entries_joined(*trees);
    while (auto item = joined.next()) {
      const auto& [name, value] = *item;
      // This comes before the matcher, so a directory that resolves is never entered in a
      // conflicts-only walk.
      if (conflicts_only_ && value.is_resolved()) continue;
      RepoPath path = join_slash_path(entry.path, RepoPathComponentView(name));
      if (tree_value_merge_is_tree(value)) {
        if (dir_visit_is_nothing(matcher_->visit_dir(path))) continue;
      } else if (!matcher_->matches_path(path)) {
        continue;
      }
      // `value` borrows from `trees`, which ends with this iteration, so the frame needs its own
      // copy.
      frame.push_back(Pending{std::move(path), tree_value_merge_to_owned(value)});
    }
    // Entries are taken from the back: names joined as a, b, c are stored as c, b, a, and a comes
    // out first.
    std::reverse(frame.begin(), frame.end());
    frames_.push_back(std::move(frame));
  }
  return std::nullopt;
}

MergedTreeEntries merged_tree_entries_matching(const MergedTree& tree, const Matcher& matcher) {
  return MergedTreeEntries(tree, matcher);
}

MergedTreeEntries merged_tree_entries(const MergedTree& tree) {
  // The walk keeps a pointer to its matcher, so this one is static to outlive the returned object.
  static const EverythingMatcher everything;
  return MergedTreeEntries(tree, everything);
}

MergedTreeEntries merged_tree_conflicts_matching(const MergedTree& tree, const Matcher& matcher) {
  return MergedTreeEntries(tree, matcher, true);
}

}  // namespace qv
