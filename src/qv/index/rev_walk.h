// Revision walks: commit positions produced one at a time straight from the graph in the index,
// without building the whole set first.
//
// Every walk relies on parents lying below their children: a walk that always continues from
// its highest pending position visits each commit after all of its queued descendants, so it
// yields strictly descending positions, each once. Walks hold no index; the caller passes the
// same index to every step, which lets walks be copied and kept inside revsets.
//
// Walks:
//   AncestorsWalk              wanted heads and their ancestors along the followed parents, minus
//                              the unwanted roots and all their ancestors, optionally bounded
//                              below; descending.
//   AncestorsGenerationWalk    the same, keeping the positions whose distance from some head lies
//                              in a generation range; descending.
//   DescendantsWalk            the roots and their descendants among the ancestors of the wanted
//                              heads; ascending (the walk over the ancestors is done when it is
//                              built).
//   DescendantsGenerationWalk  the positions reached from a root by a number of child steps in a
//                              generation range, among the ancestors of the wanted heads;
//                              ascending.
//   PositionListWalk           a prepared list, in its order.
// A RevWalkBuilder collects heads, roots and the followed parents and makes one of them.
//
// Generation walks keep, per queued position, the interval of distances at which it was reached;
// intervals of one position that overlap or touch are merged, so a commit reached along many
// paths is expanded once per separate interval rather than once per path. The interval of an item
// reached at distance k is [k, k + len) with len = end - start, which turns the test
// start <= k < end into "end - 1 lies in the interval" and survives merging.
//
// Broken invariants stop the program: an inverted parents range, a parent not below its child, a
// position outside the index, `next_if` with a position already peeked.
//
// Threading: walks are values used by one thread; the index they read does not change while they
// run, so walks over one index may run on several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "qv/core/small_vector.h"
#include "qv/expr/half_open_range.h"
#include "qv/index/bit_set.h"
#include "qv/index/entry.h"
#include "qv/index/rev_walk_queue.h"

namespace qv {

class CompositeIndex;

class RevWalk {
 public:
  virtual ~RevWalk() = default;
  // The next position, or nothing at the end (and on every later call).
  virtual std::optional<GlobalCommitPosition> next(const CompositeIndex& index) = 0;
};

// The parents of an entry that a walk follows: those whose index lies in `range`, clamped to the
// parent count.
std::span<const GlobalCommitPosition> followed_parents(const ParentPositions& parents,
                                                       ParentsRange range);

// Expands the unwanted side down to `target`: pops every position at or above it, pushing all its
// parents. True when `target` itself was popped (it is an unwanted root or one of their
// ancestors).
bool advance_unwanted(PositionWalkQueue& unwanted, const CompositeIndex& index,
                      GlobalCommitPosition target);

class AncestorsWalk final : public RevWalk {
 public:
  std::optional<GlobalCommitPosition> next(const CompositeIndex& index) override;

 private:
  friend class RevWalkBuilder;
  AncestorsWalk(PositionWalkQueue wanted, PositionWalkQueue unwanted, ParentsRange range)
      : wanted_(std::move(wanted)), unwanted_(std::move(unwanted)), range_(range) {}

  PositionWalkQueue wanted_;
  PositionWalkQueue unwanted_;
  ParentsRange range_;
};

// A queued position with its interval of shifted generations [gen_start, gen_end).
struct GenerationWalkItem {
  GlobalCommitPosition pos;
  std::uint32_t gen_start = 0;
  std::uint32_t gen_end = 0;
  friend bool operator==(const GenerationWalkItem&, const GenerationWalkItem&) = default;
};

// Orders of the generation queues (`less`: leaves later). Among items of one position, the lower
// interval leaves first.
struct DescendingGenerationOrder {
  bool operator()(const GenerationWalkItem& a, const GenerationWalkItem& b) const;
};
struct AscendingGenerationOrder {
  bool operator()(const GenerationWalkItem& a, const GenerationWalkItem& b) const;
};

class AncestorsGenerationWalk final : public RevWalk {
 public:
  std::optional<GlobalCommitPosition> next(const CompositeIndex& index) override;

 private:
  friend class RevWalkBuilder;
  AncestorsGenerationWalk(PositionWalkQueue unwanted, ParentsRange range, std::uint32_t end)
      : unwanted_(std::move(unwanted)), range_(range), end_(end) {}

  WalkHeap<GenerationWalkItem, DescendingGenerationOrder> wanted_;
  PositionWalkQueue unwanted_;
  ParentsRange range_;
  std::uint32_t end_;
};

class DescendantsWalk final : public RevWalk {
 public:
  std::optional<GlobalCommitPosition> next(const CompositeIndex& index) override;

  // Runs the walk to its end and returns the positions it yielded, as a set.
  PositionsBitSet into_reached(const CompositeIndex& index) &&;
  // Runs the walk to its end and returns what it yielded (ascending).
  std::vector<GlobalCommitPosition> collect_ascending(const CompositeIndex& index) &&;

