// The changed-path index: for a contiguous run of commit positions, which repository paths each
// commit changed with respect to its parents. Positions it does not cover are "not recorded"; the
// caller then computes the answer another way.
//
// Like the commit index it is stacked: read-only segments, each one content-addressed file in the
// index store's changed-paths directory, oldest first, then at most one in-memory mutable segment
// that receives the paths of newly indexed commits. The composite ties them to positions by its
// start position and its number of covered commits.
//
// File format, version 0. Every integer is an unsigned 32-bit little-endian word; the file is
// named by the lowercase hex of the BLAKE2b-512 digest of its bytes.
//
//   offset  size  field
//   0       4     version (0)
//   4       4     n: commits covered
//   8       4     e: path entries over all commits
//   12      4     p: distinct paths
//   16      4     s: bytes of the string area
//   20            body, exactly (n+e+p)*4 + 8 + s bytes:
//
//   body offset       size       table
//   0                 (n+1)*4    commit table: commit i's entries are [word i, word i+1);
//                                word 0 is 0, word n is e
//   (n+1)*4           e*4        entry table: path numbers, per commit in position order, each
//                                commit's paths in the order they were recorded
//   (n+1+e)*4         (p+1)*4    path table: path k is string-area bytes [word k, word k+1);
//                                word 0 is 0, word p is s
//   (n+e+p+2)*4       s          string area: the distinct paths' texts ('/'-separated UTF-8)
//
// Paths are numbered in repository path order (component by component, so a/b before a-b); each
// text is stored once per segment.
//
// Loading maps the file (see SegmentBuffer) and checks everything once: version, counts and total
// length, both offset tables (starting at 0, never decreasing, ending at their table's size), every
// path number, and every path text (valid UTF-8, a valid repository path, in ascending order). A
// file that fails a check gives a SegmentLoadError with kind "changed-path", so lookups afterwards
// never read outside the buffer. A file loaded from disk must also have its name as the digest of
// its bytes (checked after the format, so that a file of another version is reported as such):
// a changed path or offset that still fits the format would make path queries gain and lose
// commits.
//
// Threading: read-only segments are immutable and shared by reference count between threads. A
// composite belongs to one index and is changed only by its owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/index/entry.h"
#include "qv/index/segment_bytes.h"

namespace qv {

inline constexpr std::uint32_t kChangedPathSegmentVersion = 0;

class ChangedPathIndexSegmentId final : public ObjectId<ChangedPathIndexSegmentId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "ChangedPathIndexSegmentId";
};

class ReadonlyChangedPathIndexSegment {
 public:
  struct Counts {
    std::uint32_t commits = 0;
    std::uint32_t entries = 0;
    std::uint32_t paths = 0;
    std::uint32_t string_bytes = 0;
  };

  // `bytes` is the whole file; `counts` were read from its header.
  ReadonlyChangedPathIndexSegment(ChangedPathIndexSegmentId id, SegmentBuffer bytes,
                                  const Counts& counts);

  const ChangedPathIndexSegmentId& id() const { return id_; }
  // The stamp of the file the segment was loaded from or saved to, when it is settled.
  const std::optional<FileStamp>& file_stamp() const { return bytes_.stamp(); }
  std::uint32_t local_commit_count() const { return counts_.commits; }
  std::uint32_t path_entry_count() const { return counts_.entries; }
  std::uint32_t distinct_path_count() const { return counts_.paths; }

  // The entry-table range [first, end) of local commit `local` (below local_commit_count()).
  std::pair<std::uint32_t, std::uint32_t> entry_range(std::uint32_t local) const;
  // The path number stored at entry-table index `entry` (below path_entry_count()).
  std::uint32_t path_number_at(std::uint32_t entry) const;
  // The path with number `number` (below distinct_path_count()), a view into the segment.
  RepoPathView changed_path_at(std::uint32_t number) const;

 private:
  friend std::shared_ptr<const ReadonlyChangedPathIndexSegment> parse_changed_path_segment(
      SegmentBuffer bytes, ChangedPathIndexSegmentId id, bool checked_before);
  std::uint32_t word(std::size_t body_offset) const;
  std::optional<std::string> find_damage() const;

  ChangedPathIndexSegmentId id_;
  SegmentBuffer bytes_;
  Counts counts_;
  std::size_t entry_table_offset_;
  std::size_t path_table_offset_;
  std::size_t string_area_offset_;
};

using ReadonlyChangedPathSegmentPtr = std::shared_ptr<const ReadonlyChangedPathIndexSegment>;

// `ReadonlyChangedPathIndexSegment { id: ChangedPathIndexSegmentId("..."), .. }`.
std::string debug_string(const ReadonlyChangedPathIndexSegment& segment);

// One covered commit's paths per entry, in position order.
class MutableChangedPathIndexSegment {
 public:
  std::uint32_t local_commit_count() const { return static_cast<std::uint32_t>(entries_.size()); }
  const std::vector<std::vector<RepoPath>>& entries() const { return entries_; }
  void add_entry(std::vector<RepoPath> paths) { entries_.push_back(std::move(paths)); }

 private:
  std::vector<std::vector<RepoPath>> entries_;
};

// The paths recorded for one commit, in recorded order. Views handed out stay valid while the
// iterator exists (it keeps what it reads from alive).
class ChangedPathsIter {
 public:
  ChangedPathsIter(ReadonlyChangedPathSegmentPtr segment, std::uint32_t first, std::uint32_t end);
  explicit ChangedPathsIter(std::vector<RepoPath> paths);

