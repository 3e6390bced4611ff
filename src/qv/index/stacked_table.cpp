#include "qv/index/stacked_table.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "qv/core/content_hash.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/log.h"
#include "qv/index/verified_files.h"

namespace qv {

namespace fs = std::filesystem;

struct StackedTableStore::Cache {
  std::shared_mutex mutex;
  std::map<std::string, LoadedTablePtr, std::less<>> tables;
};

namespace {

constexpr std::size_t kSegmentNameLen = 128;
constexpr std::string_view kGcLogTarget = "qv_lib::stacked_table";
constexpr std::size_t kOffsetLen = 4;

bool is_segment_name(std::string_view name) {
  return name.size() == kSegmentNameLen && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::uint32_t read_u32(std::string_view bytes, std::size_t pos) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[pos + i]);
  return v;
}

void append_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string segment_name_of(std::string_view bytes) {
  ContentHasher hasher;
  hasher.update(bytes);
  ContentDigest digest = hasher.finish();
  return hex_encode(digest);
}

std::exception_ptr io_error(const std::error_code& ec) {
  return std::make_exception_ptr(IoError(ec));
}

StackedTableError segment_error(const std::string& name, const char* what) {
  return StackedTableError::load_segment(name, std::make_exception_ptr(Error(what)));
}

LoadedTablePtr cached(const StackedTableStore& store, std::string_view name) {
  auto& cache = store.cache();
  std::shared_lock lock(cache.mutex);
  auto it = cache.tables.find(name);
  return it == cache.tables.end() ? nullptr : it->second;
}

void insert_cached(const StackedTableStore& store, const LoadedTablePtr& table) {
  auto& cache = store.cache();
  std::unique_lock lock(cache.mutex);
  cache.tables.insert_or_assign(table->name(), table);
}

// The segment file bytes of a table with `parent` and `entries`. The value offsets are u32, so all
// values but the last must fit in 4 GiB together.
std::string serialize_segment(const LoadedTablePtr& parent, const PendingTable::Entries& entries,
                              std::size_t key_len) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::string out;
  if (parent) {
    append_u32(out, static_cast<std::uint32_t>(parent->name().size()));
    out += parent->name();
  } else {
    append_u32(out, 0);
  }
  if (entries.size() > kMax) throw Error("Table segment has too many entries");
  append_u32(out, static_cast<std::uint32_t>(entries.size()));
  out.reserve(out.size() + entries.size() * (key_len + kOffsetLen));
  std::uint64_t offset = 0;
  for (const auto& [key, value] : entries) {
    if (offset > kMax || value.size() > kMax) throw Error("Table segment values are too large");
    out += key;
    append_u32(out, static_cast<std::uint32_t>(offset));
    offset += value.size();
  }
  for (const auto& [key, value] : entries) out += value;
  return out;
}

// Adds every entry of segment `table` (not its parents) to `to`, replacing equal keys.
void merge_in(PendingTable& to, const LoadedTable& table) {
  for (std::uint32_t i = 0; i < table.local_entry_count(); ++i) {
    pending_table_add_entry(to, table.key_at(i), table.value_at(i));
  }
}

void remove_table_head(const StackedTableStore& store, const std::string& name) {
  std::error_code ec;
  fs::remove(store.dir() / "heads" / name, ec);  // a head left behind is merged away later
}

// Records `name` as a head. The file is made durable before the caller removes the head it
// replaces, so that a crash never leaves the store without its head. A head file holds no bytes,
// so it is created in place: no reader can see it half written, and only its directory entry
// needs flushing.
void add_table_head(const StackedTableStore& store, const std::string& name) {
  const fs::path path = store.dir() / "heads" / name;
  try {
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.is_open()) throw IoError::last();
    sync_parent_dir(path);
  } catch (const Error&) {
    throw StackedTableError::save_heads(std::current_exception());
  }
}

std::vector<LoadedTablePtr> load_table_heads(const StackedTableStore& store) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(store.dir() / "heads", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) throw StackedTableError::load_heads(io_error(ec));
  // Listing order is the file system's; sorting makes the merge base the same everywhere.
  std::sort(names.begin(), names.end());
  std::vector<LoadedTablePtr> heads;
  heads.reserve(names.size());
  for (const std::string& name : names) {
    if (!is_segment_name(name)) {
      throw StackedTableError::load_heads(
          std::make_exception_ptr(Error("Invalid table head name " + debug_text(name))));
    }
    heads.push_back(load_table_segment_cached(store, name));
  }
  return heads;
}

