// Merging divergent operation heads into one operation, the step that loading the repository at
// its current operation plugs into the head resolution (readonly_repo.h).
//
// The merged operation is written but not published: its parents are the given operations, first
// first, and the caller, which holds the operation-heads lock throughout, replaces them by it
// among the heads. Publishing here would wait on that lock.
//
// Threading: runs on the caller's thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qv/op/op_store.h"

namespace qv {

class RepoOpener;

// The description of the operation that reconciles divergent heads when a repository is loaded.
inline constexpr std::string_view kReconcileDescription = "reconcile divergent operations";

// No operation: the root operation, nothing written. One: that operation. Several: a transaction on
// the first, with each further one merged in (and the descendants of what it rewrote rebased) in
// list order, written unpublished with `description`, or "merge <n> operations" without one.
// Throws RepoOpenerError.
LoadedOperation merge_operation_heads(const RepoOpener& opener,
                                      std::vector<LoadedOperation> operations,
                                      std::optional<std::string_view> description);

// The resolver that loading hands to the head resolution: the heads merged with the reconcile
// description. No heads at all is a broken invariant of the resolution.
LoadedOperation reconcile_op_heads(const RepoOpener& opener, std::vector<LoadedOperation> op_heads);

}  // namespace qv
