// Half-open ranges of integers [start, end): generation distances, parent indexes and parent
// counts in revision-set expressions. The largest value of the type as `end` means unbounded.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace qv {

template <class T>
struct HalfOpenRange {
  T start = 0;
  T end = 0;

  bool contains(T value) const { return start <= value && value < end; }

  friend bool operator==(const HalfOpenRange&, const HalfOpenRange&) = default;
};

// Numbers of parent steps from the starting commits (0 = the commits themselves).
using GenerationRange = HalfOpenRange<std::uint64_t>;
// Indexes of the parents an ancestor walk follows, or numbers of parents a commit has.
using ParentsRange = HalfOpenRange<std::uint32_t>;

inline constexpr GenerationRange kUnboundedGenerations{0,
                                                       std::numeric_limits<std::uint64_t>::max()};
inline constexpr ParentsRange kAllParents{0, std::numeric_limits<std::uint32_t>::max()};

// "start..end".
template <class T>
std::string debug_string(const HalfOpenRange<T>& range) {
  return std::to_string(range.start) + ".." + std::to_string(range.end);
}

}  // namespace qv
