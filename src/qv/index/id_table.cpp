/*
 * Numbers ids of one fixed byte length in the order they are first inserted, and finds an id's
 * number by hashing. Id bytes and full hashes are kept in number order, while an open-addressing
 * slot array holds just the number and the low 32 hash bits. The byte-ordered list of numbers is
 * separate: inserts leave it alone, and sorted() catches it up under a mutex.
 */
#include "qv/index/id_table.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <string_view>

#include "qv/core/error.h"
#include "qv/index/segment_bytes.h"

namespace qv {

namespace {

// Marks a free slot, so no id may ever receive this number.
constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

std::uint64_t hash_of(ByteView id) { return std::hash<std::string_view>()(as_string_view(id)); }

}  // namespace

struct IdTable::SortCache {
  std::mutex mutex;
  // The numbers of the first `order.size()` ids, ordered by the ids' bytes.
  std::vector<std::uint32_t> order;
};

IdTable::IdTable(std::size_t id_len) : id_len_(id_len), sort_(std::make_unique<SortCache>()) {}

IdTable::IdTable(const IdTable& other)
    : id_len_(other.id_len_),
      count_(other.count_),
      bytes_(other.bytes_),
      hashes_(other.hashes_),
      slots_(other.slots_),
      shift_(other.shift_),
      sort_(std::make_unique<SortCache>()) {
  // A concurrent sorted() on the const source may be extending its order, hence the lock; the
  // other members are copied without one.
  std::lock_guard lock(other.sort_->mutex);
  sort_->order = other.sort_->order;
}

IdTable& IdTable::operator=(const IdTable& other) {
  if (this != &other) *this = IdTable(other);
  return *this;
}

// A moved-from table has no SortCache left, so it may only be assigned to or destroyed.
IdTable::IdTable(IdTable&& other) noexcept = default;
IdTable& IdTable::operator=(IdTable&& other) noexcept = default;
IdTable::~IdTable() = default;

// Needs a non-empty slot array. With 16 slots shift_ is 60, which leaves 4 bits and so an index
// from 0 to 15.
std::size_t IdTable::home(std::uint64_t hash) const {
  // The top bits of a Fibonacci product, so that every bit of the hash takes part.
  return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ull) >> shift_);
}

std::optional<std::uint32_t> IdTable::find(ByteView id) const {
  if (slots_.empty() || id.size() != id_len_) return std::nullopt;
  const std::uint64_t hash = hash_of(id);
  const std::size_t mask = slots_.size() - 1;
  // Probing ends because insert() keeps at least half of the slots free.
  for (std::size_t s = home(hash);; s = (s + 1) & mask) {
    const Slot slot = slots_[s];
    if (slot.number == kEmpty) return std::nullopt;
    // The stored hash bits screen out most mismatches cheaply; equal bits can still be a
    // collision, so the bytes decide.
    if (slot.hash == static_cast<std::uint32_t>(hash) &&
        std::equal(id.begin(), id.end(), this->id(slot.number).begin())) {
      return slot.number;
    }
  }
}

std::pair<std::uint32_t, bool> IdTable::insert(ByteView id) {
  QV_ASSERT(id.size() == id_len_, "id length must match the table");
  // Grows before probing, since that moves every slot. With 16 slots the eighth id still fits (2 *
  // 8 = 16), and the ninth doubles the array to 32.
  if (2 * (std::size_t{count_} + 1) > slots_.size()) grow();
  const std::uint64_t hash = hash_of(id);
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = home(hash);
  for (;; s = (s + 1) & mask) {
    const Slot slot = slots_[s];
    if (slot.number == kEmpty) break;
    if (slot.hash == static_cast<std::uint32_t>(hash) &&
        std::equal(id.begin(), id.end(), this->id(slot.number).begin())) {
      return {slot.number, false};
    }
  }
  QV_ASSERT(count_ < kEmpty - 1, "commit count must fit in u32");
  slots_[s] = Slot{count_, static_cast<std::uint32_t>(hash)};
  bytes_.append(as_string_view(id));
  hashes_.push_back(hash);
  return {count_++, true};
}

void IdTable::grow() {
  const std::size_t capacity = slots_.empty() ? 16 : 2 * slots_.size();
  shift_ = 64 - std::countr_zero(capacity);
  slots_.assign(capacity, Slot{kEmpty, 0});
  const std::size_t mask = capacity - 1;
  // The ids are known to be distinct, so each takes the first free slot without comparing bytes,
  // and the stored hashes save rehashing.
  for (std::uint32_t number = 0; number < count_; ++number) {
    std::size_t s = home(hashes_[number]);
    while (slots_[s].number != kEmpty) s = (s + 1) & mask;
    slots_[s] = Slot{number, static_cast<std::uint32_t>(hashes_[number])};
  }
}

// The returned reference outlives the lock. A later call changes the vector only if ids were
// inserted in between, so callers must not hold it across an insert.
const std::vector<std::uint32_t>& IdTable::sorted() const {
  std::lock_guard lock(sort_->mutex);
  std::vector<std::uint32_t>& order = sort_->order;
  const std::size_t done = order.size();
  if (done < count_) {
    // Sort only the ids added since the last call, then merge them in.
    for (std::uint32_t number = static_cast<std::uint32_t>(done); number < count_; ++number) {
      order.push_back(number);
    }
    auto less = [&](std::uint32_t a, std::uint32_t b) {
      return compare_id_bytes(id(a), id(b)) < 0;
    };
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(done), order.end(), less);
    std::inplace_merge(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(done),
                       order.end(), less);
  }
  return order;
}

}  // namespace qv
