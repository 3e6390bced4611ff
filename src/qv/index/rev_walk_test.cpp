/*
 * Checks the commit walks against sets computed by brute force and against answers worked out by
 * hand. The large test builds random graphs, gives a builder random heads, roots and ranges,
 * drains each resulting walk into a list and compares that list with an expected set. The smaller
 * walk tests share one six-commit graph, so their expected lists can be traced on paper. Ancestor
 * walks are expected in descending position order, descendant walks in ascending order. Draining
 * uses a walk up, so every comparison makes a new walk from a builder.
 */
#include "qv/index/rev_walk.h"

#include <gtest/gtest.h>

#include <random>

#include "qv/index/revset_test_util.h"

namespace qv {
namespace {

using testing::BruteForceEvaluator;
using testing::PositionSet;
using testing::TestGraph;
using Pos = GlobalCommitPosition;

std::vector<Pos> pos_list(std::initializer_list<std::uint32_t> values) {
  std::vector<Pos> out;
  for (std::uint32_t v : values) out.push_back(Pos{v});
  return out;
}

// Keeps the order in which the walk returned its positions, so that callers can check order and
// content separately. The walk is left exhausted.
template <class Walk>
std::vector<std::uint32_t> drain(Walk& walk, const CompositeIndex& index) {
  std::vector<std::uint32_t> out;
  while (std::optional<Pos> pos = walk.next(index)) out.push_back(pos->value);
  return out;
}

// Order and repeats are lost here, so a walk that returned a position twice would still compare
// equal. The strict order checks below catch that case.
PositionSet as_set(const std::vector<std::uint32_t>& list) { return {list.begin(), list.end()}; }

// Looks for a neighbouring pair that does not fall. Equal neighbours count as such a pair, so {5,
// 5, 3} fails, while empty and one-element lists pass.
bool strictly_descending(const std::vector<std::uint32_t>& list) {
  return std::adjacent_find(list.begin(), list.end(), std::less_equal<>()) == list.end();
}
bool strictly_ascending(const std::vector<std::uint32_t>& list) {
  return std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end();
}

TEST(WalkQueueTest, HeldSlotAndDuplicates) {
  // The bound is inclusive: 2 itself must still come out, as the expected list shows.
  PositionWalkQueue queue(Pos{2});
  for (std::uint32_t p : {5, 9, 1, 9, 7, 2, 7, 9}) queue.push(Pos{p});
  std::vector<std::uint32_t> popped;
  while (std::optional<Pos> p = queue.pop_with_duplicates()) popped.push_back(p->value);
  // 1 is below the bound; each position leaves once.
  EXPECT_EQ(popped, (std::vector<std::uint32_t>{9, 7, 5, 2}));

  // A descending chain of pushes goes through the held slot: peek sees the last push.
  PositionWalkQueue chain;
  chain.push(Pos{3});
  EXPECT_EQ(chain.peek(), Pos{3});
  chain.push(Pos{8});
  EXPECT_EQ(chain.peek(), Pos{8});
  // This push is smaller than the largest waiting position, so it must not displace 8 at the
  // front.
  chain.push(Pos{5});
  EXPECT_EQ(chain.pop(), Pos{8});
  EXPECT_EQ(chain.pop(), Pos{5});
  EXPECT_EQ(chain.pop(), Pos{3});
  EXPECT_EQ(chain.pop(), std::nullopt);
}

// Every walk against the brute-force sets on random graphs, with random heads, roots, parent
// ranges and generation ranges, over indexes split into segments.
TEST(RevWalkTest, WalksAgreeWithBruteForceOnRandomGraphs) {
  // Parent ranges are half-open over the index of a parent in its commit's parent list: {0, 1}
  // follows first parents, {1, UINT32_MAX} the others, and {2, 2} follows none, which leaves just
  // the heads.
  const ParentsRange kRanges[] = {kAllParents, {0, 1}, {1, UINT32_MAX}, {0, 2}, {2, 2}};
  // Half-open distance ranges. {2, 2} and {5, 1} are both empty, and the inverted one is a legal
  // input here, unlike an inverted parents range.
  const std::pair<std::uint32_t, std::uint32_t> kGenerations[] = {
      {0, 1}, {1, 2}, {2, 3}, {0, 4}, {3, 9}, {2, 2}, {5, 1}, {0, UINT32_MAX}, {4, UINT32_MAX}};
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    // Seeding from the loop counter makes a run repeatable: the seed and round printed by the
    // trace are enough to find a failing case again.
    std::mt19937 rng(seed);
    const auto n = static_cast<std::uint32_t>(40 + rng() % 80);
    // Odd seeds pass two split values, for example 30 and 45 when n is 90, and even seeds pass
    // none, so both index shapes are exercised.
    auto repo = testing::make_test_repo(
        testing::random_test_graph(n, seed), std::vector<testing::TestCommitFields>(n),
        seed % 2 ? std::vector<std::size_t>{n / 3, n / 2} : std::vector<std::size_t>{});
    const CompositeIndex& index = repo->idx();
    BruteForceEvaluator brute(*repo);
    for (int round = 0; round < 25; ++round) {
      // The result may be empty, unsorted or hold the same position twice, so the builder is
      // tested with all of these inputs.
      auto random_positions = [&](std::uint32_t max_count) {
        std::vector<Pos> out;
        const std::uint32_t count = rng() % (max_count + 1);
        for (std::uint32_t i = 0; i < count; ++i)
          out.push_back(Pos{static_cast<std::uint32_t>(rng() % n)});
        return out;
      };
      const std::vector<Pos> heads = random_positions(3);
      const std::vector<Pos> roots = random_positions(3);
      const PositionSet head_set = testing::positions_of(heads);
      const PositionSet root_set = testing::positions_of(roots);
      const ParentsRange range = kRanges[rng() % std::size(kRanges)];
      const auto [start, end] = kGenerations[rng() % std::size(kGenerations)];
      SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));

