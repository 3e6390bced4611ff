// The trivial merge: resolving a term merge by comparing whole term values, without looking inside
// them. It recognises a side that did not change, sides that made the same change, and changes
// that cancel out; everything else does not resolve.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/term_merge.h"
#include "qv/store/file_merge_settings.h"

namespace qv {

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
  // Merges this large are rare and short, so a list compared by value is cheaper than hashing and
  // needs no hash for the term types.
  struct Tally {
    std::size_t first;
    std::int32_t count;
  };
  std::vector<Tally> tally;
  tally.reserve(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::int32_t weight = i % 2 == 0 ? 1 : -1;
    bool found = false;
    for (Tally& entry : tally) {
      if (equal(terms[entry.first], terms[i])) {
        entry.count += weight;
        found = true;
        break;
      }
    }
    if (!found) tally.push_back({i, weight});
  }
  std::erase_if(tally, [](const Tally& entry) { return entry.count == 0; });
  if (tally.size() == 1) {
    QV_ASSERT(tally[0].count == 1, "assertion failed: the value left counts once");
    return &terms[tally[0].first];
  }
  if (tally.size() == 2 && same_change == SameChange::Accept) {
    QV_ASSERT(tally[0].count + tally[1].count == 1,
              "assertion failed: the two values left count once together");
    return &terms[tally[0].count > 0 ? tally[0].first : tally[1].first];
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
