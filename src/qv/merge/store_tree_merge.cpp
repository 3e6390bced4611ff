/*
 * Turns merges of tree values into merges of loaded trees, and gives entry lookups and joined
 * iteration over the loaded ones. Directory, store and same-change setting are taken from the
 * first term alone, so the terms of one merge must agree on them. An absent term loads as an empty
 * tree, which keeps the term count and the add and remove positions intact.
 */
#include "qv/merge/store_tree_merge.h"

#include <utility>

namespace qv {

const RepoPath& merged_trees_dir(const StoreTreeMerge& trees) { return trees.first_term().dir; }

SameChange merged_trees_same_change(const StoreTreeMerge& trees) {
  return trees.first_term().store->merge_settings().same_change;
}

TermMerge<const Tree*> merged_trees_records(const StoreTreeMerge& trees) {
  // The pointers own nothing, so the trees' data must stay alive while they are in use.
  return trees.map([](const StoreTree& tree) { return tree.data.get(); });
}

std::optional<StoreTreeMerge> value_merge_to_tree_merge(const std::shared_ptr<Store>& store,
                                                        const RepoPath& dir,
                                                        const TreeValueRefMerge& value) {
  // Checking every term before the first read means a file in the last position costs no store
  // access. Null passes: [tree, absent, tree] becomes three trees with an empty one in the middle.
  for (const TreeValue* term : value.terms()) {
    if (term != nullptr && term->as_tree() == nullptr) return std::nullopt;
  }
  return value.map([&](const TreeValue* term) { return read_tree_term_at_dir(store, dir, term); });
}

std::optional<StoreTreeMerge> value_merge_to_tree_merge(const std::shared_ptr<Store>& store,
                                                        const RepoPath& dir,
                                                        const TreeValueMerge& value) {
  return value_merge_to_tree_merge(store, dir, tree_value_refs(value));
}

StoreTree read_tree_term_at_dir(const std::shared_ptr<Store>& store, const RepoPath& dir,
                                const TreeValue* term) {
  if (term != nullptr) {
    if (const TreeValue::Tree* tree = term->as_tree()) return store->read_tree(dir, tree->id);
  }
  // A file or symlink also ends up here as an empty tree; a caller that must tell them apart
  // checks beforehand.
  return empty_tree_at_dir(store, dir);
}

StoreTreeMerge read_tree_terms_at_dir(const std::shared_ptr<Store>& store, const RepoPath& dir,
                                      const TreeValueRefMerge& value) {
  // With no directory to descend into, one resolved empty tree replaces all the terms. Otherwise
  // each term keeps its place.
  if (!is_present(value) || tree_value_merge_is_file_like(value)) {
    return StoreTreeMerge::resolved(empty_tree_at_dir(store, dir));
  }
  return value.map([&](const TreeValue* term) { return read_tree_term_at_dir(store, dir, term); });
}

StoreTree read_subtree_term(const StoreTreeMerge& trees, RepoPathComponentView name,
                            const TreeValue* term) {
  const StoreTree& first = trees.first_term();
  RepoPath child = join_slash_path(first.dir, name);
  if (term == nullptr) return empty_tree_at_dir(first.store, std::move(child));
  const TreeValue::Tree* tree = term->as_tree();
  // Stricter than read_tree_term_at_dir: a present term must be a tree, and a file here breaks the
  // invariant instead of reading as empty.
  if (tree == nullptr) invariant_failed("internal error: entered unreachable code");
  return first.store->read_tree(std::move(child), tree->id);
}

StoreTree write_tree_term(const Store& store, const RepoPath& dir, Tree contents) {
  return store.write_tree(dir, std::move(contents));
}

TreeValueRefMerge merged_trees_entry_by_name(const StoreTreeMerge& trees, std::string_view name) {
  return merged_trees_entry_by_name(merged_trees_records(trees), name,
                                    merged_trees_same_change(trees));
}

MergedTreesEntriesJoined merged_trees_entries_joined(const StoreTreeMerge& trees) {
  return MergedTreesEntriesJoined(merged_trees_records(trees), merged_trees_same_change(trees));
}

// Copies each value, so the result no longer depends on the lifetime of what the pointers refer
// to.
TreeValueMerge tree_value_merge_to_owned(const TreeValueRefMerge& value) {
  return value.map([](const TreeValue* term) -> std::optional<TreeValue> {
    if (term == nullptr) return std::nullopt;
    return *term;
  });
}

}  // namespace qv
