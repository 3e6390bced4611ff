/*
 * Answers ancestry, head and id-prefix questions over a chain of index segments, working on
 * integer positions instead of commit ids. A parent's position is below its child's, so a heap or
 * bit-set walk that takes the highest pending position first has seen every child that could lead
 * to a commit before it reaches that commit. The id-based ancestry methods turn ids into
 * positions, run a position-based walk and, where commits are the result, turn positions back into
 * ids. Lookups go through the segments from the newest down.
 */
#include "qv/index/composite.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "qv/core/error.h"
#include "qv/core/hex_prefix.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;

// A max-heap of positions; duplicates allowed, the largest on top.
class PositionHeap {
 public:
  PositionHeap() = default;
  // Accepts positions in any order and with repeats, which lets the ancestry queries take unsorted
  // lists.
  explicit PositionHeap(std::span<const Pos> positions)
      : heap_(positions.begin(), positions.end()) {
    std::make_heap(heap_.begin(), heap_.end());
  }

  bool empty() const { return heap_.empty(); }
  Pos top() const { return heap_.front(); }
  void push(Pos pos) {
    heap_.push_back(pos);
    std::push_heap(heap_.begin(), heap_.end());
  }
  void pop() {
    std::pop_heap(heap_.begin(), heap_.end());
    heap_.pop_back();
  }
  // Pops the top and every further copy of it.
  void pop_all_copies() {
    const Pos top_pos = top();
    do {
      pop();
    } while (!empty() && top() == top_pos);
  }
  // The top must be `pos`: removes every copy of it and pushes `parents`. The first parent takes
  // the top's place with one sift, the common case of linear history.
  void pop_and_push_parents(Pos pos, std::span<const Pos> parents) {
    QV_ASSERT(!empty() && top() == pos, "heap top must be the position being expanded");
    // Parents must lie strictly below `pos`: the loop that removes leftover copies of `pos` would
    // also discard a parent equal to it.
    for (Pos parent : parents) QV_ASSERT(parent < pos, "assertion failed: parent_pos < pos");
    if (parents.empty()) {
      pop_all_copies();
      return;
    }
    // With a heap of 7, 7, 4 and parents 5 and 2, the 5 overwrites one 7 and sinks, the loop pops
    // the other 7, and 2 is pushed, which leaves 5, 4, 2.
    replace_top(parents[0]);
    while (!empty() && top() == pos) pop();
    for (Pos parent : parents.subspan(1)) push(parent);
  }

 private:
  // Moves a hole down from the root, lifting the larger child each time, until no child is larger
  // than `pos`, then fills the hole. The heap must not be empty, since the last step writes a slot
  // even when nothing moved.
  void replace_top(Pos pos) {
    const std::size_t n = heap_.size();
    std::size_t i = 0;
    while (true) {
      const std::size_t left = 2 * i + 1;
      if (left >= n) break;
      std::size_t larger = left;
      if (left + 1 < n && heap_[left + 1] > heap_[left]) larger = left + 1;
      if (heap_[larger] <= pos) break;
      heap_[i] = heap_[larger];
      i = larger;
    }
    heap_[i] = pos;
  }

  std::vector<Pos> heap_;
};

// Calls `f` on each segment of the chain, newest first.
template <class F>
void for_each_segment(const CommitIndexSegment& top, F f) {
  for (const CommitIndexSegment* s = &top; s; s = s->parent_file().get()) f(*s);
}

// The nearest ids below and above `id` over every segment, combined into one count of digits.
template <class Id, class Neighbors>
std::size_t shortest_unique_prefix_over_segments(const CommitIndexSegment& top, const Id& id,
                                                 Neighbors neighbors) {
  // In sorted order, the ids that share the longest prefix with `id` are its direct neighbours, so
  // the nearest one on each side over the whole chain decides the answer.
  std::optional<Id> previous;
  std::optional<Id> next;
  for_each_segment(top, [&](const CommitIndexSegment& s) {
    IdNeighbors<Id> found = neighbors(s);
    if (found.previous && (!previous || *previous < *found.previous)) previous = found.previous;
    if (found.next && (!next || *found.next < *next)) next = found.next;
  });
  if (!previous && !next) return 0;
  std::size_t common = 0;
  if (previous) common = std::max(common, shared_hex_digit_count(id.bytes(), previous->bytes()));
  if (next) common = std::max(common, shared_hex_digit_count(id.bytes(), next->bytes()));
  // One digit past the longest shared run tells `id` apart: ab34 shares two digits with ab19 and
  // three with ab3f, so it needs four.
  return common + 1;
}

