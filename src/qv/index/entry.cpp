/*
 * Renders positions and entries as debug text, and finds the segment of a chain that owns a global
 * position.
 */
#include "qv/index/entry.h"

#include <fmt/format.h>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/index/readonly.h"

namespace qv {

std::string debug_string(GlobalCommitPosition pos) {
  return fmt::format("GlobalCommitPosition({})", pos.value);
}

std::string debug_string(LocalCommitPosition pos) {
  return fmt::format("LocalCommitPosition({})", pos.value);
}

std::string debug_string(const CommitIndexEntry& entry) {
  return fmt::format("CommitIndexEntry {{ pos: {}, local_pos: {}, commit_id: {} }}",
                     debug_string(entry.position()), debug_string(entry.local_position()),
                     debug_text(entry.commit_id().hex()));
}

const CommitIndexSegment& segment_holding(const CommitIndexSegment& top, GlobalCommitPosition pos) {
  QV_ASSERT(pos.value < top.end_position(), "commit index position out of bounds");
  const CommitIndexSegment* segment = &top;
  // The first segment whose start is not above pos holds it. With 3 commits in the base and 2 on
  // top, position 1 is below 3 and moves down to the base, whose start of 0 ends the loop.
  while (pos.value < segment->parent_commit_count()) {
    segment = segment->parent_file().get();
    QV_ASSERT(segment != nullptr, "commit index segment chain does not reach the position");
  }
  return *segment;
}

}  // namespace qv