      // The roots' ancestors are taken through every parent, whatever `range` says: the parents
      // range limits the wanted side and not the excluded one.
      const PositionSet excluded = brute.ancestors_all(root_set);
      auto minus_excluded = [&](PositionSet s) {
        for (std::uint32_t x : excluded) s.erase(x);
        return s;
      };

      RevWalkBuilder builder(index);
      builder.set_wanted(heads).set_unwanted(roots).set_wanted_parents_range(range);
      // The methods that make a walk are called on an rvalue builder. Passing a copy keeps
      // `builder` intact for the generation walk below.
      AncestorsWalk ancestors = RevWalkBuilder(builder).ancestors();
      const std::vector<std::uint32_t> got = drain(ancestors, index);
      EXPECT_TRUE(strictly_descending(got));
      EXPECT_EQ(as_set(got), minus_excluded(brute.ancestors_at(head_set, {0, UINT64_MAX}, range)));

      AncestorsGenerationWalk generations =
          RevWalkBuilder(builder).ancestors_in_generation_range(start, end);
      const std::vector<std::uint32_t> got_generations = drain(generations, index);
      EXPECT_TRUE(strictly_descending(got_generations));
      EXPECT_EQ(as_set(got_generations),
                minus_excluded(brute.ancestors_at(head_set, {start, end}, range)));

      // Bounded by the lowest root: what stays reachable above it.
      RevWalkBuilder plain(index);
      // No unwanted positions are set here: the roots serve as a lower bound, and their ancestors
      // are not subtracted.
      plain.set_wanted(heads).set_wanted_parents_range(range);
      AncestorsWalk bounded = RevWalkBuilder(plain).ancestors_down_to_roots(roots);
      PositionSet expected_bounded;
      // Without roots the expected set stays empty even when there are heads. With roots, the
      // lowest one is the first element of the ordered set and is itself inside the bound.
      if (!roots.empty()) {
        const std::uint32_t low = *root_set.begin();
        for (std::uint32_t x : brute.ancestors_at(head_set, {0, UINT64_MAX}, range)) {
          if (x >= low) expected_bounded.insert(x);
        }
      }
      EXPECT_EQ(as_set(drain(bounded, index)), expected_bounded);

