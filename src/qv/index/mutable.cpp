/*
 * Collects new commits in memory on top of an optional chain of read-only segments, and writes
 * them out as a segment file. Commits enter through push_commit_entry, which turns parent ids into
 * global positions, so parents must go in before their children. Lookups here answer for the local
 * commits alone. absorb_parent_segments can first fold small parent segments into the new one;
 * serialize_mutable_segment then consumes the segment and returns its read-only form.
 */
#include "qv/index/mutable.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/prefix_lookup.h"
#include "qv/index/index_error.h"
#include "qv/index/segment_bytes.h"
#include "qv/index/verified_files.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The table numbers ids by insertion, so the binary search runs over ranks and id_at maps a rank
// to a number and then to its id. The id itself need not be in the table.
template <class Id>
IdNeighbors<Id> neighbors_in_table(const IdTable& table, const Id& id) {
  const std::vector<std::uint32_t>& order = table.sorted();
  const auto id_at = [&](std::uint32_t i) { return table.id(order[i]); };
  auto [index, found] = binary_search_ids(table.size(), id.bytes(), id_at);
  return neighbors_around<Id>(index, found, table.size(), id_at);
}

// A unique match gives the number of the matching id.
IdPrefixMatch<std::uint32_t> resolve_prefix_in_table(const IdTable& table,
                                                     const HexPrefix& prefix) {
  const std::vector<std::uint32_t>& order = table.sorted();
  return resolve_prefix_in_sorted_ids(order.begin(), order.end(), prefix,
                                      [&](std::uint32_t number) { return table.id(number); })
      .map([](auto it) { return *it; });
}

}  // namespace

MutableCommitIndexSegment::MutableCommitIndexSegment(std::size_t commit_id_len,
                                                     std::size_t change_id_len)
    : commit_ids_(commit_id_len), change_ids_(change_id_len) {}

// The parent must not be null. The other initializers read parent_ because the argument has been
// moved from, which requires parent_ to be declared before the members that use it.
MutableCommitIndexSegment::MutableCommitIndexSegment(ReadonlySegmentPtr parent)
    : parent_(std::move(parent)),
      parent_commit_count_(parent_->end_position()),
      commit_ids_(parent_->commit_id_len()),
      change_ids_(parent_->change_id_len()) {}

// Adds a commit unless this segment or one below it already has the id; a repeated push changes
// nothing, even if its change id or parents differ. Parents must already be indexed, here or
// below.
void MutableCommitIndexSegment::push_commit_entry(const CommitId& id, const ChangeId& change_id,
                                                  std::span<const CommitId> parent_ids) {
  QV_ASSERT(id.size() == commit_ids_.id_len(), "commit id length must match the index");
  QV_ASSERT(change_id.size() == change_ids_.id_len(), "change id length must match the index");
  if (commit_ids_.find(id.bytes())) return;
  for (const ReadonlyCommitIndexSegment* s = parent_.get(); s; s = s->parent_file().get()) {
    if (s->local_position_of(id)) return;
  }

  MutableSegmentEntry entry;
  for (const CommitId& parent_id : parent_ids) {
    std::optional<std::pair<GlobalCommitPosition, std::uint32_t>> found;
    if (std::optional<std::uint32_t> local = commit_ids_.find(parent_id.bytes())) {
      // Local positions count from the end of the parent chain: with 100 commits below, local
      // commit 3 has global position 103.
      found = {GlobalCommitPosition{parent_commit_count_ + *local}, entries_[*local].generation};
    } else {
      for (const ReadonlyCommitIndexSegment* s = parent_.get(); s && !found;
           s = s->parent_file().get()) {
        if (auto in_parent = s->local_position_of(parent_id)) {
          found = {GlobalCommitPosition{s->parent_commit_count() + in_parent->value},
                   s->generation_at(*in_parent)};
        }
      }
    }
    QV_ASSERT(found.has_value(), "parent commit is not indexed");
    entry.parent_positions.push_back(found->first);
    // The generation ends up one above the highest parent's, so parents of generation 4 and 7 give
    // 8.
    entry.generation = std::max(entry.generation, found->second + 1);
  }

  // Inserting only after the parents are resolved keeps a commit from being found as its own
  // parent. The number the table gives out must equal the index of the entry pushed below, since
  // lookups use one for the other.
  const LocalCommitPosition local{commit_ids_.insert(id.bytes()).first};
  auto [change, new_change] = change_ids_.insert(change_id.bytes());
  // change_positions_ is indexed by change number, so it grows exactly when the table hands out a
  // new one. Commits that share a change id are listed in ascending local position.
  if (new_change) change_positions_.emplace_back();
  change_positions_[change].push_back(local);
  entry.change = change;
  entries_.push_back(std::move(entry));
}

