// The trivial merge: resolving a term merge by comparing whole term values, without looking inside
// them. It recognises a side that did not change, sides that made the same change, and changes
// that cancel out; everything else does not resolve.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "qv/core/error.h"
#include "qv/core/term_merge.h"
#include "qv/store/file_merge_settings.h"

namespace qv {

class TreeValue;
class RefTarget;

// Hashes of the term types that have no std::hash, consistent with their equality.
std::size_t hash_term_value(const TreeValue& value);
std::size_t hash_term_value(const RefTarget& target);

namespace detail {

// Hashing consistent with TermEqual: a pointer or an optional hashes what it holds.
struct TermHash {
  static constexpr std::size_t kAbsent = 0x5bd1e995;

  template <class T>
  std::size_t operator()(const T& term) const {
    if constexpr (requires { OptionalTerm<T>::get(term); }) {
      const auto* value = OptionalTerm<T>::get(term);
      return value ? (*this)(*value) : kAbsent;
    } else if constexpr (requires { std::hash<T>{}(term); }) {
      return std::hash<T>{}(term);
    } else {
      return hash_term_value(term);
    }
  }
};

}  // namespace detail

// The one input term the merge resolves to, or nullptr. Terms compare by value (pointer terms by
// what they point at); which term is returned is fixed:
// - one term: it;
// - [a0, r, a1]: a0 when the sides are equal under Accept, else a1 when a0 equals r, else a0 when
//   a1 equals r;
// - more terms: every distinct value is tallied (+1 per add, -1 per remove) and values that cancel
//   are dropped; one value left resolves to its first term, and under Accept two values left
//   resolve to the first term of the one with the positive count.
template <class T>
const T* trivial_merge(std::span<const T> terms, SameChange same_change) {
  QV_ASSERT(terms.size() % 2 == 1, "trivial_merge() requires an odd number of terms");
  const detail::TermEqual equal;
  if (terms.size() == 1) return &terms[0];
  if (terms.size() == 3) {
    if (same_change == SameChange::Accept && equal(terms[0], terms[2])) return &terms[0];
    if (equal(terms[0], terms[1])) return &terms[2];
    if (equal(terms[2], terms[1])) return &terms[0];
    return nullptr;
  }
  // Stored merges can hold any number of distinct terms, so the tally is a hash map. It is keyed
  // by the index of the first term holding each value.
  const auto hash_at = [terms](std::size_t i) { return detail::TermHash{}(terms[i]); };
  const auto equal_at = [terms, equal](std::size_t a, std::size_t b) {
    return equal(terms[a], terms[b]);
  };
  std::unordered_map<std::size_t, std::int32_t, decltype(hash_at), decltype(equal_at)> tally(
      terms.size(), hash_at, equal_at);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    tally.try_emplace(i, 0).first->second += i % 2 == 0 ? 1 : -1;
  }
  std::erase_if(tally, [](const auto& entry) { return entry.second == 0; });
  if (tally.size() == 1) {
    QV_ASSERT(tally.begin()->second == 1, "assertion failed: the value left counts once");
    return &terms[tally.begin()->first];
  }
  if (tally.size() == 2 && same_change == SameChange::Accept) {
    const auto first = tally.begin();
    const auto second = std::next(first);
    QV_ASSERT(first->second + second->second == 1,
              "assertion failed: the two values left count once together");
    return &terms[first->second > 0 ? first->first : second->first];
  }
  return nullptr;
}

template <class T>
const T* trivial_merge(const TermMerge<T>& merge, SameChange same_change) {
  return trivial_merge(merge.terms(), same_change);
}

// The executable flag of a file merge, one flag per term (absent for an absent term): the flag the
// flags resolve to; for a deleted file, the flag all present removes agree on; else nothing.
std::optional<bool> resolve_executable_bit(const TermMerge<std::optional<bool>>& flags);

}  // namespace qv