// Creates `heads`, which must not exist yet.
void create_heads_dir(const fs::path& heads) {
  std::error_code ec;
  if (!fs::create_directory(heads, ec)) {
    throw PathError(heads, ec ? IoError(ec) : IoError(EEXIST));
  }
}

LoadedTablePtr write_empty_base(const StackedTableStore& store) {
  return write_table_segment(store, PendingTable::new_base(store.key_len()));
}

// The 64-byte id whose hex is the segment name `name` (checked to be one).
std::vector<std::uint8_t> segment_id_of(std::string_view name) {
  std::optional<std::vector<std::uint8_t>> id = full_hex_decode(name);
  return id ? std::move(*id) : std::vector<std::uint8_t>();
}

VerifiedFiles read_verified_tables(const StackedTableStore& store) {
  return VerifiedFiles::read(store.dir() / VerifiedFiles::kFileName);
}

// Notes `top` and its ancestors as checked and saves the record.
void note_checked_tables(VerifiedFiles& record, const LoadedTable& top) {
  for (const LoadedTable* t = &top; t != nullptr; t = t->parent().get()) {
    record.note(segment_id_of(t->name()), t->file_stamp(), t->key_len());
  }
  record.save();
}

// The heads of a store whose head files are gone: the segment files that no other segment names
// as its parent, each recorded as a head again. A segment file that cannot be loaded is an error:
// skipping it could drop the only copy of some entries.
std::vector<LoadedTablePtr> recover_table_heads(const StackedTableStore& store) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(store.dir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_segment_name(name)) names.push_back(std::move(name));
  }
  if (ec) throw StackedTableError::load_heads(io_error(ec));
  std::sort(names.begin(), names.end());
  std::vector<LoadedTablePtr> segments;
  std::set<std::string, std::less<>> parents;
  for (const std::string& name : names) {
    segments.push_back(load_table_segment_cached(store, name));
    if (const LoadedTablePtr& parent = segments.back()->parent()) parents.insert(parent->name());
  }
  std::vector<LoadedTablePtr> heads;
  for (LoadedTablePtr& segment : segments) {
    if (parents.contains(segment->name())) continue;
    add_table_head(store, segment->name());
    heads.push_back(std::move(segment));
  }
  return heads;
}

}  // namespace

// ---- segments ----

namespace detail {

TableSegmentLayout parse_table_segment(std::string_view bytes, std::size_t key_len,
                                       bool checked_before) {
  auto ends_early = [] { return Error("Table segment ends early"); };
  TableSegmentLayout layout;
  std::size_t pos = 0;
  if (bytes.size() < 4) throw ends_early();
  const std::uint32_t name_len = read_u32(bytes, pos);
  pos += 4;
  if (name_len > 0) {
    if (name_len > bytes.size() - pos) throw ends_early();
    std::string_view name = bytes.substr(pos, name_len);
    if (!is_segment_name(name)) throw Error("Invalid parent segment name");
    layout.parent_name = name;
    pos += name_len;
  }
  if (bytes.size() - pos < 4) throw ends_early();
  layout.count = read_u32(bytes, pos);
  pos += 4;
  const std::uint64_t entry_len = std::uint64_t{key_len} + kOffsetLen;
  const std::uint64_t index_len = std::uint64_t{layout.count} * entry_len;
  if (index_len > bytes.size() - pos) throw ends_early();
  layout.index_begin = pos;
  layout.values_begin = pos + static_cast<std::size_t>(index_len);
  if (checked_before) return layout;

  // Loading the Git backend's extras runs this over every commit, so the index is read through a
  // plain pointer, one entry after the other.
  const std::uint64_t values_len = bytes.size() - layout.values_begin;
  const std::uint8_t* const index = as_byte_view(bytes).data() + layout.index_begin;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < layout.count; ++i) {
    const std::uint8_t* const entry = index + static_cast<std::size_t>(i * entry_len);
    const std::uint32_t offset = load_le32(entry + key_len);
    if ((i == 0 && offset != 0) || offset < previous || offset > values_len) {
      throw Error("Table segment value offsets are out of range");
    }
    if (i > 0 && !fixed_id_less(entry - entry_len, entry, key_len)) {
      throw Error("Table segment keys are not in ascending order");
    }
    previous = offset;
  }
  return layout;
}

}  // namespace detail