std::uint32_t MutableCommitIndexSegment::local_commit_count() const {
  return static_cast<std::uint32_t>(entries_.size());
}

const MutableSegmentEntry& MutableCommitIndexSegment::entry(LocalCommitPosition pos) const {
  check_local_position(pos, local_commit_count());
  return entries_[pos.value];
}

std::optional<LocalCommitPosition> MutableCommitIndexSegment::local_position_of(
    const CommitId& id) const {
  std::optional<std::uint32_t> number = commit_ids_.find(id.bytes());
  if (!number) return std::nullopt;
  return LocalCommitPosition{*number};
}

IdNeighbors<CommitId> MutableCommitIndexSegment::commit_id_neighbors(const CommitId& id) const {
  return neighbors_in_table(commit_ids_, id);
}

IdNeighbors<ChangeId> MutableCommitIndexSegment::change_id_neighbors(const ChangeId& id) const {
  return neighbors_in_table(change_ids_, id);
}

IdPrefixMatch<CommitId> MutableCommitIndexSegment::resolve_commit_prefix(
    const HexPrefix& prefix) const {
  return resolve_prefix_in_table(commit_ids_, prefix).map([&](std::uint32_t number) {
    return CommitId(commit_ids_.id(number));
  });
}

IdPrefixMatch<std::pair<ChangeId, LocalChangePositions>>
MutableCommitIndexSegment::resolve_change_prefix(const HexPrefix& prefix) const {
  return resolve_prefix_in_table(change_ids_, prefix).map([&](std::uint32_t number) {
    return std::pair(ChangeId(change_ids_.id(number)), change_positions_[number]);
  });
}

std::uint32_t MutableCommitIndexSegment::generation_at(LocalCommitPosition pos) const {
  return entry(pos).generation;
}

CommitId MutableCommitIndexSegment::commit_id_at(LocalCommitPosition pos) const {
  check_local_position(pos, local_commit_count());
  return CommitId(commit_ids_.id(pos.value));
}

ChangeId MutableCommitIndexSegment::change_id_at(LocalCommitPosition pos) const {
  return ChangeId(change_ids_.id(entry(pos).change));
}

std::uint32_t MutableCommitIndexSegment::parent_count_at(LocalCommitPosition pos) const {
  return static_cast<std::uint32_t>(entry(pos).parent_positions.size());
}

ParentPositions MutableCommitIndexSegment::parent_positions_at(LocalCommitPosition pos) const {
  return entry(pos).parent_positions;
}

std::string debug_string(const MutableCommitIndexSegment& segment) {
  const ReadonlySegmentPtr& parent = segment.parent_file();
  return fmt::format("MutableCommitIndexSegment {{ parent_file: {}, .. }}",
                     parent ? "Some(" + debug_string(*parent) + ")" : std::string("None"));
}

// Source commits are copied in position order. Parents travel as ids and get their positions anew
// in the target, so a parent that lies outside the source must already be in the target or below
// it.
void copy_segment_commits(MutableCommitIndexSegment& target, const CommitIndexSegment& source) {
  std::vector<CommitId> parent_ids;
  for (std::uint32_t i = 0; i < source.local_commit_count(); ++i) {
    const LocalCommitPosition local{i};
    parent_ids.clear();
    for (GlobalCommitPosition p : source.parent_positions_at(local)) {
      parent_ids.push_back(CommitIndexEntry(segment_holding(source, p), p).commit_id());
    }
    target.push_commit_entry(source.commit_id_at(local), source.change_id_at(local), parent_ids);
  }
}

