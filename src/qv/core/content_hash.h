// Content hashing: the canonical byte encoding of stored records and the BLAKE2b-512 digest taken
// over it, which is the id of content-addressed objects (native-store commits and trees, views and
// operations).
//
// Encoding, all integers little-endian, with no type tags, names or separators:
//   bool                     1 byte, 0 or 1
//   32-/64-bit integer       4 / 8 bytes
//   length or count          unsigned 64-bit
//   byte string, id, text    length, then the bytes (UTF-8 for text)
//   list                     count, then each element
//   optional                 u32 0 when absent; u32 1, then the value
//   tagged union             the variant's index as u32 (from 0 in declaration order), then it
//   record                   its fields in declaration order (see hash_fields)
//   sorted map / set         count, then entries (key, value) or elements in key order
//   hash map / hash set      the same, sorted ascending byte-wise (a proper prefix first)
// Records of different types may therefore encode alike. The encoding is streamed into the digest
// (small pieces gathered in a fixed buffer first); no record is encoded whole. A record type takes
// part by declaring, in its own namespace or in qv,
//   void hash_content(ContentHasher& h, const Record& r);   // usually hash_fields(h, r.a, r.b)
//
// Threading: a ContentHasher belongs to one thread; the functions keep no state.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace qv {

using ContentDigest = std::array<std::uint8_t, 64>;

// A running unkeyed BLAKE2b state with 64-byte output.
class ContentHasher {
 public:
  ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  // Small pieces (an integer, a name, an id) are gathered in place, without a call.
  void update(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= pending_.size() - pending_size_) {
      if (!bytes.empty()) std::memcpy(pending_.data() + pending_size_, bytes.data(), bytes.size());
      pending_size_ += bytes.size();
      return;
    }
    update_beyond_pending(bytes);
  }
  void update(std::string_view bytes) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()));
  }
  // Ends the digest; the hasher must not be used afterwards.
  ContentDigest finish();

 private:
  void update_beyond_pending(std::span<const std::uint8_t> bytes);
  void flush();

  crypto_generichash_blake2b_state state_;
  // Small updates (an integer, a short name) are gathered here: the library's update has a fixed
  // cost per call that would otherwise dominate hashing a record field by field.
  std::array<std::uint8_t, 256> pending_;
  std::size_t pending_size_ = 0;
};

inline void hash_content(ContentHasher& h, bool value) {
  const std::uint8_t byte = value ? 1 : 0;
  h.update(std::span<const std::uint8_t>(&byte, 1));
}

template <std::integral T>
requires(!std::same_as<T, bool> &&
         (sizeof(T) == 4 || sizeof(T) == 8)) void hash_content(ContentHasher& h, T value) {
  using U = std::make_unsigned_t<T>;
  auto bits = static_cast<U>(value);
  std::array<std::uint8_t, sizeof(T)> le;
  for (std::size_t i = 0; i < sizeof(T); ++i) le[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  h.update(le);
}

inline void hash_length(ContentHasher& h, std::size_t n) {
  hash_content(h, static_cast<std::uint64_t>(n));
}

inline void hash_content(ContentHasher& h, std::string_view text) {
  hash_length(h, text.size());
  h.update(text);
}
inline void hash_content(ContentHasher& h, const std::string& text) {
  hash_content(h, std::string_view(text));
}
inline void hash_content(ContentHasher& h, const char* text) = delete;

inline void hash_content(ContentHasher& h, std::span<const std::uint8_t> bytes) {
  hash_length(h, bytes.size());
  h.update(bytes);
}
inline void hash_content(ContentHasher& h, const std::vector<std::uint8_t>& bytes) {
  hash_content(h, std::span<const std::uint8_t>(bytes));
}

template <class T>
requires(!std::same_as<T, std::uint8_t>) void hash_content(ContentHasher& h,
                                                           const std::vector<T>& list) {
  hash_length(h, list.size());
  for (const T& item : list) hash_content(h, item);
}

template <class T>
void hash_content(ContentHasher& h, const std::optional<T>& value) {
  if (!value) {
    hash_content(h, std::uint32_t{0});
  } else {
    hash_content(h, std::uint32_t{1});
    hash_content(h, *value);
  }
}

template <class... Ts>
void hash_content(ContentHasher& h, const std::variant<Ts...>& value) {
  hash_content(h, static_cast<std::uint32_t>(value.index()));
  std::visit([&](const auto& alternative) { hash_content(h, alternative); }, value);
}

// Sorted containers are written in their own order; their keys must order byte-wise.
template <class K, class V, class C, class A>
void hash_content(ContentHasher& h, const std::map<K, V, C, A>& map) {
  hash_length(h, map.size());
  for (const auto& [key, value] : map) {
    hash_content(h, key);
    hash_content(h, value);
  }
}

template <class T, class C, class A>
void hash_content(ContentHasher& h, const std::set<T, C, A>& set) {
  hash_length(h, set.size());
  for (const T& item : set) hash_content(h, item);
}

// Hash containers are written sorted by `<` on their keys, which must be byte-wise.
template <class K, class V, class H, class E, class A>
void hash_content(ContentHasher& h, const std::unordered_map<K, V, H, E, A>& map) {
  std::vector<const typename std::unordered_map<K, V, H, E, A>::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  hash_length(h, entries.size());
  for (const auto* entry : entries) {
    hash_content(h, entry->first);
    hash_content(h, entry->second);
  }
}

template <class T, class H, class E, class A>
void hash_content(ContentHasher& h, const std::unordered_set<T, H, E, A>& set) {
  std::vector<const T*> items;
  items.reserve(set.size());
  for (const T& item : set) items.push_back(&item);
  std::sort(items.begin(), items.end(), [](const T* a, const T* b) { return *a < *b; });
  hash_length(h, items.size());
  for (const T* item : items) hash_content(h, *item);
}

// A record: its fields in declaration order.
template <class... Fields>
void hash_fields(ContentHasher& h, const Fields&... fields) {
  (hash_content(h, fields), ...);
}

// The BLAKE2b-512 digest of the encoding of `value`.
template <class T>
ContentDigest content_hash_digest(const T& value) {
  ContentHasher h;
  hash_content(h, value);
  return h.finish();
}

}  // namespace qv
