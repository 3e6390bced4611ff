// Rewrites a revision-set tree into the forms the commit index evaluates directly: ranges, heads
// ranges, differences and filters marked with AsFilter.
//
// optimize_expression runs eleven steps in a fixed order; the order matters (each step relies on
// the shapes the previous ones leave). Every step is a pure function of the tree: it reads no
// repository, reports no error and never changes a node in place. A step returns a new root, or
// null when it changed nothing; a new tree shares every subtree the step left alone, and a step
// that changes nothing allocates nothing.
//
//   1 wrap_referenced_commits       wrap the root in WithinReference listing every named id
//   2 expand_differences_and_ranges a ~ b -> a & ~b; Range -> ancestors(heads, g, p) & ~::roots
//   3 drop_trivial_operands         none, all, empty Commits and double negation go
//   4 merge_nested_generations      ancestors of ancestors (descendants of descendants) merge
//   5 left_chain_intersections      a & (b & c) -> (a & b) & c
//   6 order_intersection_operands   stable order of chain operands by rank
//   7 merge_ancestors_unions        ::x | ::y -> ::(x | y); ~::x & ~::y -> ~::(x | y)
//   8 gather_filters                filters move to the right end of a chain as AsFilter
//   9 form_heads_ranges             heads(...) and ::(...) of range-like sets -> HeadsRange
//  10 form_differences_and_ranges   a & ~b -> a ~ b or a Range
//  11 negated_ancestors_to_ranges   ~::x -> Range { roots: x, heads: visible heads or referenced }
//
// Step 1 records the commits the expression names: lowering adds them to the visible heads, so that
// hidden commits named in the text stay reachable.
//
// Depth: trees may be as deep as their text is long along first children (revset_node.h); every
// walk here is a loop with an explicit stack, so any depth is handled.
//
// Threading: pure functions; trees are shared read-only.
#pragma once

#include <functional>
#include <optional>

#include "qv/expr/revset_node.h"

namespace qv {

template <class State>
struct RevsetRewriteRules {
  using Ptr = RevsetNodePtr<State>;
  // Empty: visit the node's children. A value: the node's result (null = unchanged); neither the
  // children nor the post-rule see the node.
  std::function<std::optional<Ptr>(const Ptr&)> pre_rule;
  // A replacement for a node whose children are already rewritten, or null.
  std::function<Ptr(const Ptr&)> post_rule;
};

// The bottom-up walk that every step uses. Null when nothing changed.
template <class State>
RevsetNodePtr<State> rewrite_tree(const RevsetNodePtr<State>& tree,
                                  const RevsetRewriteRules<State>& rules);

template <class State>
RevsetNodePtr<State> optimize_expression(RevsetNodePtr<State> tree);

// The steps, each returning null when the tree is unchanged.
template <class State>
RevsetNodePtr<State> wrap_referenced_commits(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> expand_differences_and_ranges(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> drop_trivial_operands(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> merge_nested_generations(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> left_chain_intersections(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> order_intersection_operands(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> merge_ancestors_unions(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> gather_filters(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> form_heads_ranges(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> form_differences_and_ranges(const RevsetNodePtr<State>& tree);
template <class State>
RevsetNodePtr<State> negated_ancestors_to_ranges(const RevsetNodePtr<State>& tree);

// g1 (+) g2 for ancestors(ancestors(h, g2), g1): empty when either is, else the sums of the starts
// and of g1.end and g2.end - 1, saturating.
GenerationRange add_generations(GenerationRange outer, GenerationRange inner);

}  // namespace qv
