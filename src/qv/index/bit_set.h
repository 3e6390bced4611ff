// Bit sets over commit positions.
//
// PositionsBitSet stores its words from the highest positions down: word 0 holds the newest
// positions and the last word positions 0 to 63 (position p is bit p % 64 of word
// bitset_len - 1 - p / 64). Storage grows lazily in blocks of 512 words (32,768 positions) as
// writes reach lower positions, because almost every walk over the index starts at recent commits
// and moves down; an unstored word reads as zero.
//
// AncestorsBitSet marks the ancestors of its heads on demand, one word at a time from the top:
// every word before `next_bitset_pos_to_visit()` is final (each marked position in it has had its
// parents marked, and no later visit can add to it). A query first visits down to the lowest
// position it will ask about, then tests its positions with `contains`.
//
// A position outside a set's domain, a parent not below its child, and `contains` on an unvisited
// word are broken invariants that stop the program.
//
// Threading: neither type is synchronised; an AncestorsBitSet shared between queries must be
// guarded by its owner for the whole visit-and-test sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv/index/entry.h"

namespace qv {

class CompositeIndex;

class PositionsBitSet {
 public:
  // Positions 0 .. count - 1; allocates nothing.
  static PositionsBitSet with_capacity(std::uint32_t count);
  // Positions 0 .. max_pos; max_pos must be below 0xFFFFFFFF. Allocates nothing.
  static PositionsBitSet with_max_pos(GlobalCommitPosition max_pos);

  // The number of words that cover the whole domain.
  std::uint32_t bitset_len() const { return bitset_len_; }
  // The number of words stored so far.
  std::size_t stored_words() const { return words_.size(); }

  // The word number of `pos`.
  std::uint32_t word_of(GlobalCommitPosition pos) const;
  // Makes sure word `word` (below bitset_len()) is stored, growing by the block rule.
  void ensure_words(std::uint32_t word);

  bool get(GlobalCommitPosition pos) const;
  void set(GlobalCommitPosition pos);
  // Sets the bit and returns its previous value.
  bool test_and_set(GlobalCommitPosition pos);

  // The positions in [start, end) whose bit is clear, ascending.
  class ClearPositions {
   public:
    std::optional<GlobalCommitPosition> next();
    // How many are left (consumes nothing).
    std::uint32_t count() const;
    // Drops the next `n` (or all that are left).
    void skip(std::uint32_t n);
    // An upper bound of what is left: the positions not yet passed.
    std::uint32_t positions_left() const { return end_ - cursor_; }

   private:
    friend class PositionsBitSet;
    ClearPositions(const PositionsBitSet& set, std::uint32_t start, std::uint32_t end)
        : set_(&set), cursor_(start), end_(start < end ? end : start) {}

    const PositionsBitSet* set_;
    std::uint32_t cursor_;
    std::uint32_t end_;
  };
  ClearPositions clear_positions_in_range(std::uint32_t start, std::uint32_t end) const;

  // Word `word` as stored (zero when not stored yet).
  std::uint64_t word_value(std::uint32_t word) const {
    return word < words_.size() ? words_[word] : 0;
  }

 private:
  explicit PositionsBitSet(std::uint32_t bitset_len) : bitset_len_(bitset_len) {}

  std::vector<std::uint64_t> words_;
  std::uint32_t bitset_len_;
};

class AncestorsBitSet {
 public:
  // A set over the positions of an index with `num_commits` commits, with no heads.
  explicit AncestorsBitSet(std::uint32_t num_commits);

  // Called for each head before the first visit.
  void add_head(GlobalCommitPosition pos);
  // Afterwards every word down to and including the word of `pos` is final.
  void visit_until(const CompositeIndex& index, GlobalCommitPosition pos);
  // Whether `pos` is a head or an ancestor of one; its word must have been visited.
  bool contains(GlobalCommitPosition pos) const;

  std::uint32_t next_bitset_pos_to_visit() const { return next_bitset_pos_to_visit_; }
  const PositionsBitSet& bitset() const { return bitset_; }

 private:
  PositionsBitSet bitset_;
  std::uint32_t next_bitset_pos_to_visit_;
};

}  // namespace qv