// Folds in parent segments while twice the running total reaches the next one's size. With 10
// local commits over segments of 15, 60 and 200, the 15 are absorbed because 20 >= 15; the total
// becomes 25, and 50 < 60 stops the walk. The result then sits on the segment of 60.
MutableCommitIndexSegment absorb_parent_segments(MutableCommitIndexSegment segment) {
  std::uint64_t total = segment.local_commit_count();
  // These plain pointers stay valid while base moves down the chain, because segment still holds
  // its parent until the function returns.
  std::vector<const ReadonlyCommitIndexSegment*> absorbed;
  ReadonlySegmentPtr base = segment.parent_file();
  while (base && 2 * total >= base->local_commit_count()) {
    absorbed.push_back(base.get());
    total += base->local_commit_count();
    base = base->parent_file();
  }
  if (absorbed.empty()) return segment;
  MutableCommitIndexSegment squashed =
      base ? MutableCommitIndexSegment(base)
           : MutableCommitIndexSegment(segment.commit_id_len(), segment.change_id_len());
  // The walk collected the newest segment first; copying in reverse puts parents in before the
  // children that name them.
  for (auto it = absorbed.rbegin(); it != absorbed.rend(); ++it)
    copy_segment_commits(squashed, **it);
  copy_segment_commits(squashed, segment);
  return squashed;
}

