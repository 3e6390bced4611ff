// Graph algorithms: the heads of a node set, that is the candidates that no other candidate
// reaches along neighbours (in the system: operation heads that are not ancestors of others).
//
// The ancestors of all candidates are walked together one level at a time; the walk stops as soon
// as a level leaves at most one new node while no root (a node without neighbours) has been met,
// so heads whose histories meet soon read only down to the meeting point.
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

// The candidates that are not reached from another candidate, in the order they were first given.
// With one candidate or none nothing is read. Throws the first error item met. Nodes are copied
// from the heads into the first level, so they must be cheap to copy.
template <class Start, class IdFn, class NeighboursFn>
auto heads_of_nodes(Start&& start, IdFn id_fn, NeighboursFn neighbours_fn) {
  using N = detail::range_node_t<Start>;
  using Id = detail::id_of_t<IdFn, N>;

  // The heads set, kept in first-seen order so that the walk and its result are deterministic.
  std::vector<std::optional<N>> heads;
  detail::IdMap<Id, std::size_t> head_index;
  auto add_head = [&](N node) {
    if (head_index.emplace(id_fn(std::as_const(node)), heads.size()).second) {
      heads.emplace_back(std::move(node));
    }
  };
  if (auto err = detail::take_items<N>(std::forward<Start>(start), add_head)) {
    std::rethrow_exception(err);
  }

  std::vector<N> frontier;
  frontier.reserve(heads.size());
  detail::IdSet<Id> visited;
  for (const auto& head : heads) {
    frontier.push_back(*head);
    visited.insert(id_fn(*head));
  }
  bool root_met = false;

  while (frontier.size() > 1 || (frontier.size() == 1 && root_met)) {
    std::vector<N> level;
    auto add = [&level](N node) { level.push_back(std::move(node)); };
    for (const N& node : frontier) {
      auto&& neighbours = neighbours_fn(node);
      const std::size_t before = level.size();
      detail::reserve_more(level, detail::size_hint(neighbours));
      if (auto err = detail::take_items<N>(std::forward<decltype(neighbours)>(neighbours), add)) {
        std::rethrow_exception(err);
      }
      if (level.size() == before) root_met = true;
    }

    frontier.clear();
    for (N& node : level) {
      Id id = id_fn(std::as_const(node));
      if (auto it = head_index.find(id); it != head_index.end()) {
        heads[it->second].reset();
        head_index.erase(it);
      }
      // A candidate reached from another leaves the heads above; the visited filter then keeps
      // it from being expanded a second time.
      if (visited.insert(std::move(id)).second) frontier.push_back(std::move(node));
    }
  }

  std::vector<N> result;
  result.reserve(head_index.size());
  for (auto& head : heads) {
    if (head) result.push_back(std::move(*head));
  }
  return result;
}

}  // namespace qv::dag
