// Graph algorithms: depth-first and topological orderings.
//
// A caller describes a graph by start nodes, an id function, a neighbours function and a cycle
// handler; nodes with equal ids are one graph node, and the walk keeps the copy it expands first.
// In the system's uses the neighbours of a commit are the commits it depends on (parents,
// predecessors, replacements).
//
// - `dfs_postorder_checked` lists every reachable node after all of its neighbours.
// - `sort_topologically` lists every reachable node before all of its neighbours (the post-order
//   reversed).
// - `topo_order_checked` lists every node before its neighbours and, among the nodes free to come
//   next, the greatest under the node order first; the result depends only on the graph and the
//   order, not on the order of start nodes or neighbour lists.
//
// Sequences (the start sequence, each neighbour sequence) may yield nodes or `NodeResult`s. The
// first error item reached ends the walk and is thrown; no partial list is returned. A cycle
// reachable from the start ends the walk with the error that the cycle handler returns for one
// node of the cycle. The neighbours function is called at most once per distinct id. Each walk
// uses explicit stacks and tables, never recursion.
//
// Threading: every walk runs on the caller's thread; its state lives for one call.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/object_id.h"
#include "qv/dag/node_result.h"
#include "qv/dag/walk_ids.h"

namespace qv::dag {

// The failure with which the system's uses end a walk that meets a cycle.
class GraphCycleError : public Error {
 public:
  GraphCycleError() : Error("graph has cycle") {}
};

// The failure of a walk over commits that meets a cycle, which only a damaged or hostile store,
// or parents given by a caller, can make: "Cycle in the commit graph involving commit {hex}".
class CommitGraphCycleError : public Error {
 public:
  explicit CommitGraphCycleError(const CommitId& id)
      : Error("Cycle in the commit graph involving commit " + id.hex()), commit_id_(id) {}
  const CommitId& commit_id() const { return commit_id_; }

 private:
  CommitId commit_id_;
};

// A cycle handler for the uses whose failure is "graph has cycle": the node is dropped.
struct FailOnCycle {
  template <class N>
  std::exception_ptr operator()(N&&) const {
    return std::make_exception_ptr(GraphCycleError());
  }
};

// Node order of commits: committer time (milliseconds since the epoch; the time-zone offset
// takes no part), then the commit id, ordered byte by byte.
template <class Id>
std::weak_ordering compare_by_committer_time(std::int64_t a_millis, const Id& a_id,
                                             std::int64_t b_millis, const Id& b_id) {
  if (auto c = a_millis <=> b_millis; c != 0) return c;
  return std::weak_order(a_id, b_id);
}

namespace detail {

template <class CycleFn, class N>
std::exception_ptr cycle_error(CycleFn& cycle_fn, N&& node) {
  std::exception_ptr err = cycle_fn(std::forward<N>(node));
  QV_ASSERT(err != nullptr, "a cycle handler must return an error");
  return err;
}

template <class N, class Start, class IdFn, class NeighboursFn, class CycleFn>
Fallible<std::vector<N>> dfs_postorder(Start&& start, IdFn& id_fn, NeighboursFn& neighbours_fn,
                                       CycleFn& cycle_fn) {
  using Id = id_of_t<IdFn, N>;
  // Every id gets a number when it is first pushed; entries carry it, so that an id is hashed
  // once per edge and never when its node is left.
  enum class State : std::uint8_t { Unseen, OnPath, Finished };
  IdIndex<Id> index;
  std::vector<State> state;
  struct Entry {
    N node;
    std::size_t number;
    bool leaving;
  };
  std::vector<Entry> stack;
  stack.reserve(size_hint(start));
  auto push_entering = [&](N node) {
    auto [number, inserted] = index.insert(id_fn(std::as_const(node)));
    if (inserted) state.push_back(State::Unseen);
    stack.push_back(Entry{std::move(node), number, false});
  };
  if (auto err = take_items<N>(std::forward<Start>(start), push_entering)) {
    return Fallible<std::vector<N>>::failed(err);
  }

  std::vector<N> result;
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    const std::size_t number = entry.number;
    if (state[number] == State::Finished) continue;
    if (entry.leaving) {
      QV_ASSERT(state[number] == State::OnPath, "a node is left only after it was entered");
      state[number] = State::Finished;
      result.push_back(std::move(entry.node));
      continue;
    }
    if (state[number] == State::OnPath) {
      return Fallible<std::vector<N>>::failed(cycle_error(cycle_fn, std::move(entry.node)));
    }
    state[number] = State::OnPath;
    auto&& neighbours = neighbours_fn(std::as_const(entry.node));
    const std::size_t first = stack.size();
    reserve_more(stack, size_hint(neighbours) + 1);
    // The neighbours may be a view into the node itself, so the node stays put until they are
    // taken; its leaving entry then goes below theirs.
    if (auto err = take_items<N>(std::forward<decltype(neighbours)>(neighbours), push_entering)) {
      return Fallible<std::vector<N>>::failed(err);
    }
    stack.push_back(Entry{std::move(entry.node), number, true});
    std::rotate(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end() - 1, stack.end());
  }
  return result;
}

}  // namespace detail