      // Descendants of the roots among the candidates (the ancestors of the heads down to the
      // lowest root), level by level: a candidate with a parent in one level is in the next.
      PositionSet candidates;
      if (!roots.empty()) candidates = expected_bounded;
      // The descendants walk starts from the roots that are candidates; the generation walk
      // from those it has children-map entries for, the candidates' parents included (these
      // differ only when the walk follows some parents only).
      auto levels_from = [&](const PositionSet& starts, std::uint32_t from, std::uint32_t to) {
        PositionSet out;
        PositionSet level = starts;
        for (std::uint32_t k = 0; !level.empty(); ++k) {
          if (k >= from && k < to) out.insert(level.begin(), level.end());
          PositionSet next;
          for (std::uint32_t x : candidates) {
            // All parents are looked at here, not just those in `range`, which affects this
            // computation through the choice of candidates alone.
            for (std::uint32_t p : repo->graph[x]) {
              if (level.contains(p)) next.insert(x);
            }
          }
          level = std::move(next);
        }
        return out;
      };
      // Shows where the two starting sets part. In the small graph with head 4, first parents only
      // and roots 1 and 3, the candidates are 4, 2 and 1. Root 3 is no candidate, but it is a
      // parent of 4, so it is a key and the generation walk starts from it too.
      PositionSet keys = candidates;
      for (std::uint32_t x : candidates) keys.insert(repo->graph[x].begin(), repo->graph[x].end());
      PositionSet root_candidates;
      PositionSet root_keys;
      for (std::uint32_t r : root_set) {
        if (candidates.contains(r)) root_candidates.insert(r);
        if (keys.contains(r)) root_keys.insert(r);
      }
      const PositionSet expected_descendants = levels_from(root_candidates, 0, UINT32_MAX);
      const PositionSet expected_dg = levels_from(root_keys, start, end);
      DescendantsWalk descendants = RevWalkBuilder(plain).descendants_of(roots);
      const std::vector<std::uint32_t> got_descendants = drain(descendants, index);
      EXPECT_TRUE(strictly_ascending(got_descendants));
      EXPECT_EQ(as_set(got_descendants), expected_descendants);
      DescendantsGenerationWalk descendant_generations =
          RevWalkBuilder(plain).descendants_in_generation_range(roots, start, end);
      const std::vector<std::uint32_t> got_dg = drain(descendant_generations, index);
      EXPECT_TRUE(strictly_ascending(got_dg));
      EXPECT_EQ(as_set(got_dg), expected_dg);
    }
  }
}

// History (positions):  0 <- 1 <- 2 <- 4 (merge of 2 and 3) <- 5;  0 <- 3;  5's parents: 4, 1.
TestGraph small_graph() { return {{}, {0}, {1}, {0}, {2, 3}, {4, 1}}; }

