// Writes a new root tree from a base tree plus per-path changes, reading and writing only the
// directories on the changed paths.
//
// Each change sets the entry at a path to a value (replacing whatever was there, of any kind) or
// removes it; a later change of the same path replaces the earlier one. Writing then:
// - populates every directory on a changed path from the stored trees (a directory that does not
//   exist, or where a file stands, starts empty; a file standing at a directory's place is not
//   read);
// - applies the changes in path order;
// - writes the directories deepest first. A directory left without entries is not written and
//   its entry is dropped from its parent (only when the parent's entry of that name is a tree);
//   any other directory is written and set as its parent's entry, whatever the parent held there.
//   So a directory wins over a file set at its own path. The root is always written, also when
//   empty.
// Every non-empty directory on a changed path is rewritten, changed or not; directories off those
// paths are neither read nor written. A builder without changes returns the base id at once.
//
// Failures of the store's reads and writes are thrown as BackendError; trees already written stay
// in the store unreferenced.
//
// Threading: a builder belongs to one thread.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/core/tree_record.h"

namespace qv {

class Store;

class TreeBuilder {
 public:
  TreeBuilder(std::shared_ptr<Store> store, TreeId base_tree_id);

  // `path` must not be the root (the program stops with "assertion failed: !path.is_root()").
  void set(RepoPath path, TreeValue value);
  void remove(RepoPath path);
  // An absent value removes.
  void set_or_remove(RepoPath path, std::optional<TreeValue> value);

  // `tree_builder_write_tree`: the id of the new root tree.
  TreeId write_tree() &&;

  const std::shared_ptr<Store>& store() const { return store_; }

 private:
  std::shared_ptr<Store> store_;
  TreeId base_tree_id_;
  // Path order; nullopt removes the entry.
  std::map<RepoPath, std::optional<TreeValue>> overrides_;
};

}  // namespace qv