// Every node reachable from `start`, each after all of its neighbours. Start nodes are taken from
// the last to the first, and so are a node's neighbours.
template <class Start, class IdFn, class NeighboursFn, class CycleFn>
auto dfs_postorder_checked(Start&& start, IdFn id_fn, NeighboursFn neighbours_fn,
                           CycleFn cycle_fn) {
  using N = detail::range_node_t<Start>;
  return detail::dfs_postorder<N>(std::forward<Start>(start), id_fn, neighbours_fn, cycle_fn)
      .take();
}

// Every node reachable from `start`, each before all of its neighbours: the post-order reversed.
template <class Start, class IdFn, class NeighboursFn, class CycleFn>
auto sort_topologically(Start&& start, IdFn id_fn, NeighboursFn neighbours_fn, CycleFn cycle_fn) {
  auto result = dfs_postorder_checked(std::forward<Start>(start), std::move(id_fn),
                                      std::move(neighbours_fn), std::move(cycle_fn));
  std::reverse(result.begin(), result.end());
  return result;
}

// Every node reachable from `start`, each before all of its neighbours; among the nodes free to
// come next the greatest under `less` comes first. Every reachable node is expanded before cycles
// are looked for, so an error item anywhere wins over a cycle.
template <class Start, class IdFn, class NeighboursFn, class CycleFn, class Less = std::less<>>
auto topo_order_checked(Start&& start, IdFn id_fn, NeighboursFn neighbours_fn, CycleFn cycle_fn,
                        Less less = {}) {
  using N = detail::range_node_t<Start>;
  using Id = detail::id_of_t<IdFn, N>;
  // One record per distinct id, numbered in the order ids are first met; the stack and the edges
  // refer to records by number, so every id is hashed once per occurrence and the emission phase
  // hashes nothing.
  struct Record {
    std::optional<N> node;  // once expanded, until emitted
    // Edges into the node from expanded nodes not yet emitted (an edge listed twice counts twice).
    std::size_t count = 0;
    std::size_t first_edge = 0;
    std::size_t edge_count = 0;
    bool expanded = false;
  };
  std::vector<Record> records;
  detail::IdIndex<Id> index;
  std::vector<std::size_t> edges;

  struct Entry {
    N node;
    std::size_t number;
  };
  std::vector<Entry> stack;
  stack.reserve(detail::size_hint(start));
  auto push = [&](N node) {
    auto [number, inserted] = index.insert(id_fn(std::as_const(node)));
    if (inserted) records.emplace_back();
    stack.push_back(Entry{std::move(node), number});
  };
  if (auto err = detail::take_items<N>(std::forward<Start>(start), push)) {
    std::rethrow_exception(err);
  }

  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    const std::size_t r = entry.number;
    if (records[r].expanded) continue;

    auto&& neighbours = neighbours_fn(std::as_const(entry.node));
    const std::size_t first = stack.size();
    detail::reserve_more(stack, detail::size_hint(neighbours));
    if (auto err = detail::take_items<N>(std::forward<decltype(neighbours)>(neighbours), push)) {
      std::rethrow_exception(err);
    }
    const std::size_t first_edge = edges.size();
    for (std::size_t i = first; i < stack.size(); ++i) {
      const std::size_t n = stack[i].number;
      ++records[n].count;
      edges.push_back(n);
    }
    Record& record = records[r];
    record.node.emplace(std::move(entry.node));
    record.first_edge = first_edge;
    record.edge_count = edges.size() - first_edge;
    record.expanded = true;
  }

  auto heap_less = [&](std::size_t a, std::size_t b) {
    return less(std::as_const(*records[a].node), std::as_const(*records[b].node));
  };
  std::vector<std::size_t> heap;
  for (std::size_t r = 0; r < records.size(); ++r) {
    QV_ASSERT(records[r].expanded, "every node met must have been expanded");
    if (records[r].count == 0) heap.push_back(r);
  }
  std::make_heap(heap.begin(), heap.end(), heap_less);

  std::vector<N> result;
  result.reserve(records.size());
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), heap_less);
    const std::size_t r = heap.back();
    heap.pop_back();
    result.push_back(std::move(*records[r].node));
    records[r].node.reset();
    for (std::size_t e = 0; e < records[r].edge_count; ++e) {
      const std::size_t n = edges[records[r].first_edge + e];
      if (--records[n].count == 0) {
        heap.push_back(n);
        std::push_heap(heap.begin(), heap.end(), heap_less);
      }
    }
  }

  // Nodes left waiting lie on or behind a cycle.
  for (Record& record : records) {
    if (record.count > 0) {
      std::rethrow_exception(detail::cycle_error(cycle_fn, std::move(*record.node)));
    }
  }
  return result;
}

}  // namespace qv::dag
