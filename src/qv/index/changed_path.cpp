/*
 * Keeps, for a gapless run of commits, the paths each one changed. Older commits sit in read-only
 * segments backed by files, the newest in an optional mutable segment, and positions follow from
 * the start position plus the commit counts of the segments in order. Reading maps a file, checks
 * it and hands out path views through an iterator that keeps their storage alive. Writing goes the
 * other way: make a mutable segment, add commits in position order, optionally absorb small older
 * segments, then save, which encodes the mutable segment and puts it at the end of the read-only
 * list.
 */
#include "qv/index/changed_path.h"

#include <fmt/format.h>

#include <limits>
#include <map>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/utf8.h"
#include "qv/index/index_error.h"
#include "qv/index/segment_bytes.h"
#include "qv/index/verified_files.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChangedPathKind = "changed-path";
// Five 32-bit words: the version, then the counts of commits, entries, paths and string bytes.
constexpr std::size_t kHeaderLen = 20;

// A template, so that the exception pointer holds the cause with its own type and not a sliced
// base.
template <class E>
SegmentLoadError load_error(const std::string& name, const E& cause) {
  return SegmentLoadError::other(std::string(kChangedPathKind), name,
                                 std::make_exception_ptr(cause));
}

std::uint32_t checked_u32(std::size_t value) {
  QV_ASSERT(value <= std::numeric_limits<std::uint32_t>::max(), "count must fit in u32");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Offsets count from the end of the header. The commit and path tables have one word more than
// their count, for the closing offset. With 2 commits, 3 entries and 2 paths, the entry table
// starts at 12, the path table at 24 and the strings at 36. Counts are widened before the
// multiplication so that it is not done in 32 bits.
ReadonlyChangedPathIndexSegment::ReadonlyChangedPathIndexSegment(ChangedPathIndexSegmentId id,
                                                                 SegmentBuffer bytes,
                                                                 const Counts& counts)
    : id_(std::move(id)),
      bytes_(std::move(bytes)),
      counts_(counts),
      entry_table_offset_((std::size_t{counts.commits} + 1) * 4),
      path_table_offset_(entry_table_offset_ + std::size_t{counts.entries} * 4),
      string_area_offset_(path_table_offset_ + (std::size_t{counts.paths} + 1) * 4) {}

// Does no bounds check itself. Callers check their index against the counts, and the length check
// in parse_changed_path_segment ties those counts to the buffer size.
std::uint32_t ReadonlyChangedPathIndexSegment::word(std::size_t body_offset) const {
  return load_le32(bytes_.data() + kHeaderLen + body_offset);
}

// Neighbouring offsets bound the entries of a commit, end exclusive. With a table of 0, 2, 3,
// commit 0 has entries 0 and 1, and commit 1 has entry 2. Equal offsets mean a commit without
// changed paths.
std::pair<std::uint32_t, std::uint32_t> ReadonlyChangedPathIndexSegment::entry_range(
    std::uint32_t local) const {
  QV_ASSERT(local < counts_.commits, "changed-path position out of bounds");
  return {word(4 * std::size_t{local}), word(4 * (std::size_t{local} + 1))};
}

// Entries hold path numbers rather than text, so a path changed by many commits is stored once per
// segment.
std::uint32_t ReadonlyChangedPathIndexSegment::path_number_at(std::uint32_t entry) const {
  QV_ASSERT(entry < counts_.entries, "changed-path entry out of bounds");
  return word(entry_table_offset_ + 4 * std::size_t{entry});
}

// The view points into the bytes of this segment and must not outlive it. The text is not
// validated here; that is the work of find_damage.
RepoPathView ReadonlyChangedPathIndexSegment::changed_path_at(std::uint32_t number) const {
  QV_ASSERT(number < counts_.paths, "changed-path number out of bounds");
  const std::uint32_t begin = word(path_table_offset_ + 4 * std::size_t{number});
  const std::uint32_t end = word(path_table_offset_ + 4 * (std::size_t{number} + 1));
  return repo_path_view_from_internal_string(
      bytes_.view().substr(kHeaderLen + string_area_offset_ + begin, end - begin));
}

// Returns the first problem found, or nothing. The order matters: the path offsets must be known
// to stay inside the string area before the last loop cuts texts with them.
std::optional<std::string> ReadonlyChangedPathIndexSegment::find_damage() const {
  // A table that starts at 0, ends at `last` and never falls keeps each range inside the area it
  // divides. For three entries, 0, 2, 3 passes, while 0, 4, 3 fails at the step from 4 to 3. A
  // count of zero passes only when `last` is zero too.
  auto offsets_are_valid = [&](std::size_t table, std::uint32_t count, std::uint32_t last) {
    if (word(table) != 0 || word(table + 4 * std::size_t{count}) != last) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (word(table + 4 * std::size_t{i}) > word(table + 4 * (std::size_t{i} + 1))) return false;
    }
    return true;
  };
  if (!offsets_are_valid(0, counts_.commits, counts_.entries)) {
    return "commit table does not divide the entry table";
  }
  if (!offsets_are_valid(path_table_offset_, counts_.paths, counts_.string_bytes)) {
    return "path table does not divide the string area";
  }
  // The lookup of a path by its entry relies on this; a number beyond the table would otherwise
  // stop the program in changed_path_at.
  for (std::uint32_t i = 0; i < counts_.entries; ++i) {
    if (word(entry_table_offset_ + 4 * std::size_t{i}) >= counts_.paths) {
      return "entry table refers beyond the path table";
    }
  }
  std::optional<RepoPathView> previous;
  for (std::uint32_t k = 0; k < counts_.paths; ++k) {
    const std::uint32_t begin = word(path_table_offset_ + 4 * std::size_t{k});
    const std::uint32_t end = word(path_table_offset_ + 4 * (std::size_t{k} + 1));
    std::string_view text =
        bytes_.view().substr(kHeaderLen + string_area_offset_ + begin, end - begin);
    if (!is_valid_utf8(text)) return "indexed path should be valid utf-8";
    if (!is_valid_repo_path_str(text)) return "indexed path should be valid";
    RepoPathView path = repo_path_view_from_internal_string(text);
    // The comparison is strict, so a repeated path is rejected as well as a misplaced one.
    if (previous && !(*previous < path)) return "indexed paths are not in ascending order";
    previous = path;
  }
  return std::nullopt;
}

