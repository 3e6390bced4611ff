// The colour-words body of one file whose sides may be conflicted: either both sides turned into
// text (conflict markers where they do not merge) and compared as texts, or the terms of the two
// sides paired and each pair shown as its own word diff inside a conflict block.
//
// Threading: functions on the caller's thread.
#pragma once

#include <string>

#include "qv/core/term_merge.h"
#include "qv/merge/conflict_markers.h"
#include "qvcli/render/diff_render.h"

namespace qv::cli {

// Numbers from 1 on both sides, left under "removed", right under "added". Binary sides are the
// caller's to show; they are not looked at here.
void write_color_words_file_hunks(Formatter& formatter, const TermMerge<std::string>& left,
                                  const TermMerge<std::string>& right, const TermLabels& left_labels,
                                  const TermLabels& right_labels, const ColorWordsSettings& settings,
                                  const ConflictMaterializeSettings& materialize);

// The pair form over sides already merged hunk by hunk (clean parts common to all terms).
LinePosition write_color_words_conflict_hunks(Formatter& formatter,
                                              const TermMerge<std::string>& lefts,
                                              const TermMerge<std::string>& rights,
                                              LinePosition position, const SideLabels& labels,
                                              const ColorWordsSettings& settings);

}  // namespace qv::cli
