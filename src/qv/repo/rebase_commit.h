// Rebasing one commit onto new parents: the commit's changes (its tree against its old parents'
// merged tree) carried onto the new parents' merged tree, written through a rewrite builder.
//
// A CommitRewriteJob is one commit, the parents it shall have and the transaction's repository;
// it is used up by rebasing, reparenting (new parents, same tree) or abandoning. Descendant
// rebasing (mutable_repo.h) and relocation (rewrite/relocate.h) hand jobs to these steps.
//
// Conflicts of a rebase are labelled with the new parents' label + " (rebase destination)", the
// old parents' label + " (parents of rebased revision)" and the commit's own label +
// " (rebased revision)".
//
// Failures: BackendError (index failures as its Other variant). Nothing is written when the
// rebase fails.
//
// Threading: one thread, inside one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/commit.h"
#include "qv/repo/commit_builder.h"
#include "qv/store/merged_tree.h"

namespace qv {

class EditableRepo;
class RepoAccess;

enum class EmptyCommitRule : std::uint8_t {
  Keep = 0,
  // One new parent, the same tree ids as it, and not empty before the rebase.
  AbandonIfNewlyEmpty = 1,
  // One new parent and the same tree ids as it.
  AbandonIfEmpty = 2,
};

struct RebaseSettings {
  // Read by the reference update after a batch: bookmarks of abandoned commits are deleted.
  bool remove_bookmarks_of_abandoned = false;
  // Drop new parents that are ancestors of other new parents before rebasing.
  bool simplify_parents_first = false;
  EmptyCommitRule empty_commit_rule = EmptyCommitRule::Keep;
  friend bool operator==(const RebaseSettings&, const RebaseSettings&) = default;
};

struct RebaseOutcome {
  struct Rewritten {
    StoreCommit commit;
  };
  // The one new parent that takes the abandoned commit's place.
  struct Abandoned {
    CommitId parent_id;
  };
  std::variant<Rewritten, Abandoned> value;

  bool is_rewritten() const { return std::holds_alternative<Rewritten>(value); }
  const StoreCommit* rewritten() const {
    const auto* r = std::get_if<Rewritten>(&value);
    return r ? &r->commit : nullptr;
  }
  const CommitId* abandoned_onto() const {
    const auto* a = std::get_if<Abandoned>(&value);
    return a ? &a->parent_id : nullptr;
  }
};

struct CommitRewriteJob {
  EditableRepo& repo;
  StoreCommit old_commit;
  std::vector<CommitId> new_parent_ids;

  // The new parents differ from the old commit's in length or at any position.
  bool parents_differ() const { return new_parent_ids != old_commit.data->parents; }
};

inline bool job_parents_differ(const CommitRewriteJob& job) { return job.parents_differ(); }
void replace_job_parents(CommitRewriteJob& job, std::vector<CommitId> parents);
// The ids mapped through the repository's rewrite records first.
void replace_job_parents_mapped(CommitRewriteJob& job, std::span<const CommitId> parents);
// Keeps, in order, the new parents that are not ancestors of another new parent. Throws the
// index's error (the list is then unchanged).
void simplify_parent_edges(CommitRewriteJob& job);
// A builder for the rebased commit, or nothing when the rule abandoned it (recorded already).
std::optional<CommitBuilder> rebase_job_to_builder(CommitRewriteJob& job, EmptyCommitRule rule);
inline CommitBuilder rebase_job_keeping_empty(CommitRewriteJob& job) {
  return *rebase_job_to_builder(job, EmptyCommitRule::Keep);
}
// A rewrite of the old commit with the new parents and the old tree; nothing merged.
CommitBuilder rewrite_builder_with_new_parents(CommitRewriteJob& job);
// Records the old commit as abandoned onto the job's new parents.
void abandon_job(CommitRewriteJob& job);
RebaseOutcome rebase_one_commit(CommitRewriteJob& job, const RebaseSettings& settings);
// Rebases keeping empty commits and writes the result.
StoreCommit rebase_and_write_commit(EditableRepo& repo, const StoreCommit& old_commit,
                                    std::vector<CommitId> new_parent_ids);

// One item of the labelled trees of commits moved onto other parents: the tree of the commit's
// parents labelled "<parents' label> (original parents)" and its own tree labelled
// "<label> (original revision)".
struct LabelledCommitTrees {
  MergedTree parents_tree;
  std::string parents_label;
  MergedTree commit_tree;
  std::string commit_label;
};
// Pulls one commit's labelled trees at a time; the first failure ends it with that BackendError.
class LabelledCommitTreesIter {
 public:
  LabelledCommitTreesIter(const RepoAccess& repo, std::span<const StoreCommit> commits)
      : repo_(repo), commits_(commits) {}
  std::optional<LabelledCommitTrees> next();

 private:
  const RepoAccess& repo_;
  std::span<const StoreCommit> commits_;
  std::size_t next_ = 0;
};

// The tree the sources' changes would give on the destination's parents; writes nothing.
MergedTree rebase_changes_onto_parents_of(const RepoAccess& repo,
                                          std::span<const StoreCommit> sources,
                                          const StoreCommit& destination);

}  // namespace qv