std::string debug_string(const ReadonlyChangedPathIndexSegment& segment) {
  return fmt::format("ReadonlyChangedPathIndexSegment {{ id: {}, .. }}",
                     debug_string(segment.id()));
}

// Reads the header, compares the length with the counts, and then runs the full content check.
// `checked_before` skips only that last step, so the version and length are checked on each load.
ReadonlyChangedPathSegmentPtr parse_changed_path_segment(SegmentBuffer bytes,
                                                         ChangedPathIndexSegmentId id,
                                                         bool checked_before) {
  // Taken first because `id` is moved into the segment, while later errors still need the name.
  const std::string name = id.hex();
  SegmentByteReader in(bytes.view());
  std::optional<std::uint32_t> version = in.u32();
  if (!version) throw load_error(name, IndexDataError::unexpected_eof());
  // Checked before the other counts are read, so a file of another version is reported as such
  // even when it is too short for this layout.
  if (*version != kChangedPathSegmentVersion) {
    throw SegmentLoadError::unexpected_version(std::string(kChangedPathKind), *version,
                                               kChangedPathSegmentVersion);
  }
  std::optional<std::uint32_t> n = in.u32(), e = in.u32(), p = in.u32(), s = in.u32();
  if (!n || !e || !p || !s) throw load_error(name, IndexDataError::unexpected_eof());
  // The 8 bytes are the two closing offsets of the commit and path tables. The sum is formed in 64
  // bits so that large counts cannot wrap to a matching length. With counts 2, 3, 2 and 2 string
  // bytes it is 28 + 8 + 2 = 38.
  const std::uint64_t expected = (std::uint64_t{*n} + *e + *p) * 4 + 8 + std::uint64_t{*s};
  // The five words read above prove that at least 20 bytes are there, so the subtraction cannot
  // wrap.
  if (bytes.size() - kHeaderLen != expected) {
    throw load_error(name, IndexDataError::invalid_data("unexpected data length"));
  }
  auto segment = std::make_shared<ReadonlyChangedPathIndexSegment>(
      std::move(id), std::move(bytes), ReadonlyChangedPathIndexSegment::Counts{*n, *e, *p, *s});
  if (checked_before) return segment;
  if (std::optional<std::string> damage = segment->find_damage()) {
    throw load_error(name, IndexDataError::invalid_data(std::move(*damage)));
  }
  return segment;
}

