// A map of bounded size that drops its least recently used entry to make room: the caches of the
// object store and of the commit signer.
//
// Capacity counts entries. A look-up that hits makes the entry the most recently used; inserting a
// new key into a full cache first drops the least recently used entry; inserting a key that is
// present replaces its value and makes it the most recently used.
//
// Threading: none of its own; the owner holds a lock around every call.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include "qv/core/error.h"

namespace qv {

template <class K, class V, class Hash = std::hash<K>>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {
    QV_ASSERT(capacity > 0, "cache capacity must be positive");
  }

  // A copy of the value (the caches hold shared pointers), or nothing.
  std::optional<V> get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void insert(K key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    if (order_.size() == capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(std::move(key), order_.begin());
  }

  void clear() {
    index_.clear();
    order_.clear();
  }

  std::size_t size() const { return order_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Entries = std::list<std::pair<K, V>>;

  std::size_t capacity_;
  // Most recently used first.
  Entries order_;
  std::unordered_map<K, typename Entries::iterator, Hash> index_;
};

}  // namespace qv
