// A tree as read from the object store: the directory it stands for, its id, the shared store and
// the shared record (held by the store's tree cache as well). Lookups by name and by path, and a
// walk over all file entries under a path matcher.
//
// Subtrees are read through the store for their own directory ("a/b" below "a"), so every tree a
// lookup touches lands in the store's tree cache under the path where it was found.
//
// Threading: handles are immutable and may be copied to and used from any thread. A walk
// (TreeEntriesMatching) belongs to one thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/matchers.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/core/tree_record.h"

namespace qv {

class Store;
class TreeEntriesMatching;

struct StoreTree {
  // The directory this tree stands for; the root is the empty path.
  RepoPath dir;
  TreeId id;
  std::shared_ptr<Store> store;
  std::shared_ptr<const Tree> data;

  // The value of the entry `name` of this tree, or nullptr (no read).
  const TreeValue* value(std::string_view name) const { return tree_entry_by_name(*data, name); }
  // The subtree `name`: nothing when there is no entry of that name or it is not a tree. Throws
  // BackendError when the read fails.
  std::optional<StoreTree> sub_tree(RepoPathComponentView name) const;
  // The tree at `path` below this one (this tree for the empty path); nothing when a component is
  // missing or not a tree. Throws BackendError.
  std::optional<StoreTree> sub_tree_recursive(RepoPathView path) const;
  // The value at `path` below this root tree: the tree itself for the root path, nothing when the
  // path does not exist. Only on a root tree (anything else stops the program). Throws
  // BackendError.
  std::optional<TreeValue> path_value(RepoPathView path) const;
  // The file, symlink and submodule entries of this tree and its subtrees that `matcher` matches,
  // in path order. Directories the matcher rules out are never read. The matcher must outlive the
  // walk.
  TreeEntriesMatching entries_matching(const Matcher& matcher) const;
};

// The tree with no entries, with the backend's empty-tree id, standing for `dir`.
StoreTree empty_tree_at_dir(std::shared_ptr<Store> store, RepoPath dir);

// A depth-first walk that reads subtrees only when it reaches them.
class TreeEntriesMatching {
 public:
  TreeEntriesMatching(StoreTree root, const Matcher& matcher);

  // The next matching (path, value), or nothing at the end. A subtree that cannot be read throws
  // its BackendError; the walk then ends.
  std::optional<std::pair<RepoPath, TreeValue>> next();

 private:
  struct Frame {
    StoreTree tree;
    std::size_t pos = 0;
  };
  std::vector<Frame> stack_;
  const Matcher* matcher_;
};

}  // namespace qv
