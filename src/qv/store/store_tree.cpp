/*
 * Walks stored trees from handles that carry their directory, id and store, so each step down can
 * read the next tree itself. Lookups descend one name at a time through sub_tree;
 * TreeEntriesMatching keeps its own stack of open trees and yields one match per call.
 */
#include "qv/store/store_tree.h"

#include "qv/store/store.h"

namespace qv {

// A missing name and an entry that is not a tree both give nothing; a failed read throws.
std::optional<StoreTree> StoreTree::sub_tree(RepoPathComponentView name) const {
  const TreeValue* entry = value(name.as_string());
  if (entry == nullptr) return std::nullopt;
  const TreeValue::Tree* tree = entry->as_tree();
  if (tree == nullptr) return std::nullopt;
  return store->read_tree(join_slash_path(dir, name), tree->id);
}

std::optional<StoreTree> StoreTree::sub_tree_recursive(RepoPathView path) const {
  std::optional<StoreTree> current = *this;
  for (RepoPathComponentView name : path.components()) {
    current = current->sub_tree(name);
    if (!current) return std::nullopt;
  }
  return current;
}

std::optional<TreeValue> StoreTree::path_value(RepoPathView path) const {
  QV_ASSERT(dir.is_root(), "assertion failed: self.dir.is_root()");
  auto split = repo_path_split(path);
  // The root path has no last name to split off, so the answer is this tree itself. For "a/b/f"
  // the tree "a/b" is opened and "f" looked up in it.
  if (!split) return TreeValue(TreeValue::Tree{id});
  std::optional<StoreTree> parent = sub_tree_recursive(split->first);
  if (!parent) return std::nullopt;
  const TreeValue* entry = parent->value(split->second.as_string());
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

TreeEntriesMatching StoreTree::entries_matching(const Matcher& matcher) const {
  return TreeEntriesMatching(*this, matcher);
}

StoreTree empty_tree_at_dir(std::shared_ptr<Store> store, RepoPath dir) {
  TreeId id = store->empty_tree_id();
  return StoreTree{std::move(dir), std::move(id), std::move(store), std::make_shared<const Tree>()};
}

TreeEntriesMatching::TreeEntriesMatching(StoreTree root, const Matcher& matcher)
    : matcher_(&matcher) {
  stack_.push_back(Frame{std::move(root), 0});
}

std::optional<std::pair<RepoPath, TreeValue>> TreeEntriesMatching::next() {
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    const std::vector<TreeEntry>& entries = top.tree.data->entries();
    if (top.pos == entries.size()) {
      stack_.pop_back();
      continue;
    }
    // The position moves on before any descent, so the walk resumes at the next entry once the
    // subtree's frame is popped.
    const TreeEntry& entry = entries[top.pos++];
    RepoPath path = join_slash_path(top.tree.dir, entry.name);
    if (const TreeValue::Tree* sub = entry.value.as_tree()) {
      // Asked before the read, so an excluded directory costs no store access.
      if (matcher_->visit_dir(path).kind() == DirVisit::Kind::NothingBelow) continue;
      StoreTree subtree;
      try {
        subtree = top.tree.store->read_tree(std::move(path), sub->id);
      } catch (...) {
        // After a failed read the walk is over: further calls return nothing.
        stack_.clear();
        throw;
      }
      stack_.push_back(Frame{std::move(subtree), 0});
      continue;
    }
    if (matcher_->matches_path(path)) return std::pair{std::move(path), entry.value};
  }
  return std::nullopt;
}

}  // namespace qv
