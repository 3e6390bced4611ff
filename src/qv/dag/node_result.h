// Graph algorithms: generic walks over directed graphs that a caller describes by start nodes, an
// id function, a neighbours function and, where cycles are detected, a cycle handler. No walk
// recurses: the depth of a history never reaches the call stack.
//
// This header holds the value that flows through those walks: a node, or the error that took its
// place. Start sequences and neighbour sequences may yield either plain nodes or `NodeResult`s; an
// error item ends a walk at the point the walk's contract names.
//
// Threading: values only; no shared state.
#pragma once

#include <algorithm>
#include <exception>
#include <ranges>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"

namespace qv::dag {

// A value or the error that stands in its place.
template <class T>
class Fallible {
 public:
  using value_type = T;

  Fallible(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design

  static Fallible failed(std::exception_ptr error) {
    QV_ASSERT(error != nullptr, "a failed graph item must hold an error");
    return Fallible(std::in_place_index<1>, std::move(error));
  }

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::exception_ptr& error() const { return std::get<1>(v_); }

  // The value, or the error thrown.
  T take() && {
    if (!ok()) std::rethrow_exception(error());
    return std::get<0>(std::move(v_));
  }

 private:
  template <std::size_t I, class V>
  Fallible(std::in_place_index_t<I> tag, V&& v) : v_(tag, std::forward<V>(v)) {}

  std::variant<T, std::exception_ptr> v_;
};

template <class N>
using NodeResult = Fallible<N>;

namespace detail {

template <class T>
struct IsFallible : std::false_type {};
template <class T>
struct IsFallible<Fallible<T>> : std::true_type {};

// The node type of an item that is either a node or a `NodeResult` of one.
template <class Item>
struct NodeOf {
  using type = std::remove_cvref_t<Item>;
};
template <class T>
struct NodeOf<Fallible<T>> {
  using type = T;
};
template <class Item>
using node_of_t = typename NodeOf<std::remove_cvref_t<Item>>::type;

template <class Range>
using range_node_t = node_of_t<std::ranges::range_reference_t<Range>>;

// Whether the items of a range may be moved from: the range is owned by the walk (an rvalue) or
// yields temporaries.
template <class Range>
inline constexpr bool kMovableItems = !std::is_lvalue_reference_v<Range> ||
                                      !std::is_reference_v<std::ranges::range_reference_t<Range>>;

// Hands the node of `item` to `on_node`, or returns the error that the item holds.
template <class N, bool Move, class Item, class OnNode>
std::exception_ptr take_item(Item& item, OnNode& on_node) {
  if constexpr (IsFallible<std::remove_cvref_t<Item>>::value) {
    if (!item.ok()) return item.error();
    if constexpr (Move) {
      on_node(N(std::move(item.value())));
    } else {
      on_node(N(std::as_const(item.value())));
    }
  } else if constexpr (Move) {
    on_node(N(std::move(item)));
  } else {
    on_node(N(std::as_const(item)));
  }
  return nullptr;
}

// Takes the items of a range in order until the first error, which it returns.
template <class N, class Range, class OnNode>
std::exception_ptr take_items(Range&& range, OnNode&& on_node) {
  for (auto&& item : range) {
    if (auto err = take_item<N, kMovableItems<Range>>(item, on_node)) return err;
  }
  return nullptr;
}

template <class Range>
std::size_t size_hint(const Range& range) {
  if constexpr (std::ranges::sized_range<const Range>) {
    return static_cast<std::size_t>(std::ranges::size(range));
  } else {
    return 0;
  }
}

// Makes room for `extra` more elements without giving up geometric growth (an exact reserve on
// every step would copy the vector each time).
template <class T>
void reserve_more(std::vector<T>& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

// Collects a sequence of items into `NodeResult`s, errors kept in place.
template <class N, class Range>
std::vector<NodeResult<N>> collect_results(Range&& range) {
  std::vector<NodeResult<N>> out;
  out.reserve(size_hint(range));
  for (auto&& item : range) {
    using Item = std::remove_cvref_t<decltype(item)>;
    if constexpr (IsFallible<Item>::value) {
      if constexpr (kMovableItems<Range>) {
        out.push_back(std::move(item));
      } else {
        out.push_back(std::as_const(item));
      }
    } else if constexpr (kMovableItems<Range>) {
      out.emplace_back(N(std::move(item)));
    } else {
      out.emplace_back(N(std::as_const(item)));
    }
  }
  return out;
}

}  // namespace detail
}  // namespace qv::dag
