// How deeply expression trees may nest, and how that depth is counted, for every expression
// language (revision sets, file sets) and for the trees alias expansion builds.
//
// A tree's depth is what recursive passes over it see. A chain of left-associative operators
// (a & b & c ..., a ~ b ~ c ..., x followed by any number of postfix operators) nests once per
// operator along the first operand, but every pass walks such a chain with a loop, so the chain
// adds no depth: a chain link counts as deep as its first operand, or one deeper than its other
// operand, whichever is more. Each other nesting counts one level: parentheses that hold another
// operand, prefix operators, items of a union, call arguments, pattern values and alias
// expansions. Parentheses and calls are also bounded by the grammar (peg::kMaxNesting).
//
// Threading: constants and stateless functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace qv {

inline constexpr std::size_t kMaxExpressionDepth = 1000;

inline std::string nested_too_deeply_message(std::size_t limit) {
  return "Expression is nested more than " + std::to_string(limit) + " levels deep";
}

inline std::string input_too_long_message(std::size_t limit) {
  return "Expression is longer than " + std::to_string(limit) + " bytes";
}

// The depth of a chain link from the depths of its first and of its other operand.
inline std::size_t chain_link_depth(std::size_t first_operand, std::size_t other_operand) {
  return std::max(first_operand, other_operand + 1);
}

// The depth of a node that nests `inner` (the deepest of its nested children) one level down.
inline std::size_t nesting_depth(std::size_t inner) { return inner + 1; }

// `depth`, or throws make_error() when it passes kMaxExpressionDepth.
template <class MakeError>
std::size_t checked_expression_depth(std::size_t depth, MakeError&& make_error) {
  if (depth > kMaxExpressionDepth) throw make_error();
  return depth;
}

}  // namespace qv