 private:
  friend class RevWalkBuilder;
  // `roots` and `reached` (empty) cover the positions up to the highest candidate.
  DescendantsWalk(std::vector<GlobalCommitPosition> candidates, PositionsBitSet roots,
                  PositionsBitSet reached)
      : candidates_(std::move(candidates)),
        roots_(std::move(roots)),
        reached_(std::move(reached)) {}

  // Descending; consumed from the back.
  std::vector<GlobalCommitPosition> candidates_;
  PositionsBitSet roots_;
  PositionsBitSet reached_;
};

class DescendantsGenerationWalk final : public RevWalk {
 public:
  std::optional<GlobalCommitPosition> next(const CompositeIndex& index) override;

  // Runs the walk to its end and returns what it yielded (ascending).
  std::vector<GlobalCommitPosition> collect_ascending(const CompositeIndex& index) &&;

 private:
  friend class RevWalkBuilder;
  explicit DescendantsGenerationWalk(std::uint32_t end) : end_(end) {}

  WalkHeap<GenerationWalkItem, AscendingGenerationOrder> wanted_;
  std::uint32_t end_;
  // Each position of the ancestors walk, and each parent of one, with its children in the order
  // they were found.
  std::unordered_map<std::uint32_t, SmallVector<GlobalCommitPosition, 2>> children_;
};

// The positions of a prepared list, in list order; the list is shared by every copy.
class PositionListWalk final : public RevWalk {
 public:
  explicit PositionListWalk(std::shared_ptr<const std::vector<GlobalCommitPosition>> positions)
      : positions_(std::move(positions)) {}
  std::optional<GlobalCommitPosition> next(const CompositeIndex&) override {
    if (next_ >= positions_->size()) return std::nullopt;
    return (*positions_)[next_++];
  }

 private:
  std::shared_ptr<const std::vector<GlobalCommitPosition>> positions_;
  std::size_t next_ = 0;
};

// A walk with one position of look-ahead, and the membership test built on it.
template <class Walk>
class PeekableWalk {
 public:
  explicit PeekableWalk(Walk walk) : walk_(std::move(walk)) {}

  std::optional<GlobalCommitPosition> next(const CompositeIndex& index) {
    if (peeked_) {
      std::optional<GlobalCommitPosition> out = peeked_;
      peeked_.reset();
      return out;
    }
    return walk_.next(index);
  }

  // The next position if `accept` takes it; otherwise it stays for the next call.
  template <class Accept>
  std::optional<GlobalCommitPosition> next_if(const CompositeIndex& index, Accept&& accept) {
    std::optional<GlobalCommitPosition> item = next(index);
    if (item && accept(*item)) return item;
    QV_ASSERT(!peeked_, "peeked position must be consumed before peeking again");
    peeked_ = item;
    return std::nullopt;
  }

  // Whether the walk yields `pos`. Valid for questions in strictly descending order: a position
  // found once, or a position above one already asked, answers false.
  bool contains(const CompositeIndex& index, GlobalCommitPosition pos) {
    while (next_if(index, [pos](GlobalCommitPosition item) { return item > pos; })) {
    }
    return next_if(index, [pos](GlobalCommitPosition item) { return item == pos; }).has_value();
  }

 private:
  Walk walk_;
  std::optional<GlobalCommitPosition> peeked_;
};

class RevWalkBuilder {
 public:
  explicit RevWalkBuilder(const CompositeIndex& index) : index_(&index) {}

  RevWalkBuilder& set_wanted(std::vector<GlobalCommitPosition> positions) {
    wanted_ = std::move(positions);
    return *this;
  }
  RevWalkBuilder& set_unwanted(std::vector<GlobalCommitPosition> positions) {
    unwanted_ = std::move(positions);
    return *this;
  }
  // start <= end is required; [0, 1) follows first parents only.
  RevWalkBuilder& set_wanted_parents_range(ParentsRange range);

  AncestorsWalk ancestors() &&;
  // Bounded below by the lowest root; without roots the walk yields nothing.
  AncestorsWalk ancestors_down_to_roots(std::span<const GlobalCommitPosition> roots) &&;
  AncestorsGenerationWalk ancestors_in_generation_range(std::uint32_t start, std::uint32_t end) &&;
  // `roots` in any order; duplicates allowed.
  DescendantsWalk descendants_of(std::span<const GlobalCommitPosition> roots) &&;
  DescendantsGenerationWalk descendants_in_generation_range(
      std::span<const GlobalCommitPosition> roots, std::uint32_t start, std::uint32_t end) &&;

 private:
  AncestorsWalk ancestors_bounded(GlobalCommitPosition min_pos);

  const CompositeIndex* index_;
  std::vector<GlobalCommitPosition> wanted_;
  std::vector<GlobalCommitPosition> unwanted_;
  ParentsRange wanted_parents_range_ = kAllParents;
};

}  // namespace qv
