#include "qv/diff/anchor_chain.h"

#include <algorithm>
#include <limits>

namespace qv {

// Patience sorting. Pile l holds the indices whose longest chain ending there has length l + 1;
// within a pile, later indices have smaller values (a later, larger one would extend the chain of
// the earlier one). So the indices of pile l that can precede j are a suffix of the pile, and the
// nearest of them is the pile's current top: taking the top as predecessor is the same choice as
// scanning backwards for the nearest longest predecessor. The first index ever placed on the
// highest pile is the smallest one reaching the maximal length.
std::vector<AnchorLink> find_anchor_chain(std::span<const uint64_t> permutation) {
  const std::size_t n = permutation.size();
  if (n == 0) return {};
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> prev(n, kNone);
  std::vector<std::size_t> tops;  // index on top of each pile; their values increase
  std::size_t end_of_longest = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const uint64_t value = permutation[j];
    const auto pile =
        std::lower_bound(tops.begin(), tops.end(), value,
                         [&](std::size_t top, uint64_t v) { return permutation[top] < v; }) -
        tops.begin();
    if (pile > 0) prev[j] = tops[pile - 1];
    if (static_cast<std::size_t>(pile) == tops.size()) {
      tops.push_back(j);
      end_of_longest = j;
    } else {
      tops[pile] = j;
    }
  }
  std::vector<AnchorLink> chain;
  chain.reserve(tops.size());
  for (std::size_t k = end_of_longest; k != kNone; k = prev[k]) {
    chain.push_back({permutation[k], k});
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace qv