// The result is a view into `parents`, which must outlive it. Both ends are clamped: with two
// parents, the range 1 to 4 gives just the second parent and 3 to 5 gives an empty span.
std::span<const Pos> selected_parents(const ParentPositions& parents, ParentsRange range) {
  QV_ASSERT(range.start <= range.end, "parents range start must not exceed its end");
  const std::size_t start = std::min<std::size_t>(range.start, parents.size());
  const std::size_t end = std::min<std::size_t>(range.end, parents.size());
  return std::span<const Pos>(parents).subspan(start, end - start);
}

}  // namespace

CommitSegments::CommitSegments(ReadonlySegmentPtr top) : top_(std::move(top)) {
  // Checks the member, because the parameter has already been moved from.
  QV_ASSERT(std::get<ReadonlySegmentPtr>(top_) != nullptr, "commit segments need a top segment");
}

CommitSegments::CommitSegments(MutableCommitIndexSegment top) : top_(std::move(top)) {}

const CommitIndexSegment& CommitSegments::top() const {
  if (const auto* readonly = std::get_if<ReadonlySegmentPtr>(&top_)) return **readonly;
  return std::get<MutableCommitIndexSegment>(top_);
}

const ReadonlySegmentPtr& CommitSegments::readonly_segment() const {
  const auto* readonly = std::get_if<ReadonlySegmentPtr>(&top_);
  QV_ASSERT(readonly != nullptr, "must have readonly");
  return *readonly;
}

const MutableCommitIndexSegment& CommitSegments::mutable_segment() const {
  const auto* segment = std::get_if<MutableCommitIndexSegment>(&top_);
  QV_ASSERT(segment != nullptr, "must have mutable");
  return *segment;
}

MutableCommitIndexSegment& CommitSegments::mutable_segment() {
  auto* segment = std::get_if<MutableCommitIndexSegment>(&top_);
  QV_ASSERT(segment != nullptr, "must have mutable");
  return *segment;
}

// `heads_` needs a value before the parents are marked, so it starts on the empty range 0 to 0.
// Its real range is taken once the parent bits of all commits are set; the positions left clear
// are the heads. `index` is kept by pointer and has to outlive the iterator.
AllHeadsIterator::AllHeadsIterator(const CompositeIndex& index)
    : index_(&index),
      parents_(std::make_unique<PositionsBitSet>(
          PositionsBitSet::with_capacity(index.index_commit_count()))),
      heads_(parents_->clear_positions_in_range(0, 0)) {
  const std::uint32_t n = index.index_commit_count();
  for (std::uint32_t i = 0; i < n; ++i) {
    for (Pos parent : index.commit_entry_at(Pos{i}).parent_positions()) parents_->set(parent);
  }
  heads_ = parents_->clear_positions_in_range(0, n);
}

std::optional<CommitId> AllHeadsIterator::next() {
  std::optional<Pos> pos = heads_.next();
  if (!pos) return std::nullopt;
  return index_->commit_entry_at(*pos).commit_id();
}

std::pair<std::size_t, std::optional<std::size_t>> AllHeadsIterator::size_hint() const {
  // Each position still ahead may turn out to be a parent, so the lower bound stays 0; the
  // positions left bound the count from above.
  return {0, heads_.positions_left()};
}

CompositeIndex::CompositeIndex(CommitSegments commits, CompositeChangedPathIndex changed_paths)
    : commits_(std::move(commits)), changed_paths_(std::move(changed_paths)) {}

std::uint32_t CompositeIndex::index_commit_count() const { return commits_.top().end_position(); }

std::optional<Pos> CompositeIndex::commit_id_to_pos(const CommitId& id) const {
  std::optional<Pos> found;
  // A segment numbers its commits from 0, so the count of commits in the segments below it is
  // added: local position 3 on top of 100 older commits is global position 103. The search ends at
  // the first segment that knows the id.
  for (const CommitIndexSegment* s = &commits_.top(); s && !found; s = s->parent_file().get()) {
    if (auto local = s->local_position_of(id)) found = Pos{s->parent_commit_count() + local->value};
  }
  return found;
}

