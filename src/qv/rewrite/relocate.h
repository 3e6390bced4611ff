// Relocating commits: moving a set of commits onto new parents (and, if asked, in front of new
// children) while keeping their changes, and rebasing everything that depended on them.
//
// Relocation is two steps. `plan_relocation` reads the repository and decides which commits are
// visited and which parents each gets (in old ids); `apply_relocation_plan` rebases them parents
// first through the repository's commit transformation, which maps planned parents through the
// rewrites made so far and moves bookmarks, working copies and heads afterwards.
//
// The moved set is named either as listed commits (commits between them that are not listed stay
// where they are, and the graph is reconnected around the moved ones) or as roots moved with all
// their descendants.
//
// Failures: BackendError (revset and index failures as its Other variant); planning writes
// nothing, a failed apply leaves the commits rewritten so far in the transaction.
//
// Threading: one thread, inside one transaction.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv/core/commit.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/rebase_commit.h"

namespace qv {

// A set of commit ids that iterates in insertion order.
class CommitIdSet {
 public:
  CommitIdSet() = default;
  CommitIdSet(std::initializer_list<CommitId> ids) {
    for (const CommitId& id : ids) insert(id);
  }
  bool insert(const CommitId& id) {
    if (!set_.insert(id).second) return false;
    items_.push_back(id);
    return true;
  }
  bool contains(const CommitId& id) const { return set_.contains(id); }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const std::vector<CommitId>& ids() const { return items_; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  friend bool operator==(const CommitIdSet& a, const CommitIdSet& b) {
    return a.items_ == b.items_;
  }

 private:
  std::vector<CommitId> items_;
  std::unordered_set<CommitId> set_;
};

struct RelocationPlan {
  // The moved commits; they get the caller's settings, other visited commits are descendants.
  CommitIdSet target_ids;
  std::vector<StoreCommit> commits_to_visit;
  // Planned parents in old ids; a visited commit without an entry keeps its own.
  NewParentsMap new_parents_by_commit;
  std::unordered_set<CommitId> commits_to_abandon;
};

RelocationPlan empty_relocation_plan();

struct RelocationStats {
  std::map<CommitId, RebaseOutcome> outcomes;
  std::uint32_t rebased_targets = 0;
  std::uint32_t rebased_descendants = 0;
  std::uint32_t skipped = 0;
  std::uint32_t abandoned_empty = 0;
};

// Targets are rebased with `settings`, descendants with the same settings but keeping empty
// commits. Throws BackendError.
RelocationStats apply_relocation_plan(RelocationPlan plan, EditableRepo& repo,
                                      const RebaseSettings& settings);

struct RelocationTarget {
  enum class Kind : std::uint8_t {
    // Exactly these commits, listed children before parents.
    ListedCommits = 0,
    // These commits and all their descendants.
    RootsWithDescendants = 1,
  };
  Kind kind;
  std::vector<CommitId> ids;
};

struct RelocationRequest {
  RelocationTarget target;
  std::vector<CommitId> new_parent_ids;
  std::vector<CommitId> new_child_ids;
};

// Reads the repository only. Throws BackendError.
RelocationPlan plan_relocation(EditableRepo& repo, const RelocationRequest& request);
// Plans, then applies. Throws BackendError.
RelocationStats relocate_commits(EditableRepo& repo, const RelocationRequest& request,
                                 const RebaseSettings& settings);

// For each connected commit (children before parents), its nearest ancestors inside the target
// set reached through connected commits.
std::unordered_map<CommitId, CommitIdSet> internal_parents_within(
    const CommitIdSet& targets, std::span<const StoreCommit> connected);
// The targets without a child among the connected commits, from the last connected commit to
// the first.
std::vector<CommitId> target_heads(const CommitIdSet& targets,
                                   std::span<const StoreCommit> connected);

}  // namespace qv
