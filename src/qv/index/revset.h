// The result of evaluating a revision set over the commit index: the set's commits, newest index
// position first, read as ids, as (commit id, change id) pairs or as graph nodes, counted, tested
// for emptiness or for membership.
//
// A Revset is lazy: every operation starts a fresh walk of the evaluated set and does only as
// much work as the caller pulls; two iterators of one set do not interfere. Failures are
// RevsetEvaluationErrors, thrown by the step that meets them (in practice a predicate that could
// not read a commit); an iterator can be stepped again after a failure and goes on with the next
// commit.
//
// A Revset borrows the commit index it was evaluated on and must not outlive it; neither may its
// iterators and containment callables.
//
// Threading: a Revset and what it hands out belong to one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qv/core/object_id.h"
#include "qv/dag/graph_edge.h"

namespace qv {

// Items pulled one at a time; next() throws RevsetEvaluationError for an item that failed.
template <class T>
class RevsetIterator {
 public:
  virtual ~RevsetIterator() = default;
  virtual std::optional<T> next() = 0;
};

// A commit of the set with its edges to the set's commits below it (see revset_graph_iterator.h).
using RevsetGraphNode = dag::GraphItem<CommitId, CommitId>;

// Whether a commit belongs to the set; throws RevsetEvaluationError. A commit that is not indexed
// does not belong. Copies share one state; a call must not be made from inside another.
using RevsetContainmentFn = std::function<bool(const CommitId&)>;

class Revset {
 public:
  virtual ~Revset() = default;

  virtual std::string debug_string() const = 0;
  virtual std::unique_ptr<RevsetIterator<CommitId>> iter_commit_ids() const = 0;
  virtual std::unique_ptr<RevsetIterator<std::pair<CommitId, ChangeId>>> iter_commit_change_ids()
      const = 0;
  virtual std::unique_ptr<RevsetIterator<RevsetGraphNode>> graph_nodes() const = 0;
  // Whether the set has no member; a failure on the first step counts as a member.
  virtual bool is_empty_set() const = 0;
  // The number of members as (lower bound, upper bound); throws the first failure.
  virtual std::pair<std::size_t, std::optional<std::size_t>> count_estimate_pair() const = 0;
  virtual RevsetContainmentFn containment_fn() const = 0;
};

}  // namespace qv
