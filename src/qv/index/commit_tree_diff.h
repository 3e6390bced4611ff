// What the commit index needs of a commit's tree compared with its parents' trees merged: the
// changed-path predicates (files(), diff_lines(), empty()) ask it when the changed-path index does
// not cover a commit, and the index asks it for the paths it records for a commit it adds.
//
// Merged trees, tree diffs and content merges live in layers above the commit index, so the
// index declares the comparison here and the layer that merges trees implements it and installs
// it once (`install_commit_tree_diff`) at start-up. Until one is installed, a predicate that needs
// it fails with an evaluation error naming the commit, and recording a commit's changed paths
// fails as Unsupported (default_index.h).
//
// The index does the cheap parts itself (changed-path lookups, the single-parent tree-id
// comparison, narrowing a line search to the recorded paths) and calls the comparison only for
// what needs trees.
//
// Threading: an installed comparison is shared by every evaluation on every thread and must allow
// concurrent calls; installing and reading the installed one are synchronised.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/matchers.h"
#include "qv/core/repo_path.h"
#include "qv/core/str_util.h"

namespace qv {

class CompositeIndex;

class CommitTreeDiff {
 public:
  virtual ~CommitTreeDiff() = default;

  // Whether some path that `matcher` accepts holds in `commit`'s tree another value than in the
  // trees of `parents` (the commit's parents, in order) merged without resolving. A parent-side
  // value is first resolved at its path (trivially, else by merging file contents); a conflict
  // between the parents that resolves into exactly what the commit holds is no change. Stops at
  // the first changed path. Throws BackendError.
  virtual bool modifies_matching_paths(const CompositeIndex& index, const StoreCommit& commit,
                                       std::span<const StoreCommit> parents,
                                       const Matcher& matcher) const = 0;

  // Whether, among the paths that `matcher` accepts and whose resolved values differ as above,
  // one has lines accepted by `text` that differ between the parents' side and the commit's side
  // (the line comparison of two term merges of texts). Stops at the first such path. Throws
  // BackendError.
  virtual bool diff_matches_lines(const CompositeIndex& index, const StoreCommit& commit,
                                  std::span<const StoreCommit> parents, const Matcher& matcher,
                                  const StringPatternMatcher& text) const = 0;

  // Every path whose resolved values differ as above, each once, in tree-diff order: what the
  // changed-path index records for `commit`. Throws BackendError.
  virtual std::vector<RepoPath> changed_paths(const CompositeIndex& index,
                                              const StoreCommit& commit,
                                              std::span<const StoreCommit> parents) const = 0;
};

// Replaces the installed comparison (null removes it).
void install_commit_tree_diff(std::shared_ptr<const CommitTreeDiff> diff);
// The installed comparison, or null.
std::shared_ptr<const CommitTreeDiff> installed_commit_tree_diff();

}  // namespace qv
