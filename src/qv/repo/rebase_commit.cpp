/*
 * Carries a commit's changes onto new parents by a three-way merge of trees, and records the
 * result in the transaction's repository as a rewrite or an abandonment. The job is the shared
 * state: the parent-editing functions change its new parent list first, and the rebase, reparent
 * and abandon steps then read whatever that list holds. The last part does the same tree
 * arithmetic for several commits at once but returns a tree without touching the repository's
 * records.
 */
#include "qv/repo/rebase_commit.h"

#include <exception>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/repo/mutable_repo.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

namespace {

std::vector<StoreCommit> read_commits(const Store& store, std::span<const CommitId> ids) {
  std::vector<StoreCommit> commits;
  commits.reserve(ids.size());
  for (const CommitId& id : ids) commits.push_back(store.read_commit(id));
  return commits;
}

// Compares by position, so the same trees in another order count as different. Root trees are
// compared rather than commit ids, so a parent rewritten with only a new description still
// matches.
bool same_parent_trees(const std::vector<StoreCommit>& a, const std::vector<StoreCommit>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].data->root_tree != b[i].data->root_tree) return false;
  }
  return true;
}

}  // namespace

void replace_job_parents(CommitRewriteJob& job, std::vector<CommitId> parents) {
  job.new_parent_ids = std::move(parents);
}

void replace_job_parents_mapped(CommitRewriteJob& job, std::span<const CommitId> parents) {
  job.new_parent_ids = job.repo.map_through_parent_mapping(parents);
}

void simplify_parent_edges(CommitRewriteJob& job) {
  if (job.new_parent_ids.size() < 2) return;
  const std::vector<CommitId> heads = job.repo.commit_index().heads_of(job.new_parent_ids);
  std::vector<CommitId> kept;
  // Filtering the original list, instead of taking the heads as returned, keeps the parent order.
  // With parents A, B, C where A is an ancestor of C, the result is B, C.
  for (const CommitId& id : job.new_parent_ids) {
    if (std::find(heads.begin(), heads.end(), id) != heads.end()) kept.push_back(id);
  }
  job.new_parent_ids = std::move(kept);
}

std::optional<CommitBuilder> rebase_job_to_builder(CommitRewriteJob& job, EmptyCommitRule rule) {
  EditableRepo& repo = job.repo;
  const Store& store = *repo.store();
  const std::vector<StoreCommit> old_parents = commit_parents(job.old_commit);
  const std::vector<StoreCommit> new_parents = read_commits(store, job.new_parent_ids);

  std::optional<MergedTree> new_tree;
  bool was_empty = false;
  if (same_parent_trees(old_parents, new_parents)) {
    // Nothing the commit sits on changed: its own tree stays, nothing is read or merged.
    new_tree = commit_merged_tree(job.old_commit);
    // A commit whose parent trees did not change cannot have become empty through this rebase.
    // Setting true here keeps AbandonIfNewlyEmpty from dropping it, without comparing any trees.
    was_empty = true;
  } else {
    const MergedTree old_tree = commit_merged_tree(job.old_commit);
    MergedTree old_base = merge_commit_trees(repo, old_parents);
    MergedTree new_base = merge_commit_trees(repo, new_parents);
    // Has to be computed before old_base is moved into the terms below.
    was_empty = old_base.tree_ids() == old_tree.tree_ids();
    // The terms alternate between added and removed: new base, minus old base, plus the commit's
    // tree. The order carries the meaning, so swapping the first two would apply the change
    // backwards.
    std::vector<LabelledMergedTree> terms;
    terms.emplace_back(std::move(new_base),
                       format_commits_label(new_parents) + " (rebase destination)");
    terms.emplace_back(std::move(old_base),
                       format_commits_label(old_parents) + " (parents of rebased revision)");
    terms.emplace_back(old_tree, format_commit_label(job.old_commit) + " (rebased revision)");
    new_tree = merge_merged_trees(TermMerge<LabelledMergedTree>::from_terms(std::move(terms)));
  }

  // A merge commit is kept under every rule, since it still joins its parents even when it changes
  // no content.
  if (job.new_parent_ids.size() == 1 && rule != EmptyCommitRule::Keep) {
    const bool same_as_parent = new_tree->tree_ids() == new_parents.front().data->root_tree;
    // For a commit that was already empty, AbandonIfEmpty gives true and AbandonIfNewlyEmpty gives
    // false. If its changes became empty only now, was_empty is false and both rules abandon it.
    const bool abandon = same_as_parent && (rule == EmptyCommitRule::AbandonIfEmpty || !was_empty);
    if (abandon) {
      abandon_job(job);
      return std::nullopt;
    }
  }
  CommitBuilder builder = repo.start_commit_rewrite(job.old_commit);
  builder.set_parents(job.new_parent_ids).set_tree(*new_tree);
  return builder;
}

