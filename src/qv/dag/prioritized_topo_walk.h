// Graph algorithms: prioritized topological walks, which list the nodes reachable from a set of
// start nodes, every node before its neighbours, reading the graph only as far as the nodes asked
// for require. The system walks the operation log with them: neighbours are parent operations and
// the node order puts the later end time first.
//
// A single pending node is handed out at once and replaced by its neighbours (a linear step).
// Where two or more nodes are pending, the graph is explored from them, always taking the greatest
// node under the node order next, until exactly one unexplored node is left (a chunk step); the
// explored nodes are then put in order by a depth-first post-order from the pending nodes,
// reversed. The node order thus decides only how far a chunk reaches.
//
// Neighbours may be error items; an error ends the walk after the items that are already waiting.
// A node met again after it was handed out is passed to the cycle handler, whose error takes its
// place. Callers stop at the first error they are handed.
//
// Threading: a walk object is used by one owner at a time and takes no locks.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/dag/dag_walk.h"
#include "qv/dag/node_result.h"
#include "qv/dag/walk_ids.h"

namespace qv::dag {

// Node order of operations in the operation-log walks: the end time of the operation
// (milliseconds since the epoch), then that time's offset from UTC in minutes, then the operation
// id, ordered byte by byte. The walks take the greatest first.
template <class Id>
std::weak_ordering compare_by_end_time(std::int64_t a_millis, std::int32_t a_tz_offset,
                                       const Id& a_id, std::int64_t b_millis,
                                       std::int32_t b_tz_offset, const Id& b_id) {
  if (auto c = a_millis <=> b_millis; c != 0) return c;
  if (auto c = a_tz_offset <=> b_tz_offset; c != 0) return c;
  return std::weak_order(a_id, b_id);
}

namespace detail {

// The nodes explored by one chunk step.
template <class N, class Id>
struct Chunk {
  IdMap<Id, N> nodes;
  // Each explored node's neighbour ids in the order given, repeats kept, the remainder's removed.
  IdMap<Id, std::vector<Id>> successors;
  // The one node left unexplored, if any.
  std::optional<N> remainder;
};

// Explores from `pending` (two or more nodes), greatest node first, until exactly one unexplored
// node is left, at least one node has been explored, and no explored node was a root; once a root
// has been met it explores everything reachable.
template <class N, class IdFn, class NeighboursFn, class Less>
Fallible<Chunk<N, id_of_t<IdFn, N>>> explore_chunk(std::vector<N> pending, IdFn& id_fn,
                                                   NeighboursFn& neighbours_fn, Less& less) {
  using Id = id_of_t<IdFn, N>;
  auto heap_less = [&less](const N& a, const N& b) { return less(a, b); };
  std::vector<N> heap = std::move(pending);
  std::make_heap(heap.begin(), heap.end(), heap_less);
  Chunk<N, Id> chunk;
  bool root_met = false;

  while (heap.size() > 1 || chunk.nodes.empty() || root_met) {
    if (heap.empty()) break;
    std::pop_heap(heap.begin(), heap.end(), heap_less);
    N node = std::move(heap.back());
    heap.pop_back();
    Id id = id_fn(std::as_const(node));
    if (chunk.nodes.contains(id)) continue;

    auto&& items = neighbours_fn(std::as_const(node));
    auto results = collect_results<N>(std::forward<decltype(items)>(items));
    if (results.empty()) root_met = true;
    std::vector<Id> successors;
    successors.reserve(results.size());
    reserve_more(heap, results.size());
    for (NodeResult<N>& item : results) {
      if (!item.ok()) return Fallible<Chunk<N, Id>>::failed(item.error());
      successors.push_back(id_fn(std::as_const(item.value())));
      heap.push_back(std::move(item).value());
      std::push_heap(heap.begin(), heap.end(), heap_less);
    }
    chunk.nodes.emplace(id, std::move(node));
    chunk.successors.emplace(std::move(id), std::move(successors));
  }

  QV_ASSERT(heap.size() <= 1, "order of remainder shouldn't matter");
  if (!heap.empty()) {
    Id remainder_id = id_fn(std::as_const(heap.front()));
    for (auto& [id, list] : chunk.successors) {
      std::erase_if(list, [&](const Id& s) { return IdEq()(s, remainder_id); });
    }
    chunk.remainder.emplace(std::move(heap.front()));
  }
  return chunk;
}

template <class N, class Id>
N take_node(Chunk<N, Id>& chunk, const Id& id) {
  auto entry = chunk.nodes.extract(id);
  QV_ASSERT(!entry.empty(), "ordered node must have been explored");
  return std::move(entry.mapped());
}

// One chunk step on `pending` (two or more nodes): explores, leaves the remainder (if any) as the
// new pending list, and returns the chunk with its ids in depth-first post-order from the pending
// nodes. A cycle inside the chunk gives the cycle handler's error for the node that closes it.
template <class N, class IdFn, class NeighboursFn, class CycleFn, class Less>
auto chunk_step(std::vector<N>& pending, IdFn& id_fn, NeighboursFn& neighbours_fn,
                CycleFn& cycle_fn, Less& less) {
  using Id = id_of_t<IdFn, N>;
  using Ordered = std::pair<Chunk<N, Id>, std::vector<Id>>;

  std::vector<Id> start_ids;
  start_ids.reserve(pending.size());
  for (const N& node : pending) start_ids.push_back(id_fn(node));
  std::vector<N> taken = std::move(pending);
  pending.clear();
  auto explored = explore_chunk(std::move(taken), id_fn, neighbours_fn, less);
  if (!explored.ok()) return Fallible<Ordered>::failed(explored.error());
  Chunk<N, Id> chunk = std::move(explored).value();
  if (chunk.remainder) {
    // Only a cyclic graph leaves a start node unexplored; its edges went with the remainder.
    Id remainder_id = id_fn(std::as_const(*chunk.remainder));
    std::erase_if(start_ids, [&](const Id& s) { return IdEq()(s, remainder_id); });
    pending.push_back(std::move(*chunk.remainder));
    chunk.remainder.reset();
  }

  auto identity = [](const Id& id) -> const Id& { return id; };
  auto successors = [&chunk](const Id& id) -> const std::vector<Id>& {
    auto it = chunk.successors.find(id);
    QV_ASSERT(it != chunk.successors.end(), "ordered node must have been explored");
    return it->second;
  };
  auto on_cycle = [&](const Id& id) { return cycle_error(cycle_fn, take_node(chunk, id)); };
  auto order = dfs_postorder<Id>(std::move(start_ids), identity, successors, on_cycle);
  if (!order.ok()) return Fallible<Ordered>::failed(order.error());
  return Fallible<Ordered>(Ordered(std::move(chunk), std::move(order).value()));
}

}  // namespace detail

// A walk that hands out one node per `next` call, keeping its pending nodes, the nodes ready to be
// handed out, and the ids handed out so far. Made by `topo_walk_prioritized`.
template <class N, class Id>
class PrioritizedTopoWalk {
 public:
  using IdFn = std::function<Id(const N&)>;
  using NeighboursFn = std::function<std::vector<NodeResult<N>>(const N&)>;
  using CycleFn = std::function<std::exception_ptr(N)>;
  using Less = std::function<bool(const N&, const N&)>;

