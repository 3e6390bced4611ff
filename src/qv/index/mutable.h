// The mutable commit index segment: the newest segment of a chain while commits are added, held in
// memory, and its saving into a segment file (format in readonly.h).
//
// Commits are added one at a time, each after its parents. Ids are held in hash tables for exact
// lookups, with their byte order built lazily for neighbour and prefix queries and for saving.
// Saving first absorbs parent segments that are small next to it (a segment's parent always ends up
// with more than twice its commits, so a chain of m segments holds at least 2^m - 1 commits), then
// writes the file under the hex of its BLAKE2b-512 digest and turns it into a read-only segment.
//
// Threading: a mutable segment belongs to one index and one thread at a time; its parents are
// shared read-only segments. A saved file becomes visible only by its final rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv/index/entry.h"
#include "qv/index/id_table.h"
#include "qv/index/readonly.h"

namespace qv {

// What the segment keeps per commit besides its commit id (held in the segment's id table under the
// same number as the commit's local position).
struct MutableSegmentEntry {
  ParentPositions parent_positions;
  std::uint32_t generation = 0;
  // The number of the commit's change id in the segment's change table.
  std::uint32_t change = 0;
};

class MutableCommitIndexSegment final : public CommitIndexSegment {
 public:
  // A segment without parent.
  MutableCommitIndexSegment(std::size_t commit_id_len, std::size_t change_id_len);
  // A segment on top of `parent`, with its id lengths.
  explicit MutableCommitIndexSegment(ReadonlySegmentPtr parent);

  std::size_t commit_id_len() const { return commit_ids_.id_len(); }
  std::size_t change_id_len() const { return change_ids_.id_len(); }

  // Adds a commit whose parents are all indexed (in this segment or below); an already indexed
  // commit is left as it is. A parent found nowhere, or an id of another length than the chain's,
  // stops the program.
  void push_commit_entry(const CommitId& id, const ChangeId& change_id,
                         std::span<const CommitId> parent_ids);

  std::uint32_t parent_commit_count() const override { return parent_commit_count_; }
  std::uint32_t local_commit_count() const override;
  const ReadonlySegmentPtr& parent_file() const override { return parent_; }
  std::optional<LocalCommitPosition> local_position_of(const CommitId& id) const override;
  IdNeighbors<CommitId> commit_id_neighbors(const CommitId& id) const override;
  IdPrefixMatch<CommitId> resolve_commit_prefix(const HexPrefix& prefix) const override;
  IdNeighbors<ChangeId> change_id_neighbors(const ChangeId& id) const override;
  IdPrefixMatch<std::pair<ChangeId, LocalChangePositions>> resolve_change_prefix(
      const HexPrefix& prefix) const override;
  std::uint32_t generation_at(LocalCommitPosition pos) const override;
  CommitId commit_id_at(LocalCommitPosition pos) const override;
  ChangeId change_id_at(LocalCommitPosition pos) const override;
  std::uint32_t parent_count_at(LocalCommitPosition pos) const override;
  ParentPositions parent_positions_at(LocalCommitPosition pos) const override;

 private:
  friend ReadonlySegmentPtr serialize_mutable_segment(MutableCommitIndexSegment segment,
                                                      const std::filesystem::path& segments_dir,
                                                      VerifiedFiles* record);
  const MutableSegmentEntry& entry(LocalCommitPosition pos) const;

  ReadonlySegmentPtr parent_;
  std::uint32_t parent_commit_count_ = 0;
  std::vector<MutableSegmentEntry> entries_;
  // Commit ids numbered by local position.
  IdTable commit_ids_;
  // Distinct change ids, numbered in order of first appearance, and each one's commits.
  IdTable change_ids_;
  std::vector<LocalChangePositions> change_positions_;
};

// `MutableCommitIndexSegment { parent_file: ..., .. }`.
std::string debug_string(const MutableCommitIndexSegment& segment);

// Adds every commit of `source` (one segment, read through its own chain), in position order, to
// `target`; commits `target` already indexes are skipped.
void copy_segment_commits(MutableCommitIndexSegment& target, const CommitIndexSegment& source);

// Folds into `segment` the nearest parent segments whose commit count is at most twice the count
// gathered so far; the result sits on the first parent that is larger, or on nothing.
MutableCommitIndexSegment absorb_parent_segments(MutableCommitIndexSegment segment);

// Writes `segment` as a segment file in `segments_dir` and returns it as a read-only segment. A
// segment without commits on top of a parent returns the parent and writes nothing. The written
// file and its parents are noted in `record` as checked. Throws PathError naming the directory
// (temporary file not created), the temporary file (not written) or the final file (not moved
// into place).
ReadonlySegmentPtr serialize_mutable_segment(MutableCommitIndexSegment segment,
                                             const std::filesystem::path& segments_dir,
                                             VerifiedFiles* record = nullptr);

}  // namespace qv
