/*
 * Translates file records between their stored and in-memory forms, and searches and updates a
 * list of stored records sorted by path. Sorting, both binary searches and the merge use the same
 * component order; if one of them used another, look-ups would miss entries that exist. Searches
 * work on views of the table's storage, and a record is converted only when its state is asked
 * for.
 */
#include "qv/working_copy/file_state.h"

#include <algorithm>
#include <limits>

namespace qv {

namespace pb = proto::local_working_copy;

std::optional<MillisSinceEpoch> millis_since_epoch(const struct timespec& time) {
  // 128 bits hold the product for any 64-bit second count. Adding the nanoseconds before dividing
  // makes truncation act on the whole time: -1 s plus 998,500,000 ns is -1,500,000 ns, which gives
  // -1 ms.
  const __int128 nanos = static_cast<__int128>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  const __int128 millis = nanos / 1'000'000;  // truncates toward zero
  if (millis > std::numeric_limits<MillisSinceEpoch>::max() ||
      millis < std::numeric_limits<MillisSinceEpoch>::min())
    return std::nullopt;
  return static_cast<MillisSinceEpoch>(millis);
}

// Loses detail for numbers that become a plain file: converting the result back writes Normal, not
// the original number. Untouched entries therefore have to stay in stored form.
FileState file_state_from_proto(const pb::FileState& stored) {
  FileState state;
  switch (stored.file_type) {
    case pb::FileType::Symlink: state.file_type = FileType::symlink(); break;
    case pb::FileType::Executable: state.file_type = FileType::normal(true); break;
    case pb::FileType::GitSubmodule: state.file_type = FileType::git_submodule(); break;
    default: state.file_type = FileType::normal(false); break;
  }
  state.mtime = stored.mtime_millis_since_epoch;
  state.size = stored.size;
  if (stored.materialized_conflict_data)
    state.materialized_conflict_data =
        MaterializedConflictData{stored.materialized_conflict_data->conflict_marker_len};
  return state;
}

pb::FileState file_state_to_proto(const FileState& state) {
  pb::FileState stored;
  switch (state.file_type.kind) {
    case FileType::Kind::Normal:
      stored.file_type = state.file_type.exec_bit ? pb::FileType::Executable : pb::FileType::Normal;
      break;
    case FileType::Kind::Symlink: stored.file_type = pb::FileType::Symlink; break;
    case FileType::Kind::GitSubmodule: stored.file_type = pb::FileType::GitSubmodule; break;
  }
  stored.mtime_millis_since_epoch = state.mtime;
  stored.size = state.size;
  if (state.materialized_conflict_data)
    stored.materialized_conflict_data =
        pb::MaterializedConflictData{state.materialized_conflict_data->conflict_marker_len};
  return stored;
}

// Skips validation, so both strings must already be valid repository paths.
std::strong_ordering stored_path_cmp(std::string_view a, std::string_view b) {
  return repo_path_component_cmp(detail::unchecked_repo_path_view(a),
                                 detail::unchecked_repo_path_view(b));
}

void sort_file_state_entries(std::vector<pb::FileStateEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const pb::FileStateEntry& a, const pb::FileStateEntry& b) {
                     return stored_path_cmp(a.path, b.path) < 0;
                   });
}

RepoPathView FileStates::path_of(const Entry& entry) {
  return detail::unchecked_repo_path_view(entry.path);
}

FileState FileStates::state_of(const Entry& entry) { return file_state_from_proto(*entry.state); }

// The lower bound is the first entry not ordered before `path`, so one text comparison decides
// whether it is there. The pointer refers to the table's own storage.
const FileStates::Entry* FileStates::find(RepoPathView path) const {
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), path, [](const Entry& entry, RepoPathView wanted) {
        return repo_path_component_cmp(path_of(entry), wanted) < 0;
      });
  if (it == entries_.end() || it->path != path.as_internal_string()) return nullptr;
  return &*it;
}

std::optional<FileState> FileStates::file_state(RepoPathView path) const {
  const Entry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return state_of(*entry);
}

// Reads the stored number without building a FileState. Its cases must stay in step with
// file_state_from_proto, where unlisted numbers are also non-executable files.
std::optional<bool> FileStates::recorded_exec_bit(RepoPathView path) const {
  const Entry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  switch (entry->state->file_type) {
    case pb::FileType::Symlink:
    case pb::FileType::GitSubmodule: return std::nullopt;
    case pb::FileType::Executable: return true;
    default: return false;
  }
}

FileStates FileStates::entries_under(RepoPathView dir) const {
  if (dir.is_root()) return *this;
  const auto first = std::lower_bound(
      entries_.begin(), entries_.end(), dir, [](const Entry& entry, RepoPathView wanted) {
        return repo_path_component_cmp(path_of(entry), wanted) < 0;
      });
  // Component order keeps `dir` and everything below it together, right after `dir`'s position.
  const std::string_view d = dir.as_internal_string();
  // For "a" over a, a/x, a-b the run ends at a-b, whose next character is not "/". The size test
  // admits `dir` itself and keeps the index in range.
  const auto last = std::partition_point(first, entries_.end(), [d](const Entry& entry) {
    const std::string_view p = entry.path;
    return p.starts_with(d) && (p.size() == d.size() || p[d.size()] == '/');
  });
  return FileStates(std::span<const Entry>(first, last));
}

FileStateTable::FileStateTable(std::vector<Entry> entries, bool is_sorted)
    : entries_(std::move(entries)) {
  if (!is_sorted) sort_file_state_entries(entries_);
}

void FileStateTable::apply_file_state_changes(
    const std::vector<std::pair<RepoPath, FileState>>& changed,
    const std::unordered_set<RepoPath>& deleted) {
  // An empty batch returns before the rebuild, leaving the storage and the views into it as they
  // are.
  if (changed.empty() && deleted.empty()) return;
  const auto is_deleted = [&](const Entry& entry) {
    // The emptiness test avoids building a RepoPath for each old entry when nothing is deleted.
    return !deleted.empty() && deleted.contains(RepoPath(FileStates::path_of(entry)));
  };
  const auto to_entry = [](const std::pair<RepoPath, FileState>& change) {
    return Entry{std::string(change.first.as_internal_string()), file_state_to_proto(change.second)};
  };
  std::vector<Entry> merged;
  merged.reserve(entries_.size() + changed.size());
  auto old = entries_.begin();
  auto add = changed.begin();
  while (old != entries_.end() || add != changed.end()) {
    // The default `less` also serves when `changed` has run out, so the remaining old entries are
    // kept or dropped one by one.
    std::strong_ordering order = std::strong_ordering::less;
    if (old == entries_.end()) {
      order = std::strong_ordering::greater;
    } else if (add != changed.end()) {
      order = repo_path_component_cmp(FileStates::path_of(*old), add->first);
    }
    if (order < 0) {
      if (!is_deleted(*old)) merged.push_back(std::move(*old));
      ++old;
    } else {
      merged.push_back(to_entry(*add));
      // Stepping over the replaced entry keeps the path unique, and means `deleted` is never asked
      // about it.
      if (order == 0) ++old;
      ++add;
    }
  }
  // Views and entry pointers obtained before this point refer to the replaced storage and must be
  // fetched again.
  entries_ = std::move(merged);
}

}  // namespace qv
