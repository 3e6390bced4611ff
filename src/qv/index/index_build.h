// Building the index of an operation that has none, and recording the changed paths of commits
// an operation's index already holds.
//
// build_index_at_operation walks the operation log back from the operation to the nearest
// operation with a link (the parent operation), gathers every commit id that the operations after
// it refer to (their views and recorded predecessors), and adds those commits and their ancestors
// that the parent's index lacks to a mutable index on top of it, parents first, in the order of
// topo_order_checked (latest committer time first among the free commits, then the greater commit
// id). The result is saved and linked to the operation.
//
// Memory: the build keeps, per commit it adds, its ids, parent and predecessor ids and committer
// time, never the whole commit record; each commit is read from the store once (twice when its
// changed paths are recorded). Every walk uses explicit work lists, never recursion.
//
// Threading: runs on the caller's thread; it shares nothing mutable and takes no lock. Nothing is
// written before the final save, so a failure leaves the store's files as they were.
#pragma once

#include <cstdint>

#include "qv/index/default_index_store.h"

namespace qv {

class LoadedOperation;
class Store;

// The index of `operation`, built and linked (traced as `build_index_at_operation`, target
// "qv_lib::default_index::store"). Throws DefaultIndexStoreFailure.
DefaultReadonlyIndex build_index_at_operation(const DefaultIndexStore& index_store,
                                              const LoadedOperation& operation, const Store& store);

// Records the changed paths of at most `max_commits` indexed commits of the operation `op_id`,
// which must be linked: first the commits after the covered run, then those just below it. The
// new segment is saved and the operation's link rewritten. Throws DefaultIndexStoreFailure.
DefaultReadonlyIndex build_changed_path_index_at_operation(const DefaultIndexStore& index_store,
                                                           const OperationId& op_id,
                                                           const Store& store,
                                                           std::uint32_t max_commits);

}  // namespace qv
