// The two options of merging file contents: how finely conflicted regions are retried, and whether
// sides that made the same change agree. Read from `merge.hunk-level` ("line", default) and
// `merge.same-change` ("accept", default) when a repository is opened, and kept by its store.
//
// Threading: plain values.
#pragma once

#include "qv/config/config_enums.h"

namespace qv {

struct FileMergeSettings {
  FileMergeHunkLevel hunk_level = FileMergeHunkLevel::Line;
  SameChange same_change = SameChange::Accept;

  friend bool operator==(const FileMergeSettings&, const FileMergeSettings&) = default;
};

}  // namespace qv
