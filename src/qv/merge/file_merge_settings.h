// The two options of merging file contents: how finely conflicted regions are retried, and whether
// sides that made the same change agree. Read from `merge.hunk-level` ("line", default) and
// `merge.same-change` ("accept", default) when a repository is opened, and kept by its store.
//
// Threading: plain values.
#pragma once

namespace qv {

enum class FileMergeHunkLevel { Line, Word };

// Whether two or more sides that made the same change resolve to that change (Accept) or stay a
// conflict (Keep).
enum class SameChange { Keep, Accept };

struct FileMergeSettings {
  FileMergeHunkLevel hunk_level = FileMergeHunkLevel::Line;
  SameChange same_change = SameChange::Accept;

  friend bool operator==(const FileMergeSettings&, const FileMergeSettings&) = default;
};

}  // namespace qv