  std::optional<RepoPathView> next();
  // The number of paths not yet yielded.
  std::size_t remaining() const;

 private:
  ReadonlyChangedPathSegmentPtr segment_;
  std::shared_ptr<const std::vector<RepoPath>> owned_;
  std::uint32_t next_ = 0;
  std::uint32_t end_ = 0;
};

// The paths of local commit `local` of `segment`, in stored order.
ChangedPathsIter segment_changed_paths_at(const ReadonlyChangedPathSegmentPtr& segment,
                                          std::uint32_t local);

struct ChangedPathIndexLevelStats {
  std::uint32_t num_commits = 0;
  std::uint32_t num_changed_paths = 0;
  std::uint32_t num_paths = 0;
  std::string name;
  friend bool operator==(const ChangedPathIndexLevelStats&,
                         const ChangedPathIndexLevelStats&) = default;
};

struct ChangedPathIndexStats {
  // [start, end) of the covered positions; none without a start position.
  std::optional<std::pair<GlobalCommitPosition, GlobalCommitPosition>> commit_range;
  // One per read-only segment, oldest first.
  std::vector<ChangedPathIndexLevelStats> levels;
};

class CompositeChangedPathIndex {
 public:
  // Empty: no start position, covers nothing.
  CompositeChangedPathIndex() = default;

  std::optional<GlobalCommitPosition> start_commit_pos() const { return start_commit_pos_; }
  std::uint32_t num_commits() const { return num_commits_; }
  const std::vector<ReadonlyChangedPathSegmentPtr>& readonly_segments() const {
    return readonly_segments_;
  }
  const std::optional<MutableChangedPathIndexSegment>& mutable_segment() const {
    return mutable_segment_;
  }
  // The ids of the read-only segments in order, as an operation link records them.
  std::vector<ChangedPathIndexSegmentId> readonly_segment_ids() const;

  // Adds an empty mutable segment when there is a start position and no mutable segment.
  void ensure_mutable_changed_path_segment();
  // None unless `pos` is covered; a covered commit without paths gives an empty iterator.
  std::optional<ChangedPathsIter> changed_paths_at_position(GlobalCommitPosition pos) const;
  // The position changed_path_add_commit records next: start + num_commits, when there is a start
  // and a mutable segment.
  std::optional<GlobalCommitPosition> next_changed_path_position() const;
  // Records `paths` for the next position. Stops the program without a mutable segment.
  void changed_path_add_commit(std::vector<RepoPath> paths);
  // Places `other`, which must start where this one ends, after this one's segments. This one must
  // have a start position and no mutable segment; `other` without a start changes nothing.
  void append_changed_path_segments(const CompositeChangedPathIndex& other);
  // Folds into the mutable segment, newest first, every read-only segment whose commit count is at
  // most twice the count gathered so far.
  void absorb_changed_path_segments();
  // Writes the mutable segment (if it has entries) as a read-only segment file in `dir` and
  // appends it to the read-only segments; the mutable segment is gone afterwards either way. The
  // read-only segments are noted in `record` as checked. Throws PathError.
  void save_changed_path_segment(const std::filesystem::path& dir, VerifiedFiles* record = nullptr);

  ChangedPathIndexStats changed_path_index_stats() const;

 private:
  friend CompositeChangedPathIndex changed_path_index_starting_at(GlobalCommitPosition start);
  friend CompositeChangedPathIndex load_changed_path_index(
      const std::filesystem::path& dir, GlobalCommitPosition start,
      std::span<const ChangedPathIndexSegmentId> ids, VerifiedFiles* record);

  std::optional<GlobalCommitPosition> start_commit_pos_;
  std::uint32_t num_commits_ = 0;
  std::vector<ReadonlyChangedPathSegmentPtr> readonly_segments_;
  std::optional<MutableChangedPathIndexSegment> mutable_segment_;
};

// `CompositeChangedPathIndex { start_commit_pos: ..., num_commits: ..., readonly_segments: [...],
// mutable_segment: ... }`.
std::string debug_string(const CompositeChangedPathIndex& index);

// A composite covering nothing yet, whose first recorded commit will be `start`.
CompositeChangedPathIndex changed_path_index_starting_at(GlobalCommitPosition start);

// Loads the segments `ids` in order (stopping at the first failure) as a composite starting at
// `start`. Files that `record` (verified_files.h) vouches for get only the header checks; every
// loaded file is noted in it. Throws SegmentLoadError.
CompositeChangedPathIndex load_changed_path_index(const std::filesystem::path& dir,
                                                  GlobalCommitPosition start,
                                                  std::span<const ChangedPathIndexSegmentId> ids,
                                                  VerifiedFiles* record = nullptr);

// Throws SegmentLoadError with kind "changed-path".
ReadonlyChangedPathSegmentPtr load_changed_path_segment(const std::filesystem::path& dir,
                                                        const ChangedPathIndexSegmentId& id);
// Checks the file `bytes` (only its header when `checked_before`) and builds the segment. Throws
// SegmentLoadError.
ReadonlyChangedPathSegmentPtr parse_changed_path_segment(SegmentBuffer bytes,
                                                         ChangedPathIndexSegmentId id,
                                                         bool checked_before = false);

}  // namespace qv