TEST(RevWalkTest, SmallCases) {
  auto repo = testing::make_test_repo(small_graph(), {});
  const CompositeIndex& index = repo->idx();
  struct Case {
    const char* name;
    std::vector<Pos> wanted;
    std::vector<Pos> unwanted;
    ParentsRange range;
    std::vector<std::uint32_t> expected;
  };
  // These lists are compared in order. In the second parent case, 5 leads to 1 through its parent
  // at index 1, and the walk stops there because 1 has a single parent, at index 0. In the last
  // case, root 2 removes 2, 1 and 0.
  const Case cases[] = {
      {"no heads", {}, {}, kAllParents, {}},
      {"everything", pos_list({5}), {}, kAllParents, {5, 4, 3, 2, 1, 0}},
      {"first parents only", pos_list({4}), {}, {0, 1}, {4, 2, 1, 0}},
      {"second parent reached by another path", pos_list({5}), {}, {1, UINT32_MAX}, {5, 1}},
      {"empty range keeps the heads", pos_list({5, 3}), {}, {2, 2}, {5, 3}},
      {"head that is a root", pos_list({4}), pos_list({4}), kAllParents, {}},
      {"common ancestor once", pos_list({2, 3}), {}, kAllParents, {3, 2, 1, 0}},
      {"range minus root ancestors", pos_list({5}), pos_list({2}), kAllParents, {5, 4, 3}},
  };
  for (const Case& c : cases) {
    RevWalkBuilder builder(index);
    builder.set_wanted(c.wanted).set_unwanted(c.unwanted).set_wanted_parents_range(c.range);
    AncestorsWalk walk = std::move(builder).ancestors();
    EXPECT_EQ(drain(walk, index), c.expected) << c.name;
  }

  // A bound above a head drops it.
  RevWalkBuilder bounded(index);
  // Head 2 lies below the bound 3 and is dropped, while head 5 still yields everything down to and
  // including 3.
  bounded.set_wanted(pos_list({2, 5}));
  AncestorsWalk above = std::move(bounded).ancestors_down_to_roots(pos_list({3}));
  EXPECT_EQ(drain(above, index), (std::vector<std::uint32_t>{5, 4, 3}));
  RevWalkBuilder no_roots(index);
  no_roots.set_wanted(pos_list({5}));
  AncestorsWalk nothing = std::move(no_roots).ancestors_down_to_roots({});
  EXPECT_EQ(drain(nothing, index), std::vector<std::uint32_t>{});
}

TEST(RevWalkTest, GenerationRanges) {
  // From 5, commit 1 lies at distance 1 (second parent) and 3 (5 -> 4 -> 2 -> 1), commit 0 at
  // 2, 3 and 4.
  auto repo = testing::make_test_repo(small_graph(), {});
  const CompositeIndex& index = repo->idx();
  struct Case {
    std::uint32_t start, end;
    std::vector<std::uint32_t> expected;
  };
  // A commit is returned when the length of any of its paths from the head is in the range, not
  // just the shortest. Commit 0 therefore appears under 2..3, 3..4 and 4.., and just once under
  // the full range.
  const Case cases[] = {
      {0, 1, {5}},
      {1, 2, {4, 1}},
      {2, 3, {3, 2, 0}},
      {3, 4, {1, 0}},
      {3, 3, {}},
      {4, 2, {}},
      {0, UINT32_MAX, {5, 4, 3, 2, 1, 0}},
      {4, UINT32_MAX, {0}},
  };
  for (const Case& c : cases) {
    RevWalkBuilder builder(index);
    builder.set_wanted(pos_list({5}));
    AncestorsGenerationWalk walk = std::move(builder).ancestors_in_generation_range(c.start, c.end);
    EXPECT_EQ(drain(walk, index), c.expected) << c.start << ".." << c.end;
  }
  // A head that is the parent of another head is returned at distance 1 too.
  RevWalkBuilder builder(index);
  // Distance 1 from 5 gives 4 and 1, and from 4 gives 3 and 2. Head 5 is missing because it is at
  // distance 0 only.
  builder.set_wanted(pos_list({5, 4}));
  AncestorsGenerationWalk walk = std::move(builder).ancestors_in_generation_range(1, 2);
  EXPECT_EQ(drain(walk, index), (std::vector<std::uint32_t>{4, 3, 2, 1}));
}

