// Messages of the commit index store: the link file that ties an operation to its index files.
//
// Field numbers ("opt" = written whenever set):
//   SegmentControl: 1 commit_segment_id bytes (the raw id of the top commit segment),
//                   2 changed_path_start_commit_pos uint32 (opt),
//                   3 changed_path_segment_ids repeated bytes (raw ids, oldest segment first)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/proto/message.h"

namespace qv::proto::default_index {

using proto::operator<<;

struct SegmentControl {
  std::string commit_segment_id;
  // Present exactly when the changed-path index has a start position.
  std::optional<std::uint32_t> changed_path_start_commit_pos;
  std::vector<std::string> changed_path_segment_ids;

  static constexpr auto kSchema = proto::schema(
      "SegmentControl",
      proto::field<proto::Bytes>(1, "commit_segment_id", &SegmentControl::commit_segment_id),
      proto::field<proto::Uint32>(2, "changed_path_start_commit_pos",
                                  &SegmentControl::changed_path_start_commit_pos),
      proto::field<proto::Bytes>(3, "changed_path_segment_ids",
                                 &SegmentControl::changed_path_segment_ids));
  bool operator==(const SegmentControl&) const = default;
};

}  // namespace qv::proto::default_index

namespace qv::proto {

QV_PROTO_EXTERN_CODEC(default_index::SegmentControl);

}  // namespace qv::proto
