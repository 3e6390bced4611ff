/*
 * Looks a path up in a merged tree, reads the value through a store adaptor and flattens it to one
 * string; the commit entry point first fetches the commit's tree.
 */
#include "qv/merge/annotation_content.h"

#include <variant>

#include "qv/merge/conflict_markers.h"
#include "qv/merge/file_merge_store.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/term_contents.h"
#include "qv/store/store_commit.h"

namespace qv {

std::string annotation_file_content(const Store& store, const RepoPath& path,
                                    const MergedTree& tree) {
  StoreFileMergeStore files(store);
  PathContent content =
      read_path_value_contents(files, path, merged_tree_path_value(tree, path), tree.labels());
  if (auto* file = std::get_if<FileContent>(&content.value)) {
    return read_file_content_to_end(*file, path);
  }
  if (auto* conflict = std::get_if<FileConflictContent>(&content.value)) {
    return materialize_file_merge_bytes(conflict->contents, conflict->labels,
                                        ConflictMaterializeSettings{});
  }
  // Symlinks, trees and the remaining kinds of content end here, so a caller cannot tell them from
  // an empty file.
  return {};
}

AnnotationSource commit_file_content_for_annotation(const StoreCommit& commit,
                                                    const RepoPath& path) {
  const MergedTree tree = commit_merged_tree(commit);
  // The braces leave the line map empty; only the text is filled in.
  return AnnotationSource{{}, annotation_file_content(*commit.store, path, tree)};
}

}  // namespace qv
