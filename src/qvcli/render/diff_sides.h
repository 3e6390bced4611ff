// One side of a changed path read for the diff outputs: as the text the statistics count
// (DiffSideText), as the terms the colour-words format pairs (DiffSideTerms), and as the mode,
// hash and content of the Git format (FileDiffPart). A file side's content stream is read to its
// end here; every other kind is turned into text without the store.
//
// A tree never reaches a file diff: meeting one stops the program.
//
// Threading: functions on the caller's thread.
#pragma once

#include <string>

#include "qv/core/repo_path.h"
#include "qv/core/term_merge.h"
#include "qv/diff/file_diff_part.h"
#include "qv/merge/conflict_markers.h"
#include "qv/merge/term_contents.h"
#include "qvcli/render/diff_stats.h"

namespace qv::cli {

// The Git mode of a submodule: what git itself writes and applies.
inline constexpr std::string_view kGitSubmoduleGitMode = "160000";

// A file read to its end; throws BackendError (ReadFile) when the stream fails.
DiffSideText read_file_side_text(const RepoPath& path, FileContent& file);

// The side as text: a file conflict with markers where it does not merge cleanly.
DiffSideText materialize_diff_side(const RepoPath& path, PathContent value,
                                   const ConflictMaterializeSettings& settings);

struct DiffSideTerms {
  TermMerge<std::string> terms = TermMerge<std::string>::resolved({});
  TermLabels labels = no_conflict_labels();  // none unless the side is a file conflict
  bool looks_binary = false;
};

DiffSideTerms read_file_side_terms(const RepoPath& path, FileContent& file);

// The side with a file conflict's terms kept apart.
DiffSideTerms materialize_diff_side_terms(const RepoPath& path, PathContent value);

// The side as the Git format shows it. Throws FileDiffPartError: AccessDenied naming `path`, or
// Backend for a failed read.
FileDiffPart unified_diff_file_part(const RepoPath& path, PathContent value,
                                    const ConflictMaterializeSettings& settings);

}  // namespace qv::cli
