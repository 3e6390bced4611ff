// The Git-backed store's extras message: what a Git commit object cannot hold, one `Commit` per
// commit, kept as the value of the extras table under the 20-byte commit id.
//
// Field numbers:
//   Commit: 1 root_tree repeated bytes (only for a tree of more than one term),
//           2 predecessors repeated bytes, 4 change_id bytes, 8 is_open bool (ignored),
//           9 is_pruned bool (ignored), 10 uses_tree_conflict_format bool; 3, 5, 6, 7 unused
// Writers always set uses_tree_conflict_format, so every written value ends with 0x50 0x01.
#pragma once

#include <string>
#include <vector>

#include "qv/proto/message.h"

namespace qv::proto::git_extras {

using proto::operator<<;

struct Commit {
  std::vector<std::string> root_tree;
  std::vector<std::string> predecessors;
  std::string change_id;
  bool is_open = false;
  bool is_pruned = false;
  // Readers look at root_tree only when this is true.
  bool uses_tree_conflict_format = false;

  static constexpr auto kSchema =
      proto::schema("Commit", proto::field<proto::Bytes>(1, "root_tree", &Commit::root_tree),
                    proto::field<proto::Bytes>(2, "predecessors", &Commit::predecessors),
                    proto::field<proto::Bytes>(4, "change_id", &Commit::change_id),
                    proto::field<proto::Bool>(8, "is_open", &Commit::is_open),
                    proto::field<proto::Bool>(9, "is_pruned", &Commit::is_pruned),
                    proto::field<proto::Bool>(10, "uses_tree_conflict_format",
                                              &Commit::uses_tree_conflict_format));
  bool operator==(const Commit&) const = default;
};

}  // namespace qv::proto::git_extras

// Compiled once, in git_extras.cpp.
namespace qv::proto {

QV_PROTO_EXTERN_CODEC(git_extras::Commit);

}  // namespace qv::proto
