#include "qv/dag/prioritized_topo_walk.h"

#include <gtest/gtest.h>

#include "qv/dag/graph_test_support.h"

namespace qv::dag {
namespace {

using testing::error_of;
using testing::Graph;
using Nodes = std::vector<std::string>;

// Operations named a, b, c, ... whose end times decrease in alphabetical order: "a" is the
// greatest under the node order.
struct EndTimeOrder {
  bool operator()(const std::string& x, const std::string& y) const { return x > y; }
};

struct OpLog {
  Graph parents;
  std::map<std::string, int> reads;

  auto walk(const Nodes& start) {
    return topo_walk_prioritized(
        start, [](const std::string& n) { return n; },
        [this](const std::string& n) {
          ++reads[n];
          return testing::graph_neighbours(parents, n);
        },
        [](std::string n) { return testing::test_error("cycle at " + n); }, EndTimeOrder());
  }

  // Every item the walk hands out, errors as "error: message", and "end" once it ends.
  static Nodes drain(PrioritizedTopoWalk<std::string, std::string>& walk) {
    Nodes out;
    for (int i = 0; i < 100; ++i) {
      auto item = walk.next();
      if (!item) {
        out.push_back("end");
        // It stays over.
        EXPECT_FALSE(walk.next().has_value());
        return out;
      }
      if (item->ok()) {
        out.push_back(item->value());
      } else {
        out.push_back("error: " + error_of([&] { std::rethrow_exception(item->error()); }));
      }
    }
    out.push_back("<walk did not end>");
    return out;
  }

