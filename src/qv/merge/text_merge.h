// Merging the texts of a conflicted file: a term merge of 2k+1 byte strings (add0, remove0, add1,
// ..., addk) is cut into regions by a line diff of all terms, regions that every term shares are
// kept, and regions where they differ are resolved by the trivial merge under the same-change rule.
// At the word hunk level, a region that stays conflicted is retried word by word. Texts are bytes;
// no encoding is assumed and line endings are kept as they are.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/term_merge.h"
#include "qv/store/file_merge_settings.h"

namespace qv {

struct TextMergeOutcome {
  // The whole merged text.
  struct Resolved {
    std::string text;
  };
  // The hunks in text order: each conflicted hunk with all its terms, and each run of resolved
  // hunks between them joined into one term. There is no empty resolved entry, no two resolved
  // entries in a row, and at least one conflicted entry.
  struct Conflict {
    std::vector<TermMerge<std::string>> hunks;
  };
  std::variant<Resolved, Conflict> value;

  bool is_resolved() const { return std::holds_alternative<Resolved>(value); }
};

TextMergeOutcome merge_file_texts(const TermMerge<std::string_view>& terms,
                                  const FileMergeSettings& settings);
TextMergeOutcome merge_file_texts(const TermMerge<std::string>& terms,
                                  const FileMergeSettings& settings);

// The merged text, or nothing when some region stays conflicted.
std::optional<std::string> try_merge_file_contents(const TermMerge<std::string_view>& terms,
                                                   const FileMergeSettings& settings);
std::optional<std::string> try_merge_file_contents(const TermMerge<std::string>& terms,
                                                   const FileMergeSettings& settings);

// The merge as whole texts, not simplified: one term when everything resolves, else one text per
// input term with every resolved region replaced by its merged text.
TermMerge<std::string> merge_file_texts_to_term_merge(const TermMerge<std::string_view>& terms,
                                                      const FileMergeSettings& settings);
TermMerge<std::string> merge_file_texts_to_term_merge(const TermMerge<std::string>& terms,
                                                      const FileMergeSettings& settings);

}  // namespace qv
