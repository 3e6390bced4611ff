// Suggestions for a mistyped name: the candidates whose Jaro similarity to it is above 0.7.
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The Jaro similarity of two texts, compared character by character (UTF-8 decoded; a byte that
// is no character counts as one of its own): 1 for equal texts (two empty ones included), 0 when
// one is empty or nothing matches.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidates more similar to `name` than 0.7, in ascending byte order.
std::vector<std::string> similar_names(std::string_view name,
                                       const std::vector<std::string_view>& candidates);

}  // namespace qv
