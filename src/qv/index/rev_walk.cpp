/*
 * Produces commit positions on demand from queues that the builder seeds with heads or roots. The
 * ancestor walks pair a wanted queue with an unwanted one, and advance_unwanted lowers the
 * unwanted queue to each position the wanted side pops before that position may be yielded or
 * expanded. Both generation walks run the same step function and differ in heap order, exclusion
 * test and source of neighbours. For descendants, the builder first runs a bounded ancestors walk
 * to its end, then replays the result upwards, either as a candidate list or as a map from parent
 * to children.
 */
#include "qv/index/rev_walk.h"

#include <algorithm>
#include <limits>

#include "qv/core/error.h"
#include "qv/index/composite.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;

// Keeps an interval end at the maximum. With end = 4294967295 and start = 0, a head's interval
// already ends there; wrapping to 0 one step later would fail the `b >= end` test and lose the
// position.
std::uint32_t saturating_increment(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// An inverted range such as start 5, end 3 gives 0 instead of wrapping. Empty intervals [k, k)
// cannot satisfy both k < end and k >= end, so nothing is emitted.
std::uint32_t generation_len(std::uint32_t start, std::uint32_t end) {
  return end > start ? end - start : 0;
}

Pos lowest_of(std::span<const Pos> positions) {
  if (positions.empty()) return kNoPosition;
  return *std::min_element(positions.begin(), positions.end());
}

// One step of a generation walk (both kinds): takes the greatest item, merges the intervals of
// every further item of its position, expands each separate interval with `neighbours_of`, and
// yields the position when one of its distances lies in the range. `excluded(pos)` drops a
// position with all its items.
template <class Queue, class Excluded, class Neighbours>
std::optional<Pos> next_generation_position(Queue& queue, std::uint32_t end, Excluded&& excluded,
                                            Neighbours&& neighbours_of) {
  while (std::optional<GenerationWalkItem> item = queue.pop()) {
    const Pos pos = item->pos;
    if (excluded(pos)) {
      while (queue.peek() && queue.peek()->pos == pos) queue.pop();
      continue;
    }
    std::uint32_t a = item->gen_start;
    std::uint32_t b = item->gen_end;
    auto expand = [&](std::uint32_t from, std::uint32_t to) {
      // Neighbours would start at `end` or beyond, and starts only grow, so no later item on this
      // path could match. This cut also keeps `from + 1` from overflowing.
      if (from + 1 >= end) return;
      for (Pos n : neighbours_of(pos)) queue.push({n, from + 1, saturating_increment(to)});
    };
    // For the range [2, 4) the length is 2: distance 1 gives [1, 3) and fails on b, distances 2
    // and 3 give [2, 4) and [3, 5) and pass, and distance 4 would fail on a.
    bool emit = a < end && b >= end;
    // Items of one position arrive by rising gen_start, so one pass merges them. Neighbours pushed
    // meanwhile lie strictly beyond `pos` in walk order and cannot get in between.
    while (queue.peek() && queue.peek()->pos == pos) {
      const GenerationWalkItem more = *queue.pop();
      // Strictly less, so touching intervals join: [0, 2) and [2, 4) become [0, 4), while [0, 2)
      // and [3, 5) are expanded separately.
      if (b < more.gen_start) {
        expand(a, b);
        a = more.gen_start;
        b = more.gen_end;
      } else {
        b = std::max(b, more.gen_end);
      }
      if (more.gen_start < end && more.gen_end >= end) emit = true;
    }
    expand(a, b);
    if (emit) return pos;
  }
  return std::nullopt;
}

}  // namespace

// The result points into `parents`, which must outlive it. A range beyond the parent count gives
// an empty span, for instance [1, 2) on a commit with one parent.
std::span<const Pos> followed_parents(const ParentPositions& parents, ParentsRange range) {
  const std::size_t count = parents.size();
  const std::size_t first = std::min<std::size_t>(range.start, count);
  const std::size_t last = std::min<std::size_t>(range.end, count);
  return std::span<const Pos>(parents.data() + first, last - first);
}

