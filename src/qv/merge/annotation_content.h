// The text that file annotation starts from: the content at a path of a commit's tree, with a
// conflict between files written out with conflict markers, and nothing for anything else.
//
// Threading: calls run on the calling thread; the store is shared.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/repo_path.h"
#include "qv/store/merged_tree.h"
#include "qv/store/store.h"

namespace qv {

// One version of a file as annotation traces it: which lines of the starting text are traced to
// it (pairs of line index here and in the starting text, ascending) and its text.
struct AnnotationSource {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> line_map;
  std::string text;
};

// The content at `path` in `tree`: a file's bytes; a conflict of files only written with markers
// (diff style, length chosen from the contents, line level, same changes accepted); empty text for
// anything else, an unreadable (access denied) value included. Throws BackendError.
std::string annotation_file_content(const Store& store, const RepoPath& path,
                                    const MergedTree& tree);

// The commit's content at `path` with an empty line map. Throws BackendError.
AnnotationSource commit_file_content_for_annotation(const StoreCommit& commit,
                                                    const RepoPath& path);

}  // namespace qv
