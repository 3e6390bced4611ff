// What the working copy remembers of each tracked file: its type, size and modification time as
// last seen on disk (`FileState`), and the table of those records by path (`FileStateTable`).
//
// The table keeps its entries in their stored form (the tree-state file's FileStateEntry
// messages), sorted by path in component order (a/b before a-b) with no path twice; entries are
// converted to FileState only when looked up, and saved back as they are, so a file-type number
// this version does not know survives a load and a save. Every path in the table is a valid
// repository path and every entry has a state: the tree-state loader checks both before it
// builds a table, and the searches rely on them.
//
// Threading: a table is a value; many threads may search one table at once.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv/core/repo_path.h"
#include "qv/proto/local_working_copy.h"

namespace qv {

// The kind of file found on disk or recorded: a regular file (with its executable bit), a
// symbolic link or a Git submodule.
struct FileType {
  enum class Kind { Normal, Symlink, GitSubmodule };
  Kind kind = Kind::Normal;
  bool exec_bit = false;  // Normal only

  static FileType normal(bool exec_bit) { return {Kind::Normal, exec_bit}; }
  static FileType symlink() { return {Kind::Symlink, false}; }
  static FileType git_submodule() { return {Kind::GitSubmodule, false}; }
  bool is_normal() const { return kind == Kind::Normal; }
  friend bool operator==(const FileType&, const FileType&) = default;
};

using MillisSinceEpoch = std::int64_t;

// A file time as milliseconds since the Unix epoch, truncated toward zero (-1.5 ms gives -1);
// nothing when it does not fit 64 bits.
std::optional<MillisSinceEpoch> millis_since_epoch(const struct timespec& time);

struct MaterializedConflictData {
  std::uint32_t conflict_marker_len = 0;
  friend bool operator==(const MaterializedConflictData&, const MaterializedConflictData&) =
      default;
};

struct FileState {
  FileType file_type;
  MillisSinceEpoch mtime = 0;
  std::uint64_t size = 0;
  std::optional<MaterializedConflictData> materialized_conflict_data;

  // Never matches a file on disk, so the next snapshot reads the path again.
  static FileState placeholder(FileType type = FileType::normal(false)) { return {type, 0, 0, {}}; }
  friend bool operator==(const FileState&, const FileState&) = default;
};

// The in-memory state of a stored entry: Executable is an executable regular file, Symlink and
// GitSubmodule are themselves, every other number (Normal, Conflict, unknown) a plain file.
FileState file_state_from_proto(const proto::local_working_copy::FileState& stored);
proto::local_working_copy::FileState file_state_to_proto(const FileState& state);

// Component order of two valid stored paths.
std::strong_ordering stored_path_cmp(std::string_view a, std::string_view b);
// Sorts stored entries with valid paths by path, keeping the order of equal paths.
void sort_file_state_entries(std::vector<proto::local_working_copy::FileStateEntry>& entries);

// A contiguous run of the table's entries: the whole table, or what entries_under returned.
class FileStates {
 public:
  using Entry = proto::local_working_copy::FileStateEntry;

  FileStates() = default;
  explicit FileStates(std::span<const Entry> entries) : entries_(entries) {}

  // The state recorded for exactly `path`.
  std::optional<FileState> file_state(RepoPathView path) const;
  bool has_file_state(RepoPathView path) const { return find(path) != nullptr; }
  // The exec bit of a path recorded as a regular file; nothing for an absent path, a symbolic
  // link or a submodule.
  std::optional<bool> recorded_exec_bit(RepoPathView path) const;
  // The entry of `dir` itself, if any, and every entry below it; the whole run for the root.
  FileStates entries_under(RepoPathView dir) const;

  std::span<const Entry> entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The path of an entry (valid by the table's invariant) and its converted state.
  static RepoPathView path_of(const Entry& entry);
  static FileState state_of(const Entry& entry);

 private:
  const Entry* find(RepoPathView path) const;
  std::span<const Entry> entries_;
};

class FileStateTable {
 public:
  using Entry = proto::local_working_copy::FileStateEntry;

  FileStateTable() = default;
  // From entries whose paths are valid and whose states are present. When `is_sorted` is false
  // they are sorted by path (stably); when true they are taken as they come.
  FileStateTable(std::vector<Entry> entries, bool is_sorted);

  FileStates all() const { return FileStates(entries_); }
  const std::vector<Entry>& entries() const { return entries_; }

  std::optional<FileState> file_state(RepoPathView path) const { return all().file_state(path); }
  bool has_file_state(RepoPathView path) const { return all().has_file_state(path); }
  std::optional<bool> recorded_exec_bit(RepoPathView path) const {
    return all().recorded_exec_bit(path);
  }
  FileStates entries_under(RepoPathView dir) const { return all().entries_under(dir); }

  // Merges a batch into the table: `changed` (in path order, no path twice) replaces or adds
  // entries; entries not in `changed` whose path is in `deleted` are dropped.
  void apply_file_state_changes(const std::vector<std::pair<RepoPath, FileState>>& changed,
                                const std::unordered_set<RepoPath>& deleted);

 private:
  std::vector<Entry> entries_;
};

}  // namespace qv
