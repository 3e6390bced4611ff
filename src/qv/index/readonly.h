// Commit index segment files and the read-only segment loaded from one.
//
// A segment file lives in the index store's segments directory under the lowercase hex of the
// BLAKE2b-512 digest of its bytes (which is also its CommitIndexSegmentId). It is written once, by
// saving a mutable segment (mutable.h), and never changed. Its parent's name inside it makes one
// file name identify a whole chain.
//
// File format, version 6. Every integer is an unsigned 32-bit little-endian word. K and C are the
// commit id and change id lengths of the chain; neither is stored.
//
//   offset  size  field
//   0       4     version (6)
//   4       4     L: parent name length, 0 for a base segment
//   8       L     parent name: hex of the parent segment's id (128 digits; either case is read)
//   8+L     4     n: commits in this segment
//   12+L    4     c: distinct change ids among them
//   16+L    4     po: words in the parent overflow table
//   20+L    4     co: words in the change overflow table
//   24+L          body, exactly n*(K+20) + c*(C+4) + 4*po + 4*co bytes:
//
//   body offset               size       table
//   0                         n*(16+K)   commit records, local position 0 .. n-1
//   n*(16+K)                  n*4        commit-id lookup: local positions by ascending commit id
//   n*(20+K)                  c*C        change-id table: distinct change ids, ascending
//   n*(20+K)+c*C              c*4        change lookup: one word per change-id table entry
//   n*(20+K)+c*(C+4)          po*4       parent overflow: global positions
//   n*(20+K)+c*(C+4)+4*po     co*4       change overflow: local positions
//
// Commit record (16+K bytes): generation number, parent word 1, parent word 2, change position (the
// index of the commit's change id in the change-id table), commit id. With ~x = 0xFFFFFFFF - x:
//
//   parents        word 1        word 2
//   none           0xFFFFFFFF    0xFFFFFFFF
//   p1             p1            0xFFFFFFFF
//   p1, p2         p1            p2
//   k >= 3         ~s            ~k           (parent overflow words s .. s+k-1, in parent order)
//
// Change lookup word: the commit's local position when one commit of the segment carries the change
// id; otherwise ~s, where the change overflow table holds the ascending local positions of all of
// its commits from index s on. A run has no stored length: it ends before the first position whose
// record has another change position, or at the end of the table.
//
// Loading maps the file (see SegmentBuffer) and checks everything once: version, parent name,
// counts and total length, every parent word (each parent below its child, overflow runs inside
// their table), every generation number against its parents, every change position and change
// lookup word with its run, and the ascending order of both lookup tables. A file that fails a
// check gives a SegmentLoadError whose cause is an IndexDataError (invalid data or unexpected end),
// so queries afterwards never read outside the buffer and never meet a broken chain invariant.
// A file loaded from disk must also have its name as the digest of its bytes (checked after the
// version, so that a file of another format version is reported as such): damage that keeps to the
// format, such as a changed byte of a commit id or change id, would otherwise answer queries
// wrongly. A mismatch is invalid data too, so the index is rebuilt. The path must name a regular
// file; anything else is invalid data that says what it is.
//
// Both the digest and the table checks read the whole file, so their cost would grow with the
// history on every load. The index store therefore keeps a record of the files checked in full and
// unchanged since (verified_files.h): a file it saved, or checked on an earlier load, whose stamp
// the record holds is loaded with only the header checks (version, parent name, counts and total
// length).
//
// Threading: a loaded segment is immutable and may be queried from any number of threads.
// Loading takes no lock: files are never modified after they appear under their final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qv/index/entry.h"
#include "qv/index/segment_bytes.h"

namespace qv {

inline constexpr std::uint32_t kCommitSegmentVersion = 6;

class ReadonlyCommitIndexSegment final : public CommitIndexSegment {
 public:
  // Where the tables of a checked file lie; made only by the loader.
  struct Layout;

  ReadonlyCommitIndexSegment(CommitIndexSegmentId id, SegmentBuffer bytes, const Layout& layout,
                             ReadonlySegmentPtr parent, std::size_t commit_id_len,
                             std::size_t change_id_len);

  const CommitIndexSegmentId& id() const { return id_; }
  // The stamp of the file the segment was loaded from or saved to, when it is settled.
  const std::optional<FileStamp>& file_stamp() const { return bytes_.stamp(); }
  std::size_t commit_id_len() const { return commit_id_len_; }
  std::size_t change_id_len() const { return change_id_len_; }
  std::uint32_t change_id_count() const { return change_id_count_; }

  std::uint32_t parent_commit_count() const override { return parent_commit_count_; }
  std::uint32_t local_commit_count() const override { return local_commit_count_; }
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
  const std::uint8_t* record(std::uint32_t local) const;
  std::uint32_t word(std::size_t body_offset) const;
  ByteView record_commit_id(std::uint32_t local) const;
  ByteView change_id_in_table(std::uint32_t index) const;
  // The lookup slot of the first commit id not less than `key`, and whether it equals `key`.
  std::pair<std::uint32_t, bool> find_commit_in_lookup(ByteView key) const;
  std::pair<std::uint32_t, bool> find_change_in_table(ByteView key) const;
  LocalChangePositions change_positions(std::uint32_t index) const;
  // The first way in which the tables break the format, if any.
  std::optional<std::string> find_damage() const;
  friend ReadonlySegmentPtr load_segment_body(SegmentBuffer bytes, std::size_t counts_offset,
                                              CommitIndexSegmentId id, ReadonlySegmentPtr parent,
                                              std::size_t commit_id_len, std::size_t change_id_len,
                                              bool checked_before);

  CommitIndexSegmentId id_;
  SegmentBuffer bytes_;
  std::size_t body_;
  ReadonlySegmentPtr parent_;
  std::size_t commit_id_len_;
  std::size_t change_id_len_;
  std::size_t record_len_;
  std::size_t commit_lookup_offset_;
  std::size_t change_table_offset_;
  std::size_t change_lookup_offset_;
  std::size_t parent_overflow_offset_;
  std::size_t change_overflow_offset_;
  std::uint32_t parent_commit_count_;
  std::uint32_t local_commit_count_;
  std::uint32_t change_id_count_;
  std::uint32_t change_overflow_count_;
};

// `ReadonlyCommitIndexSegment { id: CommitIndexSegmentId("..."), parent_file: ..., .. }`.
std::string debug_string(const ReadonlyCommitIndexSegment& segment);

// Loads the segment `id` from `segments_dir` with its whole parent chain. Files that `record`
// vouches for get only the header checks; every file of the chain is noted in it. Throws
// SegmentLoadError naming the file that failed.
ReadonlySegmentPtr load_commit_segment(const std::filesystem::path& segments_dir,
                                       const CommitIndexSegmentId& id, std::size_t commit_id_len,
                                       std::size_t change_id_len, VerifiedFiles* record = nullptr);

// Builds a segment from the file `bytes` whose four counts start at `counts_offset` (just after the
// parent name), on top of the already loaded `parent`. Saving uses it on the bytes it has just
// written. The tables are checked unless `checked_before` (the record of checked files vouches
// for the file). Throws SegmentLoadError.
ReadonlySegmentPtr load_segment_body(SegmentBuffer bytes, std::size_t counts_offset,
                                     CommitIndexSegmentId id, ReadonlySegmentPtr parent,
                                     std::size_t commit_id_len, std::size_t change_id_len,
                                     bool checked_before);

// Notes `top` and its ancestors in `record` as checked, with their stamps.
void note_checked_commit_segments(VerifiedFiles& record, const ReadonlyCommitIndexSegment& top);

}  // namespace qv
