/*
 * Folds the changes one repository view made since a common base into an editable repository, as a
 * three-way merge of own, base and other. Indexes are joined first, because the later steps ask
 * the own index about ancestry and commit ranges. Working copies come next, then rewrites and
 * heads, then refs, each stage editing the same own view while base and other are only read.
 * Commits that left the visible history are paired with their successors by change id and recorded
 * on the own repository as rewritten, diverged or abandoned. Index and backend failures in the
 * wrapped steps surface as RepoOpenerError.
 */
#include "qv/repo/view_merge.h"

#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/index_error.h"
#include "qv/merge/ref_target_merge.h"
#include "qv/merge/trivial_merge.h"
#include "qv/op/view.h"
#include "qv/repo/repo_error.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/store/store.h"

namespace qv {

namespace {

// Runs `body`, turning an index failure into the loading error that carries it.
template <class Body>
auto index_step(Body body) {
  try {
    return body();
  } catch (const IndexQueryError&) {
    throw RepoOpenerError(RepoOpenerError::Kind::Index, std::current_exception());
  }
}

// Calls `visit(key, base, other)` for every key of either map whose values differ, in key order;
// the side without the key gives nullptr.
template <class Map, class Visit>
void for_each_changed_entry(const Map& base, const Map& other, Visit visit) {
  // The walk advances two iterators in step, so both maps must iterate in NameLess order;
  // otherwise equal keys would be missed and reported as one-sided. With base {a:1, b:2} and other
  // {b:3, c:4} the visits are (a, 1, null), (b, 2, 3), (c, null, 4).
  const NameLess less;
  auto b = base.begin();
  auto o = other.begin();
  while (b != base.end() || o != other.end()) {
    // The end checks come first so that neither iterator is dereferenced past its map.
    if (o == other.end() || (b != base.end() && less(b->first, o->first))) {
      visit(b->first, &b->second, nullptr);
      ++b;
    } else if (b == base.end() || less(o->first, b->first)) {
      visit(o->first, nullptr, &o->second);
      ++o;
    } else {
      if (!(b->second == o->second)) visit(b->first, &b->second, &o->second);
      ++b;
      ++o;
    }
  }
}

const RefTarget& or_absent(const RefTarget* target) {
  return target != nullptr ? *target : absent_ref_target_shared();
}

// Turns a missing entry into a value, so that "no working copy in this workspace" can take part in
// the merge as a term like any commit id.
std::optional<CommitId> optional_id(const CommitId* id) {
  return id != nullptr ? std::optional<CommitId>(*id) : std::nullopt;
}

void merge_wc_commits(EditableRepo& own, const View& base, const View& other) {
  for_each_changed_entry(
      base.wc_commit_ids, other.wc_commit_ids,
      [&](const WorkspaceNameBuf& name, const CommitId* base_id, const CommitId* other_id) {
        View& view = own.view_for_edit();
        // The terms alternate side, base, side: own at 0, base at 1, other at 2. The fallback
        // below relies on these positions.
        const std::array<std::optional<CommitId>, 3> terms = {
            optional_id(view_wc_commit_id(view, name.view())), optional_id(base_id),
            optional_id(other_id)};
        // Null means the terms do not resolve trivially. Own X, base X, other Y gives Y, and both
        // sides moving to the same Y is accepted as Y. Own Y, base X, other Z gives null, and so
        // does own Y, base X with other removed.
        const std::optional<CommitId>* merged =
            trivial_merge(std::span<const std::optional<CommitId>>(terms), SameChange::Accept);
        // Working-copy pointers do not merge through ancestry: both sides moving one keeps the
        // own move, and a workspace removed on either side stays removed.
        std::optional<CommitId> result;
        if (merged != nullptr) {
          result = *merged;
        } else if (terms[0] && terms[2]) {
          result = terms[0];
        }
        // An empty result has two sources: a merge that resolved to "removed", or an unresolved
        // one in which a side had no entry.
        if (result) {
          view_set_wc_commit(view, name.view(), std::move(*result));
        } else {
          view_remove_wc_commit(view, name.view());
        }
      });
}

// Merges one kind of local refs (bookmarks, tags or Git refs); `current` reads the own value and
// `store` writes the merged one.
template <class Map, class Current, class Put>
void merge_ref_targets(EditableRepo& own, const Map& base, const Map& other, Current current,
                       Put put) {
  for_each_changed_entry(base, other,
                         [&](const auto& name, const RefTarget* base_target,
                             const RefTarget* other_target) {
                           // Only the merge is wrapped, so errors thrown by `put` pass through
                           // unchanged. The own value is read at this point and the result is
                           // complete before it is written back.
                           RefTarget merged = index_step([&] {
                             return three_way_merge_ref_target(own.commit_index(),
                                                               current(name.view()),
                                                               or_absent(base_target),
                                                               or_absent(other_target));
                           });
                           put(name.view(), std::move(merged));
                         });
}

// Merges the remote refs of one kind, paired by (name, remote).
void merge_remote_refs(EditableRepo& own, const View& base, const View& other, RefKind kind) {
  // The same paired walk as for_each_changed_entry, but over iterators, so both must yield their
  // entries in symbol order.
  const StringPatternMatcher& all = all_names_matcher();
  RemoteRefsIter base_refs(base, kind, all, all);
  RemoteRefsIter other_refs(other, kind, all, all);
  std::optional<RemoteRefEntry> b = base_refs.next();
  std::optional<RemoteRefEntry> o = other_refs.next();
  const RemoteRef& absent = absent_remote_ref_shared();
  while (b || o) {
    RemoteRefSymbol symbol;
    // Starting at the shared absent ref lets a side without the symbol join the merge as an
    // ordinary value. Its address also marks that side as missing.
    const RemoteRef* base_ref = &absent;
    const RemoteRef* other_ref = &absent;
    if (!o || (b && b->symbol < o->symbol)) {
      symbol = b->symbol;
      base_ref = &b->remote_ref;
    } else if (!b || o->symbol < b->symbol) {
      symbol = o->symbol;
      other_ref = &o->remote_ref;
    } else {
      symbol = b->symbol;
      base_ref = &b->remote_ref;
      other_ref = &o->remote_ref;
    }
    // Advance before writing: the entries point into base and other, never into the own view.
    const auto advance = [](std::optional<RemoteRefEntry>& entry, RemoteRefsIter& refs) {
      // base_ref and other_ref are read after their entry has been replaced, so they must address
      // refs held by the views, not storage inside the entry.
      entry.reset();
      if (std::optional<RemoteRefEntry> next = refs.next()) entry.emplace(*next);
    };
    // Compared by address, not value: a side is advanced exactly when it supplied this symbol,
    // even if its ref happens to equal the absent one.
    if (base_ref != &absent) advance(b, base_refs);
    if (other_ref != &absent) advance(o, other_refs);
    // This check has to follow the advance, or an unchanged ref would be met again forever.
    if (*base_ref == *other_ref) continue;

    View& view = own.view_for_edit();
    const RemoteRef current = kind == RefKind::Bookmark ? view_remote_bookmark(view, symbol)
                                                        : view_remote_tag(view, symbol);
    RefTarget target = index_step([&] {
      return three_way_merge_ref_target(own.commit_index(), current.target, base_ref->target,
                                        other_ref->target);
    });
    const std::array<RemoteRefState, 3> states = {current.state, base_ref->state,
                                                  other_ref->state};
    // Target and state merge independently, so a conflicted target can still carry a cleanly
    // merged state. When the states do not resolve, the base state is kept.
    const RemoteRefState* merged_state =
        trivial_merge(std::span<const RemoteRefState>(states), SameChange::Accept);
    RemoteRef merged{std::move(target), merged_state != nullptr ? *merged_state : base_ref->state};
    if (kind == RefKind::Bookmark) {
      view_set_remote_bookmark(own.view_for_edit(), symbol, std::move(merged));
    } else {
      view_set_remote_tag(own.view_for_edit(), symbol, std::move(merged));
    }
  }
}

// Returns a copy, so the list stays as it was while the view's own head set is edited, and its
// contiguous storage can be passed as a span.
std::vector<CommitId> head_list(const View& view) {
  return std::vector<CommitId>(view.head_ids.begin(), view.head_ids.end());
}

// The (commit, change) pairs of the commits reachable from `heads` and not from `roots`, in the
// order the set yields them.
template <class Visit>
void walk_range(const EditableRepo& repo, std::span<const CommitId> heads,
                std::span<const CommitId> roots, Visit visit) {
  try {
    std::unique_ptr<Revset> revset = evaluate_range_commits(repo, heads, roots);
    auto it = revset->iter_commit_change_ids();
    while (std::optional<std::pair<CommitId, ChangeId>> item = it->next()) {
      visit(std::move(item->first), std::move(item->second));
    }
  } catch (const RevsetEvaluationError& e) {
    // Callers have to handle only BackendError: one carried inside the evaluation error is
    // rethrown as itself, and other evaluation failures are wrapped.
    if (const BackendError* backend = e.backend_error()) throw *backend;
    throw BackendError::other(std::current_exception());
  }
}

}  // namespace

// Compares the commits reachable only from the old heads with those reachable only from the new
// ones. If A (change x) and B (change y) left while A1 and A2 (both change x) appeared, A is
// recorded as diverged into A1 and A2, and B, whose change did not reappear, is abandoned onto its
// parents. The own index must already cover both sets of heads.
void record_rewrites_between_views(EditableRepo& own, std::span<const CommitId> old_heads,
                                   std::span<const CommitId> new_heads) {
  // Change id -> the commits of that change that left the visible history, in walk order; the
  // change ids in first-seen order.
  std::unordered_map<ChangeId, std::vector<CommitId>> removed;
  std::vector<ChangeId> removed_order;
  walk_range(own, old_heads, new_heads, [&](CommitId commit, ChangeId change) {
    // try_emplace copies the key here, which leaves `change` intact to be moved into the order
    // list.
    auto [it, inserted] = removed.try_emplace(change);
    if (inserted) removed_order.push_back(std::move(change));
    it->second.push_back(std::move(commit));
  });
  if (removed.empty()) return;

  std::unordered_map<CommitId, std::vector<CommitId>> candidates;
  // Hash maps iterate in no defined order; the separate list makes the recording follow the walk.
  std::vector<CommitId> candidate_order;
  std::unordered_set<ChangeId> changes_seen;
  walk_range(own, new_heads, old_heads, [&](CommitId commit, ChangeId change) {
    if (auto it = removed.find(change); it != removed.end()) {
      // Every removed commit of the change gets the new commit as a candidate, so two old commits
      // with one successor are both recorded as rewritten to it.
      for (const CommitId& old_id : it->second) {
        auto [entry, inserted] = candidates.try_emplace(old_id);
        if (inserted) candidate_order.push_back(old_id);
        entry->second.push_back(commit);
      }
    }
    changes_seen.insert(std::move(change));
  });

  for (const CommitId& old_id : candidate_order) {
    std::vector<CommitId>& new_ids = candidates.at(old_id);
    // The list is never empty, since an entry is created together with its first id.
    if (new_ids.size() == 1) {
      own.record_rewritten_commit(old_id, std::move(new_ids.front()));
    } else {
      own.record_diverged_commit(old_id, std::move(new_ids));
    }
  }
  const Store& store = *own.store();
  for (const ChangeId& change : removed_order) {
    if (changes_seen.contains(change)) continue;
    for (const CommitId& old_id : removed.at(change)) {
      own.abandon_onto_own_parents(store.read_commit(old_id));
    }
  }
}

// Other's changes since base are applied on top of own. There is no rollback: if a step throws,
// `own` is left partly merged.
void merge_concurrent_view(EditableRepo& own, const ReadonlyRepo& base, const ReadonlyRepo& other) {
  index_step([&] {
    own.mutable_index().merge_in(base.readonly_index());
    own.mutable_index().merge_in(other.readonly_index());
  });
  own.materialize_view();
  const View& base_view = base.view();
  const View& other_view = other.view();

  merge_wc_commits(own, base_view, other_view);

  const std::vector<CommitId> base_heads = head_list(base_view);
  // Taken before other's heads are added, so the first comparison below sees only what own
  // changed.
  const std::vector<CommitId> own_heads = head_list(own.view_for_edit());
  const std::vector<CommitId> other_heads = head_list(other_view);
  try {
    // Both calls start from the base heads: the first records what own rewrote or dropped since
    // then, the second what other did.
    record_rewrites_between_views(own, base_heads, own_heads);
    record_rewrites_between_views(own, base_heads, other_heads);
  } catch (const BackendError&) {
    throw RepoOpenerError(RepoOpenerError::Kind::Backend, std::current_exception());
  }
  // Only heads that other gained are added. With base {A}, own {A, B} and other {A, C} the result
  // is {A, B, C}. Heads that other dropped are not erased by this loop.
  for (const CommitId& head : other_heads) {
    if (!base_view.head_ids.contains(head)) own.view_for_edit().head_ids.insert(head);
  }

  merge_ref_targets(
      own, base_view.local_bookmarks, other_view.local_bookmarks,
      [&](RefName name) { return own.local_bookmark_target(name); },
      [&](RefName name, RefTarget target) { own.put_local_bookmark(name, std::move(target)); });
  merge_ref_targets(
      own, base_view.local_tags, other_view.local_tags,
      [&](RefName name) { return own.local_tag_target(name); },
      [&](RefName name, RefTarget target) {
        view_set_local_tag(own.view_for_edit(), name, std::move(target));
      });
  merge_ref_targets(
      own, base_view.git_refs, other_view.git_refs,
      [&](GitRefName name) { return own.git_ref_target(name); },
      [&](GitRefName name, RefTarget target) {
        view_set_git_ref(own.view_for_edit(), name, std::move(target));
      });
  merge_remote_refs(own, base_view, other_view, RefKind::Bookmark);
  merge_remote_refs(own, base_view, other_view, RefKind::Tag);

  RefTarget git_head = index_step([&] {
    return three_way_merge_ref_target(own.commit_index(), own.materialize_view().git_head,
                                      base_view.git_head, other_view.git_head);
  });
  view_set_git_head(own.view_for_edit(), std::move(git_head));
  // Heads were inserted without checking whether one is an ancestor of another, so the view is
  // marked pending after the last edit.
  own.mark_view_pending();
}

}  // namespace qv
