// Reading merged trees (store/merged_tree.h): the root trees, the merged value at one path, the
// walk over all entries (or only the conflicted ones) under a path matcher, and the flattening of
// a term merge of merged trees into one merged tree, the first half of merging them (the second
// half, resolving, is merge_commit_trees.h).
//
// The value at a path is a `TreeValueMerge`: one term per term of the tree, absent where that term
// has nothing at the path, resolved by the trivial merge (under the store's same-change rule)
// wherever it resolves. Directories are descended only where every term is a tree or absent, so a
// path below a file, a symlink or a path missing in every term has the absent value.
//
// Failures are the store's BackendError: thrown by the look-ups, and carried as items by the walks,
// which go on after them.
//
// Threading: values and the shared store; a walk belongs to one thread and borrows its matcher.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/matchers.h"
#include "qv/core/repo_path.h"
#include "qv/core/term_merge.h"
#include "qv/merge/store_tree_merge.h"
#include "qv/merge/tree_value_merge.h"
#include "qv/store/merged_tree.h"

namespace qv {

// A term of an outer merge of merged trees: the tree and the label of its term.
using LabelledMergedTree = std::pair<MergedTree, std::string>;

// A present tree term per tree id, in term order (neither simplified nor resolved).
TreeValueMerge merged_tree_root_value(const MergedTree& tree);

// The outer merge as one merged tree: a resolved tree contributes its term's label, a conflicted
// tree its own labels (empty ones when it has none); ids and labels are flattened alike, then
// matching removed and added ids cancel together with their labels. Not resolved. The store is
// the first term's.
MergedTree flatten_merged_trees(TermMerge<LabelledMergedTree> trees);

// The root tree of every term.
StoreTreeMerge merged_tree_read_trees(const MergedTree& tree);
// The trees of the child directory `name`: nothing when the child, looked up and trivially
// resolved, is not a tree in one term, or is present and not a tree in some term of several;
// otherwise one tree per term of its value (absent terms as empty trees), not simplified.
std::optional<StoreTreeMerge> merged_trees_subtree(const StoreTreeMerge& trees,
                                                   RepoPathComponentView name);
// `merged_trees_subtree` along every component of `dir` (the trees themselves for the root).
std::optional<StoreTreeMerge> merged_trees_subtree_at_path(const StoreTreeMerge& trees,
                                                           RepoPathView dir);
// The merged value at `path`: the root value for the root path; otherwise the last component
// looked up in its directory's trees (one term when it resolves trivially), or absent when that
// directory is not reached. Reads only the directories on the way.
TreeValueMerge merged_tree_path_value(const MergedTree& tree, RepoPathView path);

// Term merges of tree values compared term by term (a file by id, flag and copy id).
bool tree_value_slices_equal(const TreeValueMerge& a, const TreeValueMerge& b);
bool tree_value_slices_equal(const TreeValueRefMerge& a, const TreeValueRefMerge& b);

// One item of an entry walk: a path and its merged value, or the failure of reading the directory
// at the path (the walk goes on with the next path).
struct MergedTreeEntry {
  RepoPath path;
  std::variant<TreeValueMerge, BackendError> value;
};

// A depth-first walk over the non-directory entries of a merged tree, in repository path order
// (within a directory by name in byte order, so "a/x" comes before "a.txt" when "a" is a
// directory). Directories are expanded when every term is a tree or absent and the matcher's
// `visit_dir` does not rule them out; a directory is read only when it is expanded. A value that
// is a file in one term and a directory in another is given out whole at its own path. The root is
// always expanded. In the conflicts-only form, a resolved tree gives nothing and reads nothing,
// and only entries whose value stays conflicted are kept (conflicted directories are entered).
class MergedTreeEntries {
 public:
  // Yields the conflicted entries only when `conflicts_only`.
  MergedTreeEntries(const MergedTree& tree, const Matcher& matcher, bool conflicts_only = false);

  // The next item, or nothing at the end (and ever after).
  std::optional<MergedTreeEntry> next();

 private:
  struct Pending {
    RepoPath path;
    TreeValueMerge value;
  };
  std::shared_ptr<Store> store_;
  const Matcher* matcher_;
  bool conflicts_only_;
  // Each frame holds the entries of one directory still to be given out, last one next.
  std::vector<std::vector<Pending>> frames_;
};

MergedTreeEntries merged_tree_entries_matching(const MergedTree& tree, const Matcher& matcher);
MergedTreeEntries merged_tree_entries(const MergedTree& tree);
MergedTreeEntries merged_tree_conflicts_matching(const MergedTree& tree, const Matcher& matcher);

}  // namespace qv
