// Statistics of a diff: per changed path, the lines added and removed, the change in size and the
// kind of change. Sides are compared as the texts the diff renderers show.
//
// Threading: values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/diff/diff_entry_path.h"
#include "qvcli/render/diff_render.h"

namespace qv::cli {

enum class PathChangeKind : uint8_t { Added = 0, Removed = 1, Modified = 2, Copied = 3, Renamed = 4 };

// One side of a file diff as text.
struct DiffSideText {
  std::string text;
  bool looks_binary = false;
};

// A file's content as a side: binary when a zero byte occurs among its first 8000 bytes.
DiffSideText file_side_text(std::string content);

struct LineCounts {
  uint64_t lines_added = 0;
  uint64_t lines_removed = 0;

  friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

struct DiffStatEntry {
  std::optional<LineCounts> line_counts;  // nothing when either side is binary
  DiffEntryPath path;
  int64_t bytes_delta = 0;  // right length minus left length
  PathChangeKind status = PathChangeKind::Modified;
};

using DiffStats = std::vector<DiffStatEntry>;

struct StatOptions {
  WhitespaceMode whitespace_mode = WhitespaceMode::CompareExact;
};

// The pieces of `slice` cut after every newline.
uint64_t count_slice_lines(std::string_view slice);

// The lines added and removed between two texts under a whitespace rule.
LineCounts count_text_line_changes(std::string_view left, std::string_view right,
                                   WhitespaceMode mode);

DiffStatEntry count_line_changes(DiffEntryPath path, PathChangeKind status, const DiffSideText& left,
                                 const DiffSideText& right, const StatOptions& options);

}  // namespace qv::cli