LoadedTable::LoadedTable(std::string name, std::size_t key_len, SegmentBuffer bytes,
                         const detail::TableSegmentLayout& layout, LoadedTablePtr parent)
    : name_(std::move(name)),
      key_len_(key_len),
      parent_(std::move(parent)),
      bytes_(std::move(bytes)),
      count_(layout.count),
      total_count_(layout.count + (parent_ ? parent_->total_entry_count() : 0)),
      index_begin_(layout.index_begin),
      values_begin_(layout.values_begin) {
  QV_ASSERT(parent_ ? parent_->name() == layout.parent_name : layout.parent_name.empty(),
            "a table segment must be given the parent it names");
}

std::uint32_t LoadedTable::offset_at(std::uint32_t i) const {
  return read_u32(bytes_.view(),
                  index_begin_ + std::size_t{i} * (key_len_ + kOffsetLen) + key_len_);
}

std::string_view LoadedTable::key_at(std::uint32_t i) const {
  QV_ASSERT(i < count_, "table entry index out of range");
  return bytes_.view().substr(index_begin_ + std::size_t{i} * (key_len_ + kOffsetLen), key_len_);
}

std::string_view LoadedTable::value_at(std::uint32_t i) const {
  QV_ASSERT(i < count_, "table entry index out of range");
  const std::size_t begin = values_begin_ + offset_at(i);
  const std::size_t end = i + 1 < count_ ? values_begin_ + offset_at(i + 1) : bytes_.size();
  return bytes_.view().substr(begin, end - begin);
}

std::optional<std::string_view> LoadedTable::segment_lookup(std::string_view key) const {
  std::uint32_t lo = 0;
  std::uint32_t hi = count_;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    // Unsigned byte order, a proper prefix first: the order of `Entries` as well.
    const int c = key.compare(key_at(mid));
    if (c > 0) {
      lo = mid + 1;
    } else if (c < 0) {
      hi = mid;
    } else {
      return value_at(mid);
    }
  }
  return std::nullopt;
}

PendingTable PendingTable::new_base(std::size_t key_len) { return PendingTable(key_len, nullptr); }

PendingTable PendingTable::new_on(LoadedTablePtr table) {
  QV_ASSERT(table != nullptr, "a pending table needs a loaded table to stack on");
  const std::size_t key_len = table->key_len();
  return PendingTable(key_len, std::move(table));
}

void pending_table_add_entry(PendingTable& table, std::string_view key, std::string_view value) {
  QV_ASSERT(key.size() == table.key_len_, "assertion failed: key.len() == self.key_size");
  if (auto it = table.entries_.find(key); it != table.entries_.end()) {
    it->second.assign(value);
  } else {
    table.entries_.emplace(std::string(key), std::string(value));
  }
}

