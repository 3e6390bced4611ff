// Bounds on how deeply expression trees nest, so that no text, alias definition or chain of
// operators can make the recursive passes over a tree exhaust the stack. Parentheses and calls are
// bounded by the grammar (peg::kMaxNesting); the trees built from a text, and the trees alias
// expansion makes, are bounded here (long operator chains nest without any parenthesis).
//
// Threading: constants and a stateless function.
#pragma once

#include <cstddef>
#include <string>

namespace qv {

inline constexpr std::size_t kMaxExpressionDepth = 1000;

inline std::string nested_too_deeply_message(std::size_t limit) {
  return "Expression is nested more than " + std::to_string(limit) + " levels deep";
}

}  // namespace qv
