// Reading a MultiTextDiff as alternating unchanged and changed hunks.
//
// Every consumer of a diff (output formats, annotation, the merge of file texts) walks it this way.
// For a constructed diff the hunks alternate strictly; an unchanged hunk is left out when its
// region is empty in every input, a changed hunk never is.
//
// Threading: an iterator belongs to one thread; it only reads the diff.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qv/config/config_enums.h"
#include "qv/diff/content_diff.h"
#include "qv/core/small_vector.h"

namespace qv {

enum class TextDiffHunkKind : uint8_t { Unchanged = 0, Changed = 1 };

struct TextDiffHunk {
  TextDiffHunkKind kind = TextDiffHunkKind::Unchanged;
  // Entry 0 is the base's part, entry 1 + k the part of other text k. Borrowed from the texts.
  SmallVector<std::string_view, 2> contents;
};

class DiffHunkIterator {
 public:
  explicit DiffHunkIterator(const MultiTextDiff& diff);

  // The next hunk, or nothing once the regions are exhausted (and ever after).
  std::optional<TextDiffHunk> next();

 private:
  const MultiTextDiff* diff_;
  std::size_t previous_ = 0;  // index of the region most recently reached
  bool unchanged_done_ = false;
};

DiffHunkIterator diff_hunks(const MultiTextDiff& diff);
std::optional<TextDiffHunk> diff_hunks_next(DiffHunkIterator& iterator);

// The hunk walk of a diff whose inputs are the removes, then the adds, of a term merge, with what
// resolving each hunk as a merge needs beside it: contents [0, num_removes) are the removes.
struct MergeDiffHunkIterator {
  DiffHunkIterator hunks;
  uint64_t num_removes = 0;
  SameChange same_change = SameChange::Accept;
};

MergeDiffHunkIterator merge_diff_hunk_iter(const MultiTextDiff& diff, uint64_t num_removes,
                                           SameChange same_change);

}  // namespace qv
