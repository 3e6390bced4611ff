// The tree merger: a term merge of root tree ids becomes a term merge of tree ids in which every
// conflict sits as deep in the directory hierarchy as it can.
//
// It reads a directory's tree in every term, merges the entries name by name with the trivial
// merge (under the store's same-change rule), descends into entries that are directories in every
// term where they are present, hands every other unresolved entry to the file-content resolution
// (which resolves files only), and writes the merged trees bottom-up, each directory as soon as all
// of its entries are final. Every directory that was read is written again (the store gives the
// same id when nothing changed); a subdirectory whose written tree is empty is absent in its
// parent, while the root is returned as written, so a root that merges to nothing is the empty
// tree's id.
//
// Work (directory reads, file merges, directory writes) goes through a queue: reads and file
// merges start only while fewer than the backend's concurrency limit (at least 1) are queued, the
// others wait in path order (all file merges before all directory reads); writes never wait. The
// work runs on the calling thread, one item at a time, in the order it was started; the written
// trees do not depend on that order. No step recurses, so the depth of the trees costs no stack.
//
// Failures: the first store failure ends the merge and is thrown (BackendError); trees written
// before it stay in the store unreferenced. Broken invariants stop the program.
//
// Threading: one merge runs on the calling thread; the store is shared.
#pragma once

#include <memory>

#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/core/term_merge.h"
#include "qv/merge/tree_value_merge.h"
#include "qv/store/store.h"

namespace qv {

// One term when the whole merge resolved, else one written root tree per input term, in the
// input's positions. A one-term input is returned at once, without reading anything.
TermMerge<TreeId> run_tree_merger(const std::shared_ptr<Store>& store, TermMerge<TreeId> tree_ids);

// The value at `path` resolved without descending into directories: the trivial merge, else the
// merge of file contents (which writes the merged file). The value unchanged when neither
// resolves it.
TreeValueMerge resolve_merged_value(const Store& store, const RepoPath& path,
                                    const TreeValueMerge& value);

}  // namespace qv
