/*
 * Answers commit and change-id queries by reading words straight out of a segment file's bytes,
 * with no decoded copy of the tables. A load walks from the requested file down through the parent
 * names, checking each header, then builds the segments from the base up, because each one needs
 * its parent's commit count to place its own commits. The constructor only computes table offsets;
 * the length check before it and the table checks after it are what let the accessors follow
 * stored positions without bounds checks. A query covers one segment's own commits, although the
 * parent positions it returns are global.
 */
#include "qv/index/readonly.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ranges>
#include <set>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/index/index_error.h"
#include "qv/index/segment_bytes.h"
#include "qv/index/verified_files.h"

namespace qv {

namespace fs = std::filesystem;

// Carries the four header counts from load_segment_body to the constructor, which turns them into
// table offsets. The counts must already agree with the buffer's length, as the constructor does
// not check them.
struct ReadonlyCommitIndexSegment::Layout {
  // Offset of the body in the file's bytes.
  std::size_t body = 0;
  std::uint32_t commit_count = 0;
  std::uint32_t change_id_count = 0;
  std::uint32_t parent_overflow_count = 0;
  std::uint32_t change_overflow_count = 0;
};

namespace {

constexpr std::string_view kKind = "commit";
// Equals ~0, so in the first parent word it can mean either no parent or an overflow run starting
// at index 0. Only the second word tells the two apart, which is why both words are tested
// together.
constexpr std::uint32_t kNoParent = 0xFFFF'FFFF;

// What the checks of a commit segment depend on besides its bytes.
std::uint64_t commit_check_params(std::size_t commit_id_len, std::size_t change_id_len) {
  // The id lengths are not stored in the file but decide where every table lies, so a file checked
  // under one pair of lengths must not count as checked under another. Lengths 20 and 16 give
  // 0x14'0000'0010. The change-id length must fit in 32 bits or it would run into the commit-id
  // length.
  return std::uint64_t{commit_id_len} << 32 | change_id_len;
}

[[noreturn]] void throw_invalid(const std::string& name, std::string message) {
  // The data error travels as the cause inside the load error, so a caller gets both the name of
  // the failing file and the reason.
  throw SegmentLoadError::other(
      std::string(kKind), name,
      std::make_exception_ptr(IndexDataError::invalid_data(std::move(message))));
}

[[noreturn]] void throw_ends_early(const std::string& name) {
  throw SegmentLoadError::other(std::string(kKind), name,
                                std::make_exception_ptr(IndexDataError::unexpected_eof()));
}

// The number of parents the two parent words of a record stand for.
std::uint32_t parent_words_count(std::uint32_t word1, std::uint32_t word2) {
  // Words below the flag are inline parents and count one each. As a signed number an overflow
  // count is below -1, while "no parent" is exactly -1: the words ~0 and ~3 give 0 + 3 = 3, and
  // the words 5 and 0xFFFFFFFF give 1.
  std::uint32_t count = (word1 < OVERFLOW_FLAG ? 1 : 0) + (word2 < OVERFLOW_FLAG ? 1 : 0);
  if (static_cast<std::int32_t>(word2) < -1) count += ~word2;
  return count;
}

struct SegmentHeader {
  std::optional<CommitIndexSegmentId> parent;
  // Where the four counts begin: 8 for a base segment, 136 after a 128-digit parent name.
  std::size_t counts_offset = 0;
};

// The version word and the parent's name.
SegmentHeader parse_segment_header(std::string_view bytes, const std::string& name) {
  // The caller runs this before it compares the digest, so nothing about the bytes may be assumed
  // here: each read can come up short and is tested before its value is used.
  SegmentByteReader in(bytes);
  std::optional<std::uint32_t> version = in.u32();
  if (!version) throw_ends_early(name);
  if (*version != kCommitSegmentVersion) {
    throw SegmentLoadError::unexpected_version(std::string(kKind), *version, kCommitSegmentVersion);
  }
  std::optional<std::uint32_t> name_len = in.u32();
  if (!name_len) throw_ends_early(name);
  // The length word comes from the file and may be larger than what is left; such a name ends the
  // load here as a file that ends early.
  std::optional<std::string_view> parent_name = in.bytes(*name_len);
  if (!parent_name) throw_ends_early(name);
  SegmentHeader header;
  header.counts_offset = in.offset();
  // An empty name leaves the parent unset, which is how the walk in load_commit_segment learns
  // that it has reached the base.
  if (!parent_name->empty()) {
    std::optional<std::vector<std::uint8_t>> parent_id = full_hex_decode(*parent_name);
    if (!parent_id) throw_invalid(name, "parent file name is not valid hex");
    header.parent = CommitIndexSegmentId(std::move(*parent_id));
  }
  return header;
}

}  // namespace

// Members are initialized in declaration order, and parent_commit_count_ is computed from the
// member parent_, since the parameter has been moved from by then. parent_ must therefore stay
// declared before it. Without a parent the count is 0, so local and global positions coincide.
ReadonlyCommitIndexSegment::ReadonlyCommitIndexSegment(CommitIndexSegmentId id, SegmentBuffer bytes,
                                                       const Layout& layout,
                                                       ReadonlySegmentPtr parent,
                                                       std::size_t commit_id_len,
                                                       std::size_t change_id_len)
    : id_(std::move(id)),
      bytes_(std::move(bytes)),
      body_(layout.body),
      parent_(std::move(parent)),
      commit_id_len_(commit_id_len),
      change_id_len_(change_id_len),
      record_len_(16 + commit_id_len),
      parent_commit_count_(parent_ ? parent_->end_position() : 0),
      local_commit_count_(layout.commit_count),
      change_id_count_(layout.change_id_count),
      change_overflow_count_(layout.change_overflow_count) {
  // Each table starts where the one before it ends. With one commit, one change, 20-byte commit
  // ids and 16-byte change ids, the records take 36 bytes, so the offsets are 36, 40, 56, 60 and
  // 60, and the last two tables are empty.
  const std::size_t n = layout.commit_count;
  const std::size_t c = layout.change_id_count;
  commit_lookup_offset_ = n * record_len_;
  change_table_offset_ = commit_lookup_offset_ + 4 * n;
  change_lookup_offset_ = change_table_offset_ + c * change_id_len_;
  parent_overflow_offset_ = change_lookup_offset_ + 4 * c;
  change_overflow_offset_ = parent_overflow_offset_ + 4 * std::size_t{layout.parent_overflow_count};
}

const std::uint8_t* ReadonlyCommitIndexSegment::record(std::uint32_t local) const {
  // Widening before the multiplication keeps the offset from wrapping at 32 bits in a large
  // segment. Nothing is bounds-checked here, so the position must be below local_commit_count_.
  return bytes_.data() + body_ + std::size_t{local} * record_len_;
}

std::uint32_t ReadonlyCommitIndexSegment::word(std::size_t body_offset) const {
  return load_le32(bytes_.data() + body_ + body_offset);
}

ByteView ReadonlyCommitIndexSegment::record_commit_id(std::uint32_t local) const {
  return ByteView(record(local) + 16, commit_id_len_);
}

ByteView ReadonlyCommitIndexSegment::change_id_in_table(std::uint32_t index) const {
  return ByteView(
      bytes_.data() + body_ + change_table_offset_ + std::size_t{index} * change_id_len_,
      change_id_len_);
}

std::pair<std::uint32_t, bool> ReadonlyCommitIndexSegment::find_commit_in_lookup(
    ByteView key) const {
  // The records lie in position order, not id order, so the search runs over lookup slots: each
  // probe reads the local position in the slot and then the id in that record. The result is a
  // slot, which callers must still turn into a position.
  return binary_search_ids(local_commit_count_, key, [&](std::uint32_t slot) {
    return record_commit_id(word(commit_lookup_offset_ + 4 * std::size_t{slot}));
  });
}

std::pair<std::uint32_t, bool> ReadonlyCommitIndexSegment::find_change_in_table(
    ByteView key) const {
  return binary_search_ids(change_id_count_, key,
                           [&](std::uint32_t index) { return change_id_in_table(index); });
}

std::optional<LocalCommitPosition> ReadonlyCommitIndexSegment::local_position_of(
    const CommitId& id) const {
  // Only this segment is searched; an id held by an ancestor gives nullopt.
  auto [slot, found] = find_commit_in_lookup(id.bytes());
  if (!found) return std::nullopt;
  return LocalCommitPosition{word(commit_lookup_offset_ + 4 * std::size_t{slot})};
}

IdNeighbors<CommitId> ReadonlyCommitIndexSegment::commit_id_neighbors(const CommitId& id) const {
  auto [slot, found] = find_commit_in_lookup(id.bytes());
  // Adjacent slots hold adjacent ids, so the neighbors come from the slots around the search
  // result even when the id itself is absent. Ids in ancestors are not considered.
  return neighbors_around<CommitId>(slot, found, local_commit_count_, [&](std::uint32_t s) {
    return record_commit_id(word(commit_lookup_offset_ + 4 * std::size_t{s}));
  });
}

IdNeighbors<ChangeId> ReadonlyCommitIndexSegment::change_id_neighbors(const ChangeId& id) const {
  auto [index, found] = find_change_in_table(id.bytes());
  return neighbors_around<ChangeId>(index, found, change_id_count_,
                                    [&](std::uint32_t t) { return change_id_in_table(t); });
}

IdPrefixMatch<CommitId> ReadonlyCommitIndexSegment::resolve_commit_prefix(
    const HexPrefix& prefix) const {
  // The iota view makes plain slot numbers usable as iterators, so the generic prefix search can
  // run over the lookup table without collecting ids first. Dereferencing a resulting iterator
  // gives the slot back.
  auto slots = std::views::iota(std::uint32_t{0}, local_commit_count_);
  auto id_of_slot = [&](std::uint32_t slot) {
    return record_commit_id(word(commit_lookup_offset_ + 4 * std::size_t{slot}));
  };
  return resolve_prefix_in_sorted_ids(slots.begin(), slots.end(), prefix, id_of_slot)
      .map([&](auto it) { return CommitId(id_of_slot(*it)); });
}

IdPrefixMatch<std::pair<ChangeId, LocalChangePositions>>
ReadonlyCommitIndexSegment::resolve_change_prefix(const HexPrefix& prefix) const {
  auto indexes = std::views::iota(std::uint32_t{0}, change_id_count_);
  auto id_of_index = [&](std::uint32_t t) { return change_id_in_table(t); };
  // The positions are gathered only for the entry that the search settled on, not for the entries
  // it probes on the way.
  return resolve_prefix_in_sorted_ids(indexes.begin(), indexes.end(), prefix, id_of_index)
      .map([&](auto it) { return std::pair(ChangeId(id_of_index(*it)), change_positions(*it)); });
}

LocalChangePositions ReadonlyCommitIndexSegment::change_positions(std::uint32_t index) const {
  const std::uint32_t w = word(change_lookup_offset_ + 4 * std::size_t{index});
  LocalChangePositions positions;
  if (w < OVERFLOW_FLAG) {
    positions.push_back(LocalCommitPosition{w});
    return positions;
  }
  // The run has no stored length. With overflow words 2 5 9 3 4 and a lookup word of ~0, the loop
  // lists 2, 5 and 9 and stops at 3, whose record carries another change index. For the last run
  // in the table the count is what ends the loop.
  for (std::uint32_t j = ~w; j < change_overflow_count_; ++j) {
    const std::uint32_t pos = word(change_overflow_offset_ + 4 * std::size_t{j});
    if (load_le32(record(pos) + 12) != index) break;
    positions.push_back(LocalCommitPosition{pos});
  }
  return positions;
}

std::uint32_t ReadonlyCommitIndexSegment::generation_at(LocalCommitPosition pos) const {
  // The position comes from the caller, so it is compared with the local count before a record
  // address is formed from it; record() would not notice a bad one.
  check_local_position(pos, local_commit_count_);
  return load_le32(record(pos.value));
}

CommitId ReadonlyCommitIndexSegment::commit_id_at(LocalCommitPosition pos) const {
  check_local_position(pos, local_commit_count_);
  return CommitId(record_commit_id(pos.value));
}

ChangeId ReadonlyCommitIndexSegment::change_id_at(LocalCommitPosition pos) const {
  check_local_position(pos, local_commit_count_);
  // The record holds an index into the change-id table, not the id, so commits sharing a change id
  // share one stored copy.
  return ChangeId(change_id_in_table(load_le32(record(pos.value) + 12)));
}

std::uint32_t ReadonlyCommitIndexSegment::parent_count_at(LocalCommitPosition pos) const {
  check_local_position(pos, local_commit_count_);
  const std::uint8_t* rec = record(pos.value);
  return parent_words_count(load_le32(rec + 4), load_le32(rec + 8));
}

ParentPositions ReadonlyCommitIndexSegment::parent_positions_at(LocalCommitPosition pos) const {
  check_local_position(pos, local_commit_count_);
  const std::uint8_t* rec = record(pos.value);
  const std::uint32_t w1 = load_le32(rec + 4);
  const std::uint32_t w2 = load_le32(rec + 8);
  ParentPositions parents;
  // An inline first parent means that the second word is either an inline parent or the no-parent
  // mark; find_damage refuses a file with any other second word here.
  if (w1 < OVERFLOW_FLAG) {
    parents.push_back(GlobalCommitPosition{w1});
    if (w2 < OVERFLOW_FLAG) parents.push_back(GlobalCommitPosition{w2});
    return parents;
  }
  if (w1 == kNoParent && w2 == kNoParent) return parents;
  // Words ~0 and ~3 decode to start 0 and count 3, so overflow words 0 to 2 are read in the order
  // in which the parents were given. They are global positions even when the parent lies in this
  // same segment.
  const std::uint32_t start = ~w1;
  const std::uint32_t count = ~w2;
  parents.reserve(count);
  for (std::uint32_t j = 0; j < count; ++j) {
    parents.push_back(
        GlobalCommitPosition{word(parent_overflow_offset_ + 4 * (std::size_t{start} + j))});
  }
  return parents;
}

// Returns the first fault found. The passes depend on their order: each stored position is
// compared with its table's size before a later step uses it to form an address. It also relies on
// the file length having been checked and on the parent segment being loaded already.
std::optional<std::string> ReadonlyCommitIndexSegment::find_damage() const {
  // Every load of the repository runs this over every commit of the segment, so the tables are
  // read through plain pointers, without a call or an allocation per entry.
  const std::uint32_t n = local_commit_count_;
  const std::uint32_t c = change_id_count_;
  // The number of parent overflow words is not kept as a member, so it is recovered from the
  // distance between the two tables.
  const std::uint32_t po =
      static_cast<std::uint32_t>((change_overflow_offset_ - parent_overflow_offset_) / 4);
  const std::uint32_t co = change_overflow_count_;
  const std::uint32_t base = parent_commit_count_;
  const std::size_t record_len = record_len_;
  const std::uint8_t* const body = bytes_.data() + body_;
  const std::uint8_t* const records = body;
  const std::uint8_t* const commit_lookup = body + commit_lookup_offset_;
  const std::uint8_t* const change_table = body + change_table_offset_;
  const std::uint8_t* const change_lookup = body + change_lookup_offset_;
  const std::uint8_t* const parent_overflow = body + parent_overflow_offset_;
  const std::uint8_t* const change_overflow = body + change_overflow_offset_;
  auto record_at = [&](std::uint32_t local) { return records + std::size_t{local} * record_len; };
  auto generation_of = [&](std::uint32_t pos) {
    // A position at or above base lies in this segment. Anything lower belongs to an ancestor, and
    // parent_ cannot be null then, because base is 0 for a segment without a parent.
    if (pos >= base) return load_le32(record_at(pos - base));
    const GlobalCommitPosition global{pos};
    return CommitIndexEntry(segment_holding(*parent_, global), global).generation_number();
  };

  // Counts the commits that name each change index; the last pass compares these with what the
  // change lookup lists.
  std::vector<std::uint32_t> change_counts(c, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* rec = record_at(i);
    const std::uint32_t own = base + i;
    const std::uint32_t change_pos = load_le32(rec + 12);
    if (change_pos >= c) return "commit record refers beyond the change-id table";
    ++change_counts[change_pos];

    bool has_parents = false;
    std::uint32_t max_parent_generation = 0;
    auto take_parent = [&](std::uint32_t p) {
      // Being below its child means that the parent's record has been visited earlier in this loop
      // or belongs to an ancestor, so its generation can be read and compared with no second pass.
      // It also rules out cycles.
      if (p >= own) return false;
      has_parents = true;
      max_parent_generation = std::max(max_parent_generation, generation_of(p));
      return true;
    };
    const std::uint32_t w1 = load_le32(rec + 4);
    const std::uint32_t w2 = load_le32(rec + 8);
    if (w1 < OVERFLOW_FLAG) {
      if (!take_parent(w1)) return "commit record has a parent at or above its own position";
      if (w2 < OVERFLOW_FLAG) {
        if (!take_parent(w2)) return "commit record has a parent at or above its own position";
      } else if (w2 != kNoParent) {
        return "commit record has an invalid second parent word";
      }
    } else if (w1 != kNoParent || w2 != kNoParent) {
      if (w2 < OVERFLOW_FLAG) return "commit record has an invalid second parent word";
      const std::uint64_t start = ~w1;
      const std::uint64_t count = ~w2;
      // Has to come before the loop, which reads the table at these indexes. With 3 words in the
      // table, start 1 and count 2 just fit, while start 2 and count 2 are refused.
      if (start + count > po) return "commit record refers beyond the parent overflow table";
      for (std::uint64_t j = start; j < start + count; ++j) {
        if (!take_parent(load_le32(parent_overflow + 4 * j))) {
          return "commit record has a parent at or above its own position";
        }
      }
    }
    // has_parents is needed because the maximum is 0 both for a root and for a child of a root,
    // yet the first must have generation 0 and the second 1.
    if (load_le32(rec) != (has_parents ? max_parent_generation + 1 : 0)) {
      return "commit record's generation number does not follow from its parents";
    }
  }

  // All slots are range-checked before the ordering pass below uses them to reach records.
  for (std::uint32_t slot = 0; slot < n; ++slot) {
    if (load_le32(commit_lookup + 4 * std::size_t{slot}) >= n) {
      return "commit-id lookup refers beyond the commit records";
    }
  }
  // An empty segment has no first slot to read.
  if (n > 0) {
    const std::uint8_t* prev = record_at(load_le32(commit_lookup)) + 16;
    for (std::uint32_t slot = 1; slot < n; ++slot) {
      const std::uint8_t* cur = record_at(load_le32(commit_lookup + 4 * std::size_t{slot})) + 16;
      // Requiring strict order over n in-range slots also proves that each commit appears in the
      // lookup exactly once: a repeated position would be compared with its own id and fail. Two
      // commits with equal ids fail too.
      if (!fixed_id_less(prev, cur, commit_id_len_)) {
        return "commit-id lookup is not in ascending order";
      }
      prev = cur;
    }
  }
  for (std::uint32_t t = 1; t < c; ++t) {
    const std::uint8_t* cur = change_table + std::size_t{t} * change_id_len_;
    if (!fixed_id_less(cur - change_id_len_, cur, change_id_len_)) {
      return "change-id table is not in ascending order";
    }
  }
  // The run pass below follows these positions into the records, so they are range-checked for the
  // whole table first.
  for (std::uint32_t j = 0; j < co; ++j) {
    if (load_le32(change_overflow + 4 * std::size_t{j}) >= n) {
      return "change overflow table refers beyond the commit records";
    }
  }
  for (std::uint32_t t = 0; t < c; ++t) {
    const std::uint32_t w = load_le32(change_lookup + 4 * std::size_t{t});
    // The positions listed for the change must be exactly its commits, ascending; they are
    // counted as change_positions() would list them.
    std::uint32_t listed = 0;
    if (w < OVERFLOW_FLAG) {
      if (w >= n) return "change lookup refers beyond the commit records";
      listed = 1;
    } else {
      if (~w >= co) return "change lookup refers beyond the change overflow table";
      std::uint32_t previous = 0;
      for (std::uint32_t j = ~w; j < co; ++j) {
        const std::uint32_t pos = load_le32(change_overflow + 4 * std::size_t{j});
        // Ends the run just as change_positions does, so both see the same list. Commits of the
        // change that come later in the table are not counted and show up as a mismatch with the
        // tally.
        if (load_le32(record_at(pos) + 12) != t) break;
        // Until one position has been listed, previous holds no real value, so the first is
        // accepted as it is.
        if (listed > 0 && previous >= pos) return "change overflow run is not in ascending order";
        previous = pos;
        ++listed;
      }
    }
    // A run cut short lists fewer commits than the record pass counted. The test for zero also
    // refuses a change-id table entry that no commit uses, where both numbers are 0 and would
    // agree.
    if (listed != change_counts[t] || listed == 0) {
      return "change lookup does not list exactly the commits of its change";
    }
  }
  return std::nullopt;
}

ReadonlySegmentPtr load_segment_body(SegmentBuffer bytes, std::size_t counts_offset,
                                     CommitIndexSegmentId id, ReadonlySegmentPtr parent,
                                     std::size_t commit_id_len, std::size_t change_id_len,
                                     bool checked_before) {
  // Taken now because id is moved into the segment before the last error that needs the name.
  const std::string name = id.hex();
  SegmentByteReader in(bytes.view());
  if (!in.skip(counts_offset)) throw_ends_early(name);
  ReadonlyCommitIndexSegment::Layout layout;
  // Each declarator is a full expression, so the four reads happen in the order written, which
  // must be the order of the words in the file.
  std::optional<std::uint32_t> n = in.u32(), c = in.u32(), po = in.u32(), co = in.u32();
  if (!n || !c || !po || !co) throw_ends_early(name);
  layout.body = in.offset();
  layout.commit_count = *n;
  layout.change_id_count = *c;
  layout.parent_overflow_count = *po;
  layout.change_overflow_count = *co;
  // Computed in 64 bits so that large counts cannot wrap to a small length that happens to fit.
  // One commit and one change with ids of 20 and 16 bytes give 40 + 20 = 60. This check runs even
  // for files checked before, since every table offset rests on it.
  const std::uint64_t expected = std::uint64_t{*n} * (commit_id_len + 20) +
                                 std::uint64_t{*c} * (change_id_len + 4) + 4 * std::uint64_t{*po} +
                                 4 * std::uint64_t{*co};
  if (bytes.size() - layout.body != expected) throw_invalid(name, "unexpected data length");
  // The highest position is end - 1, so allowing end to equal the flag still keeps every position
  // below it and distinct from an overflow word. The parent must be read here, before it is moved
  // into the segment.
  const std::uint64_t end = std::uint64_t{parent ? parent->end_position() : 0} + *n;
  if (end > OVERFLOW_FLAG) throw_invalid(name, "segment holds more commits than positions allow");
  auto segment = std::make_shared<ReadonlyCommitIndexSegment>(
      std::move(id), std::move(bytes), layout, std::move(parent), commit_id_len, change_id_len);
  if (checked_before) return segment;
  if (std::optional<std::string> damage = segment->find_damage()) {
    throw_invalid(name, std::move(*damage));
  }
  return segment;
}

void note_checked_commit_segments(VerifiedFiles& record, const ReadonlyCommitIndexSegment& top) {
  const std::uint64_t params = commit_check_params(top.commit_id_len(), top.change_id_len());
  // One params value serves the whole chain, as load_commit_segment passes the same id lengths to
  // each of its segments.
  for (const ReadonlyCommitIndexSegment* s = &top; s; s = s->parent_file().get()) {
    record.note(s->id().bytes(), s->file_stamp(), params);
  }
}

ReadonlySegmentPtr load_commit_segment(const fs::path& segments_dir, const CommitIndexSegmentId& id,
                                       std::size_t commit_id_len, std::size_t change_id_len,
                                       VerifiedFiles* record) {
  // The chain's files are read from the top down to the base, then built from the base up, so a
  // long chain needs no recursion and a file naming itself (or a later file) ends the load.
  struct ReadFile {
    CommitIndexSegmentId id;
    SegmentBuffer bytes;
    std::size_t counts_offset;
    // Found on the way down and used on the way up, where it lets load_segment_body leave out the
    // table checks.
    bool checked_before;
  };
  const std::uint64_t params = commit_check_params(commit_id_len, change_id_len);
  std::vector<ReadFile> chain;
  std::set<std::string, std::less<>> seen;
  std::optional<CommitIndexSegmentId> next = id;
  while (next) {
    std::string name = next->hex();
    // The name is rebuilt from the decoded id, so a parent name written in the other letter case
    // is still recognized as a repeat.
    if (!seen.insert(name).second) throw_invalid(name, "segment chain leads back to this file");
    SegmentBuffer bytes;
    try {
      // A missing or unreadable file is reported under its own name, which for an ancestor differs
      // from the id the caller asked for.
      bytes = SegmentBuffer::map_file(segments_dir / name);
    } catch (const IoError& e) {
      throw SegmentLoadError::other(std::string(kKind), name, std::make_exception_ptr(e));
    } catch (const IndexDataError& e) {
      throw SegmentLoadError::other(std::string(kKind), name, std::make_exception_ptr(e));
    }
    SegmentHeader header = parse_segment_header(bytes.view(), name);
    // The stamp is that of the file just mapped, so an entry noted for other contents under the
    // same name is not meant to match. Without a record each file goes through the digest
    // comparison and the table checks.
    const bool checked_before = record && record->contains(next->bytes(), bytes.stamp(), params);
    if (!checked_before && !segment_matches_id(bytes.view(), next->bytes())) {
      throw_invalid(name, "file content does not match its name");
    }
    chain.push_back({std::move(*next), std::move(bytes), header.counts_offset, checked_before});
    // The moved-from value is replaced at once; at the base this is nullopt and the walk ends.
    next = std::move(header.parent);
  }
  ReadonlySegmentPtr segment;
  // The base is built first with a null parent. Each later file takes over the segment built so
  // far as its parent, and the result replaces it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    segment =
        load_segment_body(std::move(it->bytes), it->counts_offset, std::move(it->id),
                          std::move(segment), commit_id_len, change_id_len, it->checked_before);
  }
  // The chain holds at least the requested file, so segment is not null. Any failure has thrown
  // before this point, so a chain that loads only in part is not noted at all.
  if (record) note_checked_commit_segments(*record, *segment);
  return segment;
}

std::string debug_string(const ReadonlyCommitIndexSegment& segment) {
  std::string out;
  std::size_t parents = 0;
  for (const ReadonlyCommitIndexSegment* s = &segment; s; s = s->parent_file().get()) {
    out +=
        fmt::format("ReadonlyCommitIndexSegment {{ id: {}, parent_file: ", debug_string(s->id()));
    if (s->parent_file()) {
      out += "Some(";
      ++parents;
    } else {
      out += "None, .. }";
    }
  }
  // The base closes its own brace, so what remains is one closing for each "Some(" opened above: a
  // chain of three segments needs two.
  for (std::size_t i = 0; i < parents; ++i) out += "), .. }";
  return out;
}

}  // namespace qv
