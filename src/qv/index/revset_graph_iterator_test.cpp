/*
 * Checks the edges of small hand-written graphs as text, the recovery after a failing walk, and
 * random graphs against a slow definition of the edges. A graph is written as one parent list per
 * position, so {{}, {0}, {1}} is a chain with 2 on top and 0 as the root. The random test works
 * out the expected targets with plain sets and a brute-force ancestor query, so it does not lean
 * on the iterator's cache, look-ahead or generation cut-off.
 */
#include "qv/index/revset_graph_iterator.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "qv/index/revset_test_util.h"

namespace qv {
namespace {

using testing::PositionSet;
using testing::TestGraph;
using Pos = GlobalCommitPosition;
using Kind = dag::GraphEdgeKind;

// "3: 1 direct, 0 indirect" lines, one per node.
std::string graph_text(const TestGraph& graph, std::vector<std::uint32_t> members, bool prune) {
  auto repo = testing::make_test_repo(graph, {});
  // The iterator needs its input newest first; sorting here lets a case list its members in any
  // order.
  std::sort(members.rbegin(), members.rend());
  PositionList list;
  for (std::uint32_t m : members) list.push_back(Pos{m});
  RevsetGraphIterator it(EagerRevset(std::move(list)).positions(), prune);
  std::ostringstream out;
  while (auto node = it.next_positions(repo->idx())) {
    out << node->first.value << ":";
    for (const auto& edge : *node->second) {
      out << " " << edge.target.value << " "
          << (edge.kind == Kind::Direct     ? "direct"
              : edge.kind == Kind::Indirect ? "indirect"
                                            : "missing");
    }
    out << "\n";
  }
  return out.str();
}

TEST(RevsetGraphIteratorTest, SmallGraphs) {
  struct Case {
    const char* name;
    TestGraph graph;
    std::vector<std::uint32_t> members;
    bool prune;
    std::string expected;
  };
  // In "one target reached through two parents", 1 and 2 are non-members that each lead to 0, and
  // 3 inherits that edge once. In "leaving the set below every member" the Missing edge of 3 names
  // its parent 2, not the root where the history ends. The text is compared as a whole, so the
  // order of the edges counts.
  const Case cases[] = {
      {"ancestor through a non-member", {{}, {0}, {1}}, {2, 0}, true, "2: 0 indirect\n0:\n"},
      {"implied edge kept without pruning",
       {{}, {0}, {0}, {1, 2}},
       {3, 1, 0},
       false,
       "3: 1 direct 0 indirect\n1: 0 direct\n0:\n"},
      {"implied edge pruned",
       {{}, {0}, {0}, {1, 2}},
       {3, 1, 0},
       true,
       "3: 1 direct\n1: 0 direct\n0:\n"},
      {"one target reached through two parents",
       {{}, {0}, {0}, {1, 2}},
       {3, 0},
       true,
       "3: 0 indirect\n0:\n"},
      {"leaving the set below every member", {{}, {0}, {1}, {2}}, {3}, true, "3: 2 missing\n"},
      {"member parents are never pruned",
       {{}, {0}, {1, 0}},
       {2, 1, 0},
       true,
       "2: 1 direct 0 direct\n1: 0 direct\n0:\n"},
      {"single member merge", {{}, {}, {0, 1}}, {2}, true, "2: 0 missing 1 missing\n"},
      {"single root member", {{}, {0}}, {0}, true, "0:\n"},
      {"a parent that reaches nothing beside one that does",
       {{}, {}, {0}, {1, 2}},
       {3, 0},
       true,
       "3: 1 missing 0 indirect\n0:\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph_text(c.graph, c.members, c.prune), c.expected) << c.name;
  }
}

// The graph is a chain from 3 down to 0, and -1 is a failing step. Position 3 is already taken
// when the look-ahead for its parent 2 meets the failure, so 3 is lost. The next call resumes at
// 1, whose parent 0 is a root outside the set and so is Missing.
TEST(RevsetGraphIteratorTest, FailureWhilePullingAheadReplacesTheNode) {
  auto repo = testing::make_test_repo({{}, {0}, {1}, {2}}, {});
  RevsetGraphIterator it(testing::scripted({3, -1, 1})->positions());
  EXPECT_THROW(it.next(repo->idx()), RevsetEvaluationError);
  std::optional<RevsetGraphNode> node = it.next(repo->idx());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->node, repo->ids[1]);
  EXPECT_EQ(node->edges, (std::vector{dag::GraphNodeEdge<CommitId>::missing(repo->ids[0])}));
  EXPECT_EQ(it.next(repo->idx()), std::nullopt);
}

// On random graphs and sets, each node's edges against their definition: the members reached
// from the node through non-members, less those another of them reaches (unless every edge is to
// a member parent), and a missing edge for each non-member parent that reaches no member.
TEST(RevsetGraphIteratorTest, EdgesAgreeWithTheirDefinitionOnRandomSets) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    const std::uint32_t n = 70;
    auto repo = testing::make_test_repo(testing::random_test_graph(n, seed + 100), {}, {30});
    testing::BruteForceEvaluator brute(*repo);
    PositionSet members;
    // Density runs from 18 percent for seed 1 to 74 for seed 8, which varies how long the runs of
    // non-members are.
    const std::uint32_t percent = 10 + seed * 8;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (rng() % 100 < percent) members.insert(i);
    }
    PositionList list;
    for (auto it = members.rbegin(); it != members.rend(); ++it) list.push_back(Pos{*it});
    RevsetGraphIterator graph(EagerRevset(std::move(list)).positions());

