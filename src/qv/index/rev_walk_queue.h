// The priority queue under every revision walk: the greatest item leaves first, and one item is
// held outside the heap as long as nothing greater arrives.
//
// Walking down a linear history pushes each commit's one parent right after popping the commit;
// that parent is greater than everything still queued, so it goes into the held slot and comes
// out again without a heap operation. Duplicates (a commit pushed by several children) are not
// filtered at push time; they meet at the top of the queue and `pop_with_duplicates` takes them
// together.
//
// Threading: a value type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "qv/index/entry.h"

namespace qv {

// `Less(a, b)`: a leaves the queue after b.
template <class Item, class Less = std::less<Item>>
class WalkHeap {
 public:
  bool empty() const { return !held_ && heap_.empty(); }

  void push(Item item) {
    if (held_) {
      if (!less_(item, *held_)) {
        heap_push(*held_);
        held_ = item;
      } else {
        heap_push(item);
      }
    } else if (heap_.empty() || !less_(item, heap_.front())) {
      held_ = item;
    } else {
      heap_push(item);
    }
  }

  std::optional<Item> peek() const {
    if (held_) return held_;
    if (heap_.empty()) return std::nullopt;
    return heap_.front();
  }

  std::optional<Item> pop() {
    if (held_) {
      std::optional<Item> out = held_;
      held_.reset();
      return out;
    }
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), less_);
    Item out = heap_.back();
    heap_.pop_back();
    return out;
  }

 private:
  void heap_push(Item item) {
    heap_.push_back(item);
    std::push_heap(heap_.begin(), heap_.end(), less_);
  }

  std::vector<Item> heap_;
  std::optional<Item> held_;
  [[no_unique_address]] Less less_;
};

// Positions, highest first; positions below `min_pos` are dropped when pushed.
class PositionWalkQueue {
 public:
  explicit PositionWalkQueue(GlobalCommitPosition min_pos = GlobalCommitPosition{0})
      : min_pos_(min_pos) {}

  GlobalCommitPosition min_pos() const { return min_pos_; }

  void push(GlobalCommitPosition pos) {
    if (pos >= min_pos_) heap_.push(pos);
  }
  void extend_positions(std::span<const GlobalCommitPosition> positions) {
    for (GlobalCommitPosition pos : positions) push(pos);
  }
  std::optional<GlobalCommitPosition> peek() const { return heap_.peek(); }
  std::optional<GlobalCommitPosition> pop() { return heap_.pop(); }
  // Takes the top and every further copy of it, so that each position leaves once however many
  // children pushed it.
  std::optional<GlobalCommitPosition> pop_with_duplicates() {
    std::optional<GlobalCommitPosition> out = heap_.pop();
    if (!out) return out;
    while (heap_.peek() == out) heap_.pop();
    return out;
  }

 private:
  WalkHeap<GlobalCommitPosition> heap_;
  GlobalCommitPosition min_pos_;
};

// No position: above every valid one, so a walk bounded by it yields nothing.
inline constexpr GlobalCommitPosition kNoPosition{std::numeric_limits<std::uint32_t>::max()};

}  // namespace qv
