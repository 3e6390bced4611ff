// The longest increasing chain of anchor pairs, the step of the unchanged-region search that
// decides which of the rare tokens shared by two windows are kept as matches.
//
// Threading: pure function.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

struct AnchorLink {
  uint64_t left_rank = 0;
  uint64_t right_rank = 0;

  friend bool operator==(const AnchorLink&, const AnchorLink&) = default;
};

// `permutation` holds 0..n-1, entry j being the left rank of the j-th anchor on the right side.
// Returns a longest strictly increasing subsequence as (permutation[j], j), ascending. Ties: the
// chain ends at the smallest j reaching the maximal length, each element's predecessor is the
// nearest (largest index) one giving it its length, and without any increasing pair the result is
// the single element j = 0. O(n log n).
std::vector<AnchorLink> find_anchor_chain(std::span<const uint64_t> permutation);

}  // namespace qv
