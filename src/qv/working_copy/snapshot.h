// Recording the working directory as a new tree: the snapshot.
//
// The snapshot walks the directory in parallel (one task per directory on the process-wide TBB
// pool; a large directory's entries are split over workers too), compares every entry with the
// recorded file state, writes the contents of files that may have changed to the store, and only
// after the whole walk has succeeded changes the tree state: the file states, then the tree, then
// the file-system monitor's clock.
//
// Which files are read again: a file is taken as unchanged only when its recorded type, size and
// modification time are those on disk and that time is strictly older than the tree-state file's
// own modification time (a file written in the same instant as the state may have changed after
// the state was taken).
//
// What is never snapshotted: entries named ".git" or ".qv" in any directory, directories that hold
// such an entry (nested repositories and workspaces), and anything that is neither a regular file,
// a symbolic link nor a directory (FIFOs, sockets, device nodes are never opened; a tracked path
// that became one counts as deleted). Every entry is lstat'ed; links are recorded, never followed.
// A file gone by the time the walk opens it (an editor's temporary file) counts as deleted, as one
// gone before its lstat does.
//
// New files are tracked unless ignored by the ".gitignore" chain (working_copy/gitignore.h), not
// matched by the auto-track matcher, or larger than the size limit; the force-track matcher
// overrides the ignore rules and the limit. Tracked files stay tracked when they become ignored.
//
// Threading: the caller holds the working-copy lock; the walk's tasks only read the tree state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "qv/core/matchers.h"
#include "qv/core/repo_path.h"
#include "qv/merge/tree_value_merge.h"
#include "qv/working_copy/gitignore.h"
#include "qv/working_copy/tree_state.h"

namespace qv {

// Why a new file was left untracked.
struct UntrackedReason {
  struct TooLarge {
    std::uint64_t size = 0;
    std::uint64_t max_size = 0;
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct NotAutoTracked {
    friend bool operator==(const NotAutoTracked&, const NotAutoTracked&) = default;
  };
  std::variant<TooLarge, NotAutoTracked> value;
  friend bool operator==(const UntrackedReason&, const UntrackedReason&) = default;
};

inline constexpr std::uint64_t kDefaultMaxNewFileSize = 1024 * 1024;

// Borrowed for one snapshot; the matchers must outlive it.
struct SnapshotOptions {
  // The rules in force at the root; each directory's ".gitignore" is chained onto them.
  GitIgnoreChainPtr base_ignores = GitIgnoreChain::empty();
  // Called from the walk's threads with the path of every file looked at.
  std::function<void(RepoPathView)> progress;
  const Matcher* auto_track_matcher = &everything();
  const Matcher* force_track_matcher = &nothing();
  // A configured 0 is stored as the largest value (no limit); see max_new_file_size_from_config.
  std::uint64_t max_new_file_size = kDefaultMaxNewFileSize;

  static const Matcher& everything();
  static const Matcher& nothing();
};

// The configured byte count, 0 meaning no limit.
inline std::uint64_t max_new_file_size_from_config(std::uint64_t configured) {
  return configured == 0 ? std::numeric_limits<std::uint64_t>::max() : configured;
}

struct SnapshotSummary {
  std::map<RepoPath, UntrackedReason> untracked_paths;
};

// Records the directory in `state`. `changed` is true when a file-system monitor is in use, when
// recorded files were deleted or their states changed, or when the tree changed; the caller then
// saves the state. Throws SnapshotError; after a failed walk nothing in `state` has changed.
std::pair<bool, SnapshotSummary> snapshot(TreeState& state, const SnapshotOptions& options);

// The new value of the regular file at `disk_path` given its `current` value in the tree: plain
// content is streamed into the store; a materialised conflict (every term a file or absent) is
// parsed back with the recorded marker length (7 when none is recorded); a conflict involving
// anything else is returned unchanged without reading the file. Throws SnapshotError (also when
// the file is gone).
TreeValueMerge write_changed_file_to_store(
    const TreeState& state, RepoPathView path, const std::filesystem::path& disk_path,
    const TreeValueMerge& current, bool exec_bit,
    const std::optional<MaterializedConflictData>& conflict_data);

// The link at `disk_path` (or, where links are not supported, the regular file holding the
// target) as a resolved link value. Throws SnapshotError.
TreeValueMerge write_symlink_to_store(const TreeState& state, RepoPathView path,
                                      const std::filesystem::path& disk_path);

}  // namespace qv
