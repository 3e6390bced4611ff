// Graph algorithms: the id tables every walk keeps.
//
// A walk keys its sets and tables by the id its caller's id function gives. Ids are copied into
// the tables; a caller whose ids outlive the walk may return `std::reference_wrapper<const Id>`
// instead, and the tables then hold references and compare and hash what they refer to.
//
// Threading: values only; no shared state.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv/core/error.h"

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

// Numbers the distinct ids of a walk 0, 1, 2, ... in the order they are first met, so that a walk
// keeps its per-node state in plain vectors indexed by that number. Open addressing over one flat
// array of slots, each holding an id's number and 32 bits of its hash, so that a probe touches
// one slot and compares ids only on a likely match; no allocation per id beyond the id itself,
// which matters on histories of millions of commits.
template <class Id>
class IdIndex {
 public:
  // The number of `id` and whether it is new; only a new id is copied (or moved) into the index.
  template <class K>
  requires std::is_same_v<std::remove_cvref_t<K>, Id> std::pair<std::size_t, bool> insert(K&& id) {
    if (2 * (ids_.size() + 1) > slots_.size()) grow();
    const std::size_t hash = IdHash()(id);
    std::size_t s = home(hash);
    for (;; s = (s + 1) & mask()) {
      const Slot slot = slots_[s];
      if (slot.number == kEmpty) break;
      if (slot.hash == fragment(hash) && IdEq()(ids_[slot.number], id)) {
        return {slot.number, false};
      }
    }
    QV_ASSERT(ids_.size() < kEmpty, "too many distinct ids for one walk");
    slots_[s] = Slot{static_cast<std::uint32_t>(ids_.size()), fragment(hash)};
    ids_.emplace_back(std::forward<K>(id));
    hashes_.push_back(hash);
    return {ids_.size() - 1, true};
  }

 private:
  static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);
  struct Slot {
    std::uint32_t number = kEmpty;
    std::uint32_t hash = 0;
  };

  static std::uint32_t fragment(std::size_t hash) noexcept {
    return static_cast<std::uint32_t>(hash);
  }
  std::size_t mask() const noexcept { return slots_.size() - 1; }
  // Fibonacci hashing: the top bits of the product, so that hashes that differ only in high bits
  // (or, like std::hash of an integer, are the value itself) spread over the table.
  std::size_t home(std::size_t hash) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{hash} * 0x9e3779b97f4a7c15u) >> shift_);
  }

  void grow() {
    const std::size_t capacity = slots_.empty() ? 16 : 2 * slots_.size();
    shift_ = 64 - std::countr_zero(capacity);
    slots_.assign(capacity, Slot{});
    for (std::size_t number = 0; number < ids_.size(); ++number) {
      std::size_t s = home(hashes_[number]);
      while (slots_[s].number != kEmpty) s = (s + 1) & mask();
      slots_[s] = Slot{static_cast<std::uint32_t>(number), fragment(hashes_[number])};
    }
  }

  std::vector<Id> ids_;
  // The full hash of each id, for growing the table.
  std::vector<std::size_t> hashes_;
  // A power of two in size, at most half full.
  std::vector<Slot> slots_;
  int shift_ = 64;
};

}  // namespace qv::dag::detail