namespace {

// Changed-path checks depend on the bytes alone.
constexpr std::uint64_t kChangedPathCheckParams = 0;

// With a record, a file already noted under the same id and stamp skips the digest and the content
// check. Without one, both run each time.
ReadonlyChangedPathSegmentPtr load_changed_path_file(const fs::path& dir,
                                                     const ChangedPathIndexSegmentId& id,
                                                     VerifiedFiles* record) {
  const std::string name = id.hex();
  SegmentBuffer bytes;
  try {
    bytes = SegmentBuffer::map_file(dir / name);
  } catch (const IoError& e) {
    throw load_error(name, e);
  } catch (const IndexDataError& e) {
    throw load_error(name, e);
  }
  // The stamp is read here because `bytes` is moved into the parser below.
  const bool checked_before =
      record && record->contains(id.bytes(), bytes.stamp(), kChangedPathCheckParams);
  const bool matches = checked_before || segment_matches_id(bytes.view(), id.bytes());
  ReadonlyChangedPathSegmentPtr segment =
      parse_changed_path_segment(std::move(bytes), id, checked_before);
  // Reported only after parsing, so a wrong version or damaged table gives its own, more exact
  // error first.
  if (!matches) {
    throw load_error(name, IndexDataError::invalid_data("file content does not match its name"));
  }
  // Reached only when the checks have passed or were already on record, so a failed file is never
  // noted.
  if (record) record->note(segment->id().bytes(), segment->file_stamp(), kChangedPathCheckParams);
  return segment;
}

}  // namespace

ReadonlyChangedPathSegmentPtr load_changed_path_segment(const fs::path& dir,
                                                        const ChangedPathIndexSegmentId& id) {
  return load_changed_path_file(dir, id, nullptr);
}

// Holding the segment pointer keeps the bytes behind the returned views alive, even if the index
// drops the segment.
ChangedPathsIter::ChangedPathsIter(ReadonlyChangedPathSegmentPtr segment, std::uint32_t first,
                                   std::uint32_t end)
    : segment_(std::move(segment)), next_(first), end_(end) {}

// The list sits behind a shared pointer, so copies of the iterator share it. The size is read from
// `owned_` because `paths` has been moved from.
ChangedPathsIter::ChangedPathsIter(std::vector<RepoPath> paths)
    : owned_(std::make_shared<const std::vector<RepoPath>>(std::move(paths))),
      end_(checked_u32(owned_->size())) {}

// The same counter indexes the owned list or, for a segment, its entry table, where each entry
// leads to a path number and then to the text.
std::optional<RepoPathView> ChangedPathsIter::next() {
  if (next_ >= end_) return std::nullopt;
  const std::uint32_t i = next_++;
  if (owned_) return (*owned_)[i].view();
  return segment_->changed_path_at(segment_->path_number_at(i));
}

std::size_t ChangedPathsIter::remaining() const { return end_ - next_; }

ChangedPathsIter segment_changed_paths_at(const ReadonlyChangedPathSegmentPtr& segment,
                                          std::uint32_t local) {
  auto [first, end] = segment->entry_range(local);
  return ChangedPathsIter(segment, first, end);
}

std::vector<ChangedPathIndexSegmentId> CompositeChangedPathIndex::readonly_segment_ids() const {
  std::vector<ChangedPathIndexSegmentId> ids;
  for (const auto& segment : readonly_segments_) ids.push_back(segment->id());
  return ids;
}

CompositeChangedPathIndex changed_path_index_starting_at(GlobalCommitPosition start) {
  CompositeChangedPathIndex index;
  index.start_commit_pos_ = start;
  return index;
}

// The ids must come in commit order, oldest first, because a file does not hold its positions;
// they follow from the counts before it. The total is summed in 64 bits so that an overflow is
// caught rather than wrapped.
CompositeChangedPathIndex load_changed_path_index(const fs::path& dir, GlobalCommitPosition start,
                                                  std::span<const ChangedPathIndexSegmentId> ids,
                                                  VerifiedFiles* record) {
  CompositeChangedPathIndex index = changed_path_index_starting_at(start);
  std::uint64_t total = 0;
  for (const ChangedPathIndexSegmentId& id : ids) {
    index.readonly_segments_.push_back(load_changed_path_file(dir, id, record));
    total += index.readonly_segments_.back()->local_commit_count();
  }
  index.num_commits_ = checked_u32(total);
  return index;
}

// Without a start position there is nothing to count from, so the index stays without a mutable
// segment and later calls to next_changed_path_position give nothing.
void CompositeChangedPathIndex::ensure_mutable_changed_path_segment() {
  if (start_commit_pos_ && !mutable_segment_) mutable_segment_.emplace();
}