    auto reaches_member = [&](std::uint32_t pos) {
      for (std::uint32_t a : brute.ancestors_all({pos})) {
        if (members.contains(a)) return true;
      }
      return false;
    };
    std::vector<std::uint32_t> emitted;
    while (auto node = graph.next_positions(repo->idx())) {
      const std::uint32_t pos = node->first.value;
      emitted.push_back(pos);
      const std::vector<std::uint32_t>& parents = repo->graph[pos];
      // Members reached through non-members only.
      PositionSet reached;
      // Becomes true once a member is found below a non-member, which is when the iterator has an
      // Indirect edge and so prunes.
      bool through_non_member = false;
      std::vector<std::uint32_t> todo;
      for (std::uint32_t p : parents) {
        if (members.contains(p)) {
          reached.insert(p);
        } else {
          todo.push_back(p);
        }
      }
      PositionSet seen;
      while (!todo.empty()) {
        const std::uint32_t x = todo.back();
        todo.pop_back();
        if (!seen.insert(x).second) continue;
        for (std::uint32_t p : repo->graph[x]) {
          if (members.contains(p)) {
            reached.insert(p);
            through_non_member = true;
          } else {
            todo.push_back(p);
          }
        }
      }
      PositionSet expected;
      for (std::uint32_t t : reached) {
        bool implied = false;
        for (std::uint32_t s : reached) {
          if (s != t && brute.is_ancestor(t, s)) implied = true;
        }
        // With 1 and 0 reached and 0 an ancestor of 1, only 1 is expected if a path went through a
        // non-member; otherwise both are.
        if (!through_non_member || !implied) expected.insert(t);
      }
      PositionSet targets;
      PositionSet missing;
      for (const auto& edge : *node->second) {
        const std::uint32_t t = edge.target.value;
        // A Missing edge can be inherited from a non-member parent and then names a deeper commit,
        // so its target is checked only for reaching no member.
        if (edge.kind == Kind::Missing) {
          missing.insert(t);
          EXPECT_FALSE(reaches_member(t)) << pos << " -> " << t;
          continue;
        }
        targets.insert(t);
        EXPECT_TRUE(members.contains(t));
        if (edge.kind == Kind::Direct) {
          EXPECT_NE(std::find(parents.begin(), parents.end(), t), parents.end());
        }
      }
      EXPECT_EQ(targets, expected) << "seed " << seed << " node " << pos;
      for (std::uint32_t p : parents) {
        if (!members.contains(p) && !reaches_member(p)) {
          EXPECT_TRUE(missing.contains(p)) << pos << " -> " << p;
        }
      }
    }
    // Each member has to come out once, newest first, including those pulled early as another
    // node's parent.
    EXPECT_EQ(emitted, std::vector<std::uint32_t>(members.rbegin(), members.rend()));
  }
}

}  // namespace
}  // namespace qv
