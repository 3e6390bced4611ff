// Absorbing: the changes of one commit (the source) moved into the ancestors that last touched the
// changed lines (the destinations). Every changed hunk of every changed file goes to the one
// destination that introduced the lines it replaces or deletes; a hunk that cannot be given to
// exactly one destination stays in the source.
//
// Three steps, run in order inside one transaction:
//   AbsorbInput input = absorb_input_from_commit(repo, source);
//   AbsorbPlan plan = plan_absorb_destinations(repo, input, destinations, matcher);
//   AbsorbOutcome outcome = apply_absorbed_hunks(editable, input,
//   std::move(plan.trees_by_destination));
// Planning reads (and writes new file contents); applying rewrites each destination with its
// share, moves the source onto the rewritten destinations (abandoning it when nothing is left in
// it) and rebases every other descendant. A destination that moved on since receives its share
// through a merge labelled "<destination> (absorb destination)", "<source's parents> (parents of
// absorbed revision)" and "absorbed changes (from <source>)".
//
// Failures: planning throws AbsorbPlanError (store failures and annotation failures); files that
// cannot be absorbed (symbolic links, conflicts, submodules, unreadable files) are listed, not
// errors. Applying throws BackendError; rewrites recorded before a failure stay.
//
// Threading: one thread, inside one transaction.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/held_error.h"
#include "qv/core/matchers.h"
#include "qv/core/repo_path.h"
#include "qv/diff/content_diff.h"
#include "qv/expr/revset_node.h"
#include "qv/merge/merged_tree_builder.h"
#include "qv/revset/repo_access.h"
#include "qv/store/merged_tree.h"

namespace qv {

class EditableRepo;

struct AbsorbInput {
  StoreCommit commit;
  // In parent order.
  std::vector<StoreCommit> parents;
  // What the source's changes are measured against.
  MergedTree parent_tree;
};

struct AbsorbPlan {
  // Each destination's share: the parent tree with that destination's hunks applied to its files.
  std::map<CommitId, MergedTreeOverlay> trees_by_destination;
  // Files left aside with the reason, in the order met.
  std::vector<std::pair<RepoPath, std::string>> skipped_files;
};

struct AbsorbOutcome {
  // Absent when the source was abandoned or nothing was rewritten.
  std::optional<StoreCommit> new_source;
  // Every destination after its parents.
  std::vector<StoreCommit> new_destinations;
  // Commits rewritten only because an ancestor changed, the rewritten source included.
  std::uint32_t rebased_count = 0;
};

enum class AbsorbPlanErrorKind { Storage, Evaluation };

// Shows the held store or evaluation error.
class AbsorbPlanError : public VariantError<AbsorbPlanErrorKind> {
 public:
  using Kind = AbsorbPlanErrorKind;
  static AbsorbPlanError storage(std::exception_ptr backend_error);
  static AbsorbPlanError evaluation(std::exception_ptr evaluation_error);
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

// A stretch of the parent's text to be replaced by a stretch of the source's text; both on line
// boundaries.
struct SelectedHunk {
  ByteRange left;
  ByteRange right;
  friend bool operator==(const SelectedHunk&, const SelectedHunk&) = default;
};

// Whole consecutive lines of the parent's text that all come from one destination.
struct AnnotationRange {
  CommitId commit_id;
  ByteRange range;
};

// Throws BackendError.
AbsorbInput absorb_input_from_commit(const RepoAccess& repo, const StoreCommit& source);

// Throws AbsorbPlanError.
AbsorbPlan plan_absorb_destinations(const RepoAccess& repo, const AbsorbInput& input,
                                    const ResolvedRevsetNodePtr& destinations,
                                    const Matcher& matcher);

// `ranges` in text order, non-empty and disjoint; `diff` is the line diff of the parent's text
// (base) against the source's. Each destination's hunks come in text order.
std::map<CommitId, std::vector<SelectedHunk>> assign_hunks_to_commits(
    std::span<const AnnotationRange> ranges, const MultiTextDiff& diff);

// The left text with the hunks (in order, disjoint) replaced by their right bytes.
std::string splice_selected_hunks(std::string_view left, std::string_view right,
                                  std::span<const SelectedHunk> hunks);

// Throws BackendError.
AbsorbOutcome apply_absorbed_hunks(EditableRepo& repo, const AbsorbInput& input,
                                   std::map<CommitId, MergedTreeOverlay> trees_by_destination);

}  // namespace qv
