// Restoring paths: the content of the paths a matcher selects taken from one tree (the source)
// into another (the destination), every other path of the destination kept.
//
// The restore is a three-term merge of labelled trees, destination - base + restored, where base
// and restored hold only the selected paths of the destination and of the source. A conflicted
// input stays a conflict, and a conflict the restore makes names where each side came from:
// "<destination label> (restore destination)", "base files for restore (from <destination
// label>)" and "restored files (from <source label>)".
//
// Failures: the store's BackendError; no partial tree is returned.
//
// Threading: runs on the calling thread; the trees' store is shared.
#pragma once

#include <string_view>

#include "qv/core/matchers.h"
#include "qv/store/merged_tree.h"

namespace qv {

// A matcher that selects every path gives the source itself, labels included, reading nothing.
MergedTree restore_paths_in_tree(const MergedTree& source, const MergedTree& destination,
                                 std::string_view source_label, std::string_view destination_label,
                                 const Matcher& matcher);

// The selected entries of `tree` on empty trees of its width carrying `labels`, written.
MergedTree select_matching_paths(const MergedTree& tree, TermLabels labels, const Matcher& matcher);

}  // namespace qv