std::optional<std::string_view> stacked_table_lookup(const LoadedTable& table,
                                                     std::string_view key) {
  for (const LoadedTable* t = &table; t != nullptr; t = t->parent().get()) {
    if (auto value = t->segment_lookup(key)) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> stacked_table_lookup(const PendingTable& table,
                                                     std::string_view key) {
  if (auto it = table.entries().find(key); it != table.entries().end()) return it->second;
  if (!table.parent()) return std::nullopt;
  return stacked_table_lookup(*table.parent(), key);
}

// ---- the store ----

StackedTableStore::StackedTableStore(fs::path dir, std::size_t key_len)
    : dir_(std::move(dir)), key_len_(key_len), cache_(std::make_unique<Cache>()) {}
StackedTableStore::~StackedTableStore() = default;
StackedTableStore::StackedTableStore(StackedTableStore&&) noexcept = default;
StackedTableStore& StackedTableStore::operator=(StackedTableStore&&) noexcept = default;

StackedTableStore init_table_store(const fs::path& dir, std::size_t key_len) {
  create_heads_dir(dir / "heads");
  return StackedTableStore(dir, key_len);
}

StackedTableStore load_table_store(const fs::path& dir, std::size_t key_len) {
  return StackedTableStore(dir, key_len);
}

void reinit_table_store(const StackedTableStore& store) {
  const fs::path heads = store.dir() / "heads";
  std::error_code ec;
  fs::remove_all(heads, ec);
  if (ec) throw PathError(heads, IoError(ec));
  create_heads_dir(heads);
}

LoadedTablePtr load_table_segment_cached(const StackedTableStore& store, std::string_view name) {
  if (!is_segment_name(name)) throw segment_error(std::string(name), "Invalid table segment name");
  if (auto table = cached(store, name)) return table;

  // The chain is read down to a cached segment or the base, then built from the bottom up, so its
  // length never reaches the call stack.
  struct Read {
    std::string name;
    SegmentBuffer bytes;
    detail::TableSegmentLayout layout;
  };
  std::vector<Read> chain;
  LoadedTablePtr below;
  VerifiedFiles record = read_verified_tables(store);
  std::string current(name);
  while (true) {
    if ((below = cached(store, current))) break;
    Read read{current, {}, {}};
    try {
      // Mapped rather than read: the pages come from the page cache without a copy, and a large
      // segment costs a start far fewer page faults.
      read.bytes = SegmentBuffer::map_file(store.dir() / current);
    } catch (const Error&) {
      throw StackedTableError::load_segment(current, std::current_exception());
    }
    // The name is the digest of the content: any change to the bytes, a cut-off end included,
    // shows here.
    const bool checked_before =
        record.contains(segment_id_of(current), read.bytes.stamp(), store.key_len());
    if (!checked_before && segment_name_of(read.bytes.view()) != current) {
      throw segment_error(current, "Table segment content does not match its name");
    }
    try {
      read.layout = detail::parse_table_segment(read.bytes.view(), store.key_len(), checked_before);
    } catch (const Error&) {
      throw StackedTableError::load_segment(current, std::current_exception());
    }
    current = read.layout.parent_name;
    chain.push_back(std::move(read));
    if (current.empty()) break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    below = std::make_shared<const LoadedTable>(std::move(it->name), store.key_len(),
                                                std::move(it->bytes), it->layout, below);
    insert_cached(store, below);
  }
  note_checked_tables(record, *below);
  return below;
}

LoadedTablePtr write_table_segment(const StackedTableStore& store, const PendingTable& table) {
  QV_ASSERT(table.key_len() == store.key_len(), "a table must have its store's key size");
  LoadedTablePtr result;
  if (table.parent() && table.entries().empty()) {
    result = table.parent();
  } else {
    // Squash the ancestors that do not hold more than twice the entries gathered so far.
    std::vector<const LoadedTable*> squashed;
    LoadedTablePtr base_parent = table.parent();
    std::uint64_t count = table.entries().size();
    while (base_parent && !(2 * count < base_parent->local_entry_count())) {
      squashed.push_back(base_parent.get());
      count += base_parent->local_entry_count();
      base_parent = base_parent->parent();
    }

    std::string bytes;
    try {
      if (squashed.empty()) {
        bytes = serialize_segment(table.parent(), table.entries(), store.key_len());
      } else {
        PendingTable base = base_parent ? PendingTable::new_on(base_parent)
                                        : PendingTable::new_base(store.key_len());
        for (auto it = squashed.rbegin(); it != squashed.rend(); ++it) merge_in(base, **it);
        for (const auto& [key, value] : table.entries()) pending_table_add_entry(base, key, value);
        bytes = serialize_segment(base_parent, base.entries(), store.key_len());
      }
    } catch (const Error&) {
      throw StackedTableError::save_segment("", std::current_exception());
    }

    std::string name = segment_name_of(bytes);
    // A file of this name that was there already is not known to hold these bytes until a load
    // checks it; only one this call placed is.
    std::optional<FileStamp> stamp;
    try {
      TempFile temp = TempFile::create_in(store.dir());
      write_all(temp.file(), bytes);
      bool placed = false;
      const File file = persist_hash_named_temp_file(std::move(temp), store.dir() / name, &placed);
      if (placed) stamp = settled_stamp_of(file.fd());
    } catch (const Error&) {
      throw StackedTableError::save_segment(name, std::current_exception());
    }
    detail::TableSegmentLayout layout = detail::parse_table_segment(bytes, store.key_len());
    result = std::make_shared<const LoadedTable>(std::move(name), store.key_len(),
                                                 SegmentBuffer(std::move(bytes), stamp), layout,
                                                 base_parent);
    VerifiedFiles record = read_verified_tables(store);
    note_checked_tables(record, *result);
  }

  add_table_head(store, result->name());
  if (table.parent() && table.parent()->name() != result->name()) {
    remove_table_head(store, table.parent()->name());
  }
  insert_cached(store, result);
  return result;
}

LoadedTablePtr load_head_table(const StackedTableStore& store) {
  std::vector<LoadedTablePtr> heads = load_table_heads(store);
  if (heads.size() == 1) return heads.front();
  return load_head_table_locked(store).table;
}

LockedHeadTable load_head_table_locked(const StackedTableStore& store) {
  std::optional<FileLock> lock;
  try {
    lock.emplace(acquire_file_lock(store.dir() / "lock"));
  } catch (const Error&) {
    throw StackedTableError::lock(std::current_exception());
  }
  // Read again under the lock: another process may have merged meanwhile.
  std::vector<LoadedTablePtr> heads = load_table_heads(store);
  if (heads.empty()) heads = recover_table_heads(store);
  if (heads.size() == 1) return {heads.front(), std::move(*lock)};
  if (heads.empty()) return {write_empty_base(store), std::move(*lock)};

  // The other heads' segments down to (not including) what the first head already holds go on
  // top of the first head, oldest first, so that on an equal key the later head wins.
  PendingTable merged = PendingTable::new_on(heads.front());
  for (std::size_t h = 1; h < heads.size(); ++h) {
    std::vector<const LoadedTable*> to_add;
    const LoadedTable* own = heads.front().get();
    const LoadedTable* other = heads[h].get();
    while (other != nullptr) {
      if (own != nullptr && own->name() == other->name()) break;
      if (own == nullptr || own->total_entry_count() < other->total_entry_count()) {
        to_add.push_back(other);
        other = other->parent().get();
      } else {
        own = own->parent().get();
      }
    }
    for (auto it = to_add.rbegin(); it != to_add.rend(); ++it) merge_in(merged, **it);
  }
  LoadedTablePtr result = write_table_segment(store, merged);
  for (std::size_t h = 1; h < heads.size(); ++h) {
    // The merge can come out as one of the other heads (one head held everything of the first);
    // its head file is the result's and stays.
    if (heads[h]->name() != result->name()) remove_table_head(store, heads[h]->name());
  }
  return {std::move(result), std::move(*lock)};
}

// ---- garbage collection ----

namespace {

// UTC, to the second.
std::string debug_time(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(t)));
}

}  // namespace

