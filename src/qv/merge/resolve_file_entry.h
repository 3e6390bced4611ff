// Resolving a conflicted file entry of a tree merge by merging the contents of its terms.
//
// Threading: one call runs on the calling thread; the store decides whether it may be shared.
#pragma once

#include <optional>

#include "qv/core/repo_path.h"
#include "qv/core/term_merge.h"
#include "qv/core/tree_record.h"
#include "qv/merge/file_merge_store.h"
#include "qv/store/file_merge_settings.h"

namespace qv {

// The value to store at `path` for the conflicted file entry `entry`, or nothing when it does not
// resolve: some term is absent or not a file, the executable flags or copy ids do not merge
// trivially, or the contents conflict. Contents are read only when the file ids do not merge
// trivially, and only for the terms left after cancelling equal pairs; the merged text is written
// as a new file.
std::optional<TreeValue> resolve_file_entry_by_content(FileMergeStore& store, const RepoPath& path,
                                                       const TermMerge<const TreeValue*>& entry,
                                                       const FileMergeSettings& settings);

}  // namespace qv
