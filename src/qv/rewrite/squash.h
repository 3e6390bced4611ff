// Squashing: moving selected changes out of source commits into a destination commit.
//
// Each source hands over all of its change or a selected part of it, given as a selected tree
// (the source's parent tree plus the selected part). A source whose whole change moves is
// abandoned unless emptied commits are kept; any other source is rewritten without the moved part.
// The destination's new tree receives every moved change through one labelled merge, so a change
// that does not apply cleanly becomes a conflict whose sides say where they came from:
// "<destination> (squash destination)", "<parents> (parents of squashed revision)" and
// "<source> (squashed revision)" or "selected changes for squash (from <source>)".
//
// The new destination is returned as an unwritten builder; the caller finishes and writes it, then
// rebases the remaining descendants.
//
// Failures: BackendError (index failures as its Other variant). Sources rewritten or abandoned
// before a failure stay so in the editable repository.
//
// Threading: one thread, inside one transaction.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv/core/commit.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/repo/commit_builder.h"
#include "qv/store/merged_tree.h"

namespace qv {

class EditableRepo;

// One source of a squash.
struct CommitSelection {
  StoreCommit commit;
  // The parent tree plus the selected part of the commit's change.
  MergedTree selected_tree;
  // What the commit's change is measured against: its parents' merged tree.
  MergedTree parent_tree;

  // Everything selected (tree ids equal the commit's).
  bool is_full_selection() const;
  // Nothing selected (tree ids equal the parent tree's); an empty commit's selection is both.
  bool is_empty_selection() const;
};

// The selection as a labelled change: before is the parent side, after the selected side.
struct LabelledSelectionDiff {
  LabelledMergedTree before;
  LabelledMergedTree after;
};

// Before: "<parents' label> (<parents_text>)". After: "<commit label> (<complete_text>)" for a
// complete selection, else "<selected_text> (from <commit label>)".
LabelledSelectionDiff labelled_selection_diff(const CommitSelection& selection,
                                              std::string_view parents_text,
                                              std::string_view selected_text,
                                              std::string_view complete_text);

struct SquashResult {
  // The new destination, attached to the repository and not written.
  CommitBuilder commit_builder;
  // The sources that were abandoned, in source order.
  std::vector<StoreCommit> abandoned_commits;
};

// Nothing when no source has anything to move (the repository is then untouched).
std::optional<SquashResult> squash_commits_in_rewrite(EditableRepo& repo,
                                                      std::span<const CommitSelection> sources,
                                                      const StoreCommit& destination,
                                                      bool keep_emptied);

}  // namespace qv
