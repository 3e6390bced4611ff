// What the revision-set evaluator and its predicates work with while they build a set: the
// commit store (predicates read commits through it), the composite index the set is evaluated
// on, and the tree comparisons used where the changed-path index has no answer.
//
// Threading: one evaluation, on one thread; the store and the tree comparisons are shared.
#pragma once

#include <memory>

#include "qv/index/commit_tree_diff.h"

namespace qv {

class CompositeIndex;
class Store;

struct EngineContext {
  std::shared_ptr<Store> store;
  const CompositeIndex& index;
  // Null when no layer has installed one (see commit_tree_diff.h).
  std::shared_ptr<const CommitTreeDiff> tree_diff;
};

}  // namespace qv