  PrioritizedTopoWalk(IdFn id_fn, NeighboursFn neighbours_fn, CycleFn cycle_fn, Less less)
      : id_fn_(std::move(id_fn)),
        neighbours_fn_(std::move(neighbours_fn)),
        cycle_fn_(std::move(cycle_fn)),
        less_(std::move(less)) {}

  // Appends nodes to the pending list. At the first error item every pending node is dropped and
  // the error goes in front of every item waiting, so the walk ends after it.
  template <class Items>
  void extend(Items&& items) {
    detail::reserve_more(pending_, detail::size_hint(items));
    auto append = [this](N node) { pending_.push_back(std::move(node)); };
    if (auto err = detail::take_items<N>(std::forward<Items>(items), append)) {
      pending_.clear();
      ready_.insert(ready_.begin(), NodeResult<N>::failed(err));
    }
  }

  // The next node or error, or none once the walk is over (and on every call after that).
  std::optional<NodeResult<N>> next() {
    if (!ready_.empty()) return take_ready();
    if (pending_.empty()) return std::nullopt;

    if (pending_.size() == 1) {
      N node = std::move(pending_.front());
      pending_.clear();
      extend(neighbours_fn_(std::as_const(node)));
      if (emitted_.insert(id_fn_(std::as_const(node))).second)
        return NodeResult<N>(std::move(node));
      return NodeResult<N>::failed(detail::cycle_error(cycle_fn_, std::move(node)));
    }

    auto step = detail::chunk_step(pending_, id_fn_, neighbours_fn_, cycle_fn_, less_);
    if (!step.ok()) return NodeResult<N>::failed(step.error());
    auto& [chunk, order] = step.value();
    ready_.reserve(ready_.size() + order.size());
    for (Id& id : order) {
      N node = detail::take_node(chunk, id);
      if (emitted_.insert(std::move(id)).second) {
        ready_.emplace_back(std::move(node));
      } else {
        ready_.push_back(NodeResult<N>::failed(detail::cycle_error(cycle_fn_, std::move(node))));
      }
    }
    return take_ready();
  }

