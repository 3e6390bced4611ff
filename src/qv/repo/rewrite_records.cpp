// The parent mapping of EditableRepo: recording rewrites and abandonments, and following the
// records to the commits that replace an old one.
#include <fmt/format.h>

#include <exception>
#include <unordered_set>

#include "qv/core/error.h"
#include "qv/repo/mutable_repo.h"

namespace qv {

namespace {

// Returns the error instead of throwing it, so both walks below can throw at the point where they
// find the loop.
BackendError cycle_error(const CommitId& id) {
  return BackendError::other(std::make_exception_ptr(
      Error(fmt::format("Cycle between rewritten commits involving commit {}", id.hex()))));
}

}  // namespace

// All recording methods pass through here, so the root commit can never become a key of the
// mapping.
void EditableRepo::insert_record(const CommitId& old_id, ParentMappingEntry entry) {
  const CommitId& root = store()->root_commit_id();
  if (old_id == root) {
    invariant_failed(fmt::format("assertion `left != right` failed\n  left: {}\n right: {}",
                                 debug_string(old_id), debug_string(root)));
  }
  parent_mapping_.put(old_id, std::move(entry));
}

// Stores exactly one id, which map_through_parent_mapping relies on when it takes the front of a
// Replaced entry.
void EditableRepo::record_rewritten_commit(const CommitId& old_id, CommitId new_id) {
  std::vector<CommitId> ids;
  ids.push_back(std::move(new_id));
  insert_record(old_id, ParentMappingEntry{ParentMappingKind::Replaced, std::move(ids)});
}

// The successors are kept, but map_through_parent_mapping stops at such a record and returns the
// old id; resolve_final_replacements does follow it.
void EditableRepo::record_diverged_commit(const CommitId& old_id, std::vector<CommitId> new_ids) {
  insert_record(old_id, ParentMappingEntry{ParentMappingKind::DivergedInto, std::move(new_ids)});
}

void EditableRepo::abandon_onto_own_parents(const StoreCommit& old_commit) {
  mark_commit_abandoned(old_commit.id, old_commit.data->parents);
}

// `new_parent_ids` must not be empty: map_through_parent_mapping stops the program when it reaches
// an abandoned entry without ids.
void EditableRepo::mark_commit_abandoned(const CommitId& old_id,
                                         std::vector<CommitId> new_parent_ids) {
  insert_record(old_id,
                ParentMappingEntry{ParentMappingKind::AbandonedOnto, std::move(new_parent_ids)});
}

// Walks the records depth first and puts results in input order, with an abandoned commit's
// parents in its place. With X replaced by Y and Y abandoned onto P and Q, the input X, P gives P,
// Q: the second P has been visited and is dropped.
std::vector<CommitId> EditableRepo::map_through_parent_mapping(
    std::span<const CommitId> old_ids) const {
  QV_ASSERT(!old_ids.empty(), "assertion failed: !old_ids.is_empty()");
  // Reversed, because the walk takes from the back and the first id must come out first.
  std::vector<CommitId> stack(old_ids.rbegin(), old_ids.rend());
  std::unordered_set<CommitId> visited;
  std::vector<CommitId> out;
  while (!stack.empty()) {
    CommitId id = std::move(stack.back());
    stack.pop_back();
    // Drops repeats and also ends a loop of records, since an id is followed once.
    if (!visited.insert(id).second) continue;
    const ParentMappingEntry* entry = parent_mapping_.find(id);
    if (!entry || entry->kind == ParentMappingKind::DivergedInto) {
      out.push_back(std::move(id));
    } else if (entry->kind == ParentMappingKind::Replaced) {
      stack.push_back(entry->ids.front());
    } else {
      if (entry->ids.empty()) {
        invariant_failed(
            fmt::format("Found empty value for key {} in the parent mapping", debug_string(id)));
      }
      stack.insert(stack.end(), entry->ids.rbegin(), entry->ids.rend());
    }
  }
  // Only records that lead back to where they started leave nothing; report it rather than stop.
  if (out.empty()) throw cycle_error(old_ids.front());
  return out;
}

// Follows every kind of record alike and throws on any loop, even if other ids lead out of it. The
// first pass orders the keys, the second builds each result from finished ones.
std::unordered_map<CommitId, std::vector<CommitId>> EditableRepo::resolve_final_replacements()
    const {
  // Keys in post-order over the entries' ids: every key after the keys its ids lead to.
  enum class State { InProgress, Done };
  std::unordered_map<CommitId, State> state;
  std::vector<CommitId> order;
  struct Frame {
    // Both pointers refer into parent_mapping_, which stays unchanged during the walk.
    const CommitId* id;
    const ParentMappingEntry* entry;
    std::size_t next = 0;
  };
  for (const auto& [key, key_entry] : parent_mapping_) {
    if (state.contains(key)) continue;
    state.emplace(key, State::InProgress);
    std::vector<Frame> stack{Frame{&key, &key_entry}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.entry->ids.size()) {
        // Advances `next` before the push below, since push_back may move the frames and leave
        // `top` dangling.
        const CommitId& id = top.entry->ids[top.next++];
        const ParentMappingEntry* entry = parent_mapping_.find(id);
        if (!entry) continue;
        auto [it, inserted] = state.try_emplace(id, State::InProgress);
        if (!inserted) {
          // An id in progress is on the current path, so reaching it again closes a loop. A
          // finished one is merely shared by several records.
          if (it->second == State::InProgress) throw cycle_error(id);
          continue;
        }
        stack.push_back(Frame{&id, entry});
      } else {
        state[*top.id] = State::Done;
        order.push_back(*top.id);
        stack.pop_back();
      }
    }
  }
  std::unordered_map<CommitId, std::vector<CommitId>> final_ids;
  // An id without a result stands for itself. The list is returned as a copy, so the loop below
  // may move ids out of it.
  auto final_of = [&](const CommitId& id) -> std::vector<CommitId> {
    auto it = final_ids.find(id);
    return it == final_ids.end() ? std::vector<CommitId>{id} : it->second;
  };
  // If A leads to B and B to P and Q, B comes first and gets P, Q; A then takes over that list.
  for (const CommitId& key : order) {
    const ParentMappingEntry& entry = *parent_mapping_.find(key);
    std::vector<CommitId> ids;
    if (entry.ids.size() == 1) {
      ids = final_of(entry.ids.front());
    } else {
      // Several ids may end at the same commit, which is kept where it first appears. An entry
      // without ids gets an empty list.
      std::unordered_set<CommitId> seen;
      for (const CommitId& id : entry.ids) {
        for (CommitId& f : final_of(id)) {
          if (seen.insert(f).second) ids.push_back(std::move(f));
        }
      }
    }
    final_ids.emplace(key, std::move(ids));
  }
  return final_ids;
}

}  // namespace qv
