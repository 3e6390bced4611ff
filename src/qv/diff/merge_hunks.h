// Reading a content diff of the terms of a text merge as merge hunks.
//
// The diff's inputs are the removes of a term merge in order, then its adds in order, so the first
// remove is the base. An unchanged hunk becomes the resolved text it shares; a changed hunk is put
// back into the merge's shape (add0, remove0, add1, ...) and resolved by the trivial merge when it
// can be. Hunks borrow the diffed texts.
//
// Threading: an iterator belongs to one thread; it only reads the diff.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/term_merge.h"
#include "qv/diff/content_diff.h"
#include "qv/diff/diff_hunks.h"

namespace qv {

// The inputs of the diff of `terms`: the removes in order, then the adds in order.
std::vector<std::string_view> merge_diff_inputs(const TermMerge<std::string_view>& terms);

// The next hunk: one term where the inputs agree or the trivial merge resolves them under the
// iterator's same-change rule, else all 2k+1 terms. Nothing at the end.
std::optional<TermMerge<std::string_view>> merge_hunks_next(MergeDiffHunkIterator& iterator);

// The texts of all hunks joined, or nothing as soon as one hunk stays conflicted (later hunks are
// not computed). No hunks at all give the empty text.
std::optional<std::string> try_resolve_text_merge(MergeDiffHunkIterator& iterator);

}  // namespace qv
