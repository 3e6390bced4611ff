// The per-commit tests of revision sets (description(), author(), committer_date(), merges(),
// signed(), conflicts(), divergent(), extension tests) as predicates over index positions, and
// the parent-in-set test behind a dag range of one generation. The tests that look at what a
// commit changed are in diff_predicates.h.
//
// Each test maps the position to its commit through the index; all but the parent tests read the
// commit through the store (whose cache may answer) and compare one field. Nothing is cached per
// commit. A commit that cannot be read makes the test throw RevsetEvaluationError (Backend).
// Patterns are compiled once per build and shared by every callable made from the predicate.
//
// Threading: predicates and their callables belong to one thread; matchers and the divergence
// state are shared without synchronisation between the callables of one predicate.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "qv/core/commit.h"
#include "qv/core/object_id.h"
#include "qv/expr/revset_predicate.h"
#include "qv/index/engine_context.h"
#include "qv/index/position_revset.h"

namespace qv {

class Store;

// The predicate of one per-commit test. Never fails.
std::unique_ptr<PositionPredicate> build_filter_predicate(const EngineContext& context,
                                                          const RevsetPredicate& predicate);

// Commits of which at least two commits of their change are visible: among `visible_heads` or
// their ancestors. Visibility is marked lazily, as deep as the tested changes reach, and what one
// test marks serves the later ones. Every head must be indexed.
std::unique_ptr<PositionPredicate> build_divergent_predicate(
    const EngineContext& context, std::span<const CommitId> visible_heads);

// Whether some parent of the commit is one of `roots` (descending, distinct). Reads only the
// index.
std::unique_ptr<PurePredicateFn> parent_in_set_predicate(PositionList roots);

// The first line of a description: the text before the first line feed, without a carriage
// return right before it; the whole text when it has no line feed.
std::string_view description_subject(std::string_view description);

// The commit at `pos`, read through the store; a store failure is thrown as
// RevsetEvaluationError (Backend).
StoreCommit read_commit_at(const Store& store, const CompositeIndex& index,
                           GlobalCommitPosition pos);

}  // namespace qv