// Nothing is returned for a position outside the covered range, which differs from an empty
// iterator: that means a covered commit with no changed paths. With start 100 and segments of 50
// and 20 commits, position 160 becomes 60, then 10 in the second segment.
std::optional<ChangedPathsIter> CompositeChangedPathIndex::changed_paths_at_position(
    GlobalCommitPosition pos) const {
  if (!start_commit_pos_ || pos < *start_commit_pos_) return std::nullopt;
  std::uint32_t local = pos.value - start_commit_pos_->value;
  for (const ReadonlyChangedPathSegmentPtr& segment : readonly_segments_) {
    if (local < segment->local_commit_count()) return segment_changed_paths_at(segment, local);
    local -= segment->local_commit_count();
  }
  if (mutable_segment_ && local < mutable_segment_->local_commit_count()) {
    // Copies the list, so the iterator does not depend on what later happens to the mutable
    // segment.
    return ChangedPathsIter(mutable_segment_->entries()[local]);
  }
  return std::nullopt;
}

// The position that the next added commit will take. With start 100 and 70 commits it is 170.
std::optional<GlobalCommitPosition> CompositeChangedPathIndex::next_changed_path_position() const {
  if (!start_commit_pos_ || !mutable_segment_) return std::nullopt;
  return GlobalCommitPosition{start_commit_pos_->value + num_commits_};
}

// The position is implied by the order of calls, so commits must be added without gaps, including
// those that changed no path.
void CompositeChangedPathIndex::changed_path_add_commit(std::vector<RepoPath> paths) {
  QV_ASSERT(mutable_segment_.has_value(), "should have mutable");
  mutable_segment_->add_entry(std::move(paths));
  QV_ASSERT(num_commits_ < std::numeric_limits<std::uint32_t>::max(), "count must fit in u32");
  ++num_commits_;
}

// Appends the later run held by `other`. Read-only segments are shared by pointer and the mutable
// one is copied. No mutable segment may exist here, since its commits would then have to lie
// before the appended ones.
void CompositeChangedPathIndex::append_changed_path_segments(
    const CompositeChangedPathIndex& other) {
  QV_ASSERT(!mutable_segment_.has_value(), "assertion failed: self.mutable_segment.is_none()");
  QV_ASSERT(start_commit_pos_.has_value(), "should have start pos");
  if (!other.start_commit_pos_) return;
  // If this index starts at 100 and holds 70 commits, the other must start at 170. A gap or
  // overlap would shift the later positions.
  QV_ASSERT(
      std::uint64_t{start_commit_pos_->value} + num_commits_ == other.start_commit_pos_->value,
      "assertion failed: `(left == right)`: appended changed paths must start where these end");
  readonly_segments_.insert(readonly_segments_.end(), other.readonly_segments_.begin(),
                            other.readonly_segments_.end());
  mutable_segment_ = other.mutable_segment_;
  num_commits_ = checked_u32(std::uint64_t{num_commits_} + other.num_commits_);
}

// Merges read-only segments into the mutable one, from the newest back, until one holds more than
// twice the commits gathered so far. With segments of 200, 30 and 15 commits and 10 mutable ones,
// 15 joins (25), 30 joins (55), and 200 stays because it exceeds 110. The commit total does not
// change.
void CompositeChangedPathIndex::absorb_changed_path_segments() {
  if (!mutable_segment_) return;
  std::uint32_t gathered = mutable_segment_->local_commit_count();
  std::size_t first = readonly_segments_.size();
  while (first > 0) {
    const std::uint32_t count = readonly_segments_[first - 1]->local_commit_count();
    // The doubling is computed in 32 bits, as the count it is compared with.
    if (static_cast<std::uint32_t>(2 * gathered) < count) break;
    gathered += count;
    --first;
  }
  if (first == readonly_segments_.size()) return;
  // Filled from the oldest absorbed segment to the newest and then from the mutable one, since the
  // order of entries is what gives commits their positions.
  MutableChangedPathIndexSegment squashed;
  for (std::size_t i = first; i < readonly_segments_.size(); ++i) {
    const ReadonlyChangedPathSegmentPtr& segment = readonly_segments_[i];
    for (std::uint32_t local = 0; local < segment->local_commit_count(); ++local) {
      std::vector<RepoPath> paths;
      ChangedPathsIter it = segment_changed_paths_at(segment, local);
      while (std::optional<RepoPathView> path = it.next()) paths.push_back(path->to_owned());
      squashed.add_entry(std::move(paths));
    }
  }
  for (const std::vector<RepoPath>& paths : mutable_segment_->entries()) squashed.add_entry(paths);
  // Done after the copying. The paths were copied as owned values, so they do not depend on the
  // segments dropped here.
  readonly_segments_.resize(first);
  mutable_segment_ = std::move(squashed);
}

