// Lowering a resolved, optimised revision-set tree into the commit index's own form
// (expr/index_expression.h): every notion the index does not know (all visible commits, the visible
// heads, the root, complements, scopes of other visibility) is spelled out with explicit commit
// lists taken from a VisibilityContext.
//
// Filters are recognised only as the second operand of an intersection, where the optimiser puts
// them; anywhere else a filter is tested over all visible commits.
//
// Depth: trees may be deep along first children (revset_node.h); the lowering walks them with an
// explicit stack.
//
// Threading: pure functions.
#pragma once

#include <span>

#include "qv/core/object_id.h"
#include "qv/expr/index_expression.h"
#include "qv/expr/revset_node.h"

namespace qv {

// What lowering reads besides the tree. The lists are borrowed for the duration of one lowering;
// every list placed into the result is a copy.
struct VisibilityContext {
  // The commits the expression refers to (hidden ones included): they count as visible heads for
  // all(), descendants and the "visible heads or referenced" set.
  std::span<const CommitId> named_commits;
  std::span<const CommitId> visible_heads;
  CommitId root;
};

IndexExpression::Ptr lower_to_index_expression(const ResolvedRevsetNode& node,
                                               const VisibilityContext& context);
IndexPredicate::Ptr lower_predicate(const ResolvedRevsetNode& node,
                                    const VisibilityContext& context);
// The ancestors of the referenced commits and the visible heads.
IndexExpression::Ptr all_visible_expression(const VisibilityContext& context);

}  // namespace qv