 private:
  NodeResult<N> take_ready() {
    NodeResult<N> item = std::move(ready_.back());
    ready_.pop_back();
    return item;
  }

  IdFn id_fn_;
  NeighboursFn neighbours_fn_;
  CycleFn cycle_fn_;
  Less less_;
  std::vector<N> pending_;
  // Handed out from the back.
  std::vector<NodeResult<N>> ready_;
  detail::IdSet<Id> emitted_;
};

// Creates a walk from `start`; nothing is read until the first `next`. `less` is the node order:
// the greatest node is explored first.
template <class Start, class IdFn, class NeighboursFn, class CycleFn, class Less = std::less<>>
auto topo_walk_prioritized(Start&& start, IdFn id_fn, NeighboursFn neighbours_fn, CycleFn cycle_fn,
                           Less less = {}) {
  using N = detail::range_node_t<Start>;
  using Id = detail::id_of_t<IdFn, N>;
  using Walk = PrioritizedTopoWalk<N, Id>;
  typename Walk::NeighboursFn neighbours;
  if constexpr (std::is_same_v<std::invoke_result_t<NeighboursFn&, const N&>,
                               std::vector<NodeResult<N>>>) {
    neighbours = std::move(neighbours_fn);
  } else {
    neighbours = [f = std::move(neighbours_fn)](const N& node) {
      auto&& items = f(node);
      return detail::collect_results<N>(std::forward<decltype(items)>(items));
    };
  }
  Walk walk(std::move(id_fn), std::move(neighbours), std::move(cycle_fn), std::move(less));
  walk.extend(std::forward<Start>(start));
  return walk;
}

// One step of the walk on a pending list that the caller keeps: with one pending node, that node
// (its neighbours become the pending list); with several, a whole chunk, children first, the
// remainder left pending. There is no memory of nodes handed out in earlier calls. Throws an
// error item or the cycle handler's error.
template <class N, class IdFn, class NeighboursFn, class CycleFn, class Less = std::less<>>
std::vector<N> topo_walk_prioritized_incremental(std::vector<N>& pending, IdFn id_fn,
                                                 NeighboursFn neighbours_fn, CycleFn cycle_fn,
                                                 Less less = {}) {
  if (pending.empty()) return {};
  if (pending.size() == 1) {
    N node = std::move(pending.front());
    pending.clear();
    auto&& items = neighbours_fn(std::as_const(node));
    detail::reserve_more(pending, detail::size_hint(items));
    auto append = [&pending](N n) { pending.push_back(std::move(n)); };
    if (auto err = detail::take_items<N>(std::forward<decltype(items)>(items), append)) {
      std::rethrow_exception(err);
    }
    std::vector<N> one;
    one.push_back(std::move(node));
    return one;
  }
  auto [chunk, order] = detail::chunk_step(pending, id_fn, neighbours_fn, cycle_fn, less).take();
  std::vector<N> out;
  out.reserve(order.size());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    out.push_back(detail::take_node(chunk, *it));
  }
  return out;
}

}  // namespace qv::dag