std::optional<std::uint32_t> CompositeIndex::index_generation_of(const CommitId& id) const {
  std::optional<Pos> pos = commit_id_to_pos(id);
  if (!pos) return std::nullopt;
  return commit_entry_at(*pos).generation_number();
}

CommitIndexEntry CompositeIndex::commit_entry_at(Pos pos) const {
  return CommitIndexEntry(segment_holding(commits_.top(), pos), pos);
}

Pos CompositeIndex::required_position(const CommitId& id) const {
  std::optional<Pos> pos = commit_id_to_pos(id);
  if (!pos) invariant_failed(fmt::format("commit id {} is not indexed", id.hex()));
  return *pos;
}

std::vector<Pos> CompositeIndex::commit_ids_to_positions(std::span<const CommitId> ids) const {
  std::vector<Pos> positions;
  positions.reserve(ids.size());
  for (const CommitId& id : ids) positions.push_back(required_position(id));
  return positions;
}

std::vector<CommitId> CompositeIndex::positions_to_commit_ids(
    std::span<const Pos> positions) const {
  std::vector<CommitId> ids;
  ids.reserve(positions.size());
  for (Pos pos : positions) ids.push_back(commit_entry_at(pos).commit_id());
  return ids;
}

std::vector<dag::GraphNodeEdge<CommitId>> CompositeIndex::position_edges_to_id_edges(
    std::span<const dag::GraphNodeEdge<Pos>> edges) const {
  std::vector<dag::GraphNodeEdge<CommitId>> out;
  out.reserve(edges.size());
  for (const auto& edge : edges)
    out.push_back({commit_entry_at(edge.target).commit_id(), edge.kind});
  return out;
}

std::uint32_t CompositeIndex::min_generation_at_positions(std::span<const Pos> positions,
                                                          std::uint32_t start) const {
  std::uint32_t min = start;
  for (Pos pos : positions) min = std::min(min, commit_entry_at(pos).generation_number());
  return min;
}

bool CompositeIndex::is_ancestor_position(Pos ancestor, Pos descendant) const {
  if (descendant < ancestor) return false;
  const std::uint32_t ancestor_generation = commit_entry_at(ancestor).generation_number();
  std::vector<Pos> work = {descendant};
  // Sized by `descendant`, since the walk moves to lower positions from there. The set keeps a
  // commit reached through several merge paths from being expanded again, which would otherwise
  // multiply the work with each merge.
  PositionsBitSet visited = PositionsBitSet::with_max_pos(descendant);
  while (!work.empty()) {
    const Pos pos = work.back();
    work.pop_back();
    if (pos < ancestor) continue;
    if (pos == ancestor) return true;
    if (visited.test_and_set(pos)) continue;
    const CommitIndexEntry entry = commit_entry_at(pos);
    // A commit whose generation is not above the ancestor's cannot descend from it, so its parents
    // are left out. A path is cut by position or by generation, whichever comes first.
    if (entry.generation_number() > ancestor_generation) {
      for (Pos parent : entry.parent_positions()) work.push_back(parent);
    }
  }
  return false;
}

