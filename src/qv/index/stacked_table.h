// Stacked tables: a persistent map from fixed-size byte keys to byte values, kept in a directory
// of immutable, content-addressed segment files. Each segment holds a sorted run of entries and
// names its parent; a lookup searches a segment, then its parents, nearest first. New entries go
// into a new segment on top of the current one, and a small new segment is squashed into its
// ancestors (a segment's parent always holds more than twice as many entries of its own) so that
// the chain stays logarithmic in the number of entries. The Git-backed commit store keeps its
// per-commit extras in one.
//
// Directory layout:
//   <128 lowercase hex digits>  segment files, named by the BLAKE2b-512 digest of their bytes
//   heads/<segment name>        one empty file per current head segment
//   lock                        the lock file, present while a writer holds the store
//   verified_segments           the record of segments checked in full (verified_files.h)
//   .tmp*                       temporary files of a save in progress or interrupted
//
// Segment file, all integers little-endian u32, no version field:
//   offset       size         content
//   0            4            L: length of the parent segment's name, 0 without parent
//   4            L            the parent's name (128 lowercase hex digits)
//   4+L          4            n: number of entries
//   8+L          n*(K+4)      index, ascending by key: key (K = key size bytes), value offset
//   8+L+n*(K+4)  rest         values, back to back in index order
// Entry i's value runs from its offset to the next entry's offset (the last one to the end of the
// file); the first offset is 0 and offsets never decrease. The key size is not stored: the store's
// user supplies it. A segment is checked when it is loaded: its digest against its name, lengths,
// counts, offsets, key order and the parent name; a damaged segment is an error and is never used
// for lookups. The digest and the offsets and keys take a pass over the whole file, so the store
// keeps a record of the segments checked in full and unchanged since: a segment saved by this
// process or checked by an earlier load, whose stamp the record holds, gets only the checks of its
// header.
//
// Several heads appear when writers raced without the lock; the next reader merges them into one
// under the lock. No head at all while segment files exist means the head files were lost: the
// segments that no other segment names as its parent become the heads again, so that no entry is
// lost (entries are never changed or removed, so merging older segments back in changes no value).
// Segments that no head reaches are removed by `stacked_table::gc`.
//
// Threading: a StackedTableStore may be shared between threads; its cache of loaded segments has
// a readers-writer lock, which is never held while a file is read or written. Between processes,
// writers serialise on the `lock` file (lock file first, then the cache lock); readers take no
// lock. LoadedTable values are immutable and may be read from any thread; a PendingTable belongs
// to one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/lock/fallback.h"
#include "qv/index/segment_bytes.h"
#include "qv/index/stacked_table_error.h"

namespace qv {

class LoadedTable;
using LoadedTablePtr = std::shared_ptr<const LoadedTable>;

namespace detail {

// Where the parts of a segment file lie, found by `parse_table_segment`.
struct TableSegmentLayout {
  // Empty without parent.
  std::string parent_name;
  std::uint32_t count = 0;
  std::size_t index_begin = 0;
  std::size_t values_begin = 0;
};

// Checks segment `bytes` against the file format (lengths, counts, the parent's name, and unless
// `checked_before` the offsets and key order) and finds its parts. Throws an Error describing the
// damage.
TableSegmentLayout parse_table_segment(std::string_view bytes, std::size_t key_len,
                                       bool checked_before = false);

}  // namespace detail

// One loaded segment with its parent chain. Its bytes are kept as read (a loaded file stays
// mapped); entries are read from them in place.
class LoadedTable {
 public:
  // The segment's file name: 128 lowercase hex digits.
  const std::string& name() const noexcept { return name_; }
  std::size_t key_len() const noexcept { return key_len_; }
  const LoadedTablePtr& parent() const noexcept { return parent_; }
  std::uint32_t local_entry_count() const noexcept { return count_; }
  // The entries of this segment and all its ancestors.
  std::uint64_t total_entry_count() const noexcept { return total_count_; }
  // The stamp of the file the segment was loaded from or saved to, when it is settled.
  const std::optional<FileStamp>& file_stamp() const noexcept { return bytes_.stamp(); }

  // Entry i of this segment (i < local_entry_count()).
  std::string_view key_at(std::uint32_t i) const;
  std::string_view value_at(std::uint32_t i) const;
  // The value of `key` in this segment alone.
  std::optional<std::string_view> segment_lookup(std::string_view key) const;

  // A segment named `name` made of checked `bytes` laid out as `layout`, whose parent (named in
  // the layout) is `parent`.
  LoadedTable(std::string name, std::size_t key_len, SegmentBuffer bytes,
              const detail::TableSegmentLayout& layout, LoadedTablePtr parent);

