#include "qv/index/mutable.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/index/index_error.h"
#include "qv/index/segment_bytes.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A unique match is the first stored key not less than the prefix's bytes when it matches and no
// other key after it does.
template <class Map>
IdPrefixMatch<typename Map::const_iterator> resolve_prefix_in_map(const Map& map,
                                                                  const HexPrefix& prefix) {
  using Result = IdPrefixMatch<typename Map::const_iterator>;
  auto it = map.lower_bound(ByteView(prefix.bytes()));
  if (it == map.end() || !hex_prefix_matches(prefix, it->first.bytes())) return Result::absent();
  if (find_other_id_with_prefix(std::next(it), map.end(), prefix, it->first.bytes(),
                                [](const auto& kv) { return kv.first.bytes(); })) {
    return Result::ambiguous();
  }
  return Result::unique(it);
}

template <class Id, class Map>
IdNeighbors<Id> neighbors_in_map(const Map& map, const Id& id) {
  IdNeighbors<Id> result;
  auto lower = map.lower_bound(id.bytes());
  if (lower != map.begin()) result.previous = std::prev(lower)->first;
  auto upper = map.upper_bound(id.bytes());
  if (upper != map.end()) result.next = upper->first;
  return result;
}

}  // namespace

MutableCommitIndexSegment::MutableCommitIndexSegment(std::size_t commit_id_len,
                                                     std::size_t change_id_len)
    : commit_id_len_(commit_id_len), change_id_len_(change_id_len) {}

MutableCommitIndexSegment::MutableCommitIndexSegment(ReadonlySegmentPtr parent)
    : parent_(std::move(parent)),
      parent_commit_count_(parent_->end_position()),
      commit_id_len_(parent_->commit_id_len()),
      change_id_len_(parent_->change_id_len()) {}

void MutableCommitIndexSegment::push_commit_entry(const CommitId& id, const ChangeId& change_id,
                                                  std::span<const CommitId> parent_ids) {
  QV_ASSERT(id.size() == commit_id_len_, "commit id length must match the index");
  QV_ASSERT(change_id.size() == change_id_len_, "change id length must match the index");
  if (commit_ids_.contains(id.bytes())) return;
  for (const ReadonlyCommitIndexSegment* s = parent_.get(); s; s = s->parent_file().get()) {
    if (s->local_position_of(id)) return;
  }

  MutableSegmentEntry entry{id, change_id, {}, 0};
  for (const CommitId& parent_id : parent_ids) {
    std::optional<std::pair<GlobalCommitPosition, std::uint32_t>> found;
    if (auto it = commit_ids_.find(parent_id.bytes()); it != commit_ids_.end()) {
      found = {GlobalCommitPosition{parent_commit_count_ + it->second.value},
               entries_[it->second.value].generation};
    } else {
      for (const ReadonlyCommitIndexSegment* s = parent_.get(); s && !found;
           s = s->parent_file().get()) {
        if (auto local = s->local_position_of(parent_id)) {
          found = {GlobalCommitPosition{s->parent_commit_count() + local->value},
                   s->generation_at(*local)};
        }
      }
    }
    QV_ASSERT(found.has_value(), "parent commit is not indexed");
    entry.parent_positions.push_back(found->first);
    entry.generation = std::max(entry.generation, found->second + 1);
  }

  QV_ASSERT(entries_.size() < std::numeric_limits<std::uint32_t>::max(),
            "commit count must fit in u32");
  const LocalCommitPosition local{static_cast<std::uint32_t>(entries_.size())};
  commit_ids_.emplace(id, local);
  change_ids_[change_id].push_back(local);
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
  auto it = commit_ids_.find(id.bytes());
  if (it == commit_ids_.end()) return std::nullopt;
  return it->second;
}

IdNeighbors<CommitId> MutableCommitIndexSegment::commit_id_neighbors(const CommitId& id) const {
  return neighbors_in_map(commit_ids_, id);
}

IdNeighbors<ChangeId> MutableCommitIndexSegment::change_id_neighbors(const ChangeId& id) const {
  return neighbors_in_map(change_ids_, id);
}

IdPrefixMatch<CommitId> MutableCommitIndexSegment::resolve_commit_prefix(
    const HexPrefix& prefix) const {
  return resolve_prefix_in_map(commit_ids_, prefix).map([](auto it) { return it->first; });
}

IdPrefixMatch<std::pair<ChangeId, LocalChangePositions>>
MutableCommitIndexSegment::resolve_change_prefix(const HexPrefix& prefix) const {
  return resolve_prefix_in_map(change_ids_, prefix).map([](auto it) {
    return std::pair(it->first, it->second);
  });
}

std::uint32_t MutableCommitIndexSegment::generation_at(LocalCommitPosition pos) const {
  return entry(pos).generation;
}

