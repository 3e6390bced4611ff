// Reading a text with conflict markers back into hunks, and turning an edited conflict file into a
// file merge again.
//
// The parser accepts what the writer (conflict_markers.h) produces in any style. A conflict is
// recognised only when it has exactly the expected number of sides and its marker lines are at
// least as long as the length the file was written with; anything else stays text, conflict by
// conflict. Labels on marker lines are ignored.
//
// Threading: parsing is a pure function; rebuilding uses the store from the calling thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/core/term_merge.h"
#include "qv/merge/file_merge_store.h"

namespace qv {

// The hunks of `text` in order, or nothing when no conflict of `num_sides` sides with markers of
// at least `marker_len` characters is found. Resolved text between conflicts is a one-term entry
// (never empty); each conflict has 2 * num_sides - 1 terms.
std::optional<std::vector<TermMerge<std::string>>> parse_conflict_markers(std::string_view text,
                                                                          std::size_t num_sides,
                                                                          std::size_t marker_len);

// The file merge an edited conflict file stands for. `file_merge` is the merge that was written
// with markers of length `marker_len`. Gives `file_merge` itself, writing nothing, when the text
// still holds the same hunks (or the same merged text); the whole text as one new file when no
// conflict is left; otherwise one new file per term, the resolved text going into every term, an
// absent term staying absent while its part stays empty. Terms that cancelled out of `file_merge`
// keep their ids.
TermMerge<std::optional<FileId>> rebuild_merge_from_marked_text(
    FileMergeStore& store, const RepoPath& path, const TermMerge<std::optional<FileId>>& file_merge,
    std::string_view text, std::size_t marker_len);

}  // namespace qv