  Nodes read_nodes() const {
    Nodes out;
    for (const auto& [node, n] : reads) out.push_back(node);
    return out;
  }
};

const Graph kFork = {{"a", {"c"}}, {"b", {"c"}}, {"c", {"d"}}, {"d", {"e"}}};

TEST(PrioritizedTopoWalkTest, HandsOutEveryNodeBeforeItsParents) {
  struct Case {
    const char* name;
    Graph graph;
    Nodes start;
    Nodes items;
  };
  const Case cases[] = {
      {"empty start", {}, {}, {"end"}},
      {"chain", {{"a", {"b"}}, {"b", {"c"}}}, {"a"}, {"a", "b", "c", "end"}},
      {"fork", kFork, {"a", "b"}, {"a", "b", "c", "d", "e", "end"}},
      // End times do not order the nodes inside a chunk; the post-order from the start does.
      {"fork started the other way", kFork, {"b", "a"}, {"b", "a", "c", "d", "e", "end"}},
      {"start node below another start node",
       {{"a", {"b"}}, {"b", {"c"}}},
       {"a", "b"},
       {"a", "b", "c", "end"}},
      {"start given twice", {{"a", {"b"}}}, {"a", "a"}, {"a", "b", "end"}},
      {"parent listed twice", {{"a", {"b", "b"}}, {"b", {"c"}}}, {"a"}, {"a", "b", "c", "end"}},
      {"merge below a linear stretch",
       {{"m", {"x", "y"}}, {"x", {"r"}}, {"y", {"r"}}, {"r", {"s"}}},
       {"m"},
       {"m", "x", "y", "r", "s", "end"}},
      {"failed read in a linear step",
       {{"a", {"b"}}, {"b", {"!read b"}}},
       {"a"},
       {"a", "b", "error: read b", "end"}},
      {"failed read during exploration",
       {{"a", {"c"}}, {"b", {"c"}}, {"c", {"!read c"}}},
       {"a", "b"},
       {"error: read c", "end"}},
      // The walk hands a out, then b, then reads a's parents again and meets the cycle.
      {"node met again after it was handed out",
       {{"a", {"b"}}, {"b", {"a"}}},
       {"a"},
       {"a", "b", "error: cycle at a", "error: cycle at b", "error: cycle at a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpLog log{c.graph};
    auto walk = log.walk(c.start);
    EXPECT_TRUE(log.reads.empty());
    Nodes items = OpLog::drain(walk);
    items.resize(std::min(items.size(), c.items.size()));
    EXPECT_EQ(items, c.items);
  }
}

TEST(PrioritizedTopoWalkTest, ReadsOnlyAsFarAsNeeded) {
  // Linear steps read one node per item.
  OpLog chain{{{"a", {"b"}}, {"b", {"c"}}}};
  auto walk = chain.walk({"a"});
  ASSERT_EQ(walk.next()->value(), "a");
  EXPECT_EQ(chain.read_nodes(), (Nodes{"a"}));

  // The first chunk explores a, b and c and stops with d as the remainder.
  OpLog fork{kFork};
  auto chunked = fork.walk({"a", "b"});
  ASSERT_EQ(chunked.next()->value(), "a");
  EXPECT_EQ(fork.read_nodes(), (Nodes{"a", "b", "c"}));
  EXPECT_EQ(OpLog::drain(chunked), (Nodes{"b", "c", "d", "e", "end"}));
  for (const auto& [node, n] : fork.reads) EXPECT_EQ(n, 1) << node;

  // Once a root is met the chunk takes in everything reachable.
  OpLog rooted{{{"a", {}}, {"b", {"c"}}, {"c", {"d"}}, {"d", {"e"}}}};
  auto all = rooted.walk({"a", "b"});
  ASSERT_EQ(all.next()->value(), "a");
  EXPECT_EQ(rooted.read_nodes(), (Nodes{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(OpLog::drain(all), (Nodes{"b", "c", "d", "e", "end"}));
}

TEST(PrioritizedTopoWalkTest, ACycleInsideAChunkReachesTheHandler) {
  // The chunk explores a, b and c (which leads back to a) and leaves z as the remainder; ordering
  // it meets a on its own path before any node is handed out.
  OpLog log{{{"a", {"c"}}, {"c", {"a"}}, {"b", {"z"}}, {"z", {"y"}}}};
  auto walk = log.walk({"a", "b"});
  auto first = walk.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(error_of([&] { std::rethrow_exception(first->error()); }), "cycle at a");
}

TEST(PrioritizedTopoWalkTest, IncrementalStepsKeepThePendingList) {
  struct Case {
    const char* name;
    Graph graph;
    Nodes pending;
    Nodes chunk;
    Nodes pending_after;
  };
  const Case cases[] = {
      {"nothing pending", kFork, {}, {}, {}},
      {"one pending node", {{"m", {"x", "y"}}}, {"m"}, {"m"}, {"x", "y"}},
      {"a chunk", kFork, {"a", "b"}, {"a", "b", "c"}, {"d"}},
      {"a chunk that reaches a root",
       {{"a", {"r"}}, {"b", {"r"}}},
       {"a", "b"},
       {"a", "b", "r"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpLog log{c.graph};
    Nodes pending = c.pending;
    auto chunk = topo_walk_prioritized_incremental(
        pending, [](const std::string& n) { return n; },
        [&](const std::string& n) { return testing::graph_neighbours(log.parents, n); },
        [](std::string n) { return testing::test_error("cycle at " + n); }, EndTimeOrder());
    EXPECT_EQ(chunk, c.chunk);
    EXPECT_EQ(pending, c.pending_after);
  }

  // A failed read of the single pending node keeps the neighbours read before it pending.
  Graph failing = {{"m", {"x", "!read m", "y"}}};
  Nodes pending = {"m"};
  EXPECT_EQ(error_of([&] {
              topo_walk_prioritized_incremental(
                  pending, [](const std::string& n) { return n; },
                  [&](const std::string& n) { return testing::graph_neighbours(failing, n); },
                  FailOnCycle{}, EndTimeOrder());
            }),
            "read m");
  EXPECT_EQ(pending, (Nodes{"x"}));
}

TEST(PrioritizedTopoWalkTest, EndTimeOrderComparesTimeThenOffsetThenId) {
  const std::string lo("\x01"), hi("\xff");
  EXPECT_TRUE(compare_by_end_time(2, -600, lo, 1, 600, hi) > 0);
  EXPECT_TRUE(compare_by_end_time(1, 60, lo, 1, -60, hi) > 0);
  EXPECT_TRUE(compare_by_end_time(1, 0, lo, 1, 0, hi) < 0);  // unsigned bytes
  EXPECT_TRUE(compare_by_end_time(1, 0, std::string("ab"), 1, 0, std::string("abc")) < 0);
  EXPECT_TRUE(compare_by_end_time(1, 0, hi, 1, 0, hi) == 0);
}

TEST(PrioritizedTopoWalkTest, LongChainsDoNotRecurse) {
  constexpr int kLength = 300'000;
  auto walk = topo_walk_prioritized(
      std::vector<int>{0, 1}, [](int n) { return n; },
      [](int n) { return n + 1 < kLength ? std::vector<int>{n + 1} : std::vector<int>{}; },
      FailOnCycle{}, std::greater<>());
  int count = 0;
  int last = -1;
  while (auto item = walk.next()) {
    ASSERT_TRUE(item->ok());
    EXPECT_EQ(item->value(), last + 1);
    last = item->value();
    ++count;
  }
  EXPECT_EQ(count, kLength);
}

}  // namespace
}  // namespace qv::dag