TEST(RevWalkTest, DescendantWalks) {
  auto repo = testing::make_test_repo(small_graph(), {});
  const CompositeIndex& index = repo->idx();
  // The heads limit which descendants count, since the walk stays among their ancestors. A root
  // that is among those ancestors is part of its own result.
  auto descendants = [&](std::vector<Pos> heads, std::vector<Pos> roots) {
    RevWalkBuilder builder(index);
    builder.set_wanted(std::move(heads));
    DescendantsWalk walk = std::move(builder).descendants_of(roots);
    return drain(walk, index);
  };
  EXPECT_EQ(descendants(pos_list({5}), pos_list({2})), (std::vector<std::uint32_t>{2, 4, 5}));
  EXPECT_EQ(descendants(pos_list({5}), {}), std::vector<std::uint32_t>{});
  // A root that is not an ancestor of the heads is never returned.
  EXPECT_EQ(descendants(pos_list({2}), pos_list({3, 1})), (std::vector<std::uint32_t>{1, 2}));

  auto generations = [&](std::vector<Pos> roots, std::uint32_t start, std::uint32_t end) {
    RevWalkBuilder builder(index);
    builder.set_wanted(pos_list({5}));
    DescendantsGenerationWalk walk =
        std::move(builder).descendants_in_generation_range(roots, start, end);
    return drain(walk, index);
  };
  EXPECT_EQ(generations(pos_list({1}), 0, 1), (std::vector<std::uint32_t>{1}));
  // 5 is a child of 1 and also three steps above it.
  EXPECT_EQ(generations(pos_list({1}), 1, 2), (std::vector<std::uint32_t>{2, 5}));
  // The three steps are 1 to 2, 2 to 4 and 4 to 5.
  EXPECT_EQ(generations(pos_list({1}), 3, 4), (std::vector<std::uint32_t>{5}));
  // Both parents of the merge are roots: it is returned once.
  EXPECT_EQ(generations(pos_list({2, 3}), 1, 2), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(generations({}, 0, 5), std::vector<std::uint32_t>{});

  // A root without an entry in the children map (not an ancestor of the heads, nor a parent of
  // one) is ignored.
  RevWalkBuilder builder(index);
  // The candidates are 2 and 1, and their parents add 0 as a key. Root 4 is none of these, so the
  // walk starts from 1 alone.
  builder.set_wanted(pos_list({2}));
  DescendantsGenerationWalk walk =
      std::move(builder).descendants_in_generation_range(pos_list({4, 1}), 0, 3);
  EXPECT_EQ(drain(walk, index), (std::vector<std::uint32_t>{1, 2}));
}

TEST(RevWalkTest, PeekableContainment) {
  auto repo = testing::make_test_repo(small_graph(), {});
  const CompositeIndex& index = repo->idx();
  RevWalkBuilder builder(index);
  builder.set_wanted(pos_list({5})).set_wanted_parents_range({0, 1});
  // Questions have to come in descending order, because the walk moves down to the position asked
  // about. Asking for 3 passes 5 and 4 but must keep 2 available for the next question, and a
  // match is used up once it is reported.
  PeekableWalk<AncestorsWalk> walk(std::move(builder).ancestors());  // 5, 4, 2, 1, 0
  EXPECT_FALSE(walk.contains(index, Pos{3}));
  EXPECT_TRUE(walk.contains(index, Pos{2}));
  EXPECT_FALSE(walk.contains(index, Pos{2}));  // consumed
  EXPECT_FALSE(walk.contains(index, Pos{4}));  // above a position already asked
  EXPECT_TRUE(walk.contains(index, Pos{0}));
  EXPECT_FALSE(walk.contains(index, Pos{0}));
}

TEST(RevWalkDeathTest, InvertedParentsRange) {
  auto repo = testing::make_test_repo(small_graph(), {});
  RevWalkBuilder builder(repo->idx());
  // Equal bounds are accepted, as the {2, 2} cases above show, so the assertion is about a start
  // beyond the end. The expected text is matched as a regular expression against the output of the
  // dying process.
  EXPECT_DEATH(builder.set_wanted_parents_range({2, 1}),
               "parents_range.start <= parents_range.end");
}

}  // namespace
}  // namespace qv
