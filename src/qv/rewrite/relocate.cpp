/*
 * Plans and performs the move of a set of commits within a commit graph. plan_relocation expresses
 * everything in old ids: it finds the roots of the moved set, the ancestors outside it, the
 * children to be placed on top and the parents of each affected commit. apply_relocation_plan then
 * hands the plan to the repository, whose callback rebases or skips one commit at a time and
 * counts the results. Much of the planning depends on order: evaluated commits come children
 * first, so walking them backwards guarantees that a parent's entry exists before its children
 * need it.
 */
#include "qv/rewrite/relocate.h"

#include <algorithm>
#include <exception>

#include "qv/core/error.h"
#include "qv/expr/revset_node.h"
#include "qv/index/index_queries.h"
#include "qv/store/store.h"

namespace qv {

namespace {

// The commits of `expression` on `repo`, in evaluation order (children before parents).
std::vector<StoreCommit> evaluate_commits(const ResolvedRevsetNodePtr& expression,
                                          const EditableRepo& repo) {
  std::vector<StoreCommit> commits;
  for (const CommitId& id : evaluate_rewrite_revset(expression, repo)) {
    commits.push_back(repo.store()->read_commit(id));
  }
  return commits;
}

// Null means that the id has no entry, which differs from an entry with an empty set; callers
// treat the two differently.
const CommitIdSet* find_in(const std::unordered_map<CommitId, CommitIdSet>& map,
                           const CommitId& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

RelocationPlan empty_relocation_plan() { return RelocationPlan{}; }

std::unordered_map<CommitId, CommitIdSet> internal_parents_within(
    const CommitIdSet& targets, std::span<const StoreCommit> connected) {
  std::unordered_map<CommitId, CommitIdSet> internal;
  // Walks parents first, so an unlisted parent's entry is ready to be inherited. For a chain A, B,
  // C with targets A and C, B gets {A}, and C then gets {A} through B.
  for (auto it = connected.rbegin(); it != connected.rend(); ++it) {
    CommitIdSet parents;
    for (const CommitId& parent : it->data->parents) {
      if (targets.contains(parent)) {
        parents.insert(parent);
      } else if (const CommitIdSet* entry = find_in(internal, parent)) {
        for (const CommitId& id : *entry) parents.insert(id);
      }
    }
    internal.insert_or_assign(it->id, std::move(parents));
  }
  return internal;
}

std::vector<CommitId> target_heads(const CommitIdSet& targets,
                                   std::span<const StoreCommit> connected) {
  std::unordered_set<CommitId> heads;
  for (auto it = connected.rbegin(); it != connected.rend(); ++it) {
    heads.insert(it->id);
    // Parents were inserted on an earlier turn, so this erase is final. In the opposite order a
    // parent would be added again after its child had removed it.
    for (const CommitId& parent : it->data->parents) heads.erase(parent);
  }
  std::vector<CommitId> result;
  for (auto it = connected.rbegin(); it != connected.rend(); ++it) {
    if (heads.contains(it->id) && targets.contains(it->id)) result.push_back(it->id);
  }
  return result;
}

RelocationPlan plan_relocation(EditableRepo& repo, const RelocationRequest& request) {
  const std::vector<CommitId>& payload = request.target.ids;
  if (payload.empty()) return empty_relocation_plan();
  const Store& store = *repo.store();

  // 1. The moved set, the commits connecting it and the roots that take the new parents.
  CommitIdSet targets;
  std::vector<StoreCommit> connected;
  // Stays empty when roots move with their descendants; lookups then return null, and step 8 falls
  // through to the parent itself.
  std::unordered_map<CommitId, CommitIdSet> internal;
  std::vector<CommitId> target_roots;
  if (request.target.kind == RelocationTarget::Kind::ListedCommits) {
    for (const CommitId& id : payload) targets.insert(id);
    connected = evaluate_commits(new_connected_node(new_commits_node(targets.ids())), repo);
    internal = internal_parents_within(targets, connected);
    for (const CommitId& id : targets) {
      const CommitIdSet* entry = find_in(internal, id);
      // No other target is reachable below it through connected commits, so it takes the new
      // parents. Other targets keep their links within the set.
      if (!entry || entry->empty()) target_roots.push_back(id);
    }
  } else {
    connected = evaluate_commits(new_descendants_node(new_commits_node(payload)), repo);
    for (const StoreCommit& commit : connected) targets.insert(commit.id);
    // Every given root takes the new parents, even one that descends from another given root.
    target_roots = payload;
  }

  // 2. Each target's nearest ancestors outside the set.
  std::unordered_map<CommitId, CommitIdSet> external;
  // Reverse order handles parents before children, which for listed commits relies on the request
  // listing children first. With A on X, B on A and both moved, A gets {X} and B inherits {X};
  // handled first, B would find no entry for A and keep a moved commit as an outside ancestor.
  for (auto it = targets.ids().rbegin(); it != targets.ids().rend(); ++it) {
    const StoreCommit commit = store.read_commit(*it);
    CommitIdSet parents;
    for (const CommitId& parent : commit.data->parents) {
      if (const CommitIdSet* entry = find_in(external, parent)) {
        for (const CommitId& id : *entry) parents.insert(id);
      } else {
        parents.insert(parent);
      }
    }
    external.insert_or_assign(*it, std::move(parents));
  }
  // Step 2 made an entry for every target, so at() cannot miss. The result is a fresh vector,
  // which lets callers move the ids out of it.
  auto external_or_self = [&](const CommitId& id) -> std::vector<CommitId> {
    if (targets.contains(id)) return external.at(id).ids();
    return {id};
  };

  // 3. The new parents with targets replaced by their outside ancestors.
  std::vector<CommitId> mapped_new_parents;
  // A new parent may itself be among the moved commits; using it directly would put the set on top
  // of itself.
  for (const CommitId& id : request.new_parent_ids) {
    for (CommitId& mapped : external_or_self(id)) mapped_new_parents.push_back(std::move(mapped));
  }
  const CommitIdSet mapped_set = [&] {
    CommitIdSet set;
    for (const CommitId& id : mapped_new_parents) set.insert(id);
    return set;
  }();

  // 4. The commits placed on top of the moved set.
  std::vector<StoreCommit> new_children;
  {
    CommitIdSet seen;
    auto add_child = [&](const CommitId& id) {
      // Several requested children can lead to the same outside commit, which is read and added
      // once.
      if (seen.insert(id)) new_children.push_back(store.read_commit(id));
    };
    const bool inserts_inside =
        std::any_of(request.new_child_ids.begin(), request.new_child_ids.end(),
                    [&](const CommitId& id) { return targets.contains(id); });
    if (inserts_inside) {
      // A target in front of which commits go is replaced by its nearest outside descendants.
      auto targets_node = new_commits_node(targets.ids());
      const std::vector<StoreCommit> around =
          evaluate_commits(new_union_node(targets_node, new_children_node(targets_node)), repo);
      std::unordered_map<CommitId, CommitIdSet> below;
      // Children come first, so a target's set is complete by the time it is passed on to its own
      // target parents. With A, B, C in a chain and A and B moved, C starts as {C}, B receives {C}
      // and then A does, so a request to insert before A becomes one before C.
      for (const StoreCommit& commit : around) {
        if (!below.contains(commit.id)) {
          below.emplace(commit.id,
                        targets.contains(commit.id) ? CommitIdSet{} : CommitIdSet{commit.id});
        }
        const CommitIdSet mine = below.at(commit.id);
        for (const CommitId& parent : commit.data->parents) {
          if (!targets.contains(parent)) continue;
          CommitIdSet& entry = below[parent];
          for (const CommitId& id : mine) entry.insert(id);
        }
      }
      for (const CommitId& id : request.new_child_ids) {
        // An outside child of a target has just itself in its set, and a target without outside
        // descendants has an empty set and adds no child.
        if (const CommitIdSet* entry = find_in(below, id)) {
          for (const CommitId& child : *entry) add_child(child);
        } else {
          add_child(id);
        }
      }
    } else {
      for (const CommitId& id : request.new_child_ids) add_child(id);
    }
  }

  // 5 and 6. New children sit on the heads of the moved set.
  NewParentsMap new_parents;
  CommitIdSet new_child_set;
  if (!new_children.empty()) {
    const std::vector<CommitId> heads = target_heads(targets, connected);
    for (const StoreCommit& child : new_children) {
      new_child_set.insert(child.id);
      CommitIdSet parents;
      for (const CommitId& parent : child.data->parents) {
        for (const CommitId& id : external_or_self(parent)) {
          // The moved heads take the position of the parent they replace. Inserting T between P
          // and a merge of P and R gives the merge the parents {T, R}.
          if (mapped_set.contains(id)) {
            for (const CommitId& head : heads) parents.insert(head);
          } else {
            parents.insert(id);
          }
        }
      }
      // Covers a child that had none of the new parents as a parent; heads already in the set are
      // not repeated.
      for (const CommitId& head : heads) parents.insert(head);
      new_parents.insert_or_assign(child.id, parents.ids());
    }
  }

  // 7. Everything that may need rewriting.
  std::vector<CommitId> roots = target_roots;
  // New children need not descend from a moved root, so they are added as starting points for the
  // visit.
  for (const StoreCommit& child : new_children) roots.push_back(child.id);
  std::vector<StoreCommit> to_visit = repo.descendants_needing_rebase(roots);

  // 8. The planned parents of each visited commit.
  const CommitIdSet root_set = [&] {
    CommitIdSet set;
    for (const CommitId& id : target_roots) set.insert(id);
    return set;
  }();
  const IndexQueries& index = repo.commit_index();
  for (const StoreCommit& commit : to_visit) {
    // Its parents were settled in step 6, and the last branch below would replace them if it also
    // had a moved parent.
    if (new_child_set.contains(commit.id)) continue;
    const std::vector<CommitId>& own = commit.data->parents;
    if (root_set.contains(commit.id)) {
      // The root's own parents are dropped entirely.
      new_parents.insert_or_assign(commit.id, mapped_new_parents);
    } else if (targets.contains(commit.id)) {
      CommitIdSet parents;
      for (const CommitId& parent : own) {
        if (targets.contains(parent)) {
          // Links between moved commits stay in old ids; they are mapped to the rewritten commits
          // when the plan is applied.
          parents.insert(parent);
        } else if (const CommitIdSet* entry = find_in(internal, parent)) {
          // Skips over an unlisted commit in between. For a chain X, A, B, C with A and C moved, C
          // gets {A} here, while B gets {X} in the last branch.
          for (const CommitId& id : *entry) parents.insert(id);
        } else {
          bool below_new_child = false;
          try {
            for (const StoreCommit& child : new_children) {
              // The new child will sit on the moved heads, so a parent that descends from it would
              // close a loop.
              if (index.is_ancestor_of(child.id, parent)) {
                below_new_child = true;
                break;
              }
            }
          } catch (const Error&) {
            // Index failures leave as BackendError, the one type callers are told to expect, with
            // the original kept inside.
            throw BackendError::other(std::current_exception());
          }
          // Keeping it would make the commit its own ancestor.
          if (!below_new_child) parents.insert(parent);
        }
      }
      new_parents.insert_or_assign(commit.id, parents.ids());
    } else if (std::any_of(own.begin(), own.end(),
                           [&](const CommitId& id) { return targets.contains(id); })) {
      std::vector<CommitId> parents;
      for (const CommitId& parent : own) {
        for (CommitId& id : external_or_self(parent)) parents.push_back(std::move(id));
      }
      new_parents.insert_or_assign(commit.id, std::move(parents));
    }
  }

  // The plan abandons nothing by itself; a caller can fill that last set before applying it.
  return RelocationPlan{std::move(targets), std::move(to_visit), std::move(new_parents), {}};
}

RelocationStats apply_relocation_plan(RelocationPlan plan, EditableRepo& repo,
                                      const RebaseSettings& settings) {
  RebaseSettings descendant_settings = settings;
  // A descendant that becomes empty through the move is kept; the caller's rule for empty commits
  // applies to the moved commits alone.
  descendant_settings.empty_commit_rule = EmptyCommitRule::Keep;
  RelocationStats stats;
  // Only the visit list is moved out of plan; the callback still reads its target and abandon
  // sets.
  repo.rewrite_commits_with_callback(
      std::move(plan.commits_to_visit), plan.new_parents_by_commit, settings,
      [&](CommitRewriteJob& job) {
        // Checked first, so an abandoned commit is neither rebased nor counted and has no entry in
        // outcomes.
        if (plan.commits_to_abandon.contains(job.old_commit.id)) {
          abandon_job(job);
          return;
        }
        // Compares after earlier rewrites, so a commit whose parents ended up the same is left as
        // it is and also has no outcome.
        if (!job.parents_differ()) {
          ++stats.skipped;
          return;
        }
        const bool is_target = plan.target_ids.contains(job.old_commit.id);
        const CommitId old_id = job.old_commit.id;
        RebaseOutcome outcome = rebase_one_commit(job, is_target ? settings : descendant_settings);
        // Counts targets and descendants alike, so the two rebased counters cover only commits
        // that were really rewritten.
        if (!outcome.is_rewritten()) {
          ++stats.abandoned_empty;
        } else if (is_target) {
          ++stats.rebased_targets;
        } else {
          ++stats.rebased_descendants;
        }
        stats.outcomes.insert_or_assign(old_id, std::move(outcome));
      });
  return stats;
}

RelocationStats relocate_commits(EditableRepo& repo, const RelocationRequest& request,
                                 const RebaseSettings& settings) {
  return apply_relocation_plan(plan_relocation(repo, request), repo, settings);
}

}  // namespace qv