// Encodes the mutable segment, writes it under the digest of its bytes and appends it to the
// read-only list. The index has no mutable segment afterwards. An empty one is dropped without
// writing a file.
void CompositeChangedPathIndex::save_changed_path_segment(const fs::path& dir,
                                                          VerifiedFiles* record) {
  if (!mutable_segment_) return;
  MutableChangedPathIndexSegment segment = std::move(*mutable_segment_);
  mutable_segment_.reset();
  if (segment.entries().empty()) return;

  // The keys are views into `segment`, which therefore has to live until the encoding is done.
  // Numbers are given only after all paths are in, so that they follow the sorted order
  // find_damage requires. For commits changing {a, b} and {b}, a gets 0 and b gets 1.
  std::map<RepoPathView, std::uint32_t> numbers;
  std::size_t entry_count = 0;
  for (const std::vector<RepoPath>& paths : segment.entries()) {
    for (const RepoPath& path : paths) numbers.emplace(path.view(), 0);
    entry_count += paths.size();
  }
  std::uint32_t next_number = 0;
  std::size_t string_bytes = 0;
  for (auto& [path, number] : numbers) {
    number = next_number++;
    string_bytes += path.as_internal_string().size();
  }

  const std::uint32_t n = checked_u32(segment.entries().size());
  // The order written here must match the offsets computed in the segment's constructor. For
  // commits {a, b} and {b}, the commit table is 0, 2, 3, the entries 0, 1, 1, the path table 0, 1,
  // 2 and the strings "ab".
  std::string bytes;
  append_le32(bytes, kChangedPathSegmentVersion);
  append_le32(bytes, n);
  append_le32(bytes, checked_u32(entry_count));
  append_le32(bytes, checked_u32(numbers.size()));
  append_le32(bytes, checked_u32(string_bytes));
  std::uint32_t running = 0;
  append_le32(bytes, running);
  for (const std::vector<RepoPath>& paths : segment.entries()) {
    running += checked_u32(paths.size());
    append_le32(bytes, running);
  }
  for (const std::vector<RepoPath>& paths : segment.entries()) {
    for (const RepoPath& path : paths) append_le32(bytes, numbers.at(path.view()));
  }
  running = 0;
  append_le32(bytes, running);
  for (const auto& [path, number] : numbers) {
    running += checked_u32(path.as_internal_string().size());
    append_le32(bytes, running);
  }
  for (const auto& [path, number] : numbers) bytes += path.as_internal_string();

  // The digest covers the header too, so a later load can compare the whole file with its name.
  ChangedPathIndexSegmentId id(segment_digest(bytes));
  const std::optional<FileStamp> stamp =
      write_segment_file(dir, dir / id.hex(), bytes, "the changed-path index file");
  // The segment is made from the bytes in memory, not by reading the file again. An error here
  // means that the encoding and the parser disagree, which no caller can handle, so the program
  // stops.
  try {
    readonly_segments_.push_back(
        parse_changed_path_segment(SegmentBuffer(std::move(bytes), stamp), std::move(id)));
  } catch (const SegmentLoadError&) {
    invariant_failed("in-memory index data should be valid and readable");
  }
  if (!record) return;
  // Covers the segments that were there before as well as the new one.
  for (const ReadonlyChangedPathSegmentPtr& segment : readonly_segments_) {
    record->note(segment->id().bytes(), segment->file_stamp(), kChangedPathCheckParams);
  }
}

// The end of the commit range is exclusive and counts mutable commits, while the levels describe
// read-only segments only, so their counts can add up to less than the range.
ChangedPathIndexStats CompositeChangedPathIndex::changed_path_index_stats() const {
  ChangedPathIndexStats stats;
  if (start_commit_pos_) {
    stats.commit_range = std::pair(*start_commit_pos_,
                                   GlobalCommitPosition{start_commit_pos_->value + num_commits_});
  }
  for (const ReadonlyChangedPathSegmentPtr& segment : readonly_segments_) {
    stats.levels.push_back({segment->local_commit_count(), segment->path_entry_count(),
                            segment->distinct_path_count(), segment->id().hex()});
  }
  return stats;
}

std::string debug_string(const CompositeChangedPathIndex& index) {
  std::string segments;
  for (const ReadonlyChangedPathSegmentPtr& segment : index.readonly_segments()) {
    if (!segments.empty()) segments += ", ";
    segments += debug_string(*segment);
  }
  return fmt::format(
      "CompositeChangedPathIndex {{ start_commit_pos: {}, num_commits: {}, readonly_segments: "
      "[{}], mutable_segment: {} }}",
      index.start_commit_pos() ? "Some(" + debug_string(*index.start_commit_pos()) + ")" : "None",
      index.num_commits(), segments,
      index.mutable_segment() ? "Some(MutableChangedPathIndexSegment { .. })" : "None");
}

}  // namespace qv
