// Graph algorithms: the id tables every walk keeps.
//
// A walk keys its sets and tables by the id its caller's id function gives. Ids are copied into
// the tables; a caller whose ids outlive the walk may return `std::reference_wrapper<const Id>`
// instead, and the tables then hold references and compare and hash what they refer to.
//
// Threading: values only; no shared state.
#pragma once

#include <functional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace qv::dag::detail {

template <class T>
struct Unwrap {
  static const T& get(const T& v) { return v; }
  using type = T;
};
template <class T>
struct Unwrap<std::reference_wrapper<T>> {
  static const T& get(const std::reference_wrapper<T>& v) { return v.get(); }
  using type = std::remove_const_t<T>;
};

struct IdHash {
  template <class T>
  std::size_t operator()(const T& v) const {
    return std::hash<typename Unwrap<T>::type>{}(Unwrap<T>::get(v));
  }
};

struct IdEq {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return Unwrap<T>::get(a) == Unwrap<T>::get(b);
  }
};

// The id type that the id function `IdFn` gives for a node `N`, as the tables store it.
template <class IdFn, class N>
using id_of_t = std::decay_t<std::invoke_result_t<IdFn&, const N&>>;

template <class Id>
using IdSet = std::unordered_set<Id, IdHash, IdEq>;

template <class Id, class V>
using IdMap = std::unordered_map<Id, V, IdHash, IdEq>;

}  // namespace qv::dag::detail
