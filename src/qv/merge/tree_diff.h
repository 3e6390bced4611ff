// The differences between two merged trees (of one store) under a path matcher: every path whose
// merged value differs and that the matcher reaches, in repository path order (component by
// component, so "a/b" comes before "a-b"), each with its value on both sides, directories
// included. A directory's own entry comes before the entries below it. The adaptors of
// tree_diff_adaptors.h shape this raw stream for their callers.
//
// A directory is read only when its value differs between the sides and the matcher's `visit_dir`
// does not rule it out. A side that the matcher excludes is absent: a directory keeps its value
// when the matcher can reach inside it, anything else when `matches_path` accepts it. A value that
// is a file in some term (file-like) is never read as a directory; beside a directory on the other
// side it counts as an empty directory.
//
// Failures: a failed directory read gives one entry at the directory's path carrying the error
// (whether or not the matcher accepts the path), nothing below that directory, and the walk goes
// on with the other paths. Trees of two different stores stop the program.
//
// Two walks give the same entries without read failures: the sequential walk (depth first, one
// frame per directory level) and the batched walk, which reads up to the backend's concurrency
// limit of directories per pass, always those with the smallest paths, and gives an entry out once
// no pending directory can still produce a smaller path. The stream uses the batched walk when the
// backend's limit is 2 or more (neither backend of this system answers more than 1). The batched
// walk always reads the root directory, and when a directory fails after its own entry was given
// out, the error follows as a second entry for that path.
//
// Threading: a stream belongs to one thread, borrows its matcher and shares the store.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include "qv/core/backend_error.h"
#include "qv/core/matchers.h"
#include "qv/core/repo_path.h"
#include "qv/merge/tree_value_merge.h"
#include "qv/store/merged_tree.h"

namespace qv {

struct TreeDiffValues {
  TreeValueMerge before;
  TreeValueMerge after;
};

struct TreeDiffEntry {
  RepoPath path;
  // The two sides (never both absent), or the failure of reading the directory at `path`.
  std::variant<TreeDiffValues, BackendError> values;
};

class TreeDiffStream {
 public:
  virtual ~TreeDiffStream() = default;
  // The next entry, or nothing at the end (and ever after).
  virtual std::optional<TreeDiffEntry> next() = 0;
};

// The raw stream from `before` to `after`. The stream must not outlive `matcher`.
std::unique_ptr<TreeDiffStream> new_tree_diff_stream(const MergedTree& before,
                                                     const MergedTree& after,
                                                     const Matcher& matcher);
std::unique_ptr<TreeDiffStream> new_sequential_tree_diff(const MergedTree& before,
                                                         const MergedTree& after,
                                                         const Matcher& matcher);
std::unique_ptr<TreeDiffStream> new_concurrent_tree_diff(const MergedTree& before,
                                                         const MergedTree& after,
                                                         const Matcher& matcher,
                                                         std::size_t read_limit);

}  // namespace qv
