// Rebasing the descendants of recorded commits and moving references off recorded commits.
#include <fmt/format.h>

#include <exception>
#include <unordered_set>

#include "qv/core/error.h"
#include "qv/dag/dag_walk.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/expr/revset_node.h"
#include "qv/index/revset.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/rebase_commit.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/store/store.h"

namespace qv {

namespace {

// Copies the keys, so the list stays as it was while a pass adds records to the mapping.
std::vector<CommitId> mapping_keys(const ParentMapping& mapping) {
  std::vector<CommitId> keys;
  keys.reserve(mapping.size());
  for (const auto& [key, entry] : mapping) keys.push_back(key);
  return keys;
}

// An entry in `new_parents` replaces the whole stored list, even when it is empty. The result
// refers into the commit or the map, so both must outlive its use.
const std::vector<CommitId>& parents_for(const StoreCommit& commit,
                                         const NewParentsMap& new_parents) {
  auto it = new_parents.find(commit.id);
  return it == new_parents.end() ? commit.data->parents : it->second;
}

}  // namespace

// Reads the whole result into a vector, so callers may change the repository while they walk the
// ids. Failures leave as BackendError: one held inside the revset error is thrown as itself,
// anything else is wrapped.
std::vector<CommitId> evaluate_rewrite_revset(const ResolvedRevsetNodePtr& expression,
                                              const RepoAccess& repo) {
  try {
    std::unique_ptr<Revset> revset = optimize_and_evaluate(expression, repo);
    std::unique_ptr<RevsetIterator<CommitId>> it = revset->iter_commit_ids();
    std::vector<CommitId> ids;
    while (std::optional<CommitId> id = it->next()) ids.push_back(std::move(*id));
    return ids;
  } catch (const RevsetEvaluationError& e) {
    if (const BackendError* backend = e.backend_error()) throw *backend;
    throw BackendError::other(std::current_exception());
  }
}

// Takes the descendants of the roots and leaves out recorded commits, which already have their
// outcome. With s2 rewritten in the line s1, s2, s3, wc, this gives s3 and wc.
std::vector<StoreCommit> EditableRepo::descendants_needing_rebase(std::span<const CommitId> roots) {
  auto expression = new_difference_node(
      new_descendants_node(new_commits_node(std::vector<CommitId>(roots.begin(), roots.end()))),
      new_commits_node(mapping_keys(parent_mapping_)));
  std::vector<StoreCommit> commits;
  const Store& store = *this->store();
  for (const CommitId& id : evaluate_rewrite_revset(expression, *this)) {
    commits.push_back(store.read_commit(id));
  }
  return commits;
}

// Builds a graph in which each commit depends on its pending parents, after `new_parents` is
// applied, and on the pending replacements of recorded parents. The caller walks the result from
// the back, which brings dependencies first. A cycle is thrown as an error.
std::vector<StoreCommit> EditableRepo::sort_commits_for_rebase(
    std::vector<StoreCommit> commits, const NewParentsMap& new_parents) const {
  // The map points into `commits`, so that vector must not be moved from or resized until the sort
  // is done.
  std::unordered_map<CommitId, const StoreCommit*> to_visit;
  for (const StoreCommit& commit : commits) to_visit.emplace(commit.id, &commit);
  std::unordered_set<CommitId> expanded;
  const Store& store = *this->store();
  return dag::sort_topologically(
      commits, [](const StoreCommit& c) -> const CommitId& { return c.id; },
      [&](const StoreCommit& c) {
        // Marked before its parents are looked at. If a parent is recorded as replaced by this
        // very commit, the mark keeps the commit from depending on itself.
        expanded.insert(c.id);
        std::vector<StoreCommit> deps;
        auto add_if_pending = [&](const CommitId& id) {
          auto it = to_visit.find(id);
          if (it != to_visit.end() && !expanded.contains(id)) deps.push_back(*it->second);
        };
        for (const CommitId& parent : parents_for(c, new_parents)) {
          // The parent must exist even when nothing depends on it being read here.
          if (!to_visit.contains(parent)) store.read_commit(parent);
          // A replacement may itself be waiting for a rebase; it has to go first so that the
          // mapping can lead on to its new version.
          if (const ParentMappingEntry* entry = parent_mapping_.find(parent)) {
            for (const CommitId& id : entry->ids) add_if_pending(id);
          }
          // Direct parents are added without the `expanded` test, so that a real cycle of parents
          // reaches the sort and is reported instead of being hidden.
          auto it = to_visit.find(parent);
          if (it != to_visit.end()) deps.push_back(*it->second);
        }
        return deps;
      },
      commit_cycle_error);
}

void EditableRepo::run_rewrite_pass(std::vector<StoreCommit> commits,
                                    const NewParentsMap& new_parents,
                                    const RebaseSettings& settings, const CommitRewriteStep& step) {
  // The whole order is settled before the first step runs, so a cycle fails the pass with nothing
  // rewritten.
  const std::vector<StoreCommit> sorted = sort_commits_for_rebase(std::move(commits), new_parents);
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    // Mapped now, so rewrites made earlier in this pass count.
    std::vector<CommitId> parent_ids = map_through_parent_mapping(parents_for(*it, new_parents));
    CommitRewriteJob job{*this, *it, std::move(parent_ids)};
    step(job);
  }
  // Reached only when every step has returned. A step that throws leaves bookmarks and working
  // copies where they were, with the records of finished steps still in the mapping.
  retarget_references_after_rewrites(settings);
}