CommitId MutableCommitIndexSegment::commit_id_at(LocalCommitPosition pos) const {
  return entry(pos).commit_id;
}

ChangeId MutableCommitIndexSegment::change_id_at(LocalCommitPosition pos) const {
  return entry(pos).change_id;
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

MutableCommitIndexSegment absorb_parent_segments(MutableCommitIndexSegment segment) {
  std::uint64_t total = segment.local_commit_count();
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
  for (auto it = absorbed.rbegin(); it != absorbed.rend(); ++it)
    copy_segment_commits(squashed, **it);
  copy_segment_commits(squashed, segment);
  return squashed;
}

ReadonlySegmentPtr serialize_mutable_segment(MutableCommitIndexSegment segment,
                                             const fs::path& segments_dir) {
  if (segment.entries_.empty() && segment.parent_) return segment.parent_;

  const std::size_t n = segment.entries_.size();
  const std::size_t c = segment.change_ids_.size();
  QV_ASSERT(n == segment.commit_ids_.size(), "commit id map must have one key per entry");
  QV_ASSERT(c <= std::numeric_limits<std::uint32_t>::max(), "change id count must fit in u32");
  const std::string parent_name = segment.parent_ ? segment.parent_->id().hex() : std::string();

  std::string bytes;
  bytes.reserve(24 + parent_name.size() + n * (segment.commit_id_len_ + 20) +
                c * (segment.change_id_len_ + 4));
  append_le32(bytes, kCommitSegmentVersion);
  append_le32(bytes, static_cast<std::uint32_t>(parent_name.size()));
  bytes += parent_name;
  const std::size_t counts_offset = bytes.size();
  append_le32(bytes, static_cast<std::uint32_t>(n));
  append_le32(bytes, static_cast<std::uint32_t>(c));
  const std::size_t overflow_counts_offset = bytes.size();
  append_le32(bytes, 0);
  append_le32(bytes, 0);

  // Each change id's change position is its rank among the segment's change ids.
  std::vector<std::uint32_t> change_position_of(n);
  std::uint32_t rank = 0;
  for (const auto& [change_id, positions] : segment.change_ids_) {
    for (LocalCommitPosition local : positions) change_position_of[local.value] = rank;
    ++rank;
  }

  std::vector<std::uint32_t> parent_overflow;
  for (std::size_t i = 0; i < n; ++i) {
    const MutableSegmentEntry& entry = segment.entries_[i];
    append_le32(bytes, entry.generation);
    const ParentPositions& parents = entry.parent_positions;
    if (parents.empty()) {
      append_le32(bytes, 0xFFFF'FFFF);
      append_le32(bytes, 0xFFFF'FFFF);
    } else if (parents.size() <= 2) {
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
      append_le32(bytes, ~static_cast<std::uint32_t>(parent_overflow.size()));
      append_le32(bytes, ~static_cast<std::uint32_t>(parents.size()));
      for (GlobalCommitPosition p : parents) parent_overflow.push_back(p.value);
    }
    append_le32(bytes, change_position_of[i]);
    bytes += entry.commit_id.byte_string();
  }

  for (const auto& [id, local] : segment.commit_ids_) append_le32(bytes, local.value);
  for (const auto& [change_id, positions] : segment.change_ids_) bytes += change_id.byte_string();
  std::vector<std::uint32_t> change_overflow;
  for (const auto& [change_id, positions] : segment.change_ids_) {
    QV_ASSERT(!positions.empty(), "change id lookup entry must not be empty");
    if (positions.size() == 1) {
      append_le32(bytes, positions[0].value);
    } else {
      QV_ASSERT(change_overflow.size() < OVERFLOW_FLAG,
                "assertion failed: overflow_pos < OVERFLOW_FLAG");
      append_le32(bytes, ~static_cast<std::uint32_t>(change_overflow.size()));
      for (LocalCommitPosition local : positions) change_overflow.push_back(local.value);
    }
  }
  store_le32(bytes, overflow_counts_offset, static_cast<std::uint32_t>(parent_overflow.size()));
  store_le32(bytes, overflow_counts_offset + 4, static_cast<std::uint32_t>(change_overflow.size()));
  for (std::uint32_t w : parent_overflow) append_le32(bytes, w);
  for (std::uint32_t w : change_overflow) append_le32(bytes, w);

  CommitIndexSegmentId id(segment_digest(bytes));
  const fs::path target = segments_dir / id.hex();
  write_content_named_file(segments_dir, target, bytes);

  try {
    return load_segment_body(std::move(bytes), counts_offset, std::move(id),
                             std::move(segment.parent_), segment.commit_id_len_,
                             segment.change_id_len_);
  } catch (const SegmentLoadError&) {
    invariant_failed("in-memory index data should be valid and readable");
  }
}

}  // namespace qv
