// The tree-state file of a local working copy ("tree_state" in the working-copy state directory):
// one TreeState message, no header, no length prefix, no checksum. The file "checkout" beside it
// holds one Checkout message the same way.
//
// Field numbers:
//   TreeState
//     1 legacy_tree_id bytes             a single tree id of older files; never written now
//     2 file_states repeated FileStateEntry
//     3 sparse_patterns SparsePatterns   always written (absent in a file: the root prefix)
//     4 watchman_clock WatchmanClock     only when the working copy has a clock
//     5 tree_ids repeated bytes          the recorded tree's ids, in term order
//     6 is_file_states_sorted bool       always written as true
//     7 conflict_labels repeated string  only when the tree has more than one label
//   FileStateEntry: 1 path string (repository path), 2 state FileState
//   FileState: 1 mtime_millis_since_epoch int64, 2 size uint64, 3 file_type FileType (enum),
//              5 materialized_conflict_data MaterializedConflictData (4 is unused)
//   MaterializedConflictData: 1 conflict_marker_len uint32
//   SparsePatterns: 1 prefixes repeated string ("" is the root)
//   Checkout: 2 operation_id bytes, 3 workspace_name string (1 is unused)
//   FileType: Normal 0, Symlink 1, Executable 2, Conflict 3 (read only), GitSubmodule 4; any other
//             number is kept as read so that a save writes it back unchanged.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/proto/message.h"
#include "qv/proto/watchman_clock.h"

namespace qv::proto::local_working_copy {

using proto::operator<<;

enum class FileType : int32_t { Normal = 0, Symlink = 1, Executable = 2, Conflict = 3, GitSubmodule = 4 };

constexpr std::string_view proto_enum_name(FileType type) {
  switch (type) {
    case FileType::Normal: return "Normal";
    case FileType::Symlink: return "Symlink";
    case FileType::Executable: return "Executable";
    case FileType::Conflict: return "Conflict";
    case FileType::GitSubmodule: return "GitSubmodule";
  }
  return "";
}

struct MaterializedConflictData {
  uint32_t conflict_marker_len = 0;

  static constexpr auto kSchema = proto::schema(
      "MaterializedConflictData",
      proto::field<proto::Uint32>(1, "conflict_marker_len",
                                  &MaterializedConflictData::conflict_marker_len));
  bool operator==(const MaterializedConflictData&) const = default;
};

struct FileState {
  int64_t mtime_millis_since_epoch = 0;
  uint64_t size = 0;
  FileType file_type = FileType::Normal;
  std::optional<MaterializedConflictData> materialized_conflict_data;

  static constexpr auto kSchema = proto::schema(
      "FileState",
      proto::field<proto::Int64>(1, "mtime_millis_since_epoch",
                                 &FileState::mtime_millis_since_epoch),
      proto::field<proto::Uint64>(2, "size", &FileState::size),
      proto::field<proto::Enum<FileType>>(3, "file_type", &FileState::file_type),
      proto::field<proto::Message<MaterializedConflictData>>(
          5, "materialized_conflict_data", &FileState::materialized_conflict_data));
  bool operator==(const FileState&) const = default;
};

struct FileStateEntry {
  std::string path;
  std::optional<FileState> state;

  static constexpr auto kSchema =
      proto::schema("FileStateEntry", proto::field<proto::String>(1, "path", &FileStateEntry::path),
                    proto::field<proto::Message<FileState>>(2, "state", &FileStateEntry::state));
  bool operator==(const FileStateEntry&) const = default;
};

struct SparsePatterns {
  std::vector<std::string> prefixes;

  static constexpr auto kSchema = proto::schema(
      "SparsePatterns", proto::field<proto::String>(1, "prefixes", &SparsePatterns::prefixes));
  bool operator==(const SparsePatterns&) const = default;
};

struct TreeState {
  std::string legacy_tree_id;
  std::vector<FileStateEntry> file_states;
  std::optional<SparsePatterns> sparse_patterns;
  std::optional<WatchmanClock> watchman_clock;
  std::vector<std::string> tree_ids;
  bool is_file_states_sorted = false;
  std::vector<std::string> conflict_labels;

  static constexpr auto kSchema = proto::schema(
      "TreeState", proto::field<proto::Bytes>(1, "legacy_tree_id", &TreeState::legacy_tree_id),
      proto::field<proto::Message<FileStateEntry>>(2, "file_states", &TreeState::file_states),
      proto::field<proto::Message<SparsePatterns>>(3, "sparse_patterns",
                                                   &TreeState::sparse_patterns),
      proto::field<proto::Message<WatchmanClock>>(4, "watchman_clock", &TreeState::watchman_clock),
      proto::field<proto::Bytes>(5, "tree_ids", &TreeState::tree_ids),
      proto::field<proto::Bool>(6, "is_file_states_sorted", &TreeState::is_file_states_sorted),
      proto::field<proto::String>(7, "conflict_labels", &TreeState::conflict_labels));
  bool operator==(const TreeState&) const = default;
};

struct Checkout {
  std::string operation_id;
  std::string workspace_name;

  static constexpr auto kSchema = proto::schema(
      "Checkout", proto::field<proto::Bytes>(2, "operation_id", &Checkout::operation_id),
      proto::field<proto::String>(3, "workspace_name", &Checkout::workspace_name));
  bool operator==(const Checkout&) const = default;
};

}  // namespace qv::proto::local_working_copy

// Every message of the schema, to declare their codecs here and compile them once, in
// local_working_copy.cpp.
#define QV_LOCAL_WORKING_COPY_MESSAGES(CODEC)             \
  CODEC(local_working_copy::MaterializedConflictData);    \
  CODEC(local_working_copy::FileState);                   \
  CODEC(local_working_copy::FileStateEntry);              \
  CODEC(local_working_copy::SparsePatterns);              \
  CODEC(local_working_copy::TreeState);                   \
  CODEC(local_working_copy::Checkout)

namespace qv::proto {

QV_LOCAL_WORKING_COPY_MESSAGES(QV_PROTO_EXTERN_CODEC);

}  // namespace qv::proto