CommitBuilder rewrite_builder_with_new_parents(CommitRewriteJob& job) {
  CommitBuilder builder = job.repo.start_commit_rewrite(job.old_commit);
  builder.set_parents(job.new_parent_ids);
  return builder;
}

// Uses the parent list as it stands at the call, so any replacing or simplifying must come first.
void abandon_job(CommitRewriteJob& job) {
  job.repo.mark_commit_abandoned(job.old_commit.id, job.new_parent_ids);
}

RebaseOutcome rebase_one_commit(CommitRewriteJob& job, const RebaseSettings& settings) {
  if (settings.simplify_parents_first) {
    try {
      simplify_parent_edges(job);
    } catch (const BackendError&) {
      throw;
    } catch (const Error&) {
      throw BackendError::other(std::current_exception());
    }
  }
  // Taken after simplification, which can turn a merge into a single-parent commit and so make it
  // eligible for abandoning: parents A, B with A an ancestor of B leave B.
  std::optional<CommitId> single_parent;
  if (job.new_parent_ids.size() == 1) single_parent = job.new_parent_ids.front();
  std::optional<CommitBuilder> builder = rebase_job_to_builder(job, settings.empty_commit_rule);
  if (!builder) {
    QV_ASSERT(single_parent.has_value(), "only a commit with one new parent is abandoned");
    return RebaseOutcome{RebaseOutcome::Abandoned{*single_parent}};
  }
  return RebaseOutcome{RebaseOutcome::Rewritten{std::move(*builder).write()}};
}

StoreCommit rebase_and_write_commit(EditableRepo& repo, const StoreCommit& old_commit,
                                    std::vector<CommitId> new_parent_ids) {
  CommitRewriteJob job{repo, old_commit, std::move(new_parent_ids)};
  // The Keep rule never abandons, so the helper can dereference the builder without checking it.
  return commit_builder_write(rebase_job_keeping_empty(job));
}

std::optional<LabelledCommitTrees> LabelledCommitTreesIter::next() {
  if (next_ >= commits_.size()) return std::nullopt;
  const StoreCommit& commit = commits_[next_++];
  MergedTree parents_tree = commit_parent_tree(commit, repo_);
  std::string parents_label = commit_parents_conflict_label(commit) + " (original parents)";
  return LabelledCommitTrees{std::move(parents_tree), std::move(parents_label),
                             commit_merged_tree(commit),
                             format_commit_label(commit) + " (original revision)"};
}

MergedTree rebase_changes_onto_parents_of(const RepoAccess& repo,
                                          std::span<const StoreCommit> sources,
                                          const StoreCommit& destination) {
  // With identical parent lists the merge would remove the same base it starts from, leaving just
  // the source's own tree.
  if (sources.size() == 1 && sources.front().data->parents == destination.data->parents) {
    return commit_merged_tree(sources.front());
  }
  std::vector<LabelledCommitTrees> items;
  LabelledCommitTreesIter iter(repo, sources);
  while (std::optional<LabelledCommitTrees> item = iter.next()) items.push_back(std::move(*item));
  // One destination term plus a removed and an added term for each source: two sources give five
  // terms, D - P1 + S1 - P2 + S2. Without sources, the destination's parent tree is the one term.
  std::vector<LabelledMergedTree> terms;
  terms.emplace_back(commit_parent_tree(destination, repo),
                     commit_parents_conflict_label(destination) + " (new parents)");
  for (LabelledCommitTrees& item : items) {
    terms.emplace_back(std::move(item.parents_tree), std::move(item.parents_label));
    terms.emplace_back(std::move(item.commit_tree), std::move(item.commit_label));
  }
  return merge_trees_blocking(TermMerge<LabelledMergedTree>::from_terms(std::move(terms)));
}

}  // namespace qv