namespace {

// Calls `visit` with each set bit of `set` from `top` down to `bottom` (both included), highest
// first. `visit` may set bits below the one it is given, and they are visited in turn; it returns
// false to end the sweep.
template <class Visit>
void sweep_down(PositionsBitSet& set, Pos top, Pos bottom, Visit visit) {
  // Word 0 holds the highest positions, so rising word numbers mean falling positions: with 3
  // words, bit 5 of word 0 is position (3 - 1 - 0) * 64 + 5 = 133. Bits above `top` in its word
  // are not masked off, so the set must hold none there.
  const std::uint32_t len = set.bitset_len();
  const std::uint32_t last = set.word_of(bottom);
  for (std::uint32_t w = set.word_of(top); w <= last; ++w) {
    std::uint64_t done = 0;
    while (true) {
      // Bits the visit sets in this word, below the one it was given, join the sweep.
      std::uint64_t mask = set.word_value(w) & ~done;
      if (w == last) mask &= ~std::uint64_t{0} << (bottom.value % 64);
      if (mask == 0) break;
      const std::uint32_t bit = 63 - static_cast<std::uint32_t>(std::countl_zero(mask));
      // Marks this bit and those above it as handled. The word is read afresh each round, so a
      // lower bit set by `visit` is picked up, while one set above the current bit would be
      // missed.
      done |= ~std::uint64_t{0} << bit;
      if (!visit(Pos{(len - 1 - w) * 64 + bit})) return;
    }
  }
}

// Calls `visit` with each set bit of `set` from `bottom` up to `top` (both included), lowest
// first.
template <class Visit>
void sweep_up(const PositionsBitSet& set, Pos bottom, Pos top, Visit visit) {
  const std::uint32_t len = set.bitset_len();
  const std::uint32_t first = set.word_of(top);
  // Runs from the word of `bottom` to the lower-numbered word of `top`. The loop compares before
  // it decrements, so it can include word 0 although `w` is unsigned.
  for (std::uint32_t w = set.word_of(bottom) + 1; w-- > first;) {
    std::uint64_t mask = set.word_value(w);
    if (w == set.word_of(bottom)) mask &= ~std::uint64_t{0} << (bottom.value % 64);
    // Keeps the bits up to and including `top`: for 130, 130 % 64 is 2 and the mask is 7, which
    // covers positions 128 to 130. Remainder 63 is left out because shifting a 64-bit value by 64
    // is undefined, and there the whole word counts anyway.
    if (w == first && top.value % 64 != 63) mask &= (std::uint64_t{1} << (top.value % 64 + 1)) - 1;
    while (mask != 0) {
      const auto bit = static_cast<std::uint32_t>(std::countr_zero(mask));
      mask &= mask - 1;
      visit(Pos{(len - 1 - w) * 64 + bit});
    }
  }
}

}  // namespace

std::vector<bool> CompositeIndex::is_ancestor_of_each_position(
    Pos ancestor, std::span<const Pos> descendants) const {
  // Example with ancestor 2 and descendants 5 and 4: if 5's parent is 3, 3's parent is 2 and 4's
  // only parent is 1, the way down finds 3 and sets `reached`, the way up marks 3 and then 5 as
  // descending, and the answers are true for 5 and false for 4.
  std::vector<bool> answers(descendants.size());
  const std::uint32_t ancestor_generation = commit_entry_at(ancestor).generation_number();
  // Only a commit above the ancestor in both position and generation can descend from it.
  std::optional<Pos> top;
  for (Pos d : descendants) {
    if (d > ancestor && commit_entry_at(d).generation_number() > ancestor_generation) {
      top = std::max(top.value_or(d), d);
    }
  }
  if (top) {
    // Down from all of them at once: every commit on the way is looked at once, however many
    // descendants share it.
    PositionsBitSet walked = PositionsBitSet::with_max_pos(*top);
    // Uses the same test as the search for `top`, so no position above `*top` is set; both the
    // size of `walked` and sweep_down rely on that.
    for (Pos d : descendants) {
      if (d > ancestor && commit_entry_at(d).generation_number() > ancestor_generation) {
        walked.set(d);
      }
    }
    bool reached = false;
    // The sweep ends one above the ancestor, whose own parents do not matter. Parents set in
    // `walked` lie below the current position, so sweep_down still picks them up.
    sweep_down(walked, *top, Pos{ancestor.value + 1}, [&](Pos pos) {
      const CommitIndexEntry entry = commit_entry_at(pos);
      if (entry.generation_number() <= ancestor_generation) return true;
      for (Pos parent : entry.parent_positions()) {
        if (parent == ancestor) {
          reached = true;
        } else if (parent > ancestor) {
          walked.set(parent);
        }
      }
      return true;
    });
    // Then up through what was walked, parents first, each commit learning from its parents
    // whether it descends from the ancestor.
    PositionsBitSet descends = PositionsBitSet::with_max_pos(*top);
    // If no walked commit has the ancestor as a direct parent, nothing here descends from it and
    // the way up can be skipped with `descends` empty.
    if (reached) {
      sweep_up(walked, Pos{ancestor.value + 1}, *top, [&](Pos pos) {
        for (Pos parent : commit_entry_at(pos).parent_positions()) {
          // The parent's bit in `descends` is final by now, as lower positions are visited first.
          // Parents below the ancestor are ruled out by position alone.
          if (parent == ancestor || (parent > ancestor && descends.get(parent))) {
            descends.set(pos);
            return;
          }
        }
      });
    }
    // A descendant dropped for its generation can lie above `*top`, outside the range `descends`
    // was sized for, so the bound is tested before the bit is read.
    for (std::size_t i = 0; i < descendants.size(); ++i) {
      answers[i] =
          descendants[i] > ancestor && descendants[i] <= *top && descends.get(descendants[i]);
    }
  }
  // A commit counts as its own ancestor. The walk leaves this case out, and it must hold even when
  // `top` is empty.
  for (std::size_t i = 0; i < descendants.size(); ++i) {
    if (descendants[i] == ancestor) answers[i] = true;
  }
  return answers;
}

