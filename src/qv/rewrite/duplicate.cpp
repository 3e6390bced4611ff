/*
 * Copies commits as new changes, either onto given parents or onto the parents they already have.
 * Both functions go through the targets in reverse and record each copy in stats.copies, where
 * later targets look up the copies of their parents; the targets must therefore be listed children
 * before parents. copy_commits_onto can also insert the copies below given children, which it then
 * rebases together with their descendants.
 */
#include "qv/rewrite/duplicate.h"

#include <utility>
#include <vector>

#include "qv/expr/revset_node.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/rebase_commit.h"
#include "qv/rewrite/relocate.h"
#include "qv/store/store.h"

namespace qv {

namespace {

// An id without a copy comes back unchanged. That covers parents outside the targets, but also a
// target not copied yet, so the order of copying matters.
CommitId copy_or_self(const CopyStats& stats, const CommitId& id) {
  const StoreCommit* copy = stats.copies.find(id);
  return copy ? copy->id : id;
}

// Makes the builder write a new change instead of a new version of its commit.
StoreCommit write_as_copy(CommitBuilder builder, const CommitId& source_id,
                          const CopyDescriptions& descriptions) {
  builder.clear_rewrite_source().generate_new_change_id();
  // Descriptions are keyed by the id of the source commit; without an entry the builder keeps the
  // description it has.
  if (auto it = descriptions.find(source_id); it != descriptions.end()) {
    builder.set_description(it->second);
  }
  return std::move(builder).write();
}

}  // namespace

CopyStats copy_commits_onto(EditableRepo& repo, std::span<const CommitId> target_ids,
                            const CopyDescriptions& descriptions,
                            std::span<const CommitId> parent_ids,
                            std::span<const CommitId> child_ids) {
  CopyStats stats;
  if (target_ids.empty()) return stats;
  const Store& store = *repo.store();

  CommitIdSet targets;
  for (const CommitId& id : target_ids) targets.insert(id);
  std::vector<StoreCommit> connected;
  // The connected set adds the commits on the paths between targets. With targets A and C in a
  // line A, B, C, it supplies B, through which C descends from A.
  for (const CommitId& id :
       evaluate_rewrite_revset(new_connected_node(new_commits_node(targets.ids())), repo)) {
    connected.push_back(store.read_commit(id));
  }
  const std::unordered_map<CommitId, CommitIdSet> internal =
      internal_parents_within(targets, connected);
  std::vector<CommitId> heads;
  if (!child_ids.empty()) heads = target_heads(targets, connected);

  const std::vector<CommitId> given_parents(parent_ids.begin(), parent_ids.end());
  // Runs from the last target to the first, so that a parent's copy exists before its child asks
  // for it.
  for (auto it = targets.ids().rbegin(); it != targets.ids().rend(); ++it) {
    const StoreCommit commit = store.read_commit(*it);
    std::vector<CommitId> new_parents;
    auto found = internal.find(*it);
    // A target with no parent among the targets is a root of the copied group and goes onto the
    // given parents. The others keep only their links within the group, pointed at the copies.
    if (found == internal.end() || found->second.empty()) {
      new_parents = given_parents;
    } else {
      for (const CommitId& parent : found->second) {
        new_parents.push_back(copy_or_self(stats, parent));
      }
    }
    CommitRewriteJob job{repo, commit, std::move(new_parents)};
    stats.copies.put(*it, write_as_copy(rebase_job_keeping_empty(job), *it, descriptions));
  }

  // Until here the heads are the ids of the source commits; they can be exchanged only now that
  // all copies are written.
  for (CommitId& head : heads) head = copy_or_self(stats, head);
  if (child_ids.empty()) return stats;

  NewParentsMap new_parents;
  const CommitIdSet given_set = [&] {
    CommitIdSet set;
    for (const CommitId& id : parent_ids) set.insert(id);
    return set;
  }();
  // The heads take the place of each given parent, and a child that had none of these gets them in
  // addition. With given parent P and copied head H, a child of P and Q ends up on H and Q.
  // Inserting the heads a second time relies on the set ignoring duplicates.
  for (const CommitId& child_id : child_ids) {
    const StoreCommit child = store.read_commit(child_id);
    CommitIdSet parents;
    for (const CommitId& parent : child.data->parents) {
      if (given_set.contains(parent)) {
        for (const CommitId& head : heads) parents.insert(head);
      } else {
        parents.insert(parent);
      }
    }
    for (const CommitId& head : heads) parents.insert(head);
    new_parents.insert_or_assign(child_id, parents.ids());
  }
  RebaseSettings settings;
  settings.remove_bookmarks_of_abandoned = false;
  // The map holds new parents for the children only; the callback writes and counts every commit
  // handed to it.
  repo.rewrite_commits_with_callback(repo.descendants_needing_rebase(child_ids), new_parents,
                                     settings, [&](CommitRewriteJob& job) {
                                       commit_builder_write(rebase_job_keeping_empty(job));
                                       ++stats.rebased;
                                     });
  return stats;
}

CopyStats duplicate_onto_own_parents(EditableRepo& repo, std::span<const CommitId> target_ids,
                                     const CopyDescriptions& descriptions) {
  CopyStats stats;
  const Store& store = *repo.store();
  // Goes backwards for the same reason as above. Only direct parents are exchanged: with targets A
  // and C in a line A, B, C, the copy of C stays on B.
  for (auto it = target_ids.rbegin(); it != target_ids.rend(); ++it) {
    const StoreCommit commit = store.read_commit(*it);
    std::vector<CommitId> new_parents;
    for (const CommitId& parent : commit.data->parents) {
      new_parents.push_back(copy_or_self(stats, parent));
    }
    CommitBuilder builder = repo.start_commit_rewrite(commit);
    builder.set_parents(std::move(new_parents));
    stats.copies.put(*it, write_as_copy(std::move(builder), *it, descriptions));
  }
  return stats;
}

}  // namespace qv
