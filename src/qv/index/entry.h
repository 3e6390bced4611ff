// Commit positions, index entries and the interface every commit index segment offers.
//
// The commit index numbers every indexed commit with a position. The index is a chain of segments:
// the base segment holds positions 0, 1, ...; each further segment appends the next contiguous
// range and names the segment below it as its parent. All segments below the newest are read-only
// segments loaded from files (readonly.h); the newest is either such a segment or an in-memory
// mutable segment being filled (mutable.h). A commit is indexed only after its parents, so parents
// always have lower positions than their children and descending position order is a
// children-first topological order.
//
// Per position a segment keeps the generation number (0 without parents, else 1 + the largest
// generation of the parents), the parents as global positions, the commit id and the change id.
// Every id of one chain has the same length, which the caller supplies (it is never stored).
// Several commits may share a change id; a segment lists the local positions of one change's
// commits in ascending order.
//
// Threading: read-only segments never change and are shared between threads by reference count; a
// mutable segment belongs to one index and is only read through this interface.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/core/prefix_lookup.h"
#include "qv/core/small_vector.h"

namespace qv {

// The position of a commit in the whole chain.
struct GlobalCommitPosition {
  std::uint32_t value = 0;
  friend constexpr auto operator<=>(GlobalCommitPosition, GlobalCommitPosition) = default;
};

// The position of a commit within one segment; global = the segment's parent_commit_count + local.
struct LocalCommitPosition {
  std::uint32_t value = 0;
  friend constexpr auto operator<=>(LocalCommitPosition, LocalCommitPosition) = default;
};

// `GlobalCommitPosition(5)`, `LocalCommitPosition(5)`.
std::string debug_string(GlobalCommitPosition pos);
std::string debug_string(LocalCommitPosition pos);

// Marks the parent and change words of a segment file that refer to an overflow table; positions,
// parent counts and overflow indexes stay below it.
inline constexpr std::uint32_t OVERFLOW_FLAG = 0x8000'0000;

// The id of a read-only segment: the BLAKE2b-512 digest of its file's bytes, whose lowercase hex is
// the file name.
class CommitIndexSegmentId final : public ObjectId<CommitIndexSegmentId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "CommitIndexSegmentId";
};

// Parents in the commit's parent order; four fit without allocation.
using ParentPositions = SmallVector<GlobalCommitPosition, 4>;
// The local positions of one change's commits in one segment, ascending.
using LocalChangePositions = SmallVector<LocalCommitPosition, 4>;

// The result of resolving a hex prefix: not found (`is_absent`), unique, or ambiguous.
template <class T>
using IdPrefixMatch = PrefixLookupResult<T>;

// The nearest stored ids strictly below and strictly above a given id.
template <class Id>
struct IdNeighbors {
  std::optional<Id> previous;
  std::optional<Id> next;
  friend bool operator==(const IdNeighbors&, const IdNeighbors&) = default;
};

class ReadonlyCommitIndexSegment;
using ReadonlySegmentPtr = std::shared_ptr<const ReadonlyCommitIndexSegment>;

class CommitIndexSegment {
 public:
  virtual ~CommitIndexSegment() = default;

  // The number of commits in all parent segments: the global position of this segment's first
  // commit.
  virtual std::uint32_t parent_commit_count() const = 0;
  virtual std::uint32_t local_commit_count() const = 0;
  // Null for the base segment.
  virtual const ReadonlySegmentPtr& parent_file() const = 0;

  // This segment alone; parents are not searched.
  virtual std::optional<LocalCommitPosition> local_position_of(const CommitId& id) const = 0;
  virtual IdNeighbors<CommitId> commit_id_neighbors(const CommitId& id) const = 0;
  virtual IdPrefixMatch<CommitId> resolve_commit_prefix(const HexPrefix& prefix) const = 0;
  // Over the distinct change ids of this segment.
  virtual IdNeighbors<ChangeId> change_id_neighbors(const ChangeId& id) const = 0;
  // A unique match carries the change id and its commits' local positions, ascending.
  virtual IdPrefixMatch<std::pair<ChangeId, LocalChangePositions>> resolve_change_prefix(
      const HexPrefix& prefix) const = 0;

  // Each requires pos < local_commit_count(); a larger one stops the program.
  virtual std::uint32_t generation_at(LocalCommitPosition pos) const = 0;
  virtual CommitId commit_id_at(LocalCommitPosition pos) const = 0;
  virtual ChangeId change_id_at(LocalCommitPosition pos) const = 0;
  virtual std::uint32_t parent_count_at(LocalCommitPosition pos) const = 0;
  virtual ParentPositions parent_positions_at(LocalCommitPosition pos) const = 0;

  // One past this segment's last global position.
  std::uint32_t end_position() const { return parent_commit_count() + local_commit_count(); }
};

// One indexed commit seen through the segment that holds it. It borrows the index it came from
// and must not outlive it.
class CommitIndexEntry {
 public:
  CommitIndexEntry(const CommitIndexSegment& segment, GlobalCommitPosition pos)
      : segment_(&segment), pos_(pos), local_pos_{pos.value - segment.parent_commit_count()} {}

  GlobalCommitPosition position() const { return pos_; }
  LocalCommitPosition local_position() const { return local_pos_; }
  std::uint32_t generation_number() const { return segment_->generation_at(local_pos_); }
  CommitId commit_id() const { return segment_->commit_id_at(local_pos_); }
  ChangeId change_id() const { return segment_->change_id_at(local_pos_); }
  std::uint32_t num_parents() const { return segment_->parent_count_at(local_pos_); }
  ParentPositions parent_positions() const { return segment_->parent_positions_at(local_pos_); }

 private:
  const CommitIndexSegment* segment_;
  GlobalCommitPosition pos_;
  LocalCommitPosition local_pos_;
};

// `CommitIndexEntry { pos: GlobalCommitPosition(3), local_pos: LocalCommitPosition(1),
// commit_id: "0a1b" }`.
std::string debug_string(const CommitIndexEntry& entry);

// The segment of `top`'s chain that holds `pos`: walks down through parent_file while `pos` is
// below the segment's first position. A position the chain does not reach stops the program.
const CommitIndexSegment& segment_holding(const CommitIndexSegment& top, GlobalCommitPosition pos);

}  // namespace qv