ReadonlySegmentPtr serialize_mutable_segment(MutableCommitIndexSegment segment,
                                             const fs::path& segments_dir, VerifiedFiles* record) {
  // With nothing to add, the parent itself is the result and no file is written. An empty segment
  // without a parent still gets a file.
  if (segment.entries_.empty() && segment.parent_) return segment.parent_;

  const std::size_t n = segment.entries_.size();
  const std::size_t c = segment.change_ids_.size();
  const std::size_t commit_id_len = segment.commit_id_len();
  const std::size_t change_id_len = segment.change_id_len();
  const std::string parent_name = segment.parent_ ? segment.parent_->id().hex() : std::string();

  std::string bytes;
  // The 24 bytes are six u32 header fields. Each commit takes its id, 16 bytes of generation, two
  // parent words and change position, and 4 bytes in the lookup table; overflow entries are not
  // counted in.
  bytes.reserve(24 + parent_name.size() + n * (commit_id_len + 20) + c * (change_id_len + 4));
  append_le32(bytes, kCommitSegmentVersion);
  append_le32(bytes, static_cast<std::uint32_t>(parent_name.size()));
  bytes += parent_name;
  const std::size_t counts_offset = bytes.size();
  append_le32(bytes, static_cast<std::uint32_t>(n));
  append_le32(bytes, static_cast<std::uint32_t>(c));
  const std::size_t overflow_counts_offset = bytes.size();
  // The overflow sizes are not known yet; these two zeros hold their place until store_le32 fills
  // them in.
  append_le32(bytes, 0);
  append_le32(bytes, 0);

  // A change's change position is its rank among the segment's change ids.
  const std::vector<std::uint32_t>& change_order = segment.change_ids_.sorted();
  std::vector<std::uint32_t> change_rank(c);
  // Inverts the sort order: change_order {2, 0, 1} gives change_rank {1, 2, 0}.
  for (std::uint32_t rank = 0; rank < c; ++rank) change_rank[change_order[rank]] = rank;

  std::vector<std::uint32_t> parent_overflow;
  for (std::size_t i = 0; i < n; ++i) {
    const MutableSegmentEntry& entry = segment.entries_[i];
    append_le32(bytes, entry.generation);
    const ParentPositions& parents = entry.parent_positions;
    if (parents.empty()) {
      append_le32(bytes, 0xFFFF'FFFF);
      append_le32(bytes, 0xFFFF'FFFF);
    } else if (parents.size() <= 2) {
      // A position stored directly must stay below OVERFLOW_FLAG, so that it cannot be taken for a
      // complemented overflow index.
      QV_ASSERT(parents[0].value < OVERFLOW_FLAG, "assertion failed: *pos1 < OVERFLOW_FLAG");
      append_le32(bytes, parents[0].value);
      if (parents.size() == 2) {
        QV_ASSERT(parents[1].value < OVERFLOW_FLAG, "assertion failed: *pos2 < OVERFLOW_FLAG");
        append_le32(bytes, parents[1].value);
      } else {
        append_le32(bytes, 0xFFFF'FFFF);
      }
    } else {
      QV_ASSERT(parent_overflow.size() < OVERFLOW_FLAG,
                "assertion failed: overflow_pos < OVERFLOW_FLAG");
      QV_ASSERT(parents.size() < OVERFLOW_FLAG, "assertion failed: num_parents < OVERFLOW_FLAG");
      // Three or more parents go to the overflow table, and the entry keeps the complemented start
      // and count. A first overflow of three parents writes 0xFFFFFFFF and 0xFFFFFFFC; the second
      // word tells it from a commit without parents, which has 0xFFFFFFFF twice.
      append_le32(bytes, ~static_cast<std::uint32_t>(parent_overflow.size()));
      append_le32(bytes, ~static_cast<std::uint32_t>(parents.size()));
      for (GlobalCommitPosition p : parents) parent_overflow.push_back(p.value);
    }
    append_le32(bytes, change_rank[entry.change]);
    bytes += as_string_view(segment.commit_ids_.id(static_cast<std::uint32_t>(i)));
  }

  // Local positions in commit id order, the file's counterpart of the in-memory sorted table.
  for (std::uint32_t local : segment.commit_ids_.sorted()) append_le32(bytes, local);
  for (std::uint32_t change : change_order) {
    bytes += as_string_view(segment.change_ids_.id(change));
  }
  std::vector<std::uint32_t> change_overflow;
  for (std::uint32_t change : change_order) {
    const LocalChangePositions& positions = segment.change_positions_[change];
    QV_ASSERT(!positions.empty(), "change id lookup entry must not be empty");
    if (positions.size() == 1) {
      append_le32(bytes, positions[0].value);
    } else {
      QV_ASSERT(change_overflow.size() < OVERFLOW_FLAG,
                "assertion failed: overflow_pos < OVERFLOW_FLAG");
      // Only the start of the run is written, complemented. If the first such change has commits 2
      // and 5, its word is ~0 and the overflow table begins with 2, 5.
      append_le32(bytes, ~static_cast<std::uint32_t>(change_overflow.size()));
      for (LocalCommitPosition local : positions) change_overflow.push_back(local.value);
    }
  }
  store_le32(bytes, overflow_counts_offset, static_cast<std::uint32_t>(parent_overflow.size()));
  store_le32(bytes, overflow_counts_offset + 4, static_cast<std::uint32_t>(change_overflow.size()));
  for (std::uint32_t w : parent_overflow) append_le32(bytes, w);
  for (std::uint32_t w : change_overflow) append_le32(bytes, w);

  // The digest names the file, so it must be taken after the overflow counts are filled in. It
  // also covers the parent's name, which ties the id to the chain below.
  CommitIndexSegmentId id(segment_digest(bytes));
  const fs::path target = segments_dir / id.hex();
  const std::optional<FileStamp> stamp =
      write_segment_file(segments_dir, target, bytes, "the commit index file");

  ReadonlySegmentPtr saved;
  try {
    // The saved segment is built from the bytes in memory, not read back from disk. The bytes were
    // produced just above, so a load error here is treated as a broken invariant and not passed to
    // the caller.
    saved = load_segment_body(SegmentBuffer(std::move(bytes), stamp), counts_offset, std::move(id),
                              std::move(segment.parent_), commit_id_len, change_id_len, false);
  } catch (const SegmentLoadError&) {
    invariant_failed("in-memory index data should be valid and readable");
  }
  if (record) note_checked_commit_segments(*record, *saved);
  return saved;
}

}  // namespace qv
