/*
 * Stores one bit per commit position in 64-bit words ordered from the highest positions down, so
 * storage grows towards position 0 only as far as it is needed. The ancestor set marks heads in
 * such a bit set and then sweeps the words in order, setting the parents of each marked commit.
 * Parents have lower positions than their children, so the sweep never has to turn back unless a
 * new head is added behind it.
 */
#include "qv/index/bit_set.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "qv/core/error.h"
#include "qv/index/composite.h"

namespace qv {

namespace {

constexpr std::uint32_t kGrowthWords = 512;

// Rounds up: 64 positions take one word and 65 take two. The 64-bit parameter keeps the added 63
// from wrapping for counts near the 32-bit limit.
std::uint32_t words_for(std::uint64_t positions) {
  return static_cast<std::uint32_t>((positions + 63) / 64);
}

}  // namespace

PositionsBitSet PositionsBitSet::with_capacity(std::uint32_t count) {
  return PositionsBitSet(words_for(count));
}

PositionsBitSet PositionsBitSet::with_max_pos(GlobalCommitPosition max_pos) {
  QV_ASSERT(max_pos.value < std::numeric_limits<std::uint32_t>::max(),
            "bit set max position must be below the largest position");
  return PositionsBitSet(words_for(std::uint64_t{max_pos.value} + 1));
}

// With three words, position 130 is in word 0 and position 5 in word 2.
std::uint32_t PositionsBitSet::word_of(GlobalCommitPosition pos) const {
  const std::uint32_t from_bottom = pos.value / 64;
  QV_ASSERT(from_bottom < bitset_len_, "position outside the bit set");
  return bitset_len_ - 1 - from_bottom;
}

void PositionsBitSet::ensure_words(std::uint32_t word) {
  QV_ASSERT(word < bitset_len_, "word outside the bit set");
  if (word < words_.size()) return;
  // Rounds up to a whole block, so word 600 asks for 1024 words, capped at the set's length.
  const std::uint64_t block_end = (std::uint64_t{word} / kGrowthWords + 1) * kGrowthWords;
  words_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bitset_len_, block_end)), 0);
}

bool PositionsBitSet::get(GlobalCommitPosition pos) const {
  return (word_value(word_of(pos)) >> (pos.value % 64)) & 1;
}

void PositionsBitSet::set(GlobalCommitPosition pos) { test_and_set(pos); }

bool PositionsBitSet::test_and_set(GlobalCommitPosition pos) {
  const std::uint32_t word = word_of(pos);
  ensure_words(word);
  const std::uint64_t bit = std::uint64_t{1} << (pos.value % 64);
  const bool was_set = (words_[word] & bit) != 0;
  words_[word] |= bit;
  return was_set;
}

PositionsBitSet::ClearPositions PositionsBitSet::clear_positions_in_range(std::uint32_t start,
                                                                          std::uint32_t end) const {
  QV_ASSERT(start >= end || words_for(end) <= bitset_len_, "position outside the bit set");
  return ClearPositions(*this, start, end);
}

std::optional<GlobalCommitPosition> PositionsBitSet::ClearPositions::next() {
  while (cursor_ < end_) {
    const std::uint32_t base = cursor_ / 64 * 64;
    std::uint64_t clear = ~set_->word_value(set_->bitset_len_ - 1 - cursor_ / 64);
    // Drops positions before the cursor; the next line drops those from `end_` on. For 70 to 75
    // the base is 64 and bits 6 to 10 remain. A full word skips that second mask because shifting
    // by 64 is undefined.
    clear &= ~std::uint64_t{0} << (cursor_ - base);
    if (end_ - base < 64) clear &= (std::uint64_t{1} << (end_ - base)) - 1;
    if (clear != 0) {
      const std::uint32_t pos = base + static_cast<std::uint32_t>(std::countr_zero(clear));
      cursor_ = pos + 1;
      return GlobalCommitPosition{pos};
    }
    // Ending at `end_` in the last word avoids overflow in `base + 64`.
    cursor_ = end_ - base <= 64 ? end_ : base + 64;
  }
  return std::nullopt;
}

// Walks a copy, so counting what remains does not advance this iterator.
std::uint32_t PositionsBitSet::ClearPositions::count() const {
  ClearPositions copy = *this;
  std::uint32_t total = 0;
  while (copy.cursor_ < copy.end_) {
    const std::uint32_t base = copy.cursor_ / 64 * 64;
    std::uint64_t clear = ~set_->word_value(set_->bitset_len_ - 1 - copy.cursor_ / 64);
    clear &= ~std::uint64_t{0} << (copy.cursor_ - base);
    if (copy.end_ - base < 64) clear &= (std::uint64_t{1} << (copy.end_ - base)) - 1;
    total += static_cast<std::uint32_t>(std::popcount(clear));
    copy.cursor_ = copy.end_ - base <= 64 ? copy.end_ : base + 64;
  }
  return total;
}

void PositionsBitSet::ClearPositions::skip(std::uint32_t n) {
  for (std::uint32_t i = 0; i < n && next(); ++i) {
  }
}

AncestorsBitSet::AncestorsBitSet(std::uint32_t num_commits)
    : bitset_(PositionsBitSet::with_capacity(num_commits)),
      next_bitset_pos_to_visit_(bitset_.bitset_len()) {}

void AncestorsBitSet::add_head(GlobalCommitPosition pos) {
  bitset_.set(pos);
  // Moves the sweep back if the head lies in a word already visited, so its parents are still
  // followed.
  next_bitset_pos_to_visit_ = std::min(next_bitset_pos_to_visit_, bitset_.word_of(pos));
}

void AncestorsBitSet::visit_until(const CompositeIndex& index, GlobalCommitPosition pos) {
  const std::uint32_t target = bitset_.word_of(pos);
  if (target < next_bitset_pos_to_visit_) return;
  bitset_.ensure_words(target);
  const std::uint32_t len = bitset_.bitset_len();
  for (std::uint32_t d = next_bitset_pos_to_visit_; d <= target; ++d) {
    std::uint64_t mask = bitset_.word_value(d);
    while (mask != 0) {
      // Takes the highest bit first, so children come before their parents within a word.
      const std::uint32_t bit = 63 - static_cast<std::uint32_t>(std::countl_zero(mask));
      mask &= ~(std::uint64_t{1} << bit);
      const GlobalCommitPosition p{(len - 1 - d) * 64 + bit};
      for (GlobalCommitPosition q : index.commit_entry_at(p).parent_positions()) {
        QV_ASSERT(q < p, "assertion failed: parent_pos < pos");
        bitset_.set(q);
        // A parent in the same word joins the pending mask: position 70 with parent 66 adds bit 2.
        // Other parents wait for a later word.
        if (bitset_.word_of(q) == d) mask |= std::uint64_t{1} << (q.value % 64);
      }
    }
  }
  next_bitset_pos_to_visit_ = target + 1;
}

bool AncestorsBitSet::contains(GlobalCommitPosition pos) const {
  // Before its word is swept, a clear bit does not yet mean that the position is no ancestor.
  QV_ASSERT(bitset_.word_of(pos) < next_bitset_pos_to_visit_,
            "ancestors bit set asked about a position it has not visited");
  return bitset_.get(pos);
}

}  // namespace qv
