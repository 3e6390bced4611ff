// A table of distinct fixed-length ids, numbered 0, 1, 2, ... in the order they were added, for
// the mutable segment: exact lookups go through a hash table, ordered access (neighbours, prefixes,
// saving) through the ids sorted by their bytes, kept up to date lazily.
//
// All ids live back to back in one byte string, and the hash table is one flat array of slots
// (an id's number and 32 bits of its hash), so adding an id allocates nothing of its own; a
// million ids cost about 20 bytes each plus 16 bytes of slots.
//
// Threading: adding ids needs exclusive use. Reads, including the lazy sort, may run on several
// threads at once: the sorted order is rebuilt under a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/hex_util.h"

namespace qv {

class IdTable {
 public:
  explicit IdTable(std::size_t id_len);
  IdTable(const IdTable& other);
  IdTable& operator=(const IdTable& other);
  IdTable(IdTable&& other) noexcept;
  IdTable& operator=(IdTable&& other) noexcept;
  ~IdTable();

  std::size_t id_len() const { return id_len_; }
  std::uint32_t size() const { return count_; }
  // The number of `id`, or nothing.
  std::optional<std::uint32_t> find(ByteView id) const;
  // The number of `id` (which must be id_len() bytes long) and whether it was added now.
  std::pair<std::uint32_t, bool> insert(ByteView id);
  ByteView id(std::uint32_t number) const {
    return ByteView(as_byte_view(bytes_).data() + std::size_t{number} * id_len_, id_len_);
  }
  // The numbers of all ids, ordered by the ids' bytes. Valid until the next insert.
  const std::vector<std::uint32_t>& sorted() const;

 private:
  struct Slot {
    std::uint32_t number;
    std::uint32_t hash;
  };
  struct SortCache;

  std::size_t home(std::uint64_t hash) const;
  void grow();

  std::size_t id_len_;
  std::uint32_t count_ = 0;
  std::string bytes_;
  std::vector<std::uint64_t> hashes_;
  // A power of two in size, at most half full.
  std::vector<Slot> slots_;
  int shift_ = 64;
  std::unique_ptr<SortCache> sort_;
};

}  // namespace qv
