/*
 * Moves selected changes from source commits into a destination by adding and subtracting trees.
 * Each source with something to give is first abandoned or rewritten without its selection. If the
 * destination descends from a source, descendants are then rebased, and finally the selected
 * changes are merged into the destination's tree. The diffs are taken from the old commits before
 * anything is rewritten, so they stay the same throughout. The destination's builder is returned
 * unwritten; the caller has to write it.
 */
#include "qv/rewrite/squash.h"

#include <exception>
#include <string>
#include <utility>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/rebase_commit.h"
#include "qv/store/store_commit.h"

namespace qv {

// For a commit that changes nothing, this and is_empty_selection() can both hold, so callers must
// mind which they test first.
bool CommitSelection::is_full_selection() const {
  return selected_tree.tree_ids() == commit.data->root_tree;
}

bool CommitSelection::is_empty_selection() const {
  return selected_tree.tree_ids() == parent_tree.tree_ids();
}

LabelledSelectionDiff labelled_selection_diff(const CommitSelection& selection,
                                              std::string_view parents_text,
                                              std::string_view selected_text,
                                              std::string_view complete_text) {
  std::string before_label =
      commit_parents_conflict_label(selection.commit) + " (" + std::string(parents_text) + ")";
  const std::string commit_label = format_commit_label(selection.commit);
  // A full selection is the commit itself and takes its label; a partial one matches no commit, so
  // its label says which commit it came from.
  std::string after_label = selection.is_full_selection()
                                ? commit_label + " (" + std::string(complete_text) + ")"
                                : std::string(selected_text) + " (from " + commit_label + ")";
  return LabelledSelectionDiff{
      {selection.parent_tree.clone(), std::move(before_label)},
      {selection.selected_tree.clone(), std::move(after_label)},
  };
}

namespace {

// selection points into the caller's span, which must outlive this; the diff holds its own tree
// clones.
struct KeptSource {
  const CommitSelection* selection;
  LabelledSelectionDiff diff;
  bool abandon;
};

bool is_ancestor(const EditableRepo& repo, const CommitId& ancestor, const CommitId& descendant) {
  try {
    // A BackendError passes through unchanged and another Error is wrapped in one, so callers have
    // a single failure type to expect.
    return repo.commit_index().is_ancestor_of(ancestor, descendant);
  } catch (const BackendError&) {
    throw;
  } catch (const Error&) {
    throw BackendError::other(std::current_exception());
  }
}

}  // namespace

std::optional<SquashResult> squash_commits_in_rewrite(EditableRepo& repo,
                                                      std::span<const CommitSelection> sources,
                                                      const StoreCommit& destination,
                                                      bool keep_emptied) {
  std::vector<KeptSource> kept;
  for (const CommitSelection& source : sources) {
    const bool abandon = !keep_emptied && source.is_full_selection();
    // Abandoning is tested first, so a source without changes is still dropped when it is fully
    // selected. Other empty selections have nothing to move.
    if (!abandon && source.is_empty_selection()) continue;
    kept.push_back(
        KeptSource{&source,
                   labelled_selection_diff(source, "parents of squashed revision",
                                           "selected changes for squash", "squashed revision"),
                   abandon});
  }
  // Nothing has been changed in the repo up to here.
  if (kept.empty()) return std::nullopt;

  std::vector<StoreCommit> abandoned;
  for (const KeptSource& source : kept) {
    const StoreCommit& commit = source.selection->commit;
    if (source.abandon) {
      repo.abandon_onto_own_parents(commit);
      abandoned.push_back(commit);
      continue;
    }
    // Computes commit - after + before, which undoes the selection. If the commit changed a and b
    // and a is selected, a returns to its parent's content and b keeps the change.
    std::vector<LabelledMergedTree> terms;
    terms.emplace_back(commit_merged_tree(commit), format_commit_label(commit));
    terms.push_back(source.diff.after);
    terms.push_back(source.diff.before);
    const MergedTree new_tree =
        merge_trees_blocking(TermMerge<LabelledMergedTree>::from_terms(std::move(terms)));
    CommitBuilder builder = repo.start_commit_rewrite(commit);
    builder.set_tree(new_tree);
    builder.write();
  }

  // A destination that descends from a source sits on what the source was; it moves onto the
  // rewritten sources before the changes are merged into it.
  StoreCommit rewritten_destination = destination;
  // One pass is enough, since its roots are all commits with a recorded rewrite, not just this
  // source; hence the break after the first match.
  for (const CommitSelection& source : sources) {
    if (!is_ancestor(repo, source.commit.id, destination.id)) continue;
    const RebaseSettings settings;
    std::vector<CommitId> roots;
    for (const auto& [old_id, entry] : repo.parent_mapping()) roots.push_back(old_id);
    repo.rewrite_descendants_with_callback(roots, [&](CommitRewriteJob& job) {
      if (!job.parents_differ()) return;
      // Jobs carry old commits, so the destination is recognised by its original id.
      const bool is_destination = job.old_commit.id == destination.id;
      RebaseOutcome outcome = rebase_one_commit(job, settings);
      if (is_destination) {
        const StoreCommit* rewritten = outcome.rewritten();
        QV_ASSERT(rewritten != nullptr, "all commits should be kept");
        rewritten_destination = *rewritten;
      }
    });
    break;
  }

  // Uses the destination's original id, not that of the rebased copy made above.
  std::vector<CommitId> predecessors = {destination.id};
  for (const KeptSource& source : kept) predecessors.push_back(source.selection->commit.id);

  std::vector<LabelledMergedTree> terms;
  terms.emplace_back(commit_merged_tree(rewritten_destination),
                     format_commit_label(destination) + " (squash destination)");
  // Adds after - before for each source. Say the parent has x=1, an abandoned source sets x=2 and
  // its child, the destination, adds y: rebasing left the destination with x=1 and y, and 1 - 1 +
  // 2 brings back x=2. The diffs are moved out, so they cannot be used after this loop.
  for (KeptSource& source : kept) {
    terms.push_back(std::move(source.diff.before));
    terms.push_back(std::move(source.diff.after));
  }
  const MergedTree new_tree =
      merge_trees_blocking(TermMerge<LabelledMergedTree>::from_terms(std::move(terms)));

  CommitBuilder builder = repo.start_commit_rewrite(rewritten_destination);
  builder.set_tree(new_tree).set_predecessors(std::move(predecessors));
  return SquashResult{std::move(builder), std::move(abandoned)};
}

}  // namespace qv
