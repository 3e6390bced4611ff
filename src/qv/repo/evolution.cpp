/*
 * Keeps two lists while going back through rewrites: to_visit_, the ids not yet placed, and
 * queue_, the entries ready to hand out. next() refills queue_ only when it is empty, from an
 * operation's recorded predecessors, from the predecessors stored in the commits, or from the
 * leftovers once the operations end. The two paths that follow predecessors order their commits
 * with dag::sort_topologically, which is also where a cycle becomes an error. Finished entries can
 * then be asked for their predecessors without the walk.
 */
#include "qv/repo/evolution.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/dag/dag_walk.h"
#include "qv/index/index_queries.h"
#include "qv/store/store.h"

namespace qv {

EvolutionWalkError EvolutionWalkError::backend(std::exception_ptr backend_error) {
  return EvolutionWalkError(Kind::Backend, ShowInner{}, backend_error);
}

EvolutionWalkError EvolutionWalkError::index(std::exception_ptr index_error) {
  return EvolutionWalkError(Kind::Index, ShowInner{}, index_error);
}

EvolutionWalkError EvolutionWalkError::op_store(std::exception_ptr op_store_error) {
  return EvolutionWalkError(Kind::OpStore, ShowInner{}, op_store_error);
}

EvolutionWalkError EvolutionWalkError::cycle_detected(const CommitId& commit) {
  EvolutionWalkError error(Kind::CycleDetected,
                           fmt::format("Predecessors cycle detected around commit {}", commit.hex()));
  error.cycle_commit_ = commit;
  return error;
}

std::string EvolutionWalkError::debug_string() const {
  switch (kind()) {
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::Index:
      return debug_variant("Index");
    case Kind::OpStore:
      return debug_variant("OpStore");
    case Kind::CycleDetected:
      // The dereference relies on cycle_detected() having set cycle_commit_ before it returned the
      // error.
      return "CycleDetected(" + qv::debug_string(*cycle_commit_) + ")";
  }
  return debug_variant("Unknown");
}

namespace {

// Predecessor ids come from disk, so a cycle among them is the repository's damage, not ours.
struct CycleDetectedAt {
  // Returns the error instead of throwing it, as the sort's callback. Ids are sorted in
  // visit_operation(), whole commits in scan_stored_predecessors(), hence the two overloads.
  std::exception_ptr operator()(const CommitId& id) const {
    return std::make_exception_ptr(EvolutionWalkError::cycle_detected(id));
  }
  std::exception_ptr operator()(const StoreCommit& commit) const { return (*this)(commit.id); }
};

}  // namespace

// The operation is taken from repo_ because the parameter has been moved from by then, so repo_
// must stay declared before op_ancestors_.
EvolutionWalk::EvolutionWalk(ReadonlyRepoPtr repo, std::vector<CommitId> start_commits)
    : repo_(std::move(repo)),
      op_ancestors_(walk_op_ancestors({repo_->operation()})),
      to_visit_(std::move(start_commits)) {}

StoreCommit EvolutionWalk::read_commit(const CommitId& id) const {
  try {
    return repo_->store()->read_commit(id);
  } catch (const BackendError&) {
    throw EvolutionWalkError::backend(std::current_exception());
  }
}

std::optional<CommitEvolutionEntry> EvolutionWalk::next() {
  while (!to_visit_.empty() && queue_.empty()) {
    std::optional<LoadedOperation> operation;
    try {
      operation = op_ancestors_.next();
    } catch (const Error&) {
      throw EvolutionWalkError::op_store(std::current_exception());
    }
    if (!operation) {
      flush_without_operations();
      break;
    }
    // An absent map and an empty one differ: absent ends the use of the log, while empty only
    // means that no commit was recorded here, and the loop goes on to the next operation.
    if (!operation->record().commit_predecessors) {
      scan_stored_predecessors();
      break;
    }
    visit_operation(*operation);
  }
  if (queue_.empty()) return std::nullopt;
  CommitEvolutionEntry entry = std::move(queue_.front());
  queue_.pop_front();
  return entry;
}

void EvolutionWalk::visit_operation(const LoadedOperation& operation) {
  const std::map<CommitId, std::vector<CommitId>>& recorded = *operation.record().commit_predecessors;
  std::vector<CommitId> to_emit;
  // Set when an id comes up again after it was taken. If d1 and d2 were both made from c,
  // to_visit_ becomes [c, c]; the operation that recorded c takes the first and drops the second.
  // Dropping repeats also ends the loop on a cycle, since each recorded id is expanded once.
  bool duplicate = false;
  for (std::size_t i = 0; i < to_visit_.size();) {
    auto found = recorded.find(to_visit_[i]);
    if (found == recorded.end()) {
      ++i;
    } else if (std::find(to_emit.begin(), to_emit.end(), to_visit_[i]) != to_emit.end()) {
      to_visit_.erase(to_visit_.begin() + static_cast<std::ptrdiff_t>(i));
      duplicate = true;
    } else {
      // The predecessors are looked at next, against the same operation: a chain of rewrites
      // made within one operation is followed to its start.
      to_emit.push_back(to_visit_[i]);
      to_visit_.erase(to_visit_.begin() + static_cast<std::ptrdiff_t>(i));
      to_visit_.insert(to_visit_.begin() + static_cast<std::ptrdiff_t>(i), found->second.begin(),
                       found->second.end());
    }
  }
  if (to_emit.empty()) return;
  // One id without a repeat needs no sorting. A record {x: [x]} leaves a single id too, but sets
  // duplicate, so the sort still runs and can see the cycle.
  if (to_emit.size() > 1 || duplicate) {
    static const std::vector<CommitId> kNone;
    to_emit = dag::sort_topologically(
        to_emit, [](const CommitId& id) -> const CommitId& { return id; },
        [&](const CommitId& id) -> const std::vector<CommitId>& {
          auto found = recorded.find(id);
          return found == recorded.end() ? kNone : found->second;
        },
        CycleDetectedAt{});
  }
  for (const CommitId& id : to_emit) {
    // The sort follows predecessors that this operation did not record as well; those are still in
    // to_visit_ and wait for an older operation.
    if (!recorded.contains(id)) continue;
    queue_.push_back({read_commit(id), operation, std::nullopt});
  }
}

void EvolutionWalk::flush_without_operations() {
  std::size_t queued = 0;
  try {
    for (; queued < to_visit_.size(); ++queued) {
      queue_.push_back({read_commit(to_visit_[queued]), std::nullopt, std::vector<CommitId>{}});
    }
  } catch (...) {
    // Only the ids already queued are removed, so the one that failed is now first in to_visit_
    // and no queued commit is emitted twice.
    to_visit_.erase(to_visit_.begin(), to_visit_.begin() + static_cast<std::ptrdiff_t>(queued));
    throw;
  }
  to_visit_.clear();
}

void EvolutionWalk::scan_stored_predecessors() {
  // Emptying to_visit_ makes the switch final, because next() reads operations only while it holds
  // ids.
  const std::vector<CommitId> ids = std::move(to_visit_);
  to_visit_.clear();
  std::vector<StoreCommit> start;
  start.reserve(ids.size());
  for (const CommitId& id : ids) start.push_back(read_commit(id));

  const IndexQueries& index = repo_->commit_index();
  std::map<CommitId, std::vector<CommitId>> kept_predecessors;
  const auto predecessors = [&](const StoreCommit& commit) {
    std::vector<CommitId> kept;
    for (const CommitId& id : commit.data->predecessors) {
      // The index is asked before the commit is read, so an unindexed predecessor is left out
      // rather than read.
      bool indexed = false;
      try {
        indexed = index.contains_commit(id);
      } catch (const Error&) {
        throw EvolutionWalkError::index(std::current_exception());
      }
      if (indexed) kept.push_back(id);
    }
    std::vector<StoreCommit> commits;
    commits.reserve(kept.size());
    for (const CommitId& id : kept) commits.push_back(read_commit(id));
    // Recorded as a side effect of the sort, so the loop below need not query the index again. It
    // must follow the reads, as it moves kept away.
    kept_predecessors.insert_or_assign(commit.id, std::move(kept));
    return commits;
  };
  const std::vector<StoreCommit> ordered = dag::sort_topologically(
      std::move(start), [](const StoreCommit& c) -> const CommitId& { return c.id; }, predecessors,
      CycleDetectedAt{});
  for (const StoreCommit& commit : ordered) {
    auto found = kept_predecessors.find(commit.id);
    if (found == kept_predecessors.end()) invariant_failed("commit must be visited once");
    queue_.push_back({commit, std::nullopt, std::move(found->second)});
    // Erasing the used list makes a commit that appears twice in the order fail the check above.
    kept_predecessors.erase(found);
  }
}

std::optional<CommitEvolutionEntry> next_evolution_entry(EvolutionWalk& walk) {
  return walk.next();
}

std::vector<CommitId> evolution_predecessor_ids(const CommitEvolutionEntry& entry) {
  if (!entry.operation) {
    QV_ASSERT(entry.commit_predecessor_ids.has_value(),
              "an entry without operation carries its predecessors");
    return *entry.commit_predecessor_ids;
  }
  const auto& recorded = entry.operation->record().commit_predecessors;
  QV_ASSERT(recorded.has_value(), "the operation of an entry records predecessors");
  auto found = recorded->find(entry.commit.id);
  QV_ASSERT(found != recorded->end(), "the operation of an entry records its commit");
  return found->second;
}

EvolutionPredecessors::EvolutionPredecessors(const CommitEvolutionEntry& entry)
    : store_(entry.commit.store), ids_(evolution_predecessor_ids(entry)) {}

std::optional<StoreCommit> EvolutionPredecessors::next() {
  if (next_ >= ids_.size()) return std::nullopt;
  // The position advances before the read, so after a read that throws, the following call goes on
  // to the next id.
  return store_->read_commit(ids_[next_++]);
}

EvolutionPredecessors evolution_predecessors(const CommitEvolutionEntry& entry) {
  return EvolutionPredecessors(entry);
}

}  // namespace qv
