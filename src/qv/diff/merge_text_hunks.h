// The word-level retry of a conflicted hunk of a text merge.
//
// The hunk's own texts are diffed by words (its removes first, the first remove as base, then its
// adds) and every changed part is resolved by the trivial merge. The hunk becomes one merged text
// only when every part resolves; otherwise it comes back as it was, so a conflict never shows a
// mixture of merged and unmerged words and keeps its whole lines.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "qv/config/config_enums.h"
#include "qv/core/term_merge.h"

namespace qv {

struct TextMergeHunk {
  // The given hunk, unchanged; it still borrows the given texts.
  struct Kept {
    TermMerge<std::string_view> hunk;
  };
  // One term owning the merged text.
  struct Merged {
    TermMerge<std::string> hunk;
  };
  std::variant<Kept, Merged> value;
};

// A one-term hunk is kept without computing anything.
TextMergeHunk merge_text_hunks(TermMerge<std::string_view> hunk, SameChange same_change);

}  // namespace qv