std::vector<bool> CompositeIndex::each_is_ancestor_position(std::span<const Pos> ancestors,
                                                            Pos descendant) const {
  std::vector<bool> answers(ancestors.size());
  // Only a commit below the descendant in position can be its ancestor; the walk goes no lower
  // than the lowest of them, in position and in generation.
  std::optional<Pos> bottom;
  std::uint32_t bottom_generation = 0xFFFF'FFFF;
  for (Pos a : ancestors) {
    if (a < descendant) {
      bottom = std::min(bottom.value_or(a), a);
      bottom_generation = std::min(bottom_generation, commit_entry_at(a).generation_number());
    }
  }
  if (bottom) {
    PositionsBitSet wanted = PositionsBitSet::with_max_pos(descendant);
    std::size_t left = 0;
    for (Pos a : ancestors) {
      // Repeated entries in `ancestors` count once. Otherwise `left` could not reach 0, since the
      // walk counts down once per position, and the early exit would be lost.
      if (a < descendant && !wanted.test_and_set(a)) ++left;
    }
    // Serves both as the visited set and as the answer: a parent's bit is set when it is first
    // met, so an ancestor counts as found even if the sweep ends before visiting it.
    PositionsBitSet walked = PositionsBitSet::with_max_pos(descendant);
    walked.set(descendant);
    sweep_down(walked, descendant, *bottom, [&](Pos pos) {
      const CommitIndexEntry entry = commit_entry_at(pos);
      // At or below the lowest wanted generation a commit can have no wanted ancestor, so nothing
      // under it is explored. The commit itself is already recorded in `walked`.
      if (entry.generation_number() <= bottom_generation) return true;
      for (Pos parent : entry.parent_positions()) {
        if (parent < *bottom || walked.test_and_set(parent)) continue;
        // Every one found: the rest of the walk could only find them again.
        if (wanted.get(parent) && --left == 0) return false;
      }
      return true;
    });
    for (std::size_t i = 0; i < ancestors.size(); ++i) {
      // Positions at or above `descendant` are turned away before `walked` is read, because the
      // set is sized for `descendant`; the equal case is answered separately below.
      answers[i] = ancestors[i] < descendant && walked.get(ancestors[i]);
    }
  }
  for (std::size_t i = 0; i < ancestors.size(); ++i) {
    if (ancestors[i] == descendant) answers[i] = true;
  }
  return answers;
}

std::vector<Pos> CompositeIndex::common_ancestors_by_position(std::span<const Pos> set1,
                                                              std::span<const Pos> set2) const {
  // The heap with the higher top is expanded, because the other one can no longer reach that
  // commit. With 5 and 4 both children of 3, 5 gives way to 3, then 4 does, and the equal tops
  // record 3.
  PositionHeap heap1(set1);
  PositionHeap heap2(set2);
  std::vector<Pos> common;
  while (!heap1.empty() && !heap2.empty()) {
    const Pos p1 = heap1.top();
    const Pos p2 = heap2.top();
    if (p1 == p2) {
      // The parents of a common ancestor are not pushed, as they cannot be heads of the result.
      // Both heaps drop each copy, so `common` comes out strictly descending, as heads_by_position
      // demands.
      common.push_back(p1);
      heap1.pop_all_copies();
      heap2.pop_all_copies();
    } else if (p1 > p2) {
      heap1.pop_and_push_parents(p1, commit_entry_at(p1).parent_positions());
    } else {
      heap2.pop_and_push_parents(p2, commit_entry_at(p2).parent_positions());
    }
  }
  // Ancestors of a recorded commit can still turn up through other branches: if 2 is below 3 and
  // both lists also reach 2 another way, `common` holds 3 and 2, and this step removes 2.
  return heads_by_position(common);
}

