/*
 * Exercises the two bit sets behind ancestor queries. The first part writes and reads positions
 * directly and watches how far storage grows from the top, then compares the clear-position
 * iterator with a plain scan over random sets. The second part builds a small index and follows
 * one AncestorsBitSet through its required order: add heads, visit down to a position, then test
 * positions in the words visited. The last test breaks preconditions on purpose and expects the
 * program to stop.
 */
#include "qv/index/bit_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "qv/index/composite.h"
#include "qv/index/index_test_util.h"

namespace qv {
namespace {

using Pos = GlobalCommitPosition;

// Each case writes positions in order and checks the stored words after each write. In a set of
// 2000 words, position 1488 * 64 - 1 lies in word 1999 - 1487 = 512, the first word of the second
// block, so 1024 words are stored. The next position up lies in word 511 and adds nothing.
TEST(PositionsBitSetTest, StorageGrowsFromTheTopInBlocks) {
  struct Case {
    const char* label;
    std::uint32_t bitset_len;
    std::vector<std::uint32_t> sets;
    // Stored words after each set.
    std::vector<std::size_t> stored;
  };
  const std::vector<Case> cases = {
      {"small set allocates its whole length", 3, {0}, {3}},
      {"highest position takes one block", 1000, {999 * 64, 0}, {512, 1000}},
      {"a block boundary", 2000, {(2000 - 512) * 64 - 1, (2000 - 512) * 64}, {1024, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PositionsBitSet set = PositionsBitSet::with_capacity(c.bitset_len * 64);
    EXPECT_EQ(set.bitset_len(), c.bitset_len);
    EXPECT_EQ(set.stored_words(), 0u);
    // Position 0 lies in the last word, which is not stored yet, so the read must give false
    // without allocating.
    EXPECT_FALSE(set.get(Pos{0}));
    for (std::size_t i = 0; i < c.sets.size(); ++i) {
      set.set(Pos{c.sets[i]});
      EXPECT_EQ(set.stored_words(), c.stored[i]);
      EXPECT_TRUE(set.get(Pos{c.sets[i]}));
    }
  }
  // The length rounds up to whole words: 65 positions need two. A largest position of 63 means 64
  // positions and still fits one word, while 64 needs a second.
  EXPECT_EQ(PositionsBitSet::with_capacity(0).bitset_len(), 0u);
  EXPECT_EQ(PositionsBitSet::with_capacity(64).bitset_len(), 1u);
  EXPECT_EQ(PositionsBitSet::with_capacity(65).bitset_len(), 2u);
  EXPECT_EQ(PositionsBitSet::with_max_pos(Pos{63}).bitset_len(), 1u);
  EXPECT_EQ(PositionsBitSet::with_max_pos(Pos{64}).bitset_len(), 2u);

  // Positions 0 to 200 take four words, so 130 is bit 2 of word 3 - 2 = 1. Position 131 is the
  // next bit of that word, and 66 is the same bit number in word 2, so a mix-up of bit or word
  // would show.
  PositionsBitSet set = PositionsBitSet::with_max_pos(Pos{200});
  EXPECT_FALSE(set.test_and_set(Pos{130}));
  EXPECT_TRUE(set.test_and_set(Pos{130}));
  EXPECT_TRUE(set.get(Pos{130}));
  EXPECT_FALSE(set.get(Pos{131}));
  EXPECT_FALSE(set.get(Pos{66}));
}

// The generator has a fixed seed, so each run checks the same 50 sets.
TEST(PositionsBitSetTest, ClearPositionsInRangeMatchASimpleScan) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    const std::uint32_t count = 1 + rng() % 400;
    PositionsBitSet set = PositionsBitSet::with_capacity(count);
    std::set<std::uint32_t> marked;
    for (std::uint32_t k = rng() % count; k > 0; --k) {
      const std::uint32_t p = rng() % count;
      set.set(Pos{p});
      marked.insert(p);
    }
    // Both bounds may equal count, since the end is exclusive. A start above the end is possible
    // too and must give an empty range, as the scan does.
    const std::uint32_t start = rng() % (count + 1);
    const std::uint32_t end = rng() % (count + 1);
    std::vector<std::uint32_t> want;
    for (std::uint32_t p = start; p < end; ++p) {
      if (!marked.contains(p)) want.push_back(p);
    }
    auto clear = set.clear_positions_in_range(start, end);
    // Counting consumes nothing, so the skip below still begins at the first clear position.
    EXPECT_EQ(clear.count(), want.size());
    // The empty case is split off because a remainder by zero is undefined.
    const std::uint32_t skipped = want.empty() ? 0 : rng() % want.size();
    clear.skip(skipped);
    std::vector<std::uint32_t> got;
    while (std::optional<Pos> p = clear.next()) got.push_back(p->value);
    EXPECT_EQ(got, std::vector<std::uint32_t>(want.begin() + skipped, want.end()));
    EXPECT_EQ(clear.count(), 0u);
  }
}

TEST(AncestorsBitSetTest, VisitsWordsOnceFromTheTop) {
  // A chain of 1000 commits: 0 <- 1 <- ... <- 999; plus commit 1000 whose parent is 3.
  testing::TempDir dir;
  testing::TestGraph graph(1001);
  for (std::uint32_t i = 1; i < 1000; ++i) graph[i] = {i - 1};
  graph[1000] = {3};
  std::vector<CommitId> ids;
  std::vector<std::uint64_t> changes;
  for (std::uint32_t i = 0; i <= 1000; ++i) {
    ids.push_back(testing::test_commit_id(i));
    changes.push_back(i);
  }
  const CompositeIndex index =
      testing::build_test_index(dir.path(), graph, ids, changes, {500}, true);

  // A head at 200 in a set of 16 words: words 0 to 12 are final at once, word 13 after a visit.
  AncestorsBitSet reachable(1001);
  // 1001 positions need 16 words. Without heads there is nothing to mark, so all of them count as
  // final.
  EXPECT_EQ(reachable.next_bitset_pos_to_visit(), 16u);
  reachable.add_head(Pos{200});
  // Position 200 lies in word 16 - 1 - 200 / 64 = 12. The words before it hold positions from 256
  // up, which cannot be ancestors of 200, so they can be tested without a visit.
  EXPECT_EQ(reachable.next_bitset_pos_to_visit(), 12u);
  EXPECT_FALSE(reachable.contains(Pos{1000}));
  EXPECT_FALSE(reachable.contains(Pos{256}));
  // Visiting word 12 marks 200 and its parents in the same word, down to 192.
  reachable.visit_until(index, Pos{200});
  EXPECT_EQ(reachable.next_bitset_pos_to_visit(), 13u);
  EXPECT_TRUE(reachable.contains(Pos{192}));
  EXPECT_FALSE(reachable.contains(Pos{201}));
  // A visit inside a final word does nothing; a lower one continues from where it stopped.
  reachable.visit_until(index, Pos{199});
  EXPECT_EQ(reachable.next_bitset_pos_to_visit(), 13u);
  reachable.visit_until(index, Pos{0});
  EXPECT_EQ(reachable.next_bitset_pos_to_visit(), 16u);
  for (std::uint32_t p : {0u, 3u, 100u, 200u}) EXPECT_TRUE(reachable.contains(Pos{p})) << p;

  // No heads: everything is final and nothing is an ancestor.
  AncestorsBitSet none(1001);
  // The next word to visit is already 16, past the end, so this visit has nothing to do.
  none.visit_until(index, Pos{0});
  EXPECT_FALSE(none.contains(Pos{5}));

  // The second head's ancestors join as the visit reaches them.
  AncestorsBitSet two(1001);
  // Head 1000 lies in word 0 and head 10 in word 15. The parent of 1000 is 3, already among the
  // ancestors of 10, so the marked positions are 0 to 10 and 1000.
  two.add_head(Pos{1000});
  two.add_head(Pos{10});
  two.visit_until(index, Pos{0});
  for (std::uint32_t p = 0; p < 1001; ++p) {
    EXPECT_EQ(two.contains(Pos{p}), p <= 10 || p == 1000) << p;
  }
}

TEST(BitSetDeathTest, BrokenInvariantsStopTheProgram) {
  EXPECT_DEATH(PositionsBitSet::with_capacity(64).set(Pos{64}), "position outside the bit set");
  EXPECT_DEATH((void)PositionsBitSet::with_max_pos(Pos{0xFFFFFFFF}), "below the largest position");
  // 640 positions make ten words. Head 600 lies in word 0, so nothing is final yet, and position
  // 10 in word 9 may not be asked about before a visit.
  EXPECT_DEATH(
      {
        AncestorsBitSet set(640);
        set.add_head(Pos{600});
        (void)set.contains(Pos{10});
      },
      "has not visited");
}

}  // namespace
}  // namespace qv