 private:
  std::uint32_t offset_at(std::uint32_t i) const;

  std::string name_;
  std::size_t key_len_;
  LoadedTablePtr parent_;
  SegmentBuffer bytes_;
  std::uint32_t count_;
  std::uint64_t total_count_;
  std::size_t index_begin_;
  std::size_t values_begin_;
};

// A table being built in memory on top of an optional loaded parent.
class PendingTable {
 public:
  using Entries = std::map<std::string, std::string, std::less<>>;

  // A table without parent.
  static PendingTable new_base(std::size_t key_len);
  // A table on top of `table` (the start of a mutation of it), with its key size.
  static PendingTable new_on(LoadedTablePtr table);

  std::size_t key_len() const noexcept { return key_len_; }
  const LoadedTablePtr& parent() const noexcept { return parent_; }
  // The entries added to this table, in ascending unsigned byte order of their keys.
  const Entries& entries() const noexcept { return entries_; }

 private:
  PendingTable(std::size_t key_len, LoadedTablePtr parent)
      : key_len_(key_len), parent_(std::move(parent)) {}
  friend void pending_table_add_entry(PendingTable& table, std::string_view key,
                                      std::string_view value);

  std::size_t key_len_;
  LoadedTablePtr parent_;
  Entries entries_;
};

// Adds or replaces the entry of `key`. A key whose length is not the table's key size is a
// caller's error and stops the program.
void pending_table_add_entry(PendingTable& table, std::string_view key, std::string_view value);

// The value of `key` in the table or its nearest ancestor that holds it. A key of another length
// than the key size is found nowhere.
std::optional<std::string_view> stacked_table_lookup(const LoadedTable& table,
                                                     std::string_view key);
std::optional<std::string_view> stacked_table_lookup(const PendingTable& table,
                                                     std::string_view key);

// A store directory with its key size and a cache of the segments loaded from it, which only
// grows.
class StackedTableStore {
 public:
  StackedTableStore(std::filesystem::path dir, std::size_t key_len);
  ~StackedTableStore();
  StackedTableStore(StackedTableStore&&) noexcept;
  StackedTableStore& operator=(StackedTableStore&&) noexcept;

  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::size_t key_len() const noexcept { return key_len_; }

  struct Cache;
  Cache& cache() const { return *cache_; }

 private:
  std::filesystem::path dir_;
  std::size_t key_len_;
  std::unique_ptr<Cache> cache_;
};

// Creates `dir`/heads (`dir` must exist, `heads` must not) and returns the store. Throws PathError
// when `heads` cannot be created.
StackedTableStore init_table_store(const std::filesystem::path& dir, std::size_t key_len);
// Opens a store without touching any file.
StackedTableStore load_table_store(const std::filesystem::path& dir, std::size_t key_len);
// Removes `heads` with everything in it and creates it again; segment files stay. Throws
// PathError.
void reinit_table_store(const StackedTableStore& store);

// The single head table; with several, the heads merged under the lock; with none, under the lock,
// the heads found again among the segment files and merged, or a new empty base segment when there
// are no segment files. Throws StackedTableError.
LoadedTablePtr load_head_table(const StackedTableStore& store);

struct LockedHeadTable {
  LoadedTablePtr table;
  // Held until the caller has saved its mutation of `table`; dropping it releases the store.
  FileLock lock;
};
// Takes the store's lock, then loads the head table as load_head_table does. Throws
// StackedTableError.
LockedHeadTable load_head_table_locked(const StackedTableStore& store);

// Writes `table` as a new segment (squashing small ancestors into it), records it as a head in
// place of its parent and returns it. A table with a parent and no entries returns the parent and
// writes no segment. Callers that may race with other writers hold the store's lock. Throws
// StackedTableError.
LoadedTablePtr write_table_segment(const StackedTableStore& store, const PendingTable& table);

// The segment `name` with its parent chain, from the cache or from disk. A name that is not 128
// lowercase hex digits is refused. Throws StackedTableError (LoadSegment naming the segment that
// failed).
LoadedTablePtr load_table_segment_cached(const StackedTableStore& store, std::string_view name);

namespace stacked_table {

// Removes the segment files that neither `head`'s chain nor the cache reaches and that were not
// modified after `keep_newer`. `heads`, `lock`, the record of checked segments and files whose
// names are not 128 bytes long are never touched. Throws PathError.
void gc(const StackedTableStore& store, const LoadedTable& head,
        std::chrono::system_clock::time_point keep_newer);

}  // namespace stacked_table

}  // namespace qv