std::vector<Pos> CompositeIndex::heads_by_position(std::span<const Pos> candidates) const {
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    QV_ASSERT(candidates[i] < candidates[i - 1],
              "head candidates must be in descending order without duplicates");
  }
  if (candidates.empty()) return {};
  // This bound prunes commits that lie above a candidate in position but are too low in generation
  // to have one among their ancestors.
  std::uint32_t min_generation = 0xFFFF'FFFF;
  for (Pos c : candidates) {
    min_generation = std::min(min_generation, commit_entry_at(c).generation_number());
  }
  PositionHeap non_heads;
  std::vector<Pos> heads;
  // `non_heads` holds the frontier of what the accepted heads reach, and descending order means
  // that possible descendants were handled first. For 5, 3, 2, where 3 is the parent of 5 and 1
  // the parent of both 3 and 2, 5 is kept and pushes 3, which rules out candidate 3; 2 is kept
  // because at most 1 is left in the heap.
  for (Pos candidate : candidates) {
    bool is_ancestor = false;
    while (!non_heads.empty() && non_heads.top() >= candidate) {
      const Pos top = non_heads.top();
      const CommitIndexEntry entry = commit_entry_at(top);
      if (entry.generation_number() <= min_generation) {
        non_heads.pop_all_copies();
      } else {
        non_heads.pop_and_push_parents(top, entry.parent_positions());
      }
      if (top == candidate) {
        is_ancestor = true;
        break;
      }
    }
    // A rejected candidate needs no push of its parents: expanding it in `non_heads` has already
    // put them there, or the generation bound showed that no candidate can lie below it.
    if (is_ancestor) continue;
    for (Pos parent : commit_entry_at(candidate).parent_positions()) non_heads.push(parent);
    heads.push_back(candidate);
  }
  return heads;
}

namespace {

// Expands `heap` from its top down to `pos`: whether `pos` is one of its positions or their
// ancestors. The heap keeps its state, so a later call with a lower position resumes.
bool queue_reaches_position(const CompositeIndex& index, PositionHeap& heap, Pos pos) {
  // At `pos` itself the parents are still pushed before returning, so the ancestors of an excluded
  // commit stay excluded in later calls. Positions above the current top are already consumed and
  // cannot be asked for again.
  while (true) {
    if (heap.empty()) return false;
    const Pos top = heap.top();
    if (top < pos) return false;
    heap.pop_and_push_parents(top, index.commit_entry_at(top).parent_positions());
    if (top == pos) return true;
  }
}

}  // namespace

std::vector<Pos> CompositeIndex::heads_of_range(std::span<const Pos> roots,
                                                std::span<const Pos> heads) const {
  return heads_of_range_filtered(roots, heads, kAllParents,
                                 [](const CompositeIndex&, Pos) { return true; });
}

std::vector<Pos> CompositeIndex::heads_of_range_filtered(std::span<const Pos> roots,
                                                         std::span<const Pos> heads,
                                                         ParentsRange parents,
                                                         const PositionFilter& filter) const {
  if (heads.empty()) return {};
  PositionHeap wanted(heads);
  PositionHeap unwanted(roots);
  std::vector<Pos> result;
  while (!wanted.empty()) {
    // The tops of `wanted` fall strictly, as every copy is removed and parents lie lower, which is
    // the order queue_reaches_position needs. Testing the range first also spares the filter from
    // commits that the roots or an earlier result already reach.
    const Pos pos = wanted.top();
    if (queue_reaches_position(*this, unwanted, pos)) {
      wanted.pop_all_copies();
      continue;
    }
    // Held in a local because selected_parents returns a span into it.
    const ParentPositions all_parents = commit_entry_at(pos).parent_positions();
    if (filter(*this, pos)) {
      wanted.pop_all_copies();
      // The full parent list goes in, not just the `parents` range, since an ancestor of a found
      // head cannot be a head itself. If 5 is rejected and its parent 4 accepted, the result is 4,
      // and 4's parent 3 becomes unwanted.
      for (Pos parent : all_parents) unwanted.push(parent);
      result.push_back(pos);
    } else {
      wanted.pop_and_push_parents(pos, selected_parents(all_parents, parents));
    }
  }
  return result;
}