namespace stacked_table {

void gc(const StackedTableStore& store, const LoadedTable& head,
        std::chrono::system_clock::time_point keep_newer) {
  LogSpan span(LogLevel::Info, kGcLogTarget, "gc", [&] {
    return std::vector<LogField>{{"keep_newer", debug_time(keep_newer)}};
  });
  auto& cache = store.cache();
  std::shared_lock lock(cache.mutex);
  std::set<std::string, std::less<>> reachable;
  for (const LoadedTable* t = &head; t != nullptr; t = t->parent().get()) {
    reachable.insert(t->name());
  }
  for (const auto& [name, table] : cache.tables) reachable.insert(name);

  std::error_code ec;
  fs::directory_iterator it(store.dir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (name == "heads" || name == "lock" || name == VerifiedFiles::kFileName) continue;
    if (name.size() != kSegmentNameLen || find_utf8_error(name)) {
      QV_LOG_EVENT(LogLevel::Trace, kGcLogTarget, "skipping invalid file name",
                   {"entry", debug_text(path.string())});
      continue;
    }
    if (reachable.contains(name)) continue;
    std::error_code time_ec;
    const auto modified = fs::last_write_time(path, time_ec);
    if (time_ec) throw PathError(path, IoError(time_ec));
    if (std::chrono::file_clock::to_sys(modified) > keep_newer) {
      QV_LOG_EVENT(LogLevel::Trace, kGcLogTarget, "not removing",
                   {"path", debug_text(path.string())});
      continue;
    }
    QV_LOG_EVENT(LogLevel::Trace, kGcLogTarget, "removing", {"path", debug_text(path.string())});
    if (::unlink(path.c_str()) != 0) throw PathError(path, IoError::last());
  }
  if (ec) throw PathError(store.dir(), IoError(ec));
}

}  // namespace stacked_table

}  // namespace qv