// Targets must not rise between calls: positions at or above an earlier target are already gone
// from the queue, so asking about them again answers false. All parents are followed here,
// whatever range the wanted side uses.
bool advance_unwanted(PositionWalkQueue& unwanted, const CompositeIndex& index, Pos target) {
  while (std::optional<Pos> top = unwanted.peek()) {
    if (*top < target) break;
    const Pos pos = *unwanted.pop_with_duplicates();
    for (Pos parent : index.commit_entry_at(pos).parent_positions()) {
      QV_ASSERT(parent < pos, "assertion failed: parent_pos < pos");
      unwanted.push(parent);
    }
    if (pos == target) return true;
  }
  return false;
}

std::optional<Pos> AncestorsWalk::next(const CompositeIndex& index) {
  while (std::optional<Pos> pos = wanted_.pop_with_duplicates()) {
    // Dropped without queueing its parents, since they are ancestors of an unwanted root as well.
    if (advance_unwanted(unwanted_, index, *pos)) continue;
    const ParentPositions parents = index.commit_entry_at(*pos).parent_positions();
    for (Pos parent : followed_parents(parents, range_)) {
      QV_ASSERT(parent < *pos, "assertion failed: parent_pos < pos");
      wanted_.push(parent);
    }
    return pos;
  }
  return std::nullopt;
}

bool DescendingGenerationOrder::operator()(const GenerationWalkItem& a,
                                           const GenerationWalkItem& b) const {
  if (a.pos != b.pos) return a.pos < b.pos;
  // Reversed against the position test because the heap releases its greatest item first: of [1,
  // 3) and [2, 4) at one position, [1, 3) must come out first for merging.
  if (a.gen_start != b.gen_start) return a.gen_start > b.gen_start;
  return a.gen_end > b.gen_end;
}

bool AscendingGenerationOrder::operator()(const GenerationWalkItem& a,
                                          const GenerationWalkItem& b) const {
  // Lowest position first: children lie above their parents, so every item for a position is
  // queued before that position is popped.
  if (a.pos != b.pos) return a.pos > b.pos;
  if (a.gen_start != b.gen_start) return a.gen_start > b.gen_start;
  return a.gen_end > b.gen_end;
}

std::optional<Pos> AncestorsGenerationWalk::next(const CompositeIndex& index) {
  // Declared outside the lambda because the returned span points into it and is still being read
  // after the lambda returns.
  ParentPositions parents;
  return next_generation_position(
      wanted_, end_, [&](Pos pos) { return advance_unwanted(unwanted_, index, pos); },
      [&](Pos pos) {
        parents = index.commit_entry_at(pos).parent_positions();
        for (Pos parent : parents) QV_ASSERT(parent < pos, "assertion failed: parent_pos < pos");
        return followed_parents(parents, range_);
      });
}

std::optional<Pos> DescendantsWalk::next(const CompositeIndex& index) {
  while (!candidates_.empty()) {
    const Pos pos = candidates_.back();
    candidates_.pop_back();
    if (roots_.get(pos)) {
      reached_.set(pos);
      return pos;
    }
    // Candidates are taken in ascending order, so a parent that is a candidate has been decided
    // before its children. One reached parent is enough.
    for (Pos parent : index.commit_entry_at(pos).parent_positions()) {
      if (reached_.get(parent)) {
        reached_.set(pos);
        return pos;
      }
    }
  }
  return std::nullopt;
}

// Includes positions taken by earlier next calls, because their bits stay set; collect_ascending
// returns only those still to come.
PositionsBitSet DescendantsWalk::into_reached(const CompositeIndex& index) && {
  while (next(index)) {
  }
  return std::move(reached_);
}

std::vector<Pos> DescendantsWalk::collect_ascending(const CompositeIndex& index) && {
  std::vector<Pos> out;
  while (std::optional<Pos> pos = next(index)) out.push_back(*pos);
  return out;
}