AllHeadsIterator CompositeIndex::all_heads_iterator() const { return AllHeadsIterator(*this); }

IdPrefixMatch<std::pair<ChangeId, std::vector<Pos>>>
CompositeIndex::resolve_change_prefix_all_segments(const HexPrefix& prefix) const {
  using Match = IdPrefixMatch<std::pair<ChangeId, std::vector<Pos>>>;
  Match acc = Match::absent();
  for (const CommitIndexSegment* s = &commits_.top(); s && !acc.is_ambiguous();
       s = s->parent_file().get()) {
    auto found = s->resolve_change_prefix(prefix);
    if (found.is_absent()) continue;
    // Two different change ids under one prefix make it ambiguous, while the same change id in
    // several segments is one match whose commits are gathered.
    if (found.is_ambiguous() || (acc.is_unique() && !(acc.value().first == found.value().first))) {
      acc = Match::ambiguous();
      continue;
    }
    auto [change_id, locals] = std::move(found).unique_value().value();
    std::vector<Pos> positions;
    // Takes the positions out of `acc`, which is rebuilt below. With local position 2 in a segment
    // above 100 commits, and 1 and 7 in the base segment, the list becomes 102, 1, 7.
    if (acc.is_unique()) positions = std::move(acc).unique_value()->second;
    for (LocalCommitPosition local : locals) {
      positions.push_back(Pos{s->parent_commit_count() + local.value});
    }
    acc = Match::unique({std::move(change_id), std::move(positions)});
  }
  return acc;
}

std::size_t CompositeIndex::shortest_unique_change_prefix(const ChangeId& id) const {
  return shortest_unique_prefix_over_segments(
      commits_.top(), id, [&](const CommitIndexSegment& s) { return s.change_id_neighbors(id); });
}

void CompositeIndex::index_add_commit_entry(const CommitId& id, const ChangeId& change_id,
                                            std::span<const CommitId> parent_ids) {
  // Just the commit segment grows here; the changed-path part is left as it is. A read-only top
  // stops the program in mutable_segment().
  commits_.mutable_segment().push_commit_entry(id, change_id, parent_ids);
}

std::size_t CompositeIndex::shortest_unique_prefix_length(const CommitId& id) const {
  return shortest_unique_prefix_over_segments(
      commits_.top(), id, [&](const CommitIndexSegment& s) { return s.commit_id_neighbors(id); });
}

IdPrefixMatch<CommitId> CompositeIndex::lookup_commit_id_prefix(const HexPrefix& prefix) const {
  auto acc = IdPrefixMatch<CommitId>::absent();
  // Ends at the first ambiguity, which no older segment could undo. A unique or absent result has
  // to be checked against the whole chain.
  for (const CommitIndexSegment* s = &commits_.top(); s && !acc.is_ambiguous();
       s = s->parent_file().get()) {
    acc = std::move(acc).plus(s->resolve_commit_prefix(prefix));
  }
  return acc;
}

bool CompositeIndex::contains_commit(const CommitId& id) const {
  return commit_id_to_pos(id).has_value();
}

bool CompositeIndex::is_ancestor_of(const CommitId& ancestor, const CommitId& descendant) const {
  return is_ancestor_position(required_position(ancestor), required_position(descendant));
}

std::vector<bool> CompositeIndex::is_ancestor_of_each(const CommitId& ancestor,
                                                      std::span<const CommitId> descendants) const {
  return is_ancestor_of_each_position(required_position(ancestor),
                                      commit_ids_to_positions(descendants));
}

std::vector<bool> CompositeIndex::each_is_ancestor_of(std::span<const CommitId> ancestors,
                                                      const CommitId& descendant) const {
  return each_is_ancestor_position(commit_ids_to_positions(ancestors),
                                   required_position(descendant));
}

