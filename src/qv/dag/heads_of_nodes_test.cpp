/*
 * Checks which candidates heads_of_nodes keeps and which nodes it reads to decide. The fixture
 * supplies the graph and counts neighbour reads, so a case pins down both the result and where the
 * walk stops. The error test covers failures among neighbours and among the candidates themselves.
 */
#include "qv/dag/heads_of_nodes.h"

#include <gtest/gtest.h>

#include "qv/dag/graph_test_support.h"

namespace qv::dag {
namespace {

using testing::error_of;
using testing::Graph;
using Nodes = std::vector<std::string>;

struct Heads {
  Graph graph;
  std::map<std::string, int> reads;

  Nodes run(const Nodes& candidates) {
    return heads_of_nodes(
        candidates, [](const std::string& n) { return n; },
        [this](const std::string& n) {
          ++reads[n];
          return testing::graph_neighbours(graph, n);
        });
  }
};

TEST(HeadsOfNodesTest, DropsCandidatesReachedFromOthers) {
  struct Case {
    const char* name;
    Graph graph;
    Nodes candidates;
    Nodes heads;
    Nodes read;
  };
  // In the last case z, x and y lead to q, m and m. m is queued once, q is a root and keeps the
  // walk going, and m then leads back to z, which leaves the heads without being read again.
  const Case cases[] = {
      {"no candidates", {}, {}, {}, {}},
      {"one candidate reads nothing", {{"a", {"b"}}}, {"a"}, {"a"}, {}},
      {"the same candidate twice", {{"a", {"b"}}}, {"a", "a"}, {"a"}, {}},
      // The second level reaches b and d; b leaves the heads and d alone is left, unread.
      {"candidate below another",
       {{"a", {"p"}}, {"p", {"b"}}, {"b", {"c"}}, {"c", {"d"}}, {"d", {"e"}}},
       {"a", "b"},
       {"a"},
       {"a", "b", "c", "p"}},
      {"histories that meet at once",
       {{"a", {"c"}}, {"b", {"c"}}, {"c", {"d"}}},
       {"a", "b"},
       {"a", "b"},
       {"a", "b"}},
      // Meeting a root makes the walk go on until nothing new is left.
      {"a root met keeps the walk going",
       {{"a", {"r"}}, {"b", {"s"}}, {"s", {"t"}}},
       {"a", "b"},
       {"a", "b"},
       {"a", "b", "r", "s", "t"}},
      {"three candidates, one of them below both others",
       {{"x", {"m"}}, {"y", {"m"}}, {"m", {"z"}}, {"z", {"q"}}},
       {"z", "x", "y"},
       {"x", "y"},
       {"m", "q", "x", "y", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heads h{c.graph};
    EXPECT_EQ(h.run(c.candidates), c.heads);
    Nodes read;
    for (const auto& [node, n] : h.reads) {
      // The map iterates by key, so the expected reads are listed alphabetically, not in walk
      // order.
      read.push_back(node);
      EXPECT_EQ(n, 1) << node;
    }
    EXPECT_EQ(read, c.read);
  }
}

TEST(HeadsOfNodesTest, AFailedReadIsTheResult) {
  Heads h{{{"a", {"p"}}, {"b", {"!read b"}}, {"p", {"b"}}}};
  // Reading b fails in the first level, before p could lead to b and drop it from the heads.
  EXPECT_EQ(error_of([&] { h.run({"a", "b"}); }), "read b");
  std::vector<NodeResult<std::string>> bad = {
      std::string("a"), NodeResult<std::string>::failed(testing::test_error("start"))};
  // An error item among the candidates is thrown before the walk starts, so the neighbours
  // function is not called.
  EXPECT_EQ(error_of([&] {
              heads_of_nodes(
                  bad, [](const std::string& n) { return n; },
                  [](const std::string&) { return Nodes{}; });
            }),
            "start");
}

}  // namespace
}  // namespace qv::dag