std::size_t EditableRepo::rebase_descendants_of_rewrites() {
  std::size_t count = 0;
  const RebaseSettings settings;
  const std::vector<CommitId> roots = mapping_keys(parent_mapping_);
  run_rewrite_pass(descendants_needing_rebase(roots), {}, settings, [&](CommitRewriteJob& job) {
    // A descendant can map to the parents it already has, for instance when its parent is recorded
    // as diverged; it is then neither rewritten nor counted.
    if (!job.parents_differ()) return;
    rebase_one_commit(job, settings);
    ++count;
  });
  // Cleared only after a complete pass. After an exception the records remain, so a later call can
  // pick up the commits still left.
  parent_mapping_.clear();
  return count;
}

std::size_t EditableRepo::reparent_descendants_of_rewrites() {
  std::size_t count = 0;
  const std::vector<CommitId> roots = mapping_keys(parent_mapping_);
  run_rewrite_pass(descendants_needing_rebase(roots), {}, RebaseSettings{},
                   [&](CommitRewriteJob& job) {
                     if (!job.parents_differ()) return;
                     // Only the parent list changes here; the tree is kept as it is, so what the
                     // commit changes against its parents may differ afterwards.
                     commit_builder_write(rewrite_builder_with_new_parents(job));
                     ++count;
                   });
  parent_mapping_.clear();
  return count;
}

// Rebases as usual and replaces `tracked` with its new version when the pass rewrites it;
// otherwise it stays as passed in. The settings must not lead to the tracked commit being
// abandoned, since that stops the program.
void EditableRepo::rebase_descendants_following_commit(const RebaseSettings& settings,
                                                       StoreCommit& tracked) {
  const std::vector<CommitId> roots = mapping_keys(parent_mapping_);
  run_rewrite_pass(descendants_needing_rebase(roots), {}, settings, [&](CommitRewriteJob& job) {
    if (!job.parents_differ()) return;
    const bool is_tracked = job.old_commit.id == tracked.id;
    RebaseOutcome outcome = rebase_one_commit(job, settings);
    if (is_tracked) {
      const StoreCommit* rewritten = outcome.rewritten();
      QV_ASSERT(rewritten != nullptr, "all commits should be kept");
      tracked = *rewritten;
    }
  });
  parent_mapping_.clear();
}

// Leaves the parent mapping filled, unlike the rebase and reparent calls above, so the caller can
// still look up what became of each commit.
void EditableRepo::rewrite_descendants_with_callback(std::span<const CommitId> roots,
                                                     const CommitRewriteStep& step) {
  run_rewrite_pass(descendants_needing_rebase(roots), {}, RebaseSettings{}, step);
}

void EditableRepo::rewrite_commits_with_callback(std::vector<StoreCommit> commits,
                                                 const NewParentsMap& new_parents,
                                                 const RebaseSettings& settings,
                                                 const CommitRewriteStep& step) {
  // The caller chooses the commits, so nothing is added or filtered by descent; the mapping is
  // kept here as well.
  run_rewrite_pass(std::move(commits), new_parents, settings, step);
}

