// The revision-set evaluation engine: turns a resolved IndexExpression (expr/index_expression.h)
// into a tree of position revsets (position_revset.h) over one composite index, and wraps it as
// a Revset (revset.h).
//
// Per expression kind the evaluator decides what is computed at once and what stays lazy:
//   lazy      Ancestors and Range (revision walks; their head and root lists are collected at
//             once), a dag range of one generation (children of the roots), Union, Intersection,
//             Difference and FilterWithin (merges and filters over their operands' walks)
//   eager     Commits, other dag ranges, Reachable, Heads, HeadsRange, Roots, ForkPoint, Bisect,
//             HasSize (reads at most count + 1 members), Latest (keeps at most count members and
//             reads one commit per candidate), Coalesce (steps its first operand once)
// Counts taken from the expression never size an allocation.
//
// Trees are walked without recursion, so expressions of any depth evaluate; lazy walks nest at
// most kMaxWalkDepth deep, deeper operands of a set operation being collected into lists first
// (an operand's failure then ends the evaluation instead of surfacing as an item later).
//
// Failures are RevsetEvaluationErrors: the evaluator's own ("Commit ID {} not found in index
// (index or view might be corrupted)", "Lower bound of generation ({}) is too large", "The revset
// has {} than the expected {} revisions") and those of predicates (a commit the store cannot
// read). The first failure ends the evaluation; nothing partial is kept.
//
// Threading: an evaluation runs on the calling thread; the result belongs to that thread and
// borrows the index.
#pragma once

#include <memory>

#include "qv/expr/index_expression.h"
#include "qv/index/engine_context.h"
#include "qv/index/position_revset.h"
#include "qv/index/revset.h"

namespace qv {

class CompositeIndex;
class Store;

// Throws RevsetEvaluationError.
std::unique_ptr<PositionRevset> evaluate_expression(const EngineContext& context,
                                                    const IndexExpression& expression);
std::unique_ptr<PositionPredicate> evaluate_predicate_expression(
    const EngineContext& context, const PredicateExpression& expression);

// The set of `expression` over `index`, which it borrows. `tree_diff` serves the path predicates
// for commits the changed-path index does not cover (null: such a test fails). Throws
// RevsetEvaluationError.
std::unique_ptr<Revset> evaluate_to_revset(const CompositeIndex& index,
                                           const IndexExpression& expression,
                                           std::shared_ptr<Store> store,
                                           std::shared_ptr<const CommitTreeDiff> tree_diff);

// The same, over `index` itself, which the set keeps: the owning form a shared read-only index
// hands out through a copy of itself (its read-only segments shared).
std::unique_ptr<Revset> evaluate_to_owning_revset(CompositeIndex index,
                                                  const IndexExpression& expression,
                                                  std::shared_ptr<Store> store,
                                                  std::shared_ptr<const CommitTreeDiff> tree_diff);

}  // namespace qv