std::vector<CommitId> CompositeIndex::common_ancestor_heads(std::span<const CommitId> set1,
                                                            std::span<const CommitId> set2) const {
  return positions_to_commit_ids(
      common_ancestors_by_position(commit_ids_to_positions(set1), commit_ids_to_positions(set2)));
}

std::unique_ptr<CommitIdIterator> CompositeIndex::all_heads_for_gc() const {
  return std::make_unique<AllHeadsIterator>(*this);
}

std::vector<CommitId> CompositeIndex::heads_of(std::span<const CommitId> candidates) const {
  std::vector<Pos> positions = commit_ids_to_positions(candidates);
  // heads_by_position asserts strictly descending input; sorting and removing repeats here lets
  // callers pass ids in any order and more than once.
  std::sort(positions.begin(), positions.end(), std::greater<>());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions_to_commit_ids(heads_by_position(positions));
}

std::optional<ChangedPathsIter> CompositeIndex::changed_paths_of_commit(const CommitId& id) const {
  std::optional<Pos> pos = commit_id_to_pos(id);
  // An id that is not indexed gives none here instead of stopping the program, as
  // required_position would.
  if (!pos) return std::nullopt;
  return changed_paths_.changed_paths_at_position(*pos);
}

std::string debug_string(const CompositeIndex& index) {
  const CommitSegments& commits = index.commits();
  std::string top = commits.is_readonly()
                        ? "Readonly(" + debug_string(*commits.readonly_segment()) + ")"
                        : "Mutable(" + debug_string(commits.mutable_segment()) + ")";
  return fmt::format("CompositeIndex {{ commits: {}, changed_paths: {} }}", top,
                     debug_string(index.changed_paths()));
}

CompositeIndex new_empty_mutable_index(std::size_t commit_id_len, std::size_t change_id_len) {
  return CompositeIndex(CommitSegments(MutableCommitIndexSegment(commit_id_len, change_id_len)),
                        CompositeChangedPathIndex());
}

CompositeIndex mutable_index_on_readonly(const CompositeIndex& index) {
  // Works on a copy, so `index` keeps its own changed-path part. The copy is prepared for new
  // commits before it moves into the new index.
  CompositeChangedPathIndex changed_paths = index.changed_paths();
  changed_paths.ensure_mutable_changed_path_segment();
  return CompositeIndex(
      CommitSegments(MutableCommitIndexSegment(index.commits().readonly_segment())),
      std::move(changed_paths));
}

std::pair<MutableCommitIndexSegment, CompositeChangedPathIndex> mutable_segment_of_index(
    CompositeIndex index) {
  // `index` is a by-value parameter, so emptying its parts leaves the caller's object alone unless
  // the caller moved it in.
  return {std::move(index.commits().mutable_segment()), std::move(index.changed_paths())};
}

IndexStats index_stats(const CompositeIndex& index) {
  IndexStats stats;
  stats.num_commits = index.index_commit_count();
  // Several commits can carry the same change id, so a set is used to count each id once.
  std::unordered_set<ChangeId> change_ids;
  for (std::uint32_t i = 0; i < stats.num_commits; ++i) {
    const CommitIndexEntry entry = index.commit_entry_at(Pos{i});
    if (entry.num_parents() > 1) ++stats.num_merges;
    stats.max_generation_number = std::max(stats.max_generation_number, entry.generation_number());
    change_ids.insert(entry.change_id());
  }
  QV_ASSERT(change_ids.size() <= 0xFFFF'FFFF, "change count must fit in u32");
  stats.num_changes = static_cast<std::uint32_t>(change_ids.size());
  // Takes another pass over the commits, as a commit is known to be a head only when no other
  // names it as a parent.
  AllHeadsIterator heads = index.all_heads_iterator();
  while (heads.next()) ++stats.num_heads;
  // Needs a read-only top, so a mutable index stops the program here. The chain runs from the
  // newest segment to the base, hence the reversal afterwards.
  for (const ReadonlyCommitIndexSegment* s = index.commits().readonly_segment().get(); s;
       s = s->parent_file().get()) {
    stats.levels.push_back({s->local_commit_count(), s->id().hex()});
  }
  std::reverse(stats.levels.begin(), stats.levels.end());
  stats.changed_path_stats = index.changed_paths().changed_path_index_stats();
  return stats;
}

}  // namespace qv