void EditableRepo::retarget_references_after_rewrites(const RebaseSettings& settings) {
  // Resolved once for all three stages below. Chains are followed to their end: s1 replaced by s2,
  // with s2 abandoned onto trunk and side, gives trunk and side for s1.
  const std::unordered_map<CommitId, std::vector<CommitId>> final_ids =
      resolve_final_replacements();
  auto final_of = [&](const CommitId& id) -> const std::vector<CommitId>* {
    auto it = final_ids.find(id);
    return it == final_ids.end() ? nullptr : &it->second;
  };
  auto is_abandoned = [&](const CommitId& id) {
    const ParentMappingEntry* entry = parent_mapping_.find(id);
    return entry && entry->kind == ParentMappingKind::AbandonedOnto;
  };

  // Local bookmarks: noted first, moved after.
  struct BookmarkNote {
    RefNameBuf name;
    CommitId old_id;
    std::vector<CommitId> final_ids;
  };
  // The updates change the view's bookmarks, so they cannot run while this loop is iterating over
  // them.
  std::vector<BookmarkNote> bookmark_notes;
  for (const auto& [name, target] : peek_view().local_bookmarks) {
    // A conflicted bookmark has several added sides, and each recorded one gets its own note; an
    // absent side has no id to move.
    for (const std::optional<CommitId>& id : target.as_merge().adds()) {
      if (!id) continue;
      if (const std::vector<CommitId>* ids = final_of(*id)) {
        bookmark_notes.push_back(BookmarkNote{RefNameBuf(name), *id, *ids});
      }
    }
  }
  for (const BookmarkNote& note : bookmark_notes) {
    const bool drop = settings.remove_bookmarks_of_abandoned && is_abandoned(note.old_id);
    // With the old id as base, the three-way update swaps just that side and leaves the other
    // sides of a conflicted bookmark alone.
    const RefTarget base = RefTarget::normal(note.old_id);
    RefTarget other = RefTarget::absent();
    if (!drop) {
      std::vector<std::optional<CommitId>> terms;
      for (const CommitId& id : note.final_ids) {
        // The old id goes between the new ones as the removed term: finals A and B give A, old, B,
        // and n finals give 2n-1 terms. An empty list would give none and stop at the assertion.
        if (!terms.empty()) terms.emplace_back(note.old_id);
        terms.emplace_back(id);
      }
      QV_ASSERT(terms.size() % 2 == 1, "must have an odd number of terms");
      other = RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(terms)));
    }
    try {
      three_way_update_local_bookmark(note.name, base, other);
    } catch (const BackendError&) {
      // Passed on as it is; the broader handler below would otherwise wrap it a second time.
      throw;
    } catch (const Error&) {
      throw BackendError::other(std::current_exception());
    }
  }

  // Working-copy commits: workspaces on one abandoned commit share one new commit.
  struct WcNote {
    WorkspaceNameBuf workspace;
    CommitId old_id;
    std::vector<CommitId> final_ids;
  };
  std::vector<WcNote> wc_notes;
  for (const auto& [workspace, id] : peek_view().wc_commit_ids) {
    if (const std::vector<CommitId>* ids = final_of(id)) {
      wc_notes.push_back(WcNote{workspace, id, *ids});
    }
  }
  std::unordered_map<CommitId, StoreCommit> new_wc_commits;
  const Store& store = *this->store();
  for (const WcNote& note : wc_notes) {
    StoreCommit new_commit;
    if (!is_abandoned(note.old_id)) {
      QV_ASSERT(!note.final_ids.empty(), "rewritten working-copy commit has no replacement");
      // A diverged commit has several replacements, and the workspace takes the first in the
      // recorded order.
      new_commit = store.read_commit(note.final_ids.front());
    } else if (auto it = new_wc_commits.find(note.old_id); it != new_wc_commits.end()) {
      new_commit = it->second;
    } else {
      std::vector<StoreCommit> parents;
      for (const CommitId& id : note.final_ids) parents.push_back(store.read_commit(id));
      // Using the merged tree of the new parents as its own makes the new working-copy commit
      // empty.
      const MergedTree tree = merge_commit_trees(*this, std::move(parents));
      new_commit = start_new_commit(note.final_ids, tree).write();
      new_wc_commits.emplace(note.old_id, new_commit);
    }
    try {
      point_workspace_at_commit(note.workspace, new_commit);
    } catch (const WcCommitEditError& e) {
      if (e.kind() == WcCommitEditError::Kind::BackendError) {
        if (const auto* backend = dynamic_cast<const BackendError*>(e.held())) throw *backend;
      }
      invariant_failed("unexpected error: " + e.debug_string());
    }
  }

  // Heads: recorded commits leave, their unrecorded parents come in; normalisation keeps heads.
  const std::vector<CommitId> keys = mapping_keys(parent_mapping_);
  // Parents of recorded commits that are recorded themselves are left out: with s1 and s2 both
  // recorded, only trunk remains.
  auto keys_node = new_commits_node(keys);
  const std::vector<CommitId> parents =
      evaluate_rewrite_revset(new_difference_node(new_parents_node(keys_node), keys_node), *this);
  // Taken after the working copies have moved, so the heads added by new working-copy commits are
  // in it.
  View view = materialize_view();
  for (const CommitId& key : keys) view.head_ids.erase(key);
  for (const CommitId& id : parents) view.head_ids.insert(id);
  replace_view(std::move(view));
}

}  // namespace qv
