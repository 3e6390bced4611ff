// Graph algorithms: the items of a graph drawn as a log. Each item is one node's value with the
// ordered list of its edges to the nodes it descends from; an edge also says how its target is
// related to the node, since the displayed set is usually a subset of the history.
//
// `invert_graph` turns a children-first graph into a parents-first graph whose edges point to
// children (for logs shown oldest first).
//
// Threading: values only; `invert_graph` runs on the caller's thread.
#pragma once

#include <cstdint>
#include <exception>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv/dag/node_result.h"
#include "qv/dag/walk_ids.h"

namespace qv::dag {

enum class GraphEdgeKind : std::uint8_t {
  // The target is outside the displayed set and has no ancestor in it; it is not a node of the
  // graph.
  Missing = 0,
  // The target is a parent of the node and a node of the graph.
  Direct = 1,
  // The target is a node of the graph reached only through parents outside the set.
  Indirect = 2,
};

template <class T>
struct GraphNodeEdge {
  T target;
  GraphEdgeKind kind;

  static GraphNodeEdge missing(T target) { return {std::move(target), GraphEdgeKind::Missing}; }
  static GraphNodeEdge direct(T target) { return {std::move(target), GraphEdgeKind::Direct}; }
  static GraphNodeEdge indirect(T target) { return {std::move(target), GraphEdgeKind::Indirect}; }

  bool operator==(const GraphNodeEdge&) const = default;
};

// One node of a graph with its edges, in the order the producer lists them (for commits: following
// the order of the parents).
template <class N, class T>
struct GraphItem {
  N node;
  std::vector<GraphNodeEdge<T>> edges;

  bool operator==(const GraphItem&) const = default;
};

// The targets of the edges that link two nodes of the graph (every kind but `Missing`), in list
// order, as a view over `edges`.
template <class T>
auto non_missing_targets(const std::vector<GraphNodeEdge<T>>& edges) {
  return edges | std::views::filter([](const GraphNodeEdge<T>& e) {
           return e.kind != GraphEdgeKind::Missing;
         }) |
         std::views::transform([](const GraphNodeEdge<T>& e) -> const T& { return e.target; });
}

namespace detail {

template <class Input>
concept PullSource = requires(Input& input) {
  {input.next()};
};

// Feeds every item of `input` (a range, or an object whose `next()` returns an optional item) to
// `on_item` in order.
template <class Input, class OnItem>
void for_each_input_item(Input&& input, OnItem&& on_item) {
  if constexpr (PullSource<std::remove_reference_t<Input>>) {
    while (auto item = input.next()) on_item(std::move(*item));
  } else {
    for (auto&& item : input) {
      if constexpr (kMovableItems<Input>) {
        on_item(std::move(item));
      } else {
        on_item(std::as_const(item));
      }
    }
  }
}

}  // namespace detail

// The nodes of a children-first graph in the reverse order, each with edges to its children in
// the order those children were read; every edge keeps its kind. `input` yields `GraphItem`s or
// `Fallible<GraphItem>`s (a range, or an object with `next()` returning an optional of one); the
// first error is thrown and nothing else is returned.
template <class N, class T, class Input, class NodeIdFn>
std::vector<GraphItem<N, T>> invert_graph(Input&& input, NodeIdFn node_id) {
  std::vector<N> entries;
  detail::IdMap<T, std::vector<GraphNodeEdge<T>>> inverted;
  auto take = [&](GraphItem<N, T> item) {
    for (GraphNodeEdge<T>& edge : item.edges) {
      inverted[std::move(edge.target)].push_back(
          GraphNodeEdge<T>{node_id(std::as_const(item.node)), edge.kind});
    }
    entries.push_back(std::move(item.node));
  };
  detail::for_each_input_item(std::forward<Input>(input), [&](auto&& item) {
    using Item = std::remove_cvref_t<decltype(item)>;
    if constexpr (detail::IsFallible<Item>::value) {
      if (!item.ok()) std::rethrow_exception(item.error());
      take(std::forward<decltype(item)>(item).value());
    } else {
      take(std::forward<decltype(item)>(item));
    }
  });

  std::vector<GraphItem<N, T>> out;
  out.reserve(entries.size());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::vector<GraphNodeEdge<T>> edges;
    if (auto found = inverted.find(node_id(std::as_const(*it))); found != inverted.end()) {
      edges = std::move(found->second);
      inverted.erase(found);
    }
    out.push_back(GraphItem<N, T>{std::move(*it), std::move(edges)});
  }
  return out;
}

}  // namespace qv::dag
