/*
 * Turns a base tree and a set of per-path overrides into a new root tree. Writing first loads the
 * directories above the overridden paths into editable maps, parents before children, then applies
 * the overrides to those maps. The maps are then written from the deepest up, each result being
 * entered in its parent's map before that parent is written, and the root's id is returned. All of
 * this loops over one flat table of directories, so deep nesting does not use up the call stack.
 */
#include "qv/store/tree_builder.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv/store/store.h"
#include "qv/store/store_tree.h"

namespace qv {

namespace {

// A directory on a changed path while writing: the stored tree it started from (populating the
// directories below reads only stored trees) and its entries as they are being changed.
struct DirToWrite {
  StoreTree stored;
  std::map<std::string, TreeValue, std::less<>> entries;
};

DirToWrite dir_from(StoreTree stored) {
  DirToWrite dir{std::move(stored), {}};
  // The stored record is shared and const, so edits go to a copy of its entries.
  for (const TreeEntry& e : dir.stored.data->entries()) {
    dir.entries.emplace(std::string(e.name.as_string()), e.value);
  }
  return dir;
}

// Keyed by directory; looked up by view without building paths.
using DirsToWrite = std::unordered_map<RepoPath, DirToWrite, RepoPathHash, std::equal_to<>>;

// Makes sure `dir` and every directory above it are in `dirs`, parents first.
void populate(DirsToWrite& dirs, const std::shared_ptr<Store>& store, RepoPathView dir) {
  std::vector<RepoPathView> missing;
  // Climbs until it meets a directory already loaded. With just the root loaded, a/b/c collects
  // a/b/c, a/b and a, which the loop below handles in reverse.
  for (RepoPathView d = dir; !dirs.contains(d);) {
    QV_ASSERT(!d.is_root(), "root must be populated");
    missing.push_back(d);
    d = *repo_path_parent(d);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto [parent, name] = *repo_path_split(*it);
    // The parent is certain to be found: it either ended the climb or was added by the previous
    // turn.
    const DirToWrite& parent_dir = dirs.find(parent)->second;
    // Asks the stored tree, not the edited entries, and gets nothing for a file or a missing name.
    std::optional<StoreTree> sub = parent_dir.stored.sub_tree(name);
    StoreTree stored = sub ? std::move(*sub) : empty_tree_at_dir(store, RepoPath(*it));
    dirs.emplace(RepoPath(*it), dir_from(std::move(stored)));
  }
}

// The root is 0, "a" is 1 and "a/b", with one slash, is 2.
std::size_t depth(const RepoPath& path) {
  if (path.is_root()) return 0;
  const std::string_view text = path.as_internal_string();
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
}

Tree tree_of(const std::map<std::string, TreeValue, std::less<>>& entries) {
  std::vector<TreeEntry> list;
  list.reserve(entries.size());
  // The map iterates in byte order of the names, so the list comes out sorted.
  for (const auto& [name, value] : entries) {
    list.push_back(TreeEntry{RepoPathComponent(name), value});
  }
  return Tree::from_sorted_entries(std::move(list));
}

}  // namespace

TreeBuilder::TreeBuilder(std::shared_ptr<Store> store, TreeId base_tree_id)
    : store_(std::move(store)), base_tree_id_(std::move(base_tree_id)) {}

void TreeBuilder::set(RepoPath path, TreeValue value) {
  set_or_remove(std::move(path), std::move(value));
}

void TreeBuilder::remove(RepoPath path) { set_or_remove(std::move(path), std::nullopt); }

void TreeBuilder::set_or_remove(RepoPath path, std::optional<TreeValue> value) {
  QV_ASSERT(!path.is_root(), "assertion failed: !path.is_root()");
  overrides_.insert_or_assign(std::move(path), std::move(value));
}

// Moves the values out of the overrides, so the builder is spent afterwards.
TreeId TreeBuilder::write_tree() && {
  if (overrides_.empty()) return base_tree_id_;

  DirsToWrite dirs;
  dirs.emplace(RepoPath(), dir_from(store_->read_tree(RepoPath(), base_tree_id_)));
  // Everything is loaded before any override is applied, so the base tree alone decides which
  // entries a directory starts with.
  for (const auto& [path, value] : overrides_) populate(dirs, store_, *repo_path_parent(path));

  // With a/b in the base and the overrides a=file and a/x=file, the root's map first gets a file
  // at a, then the map of a gains x; writing a later puts a tree back over that file.
  for (auto& [path, value] : overrides_) {
    auto [parent, name] = *repo_path_split(path);
    auto& entries = dirs.find(parent)->second.entries;
    if (value) {
      entries.insert_or_assign(std::string(name.as_string()), std::move(*value));
    } else if (auto it = entries.find(name.as_string()); it != entries.end()) {
      entries.erase(it);
    }
  }

  // Deepest first: every directory is written before its parent, the root last. (Directories of
  // one depth do not touch each other, so their order does not matter.)
  std::vector<std::pair<std::size_t, RepoPath>> order;
  order.reserve(dirs.size());
  // Holds copies of the keys, since the loop below takes the nodes out of the table.
  for (const auto& [dir, unused] : dirs) order.emplace_back(depth(dir), dir);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [unused, dir] : order) {
    auto node = dirs.extract(dir);
    auto entries = std::move(node.mapped().entries);
    auto split = repo_path_split(dir);
    // Only the root has no split, and as the one directory of depth 0 it is sorted last.
    if (!split) {
      QV_ASSERT(dirs.empty(), "assertion failed: trees_to_write.is_empty()");
      return store_->write_tree(RepoPath(), tree_of(entries)).id;
    }
    auto parent_it = dirs.find(split->first);
    QV_ASSERT(parent_it != dirs.end(), "the parent of a written directory must be populated");
    auto& parent_entries = parent_it->second.entries;
    const std::string_view name = split->second.as_string();
    if (entries.empty()) {
      auto it = parent_entries.find(name);
      // A file set at this path by the same batch is kept, as when a is set to a file and a/b, its
      // only entry, is removed.
      if (it != parent_entries.end() && it->second.as_tree()) parent_entries.erase(it);
      continue;
    }
    TreeId id = store_->write_tree(dir, tree_of(entries)).id;
    parent_entries.insert_or_assign(std::string(name), TreeValue(TreeValue::Tree{std::move(id)}));
  }
  invariant_failed(
      "internal error: entered unreachable code: trees_to_write must contain the root tree");
}

}  // namespace qv
