// Graph algorithms: the closest node that two sets of nodes have in common when both are followed
// along their neighbours (in the system: the closest common ancestor of two sets of operations).
//
// The two sides expand alternately, one breadth-first level at a time, and the search stops at the
// first node of one side that the other side has already visited. Error items are kept in the
// level lists and raised only when processing reaches them, so a match found earlier in processing
// order wins over a failed read behind it. There is no cycle check: the visited sets alone make
// the search end on any finite graph.
//
// Threading: runs on the caller's thread; all state lives for one call.
#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "qv/dag/node_result.h"
#include "qv/dag/walk_ids.h"

namespace qv::dag {

// The first node of either side, in processing order, whose id the other side has visited; none
// when both sides run out. Side 1's level is processed before side 2's, each in list order, so
// a node in both start sets is returned as side 2's copy. Throws the first error item reached.
template <class Set1, class Set2, class IdFn, class NeighboursFn>
auto nearest_common_ancestor_node(Set1&& set1, Set2&& set2, IdFn id_fn,
                                  NeighboursFn neighbours_fn) {
  using N = detail::range_node_t<Set1>;
  using Id = detail::id_of_t<IdFn, N>;
  using List = std::vector<NodeResult<N>>;

  List work1 = detail::collect_results<N>(std::forward<Set1>(set1));
  List work2 = detail::collect_results<N>(std::forward<Set2>(set2));
  detail::IdSet<Id> visited1;
  detail::IdSet<Id> visited2;

  // Processes one level of a side; returns the matched node, if any, and leaves the next level in
  // `work`.
  auto process = [&](List& work, const detail::IdSet<Id>& other, detail::IdSet<Id>& own) {
    List next;
    for (NodeResult<N>& item : work) {
      if (!item.ok()) std::rethrow_exception(item.error());
      Id id = id_fn(std::as_const(item.value()));
      if (other.contains(id)) return std::optional<N>(std::move(item).value());
      if (own.insert(std::move(id)).second) {
        auto&& neighbours = neighbours_fn(std::as_const(item.value()));
        List items = detail::collect_results<N>(std::forward<decltype(neighbours)>(neighbours));
        detail::reserve_more(next, items.size());
        for (auto& n : items) next.push_back(std::move(n));
      }
    }
    work = std::move(next);
    return std::optional<N>();
  };

  while (!work1.empty() || !work2.empty()) {
    if (auto found = process(work1, visited2, visited1)) return found;
    if (auto found = process(work2, visited1, visited2)) return found;
  }
  return std::optional<N>();
}

}  // namespace qv::dag
