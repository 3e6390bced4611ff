#include "qv/dag/dag_walk.h"

#include "qv/core/object_id.h"
#include "qv/dag/graph_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// An id whose hash keeps only a few values, so that the walks' id tables must tell ids apart by
// comparing them.
struct CollidingId {
  int value;
  bool operator==(const CollidingId&) const = default;
};

template <>
struct std::hash<CollidingId> {
  std::size_t operator()(const CollidingId& id) const { return std::size_t(id.value % 3) << 40; }
};

namespace qv::dag {
namespace {

using testing::error_of;
using testing::Graph;
using testing::TestError;
using Nodes = std::vector<std::string>;

// Walks over a hand-made graph, counting neighbour reads and recording cycle-handler calls.
struct Walker {
  Graph graph;
  std::map<std::string, int> reads;
  std::vector<std::string> cycle_nodes;

  auto id_fn() const {
    return [](const std::string& n) { return n; };
  }
  auto neighbours_fn() {
    return [this](const std::string& n) {
      ++reads[n];
      return testing::graph_neighbours(graph, n);
    };
  }
  auto cycle_fn() {
    return [this](std::string n) {
      cycle_nodes.push_back(n);
      return testing::test_error("cycle at " + n);
    };
  }
  Nodes dfs(const Nodes& start) {
    return dfs_postorder_checked(start, id_fn(), neighbours_fn(), cycle_fn());
  }
  Nodes sort(const Nodes& start) {
    return sort_topologically(start, id_fn(), neighbours_fn(), cycle_fn());
  }
  // Node order: the name itself, so "b" comes before "a" when both are free.
  Nodes topo(const Nodes& start) {
    return topo_order_checked(start, id_fn(), neighbours_fn(), cycle_fn());
  }
};

const Graph kDiamond = {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}};

TEST(DagWalkTest, OrderingsFollowTheirContracts) {
  struct Case {
    const char* name;
    Graph graph;
    Nodes start;
    Nodes dfs;
    Nodes sorted;
    Nodes topo;
  };
  const Case cases[] = {
      {"empty start", {}, {}, {}, {}, {}},
      {"two unrelated starts", {}, {"a", "b"}, {"b", "a"}, {"a", "b"}, {"b", "a"}},
      {"fan out", {{"a", {"b", "c"}}}, {"a"}, {"c", "b", "a"}, {"a", "b", "c"}, {"a", "c", "b"}},
      {"diamond",
       kDiamond,
       {"a"},
       {"d", "c", "b", "a"},
       {"a", "b", "c", "d"},
       {"a", "c", "b", "d"}},
      {"start given twice", {{"a", {"b"}}}, {"a", "a"}, {"b", "a"}, {"a", "b"}, {"a", "b"}},
      {"start reachable from another start",
       {{"a", {"b"}}, {"b", {"c"}}},
       {"c", "a"},
       {"c", "b", "a"},
       {"a", "b", "c"},
       {"a", "b", "c"}},
      {"neighbour listed twice",
       {{"a", {"b", "b"}}, {"b", {"c"}}},
       {"a"},
       {"c", "b", "a"},
       {"a", "b", "c"},
       {"a", "b", "c"}},
      // The free node with the greater name goes first, wherever it stands in the lists: z's
      // branch (z, y) is emitted before x although x is a's first neighbour.
      {"greatest free node first",
       {{"a", {"x", "z"}}, {"z", {"y"}}, {"x", {"r"}}, {"y", {"r"}}},
       {"a"},
       {"r", "y", "z", "x", "a"},
       {"a", "x", "z", "y", "r"},
       {"a", "z", "y", "x", "r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Walker w{c.graph};
    EXPECT_EQ(w.dfs(c.start), c.dfs);
    for (const auto& [node, n] : w.reads) EXPECT_EQ(n, 1) << node;
    Walker s{c.graph};
    EXPECT_EQ(s.sort(c.start), c.sorted);
    Walker t{c.graph};
    EXPECT_EQ(t.topo(c.start), c.topo);
    for (const auto& [node, n] : t.reads) EXPECT_EQ(n, 1) << node;
    EXPECT_TRUE(w.cycle_nodes.empty() && s.cycle_nodes.empty() && t.cycle_nodes.empty());
  }
}

TEST(DagWalkTest, TopoOrderIgnoresStartAndNeighbourOrder) {
  const Graph g1 = {{"m", {"a", "b"}}, {"a", {"r"}}, {"b", {"r"}}, {"q", {"b"}}};
  const Graph g2 = {{"m", {"b", "a"}}, {"a", {"r"}}, {"b", {"r"}}, {"q", {"b"}}};
  const Nodes expected = {"q", "m", "b", "a", "r"};
  for (const Graph& g : {g1, g2}) {
    for (const Nodes& start : {Nodes{"m", "q"}, Nodes{"q", "m"}, Nodes{"a", "q", "m"}}) {
      Walker w{g};
      EXPECT_EQ(w.topo(start), expected);
    }
  }
}

TEST(DagWalkTest, CyclesReachTheHandler) {
  struct Case {
    const char* name;
    Graph graph;
    Nodes start;
    std::string dfs_cycle_node;
  };
  const Case cases[] = {
      {"self loop", {{"a", {"a"}}}, {"a"}, "a"},
      {"loop below the start", {{"s", {"a"}}, {"a", {"b"}}, {"b", {"a"}}}, {"s"}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Walker w{c.graph};
    EXPECT_EQ(error_of([&] { w.dfs(c.start); }), "cycle at " + c.dfs_cycle_node);
    // The node that closes the cycle is reported before its neighbours are read again.
    EXPECT_EQ(w.reads[c.dfs_cycle_node], 1);
    Walker s{c.graph};
    EXPECT_EQ(error_of([&] { s.sort(c.start); }), "cycle at " + c.dfs_cycle_node);
    Walker t{c.graph};
    EXPECT_NE(error_of([&] { t.topo(c.start); }).find("cycle at "), std::string::npos);
    ASSERT_EQ(t.cycle_nodes.size(), 1u);
    EXPECT_NE(t.cycle_nodes[0], "s");
  }
}

TEST(DagWalkTest, TopoOrderReportsACycleEvenWhenMostNodesCouldBeEmitted) {
  Walker w{{{"h", {"x"}}, {"x", {"y"}}, {"y", {"x", "z"}}, {"z", {}}}};
  const std::string error = error_of([&] { w.topo({"h"}); });
  ASSERT_EQ(w.cycle_nodes.size(), 1u);
  EXPECT_EQ(error, "cycle at " + w.cycle_nodes[0]);
  EXPECT_TRUE(w.cycle_nodes[0] == "x" || w.cycle_nodes[0] == "y" || w.cycle_nodes[0] == "z");
}

TEST(DagWalkTest, ErrorItemsEndTheWalk) {
  // An error in the start sequence is returned before anything is read.
  std::vector<NodeResult<std::string>> bad_start = {
      std::string("a"), NodeResult<std::string>::failed(testing::test_error("start"))};
  Walker w{kDiamond};
  EXPECT_EQ(error_of([&] {
              dfs_postorder_checked(bad_start, w.id_fn(), w.neighbours_fn(), w.cycle_fn());
            }),
            "start");
  EXPECT_EQ(
      error_of([&] { topo_order_checked(bad_start, w.id_fn(), w.neighbours_fn(), w.cycle_fn()); }),
      "start");
  EXPECT_TRUE(w.reads.empty());

  // A failed neighbour read anywhere below the start.
  const Graph failing = {{"a", {"b"}}, {"b", {"c", "!read b"}}};
  Walker d{failing};
  EXPECT_EQ(error_of([&] { d.dfs({"a"}); }), "read b");
  Walker t{failing};
  EXPECT_EQ(error_of([&] { t.topo({"a"}); }), "read b");

  // The topological walk expands everything before it looks for cycles: the error wins.
  Walker c{{{"a", {"a", "b"}}, {"b", {"!read b"}}}};
  EXPECT_EQ(error_of([&] { c.topo({"a"}); }), "read b");
  EXPECT_TRUE(c.cycle_nodes.empty());
}

struct Commit {
  std::int64_t millis;
  std::string id;
  std::vector<std::string> parents;
};

TEST(DagWalkTest, CommitterTimeOrderPutsNewestAndThenGreatestIdFirst) {
  std::map<std::string, Commit> commits = {
      {"c1", {100, "c1", {"r"}}}, {"c2", {100, "c2", {"r"}}},   // same time as c1, greater id
      {"c3", {50, "c3", {"r"}}},  {"c0", {200, "c0", {"c3"}}},  // newest, though its parent is old
      {"r", {10, "r", {}}},
  };
  auto less = [](const Commit* a, const Commit* b) {
    return compare_by_committer_time(a->millis, a->id, b->millis, b->id) < 0;
  };
  std::vector<const Commit*> start = {&commits["c1"], &commits["c2"], &commits["c0"]};
  auto order = topo_order_checked(
      start, [](const Commit* c) { return c->id; },
      [&](const Commit* c) {
        std::vector<const Commit*> out;
        for (const auto& p : c->parents) out.push_back(&commits.at(p));
        return out;
      },
      FailOnCycle{}, less);
  std::vector<std::string> ids;
  for (const Commit* c : order) ids.push_back(c->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c0", "c2", "c1", "c3", "r"}));

  // Ids compare as unsigned bytes, a proper prefix first.
  EXPECT_TRUE(compare_by_committer_time(1, std::string("\x01"), 1, std::string("\xff")) < 0);
  EXPECT_TRUE(compare_by_committer_time(1, std::string("ab"), 1, std::string("abc")) < 0);
  EXPECT_TRUE(compare_by_committer_time(2, std::string("a"), 1, std::string("b")) > 0);
  EXPECT_TRUE(compare_by_committer_time(-5, std::string("z"), 1, std::string("a")) < 0);
  const CommitId low(std::vector<std::uint8_t>{0x01}), high(std::vector<std::uint8_t>{0xff, 0x00});
  EXPECT_TRUE(compare_by_committer_time(7, low, 7, high) < 0);
  EXPECT_TRUE(compare_by_committer_time(7, high, 7, high) == 0);
}

TEST(DagWalkTest, GraphCycleErrorHasTheFixedText) {
  try {
    std::rethrow_exception(FailOnCycle{}(1));
  } catch (const GraphCycleError& e) {
    EXPECT_STREQ(e.what(), "graph has cycle");
  }
}

// Node ids referenced rather than copied: nodes equal by the id they point at, not by address.
TEST(DagWalkTest, ReferencedIdsCompareByValue) {
  std::map<std::string, std::vector<std::string>> rewrites = {
      {"a", {"b"}}, {"b", {"c"}}, {"x", {"b"}}};
  std::vector<const std::string*> start;
  for (const auto& [k, v] : rewrites) start.push_back(&k);
  int calls = 0;
  auto order = dfs_postorder_checked(
      start, [](const std::string* s) { return std::cref(*s); },
      [&](const std::string* s) {
        ++calls;
        std::vector<const std::string*> out;
        if (auto it = rewrites.find(*s); it != rewrites.end()) {
          for (const auto& t : it->second) out.push_back(&t);
        }
        return out;
      },
      FailOnCycle{});
  std::vector<std::string> ids;
  for (const auto* s : order) ids.push_back(*s);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "x", "a"}));
  EXPECT_EQ(calls, 4);  // a, b, c and x once each
}

// Ids with colliding hashes give the same orders as ids without: a graph of 2000 nodes where node
// n points to n + 1 and, for every seventh n, to n + 5 and n + 11.
TEST(DagWalkTest, CollidingIdHashesDoNotMergeNodes) {
  constexpr int kNodes = 2000;
  auto neighbours = [](int n) {
    std::vector<int> out;
    for (int step : {1, 5, 11}) {
      if ((step == 1 || n % 7 == 0) && n + step < kNodes) out.push_back(n + step);
    }
    return out;
  };
  const std::vector<int> start = {0, 3, 0};
  auto plain = [](int n) { return n; };
  auto colliding = [](int n) { return CollidingId{n}; };
  // Node order reversed against the edges, so that only the edges decide.
  const auto topo = topo_order_checked(start, plain, neighbours, FailOnCycle{}, std::greater<>());
  ASSERT_EQ(topo.size(), std::size_t{kNodes});
  EXPECT_EQ(topo_order_checked(start, colliding, neighbours, FailOnCycle{}, std::greater<>()),
            topo);
  const auto dfs = dfs_postorder_checked(start, plain, neighbours, FailOnCycle{});
  ASSERT_EQ(dfs.size(), std::size_t{kNodes});
  EXPECT_EQ(dfs_postorder_checked(start, colliding, neighbours, FailOnCycle{}), dfs);
  // And a cycle is still found among them.
  auto cyclic = [&](int n) {
    auto out = neighbours(n);
    if (n == kNodes - 1) out.push_back(1000);
    return out;
  };
  EXPECT_THROW(topo_order_checked(start, colliding, cyclic, FailOnCycle{}), GraphCycleError);
  EXPECT_THROW(dfs_postorder_checked(start, colliding, cyclic, FailOnCycle{}), GraphCycleError);
}

// Nodes that hold their neighbours by value, handed out as a view into the node.
struct TreeNode {
  std::string name;
  std::vector<TreeNode> children;
};

TEST(DagWalkTest, NeighboursMayLiveInsideTheNode) {
  const TreeNode root{"a", {{"b", {{"d", {}}}}, {"c", {}}}};
  auto id = [](const TreeNode& n) { return n.name; };
  auto children = [](const TreeNode& n) -> const std::vector<TreeNode>& { return n.children; };
  auto names = [](const std::vector<TreeNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
  };
  const std::vector<TreeNode> start = {root};
  EXPECT_EQ(names(dfs_postorder_checked(start, id, children, FailOnCycle{})),
            (Nodes{"c", "d", "b", "a"}));
  EXPECT_EQ(names(sort_topologically(start, id, children, FailOnCycle{})),
            (Nodes{"a", "b", "d", "c"}));
  auto by_name = [](const TreeNode& x, const TreeNode& y) { return x.name < y.name; };
  EXPECT_EQ(names(topo_order_checked(start, id, children, FailOnCycle{}, by_name)),
            (Nodes{"a", "c", "b", "d"}));
}

// A long history in one line must not reach the call stack (a recursive walk overflows a default
// 8 MiB stack well before this length).
TEST(DagWalkTest, LongChainsDoNotRecurse) {
  constexpr int kLength = 300'000;
  auto id = [](int n) { return n; };
  auto parent = [](int n) {
    return n + 1 < kLength ? std::vector<int>{n + 1} : std::vector<int>{};
  };
  auto dfs = dfs_postorder_checked(std::vector<int>{0}, id, parent, FailOnCycle{});
  ASSERT_EQ(dfs.size(), std::size_t{kLength});
  EXPECT_EQ(dfs.front(), kLength - 1);
  // With the node order reversed against the chain, only the edges decide.
  auto topo = topo_order_checked(std::vector<int>{0}, id, parent, FailOnCycle{}, std::greater<>());
  ASSERT_EQ(topo.size(), std::size_t{kLength});
  EXPECT_EQ(topo.front(), 0);
  EXPECT_EQ(topo.back(), kLength - 1);
}

}  // namespace
}  // namespace qv::dag