std::optional<Pos> DescendantsGenerationWalk::next(const CompositeIndex&) {
  return next_generation_position(
      wanted_, end_, [](Pos) { return false; },
      [&](Pos pos) -> std::span<const Pos> {
        auto it = children_.find(pos.value);
        // Holds because the builder queues only roots that have an entry, and each child in the
        // map was itself walked and given one.
        QV_ASSERT(it != children_.end(), "queued position must have an entry in the children map");
        return std::span<const Pos>(it->second.data(), it->second.size());
      });
}

std::vector<Pos> DescendantsGenerationWalk::collect_ascending(const CompositeIndex& index) && {
  std::vector<Pos> out;
  while (std::optional<Pos> pos = next(index)) out.push_back(*pos);
  return out;
}

RevWalkBuilder& RevWalkBuilder::set_wanted_parents_range(ParentsRange range) {
  // An inverted range would make `last - first` in followed_parents wrap around to a huge span
  // length.
  QV_ASSERT(range.start <= range.end, "assertion failed: parents_range.start <= parents_range.end");
  wanted_parents_range_ = range;
  return *this;
}

// The same bound suits both queues: wanted positions never go below min_pos, so unwanted ones
// below it cannot matter.
AncestorsWalk RevWalkBuilder::ancestors_bounded(Pos min_pos) {
  PositionWalkQueue wanted(min_pos);
  PositionWalkQueue unwanted(min_pos);
  wanted.extend_positions(wanted_);
  unwanted.extend_positions(unwanted_);
  return AncestorsWalk(std::move(wanted), std::move(unwanted), wanted_parents_range_);
}

AncestorsWalk RevWalkBuilder::ancestors() && { return ancestors_bounded(Pos{0}); }

AncestorsWalk RevWalkBuilder::ancestors_down_to_roots(std::span<const Pos> roots) && {
  return ancestors_bounded(lowest_of(roots));
}

AncestorsGenerationWalk RevWalkBuilder::ancestors_in_generation_range(std::uint32_t start,
                                                                      std::uint32_t end) && {
  PositionWalkQueue unwanted(Pos{0});
  unwanted.extend_positions(unwanted_);
  AncestorsGenerationWalk walk(std::move(unwanted), wanted_parents_range_, end);
  const std::uint32_t len = generation_len(start, end);
  for (Pos head : wanted_) walk.wanted_.push({head, 0, len});
  return walk;
}

DescendantsWalk RevWalkBuilder::descendants_of(std::span<const Pos> roots) && {
  // Descendants lie above their roots, so nothing below the lowest root needs visiting.
  AncestorsWalk ancestors = ancestors_bounded(lowest_of(roots));
  std::vector<Pos> candidates;
  while (std::optional<Pos> pos = ancestors.next(*index_)) candidates.push_back(*pos);
  // Both sets are only asked about candidates (and their parents, which lie lower).
  const Pos top = candidates.empty() ? Pos{0} : candidates.front();
  PositionsBitSet root_set = PositionsBitSet::with_max_pos(top);
  for (Pos root : roots) {
    // A root above the highest candidate cannot be yielded, and its bit would fall outside the
    // set.
    if (root <= top) root_set.set(root);
  }
  return DescendantsWalk(std::move(candidates), std::move(root_set),
                         PositionsBitSet::with_max_pos(top));
}

DescendantsGenerationWalk RevWalkBuilder::descendants_in_generation_range(
    std::span<const Pos> roots, std::uint32_t start, std::uint32_t end) && {
  AncestorsWalk ancestors = ancestors_bounded(lowest_of(roots));
  DescendantsGenerationWalk walk(end);
  while (std::optional<Pos> pos = ancestors.next(*index_)) {
    // Gives a commit without children an empty entry for next to find; an entry already created by
    // one of its children is left unchanged.
    walk.children_.try_emplace(pos->value);
    for (Pos parent : index_->commit_entry_at(*pos).parent_positions()) {
      walk.children_[parent.value].push_back(*pos);
    }
  }
  const std::uint32_t len = generation_len(start, end);
  for (Pos root : roots) {
    // Duplicate roots are harmless: their equal intervals merge when the position is popped, so it
    // is yielded once.
    if (walk.children_.contains(root.value)) walk.wanted_.push({root, 0, len});
  }
  return walk;
}

}  // namespace qv
