#include "qv/dag/closest_common_node.h"

#include <gtest/gtest.h>

#include "qv/dag/graph_test_support.h"

namespace qv::dag {
namespace {

using testing::error_of;
using testing::Graph;

// Nodes carry the side that reached them, so a test can tell which copy was returned.
using Node = std::pair<std::string, int>;

struct Search {
  Graph graph;
  std::map<std::string, int> reads;

  // The id of the returned node and the side whose copy it is, or "none".
  std::string run(const std::vector<std::string>& set1, const std::vector<std::string>& set2) {
    std::vector<Node> s1, s2;
    for (const auto& n : set1) s1.emplace_back(n, 1);
    for (const auto& n : set2) s2.emplace_back(n, 2);
    auto found = nearest_common_ancestor_node(
        s1, s2, [](const Node& n) { return n.first; },
        [this](const Node& n) {
          ++reads[n.first];
          std::vector<NodeResult<Node>> out;
          for (auto& item : testing::graph_neighbours(graph, n.first)) {
            if (item.ok()) {
              out.emplace_back(Node(item.value(), n.second));
            } else {
              out.push_back(NodeResult<Node>::failed(item.error()));
            }
          }
          return out;
        });
    if (!found) return "none";
    return found->first + "@" + std::to_string(found->second);
  }
};

TEST(ClosestCommonNodeTest, MeetsAtTheFirstNodeTheOtherSideVisited) {
  struct Case {
    const char* name;
    Graph graph;
    std::vector<std::string> set1, set2;
    std::string found;
    std::vector<std::string> read;  // every node whose neighbours were read, once each
  };
  const Case cases[] = {
      {"both empty", {}, {}, {}, "none", {}},
      {"one side empty walks the other to its roots",
       {{"a", {"b"}}, {"b", {"c"}}},
       {},
       {"a"},
       "none",
       {"a", "b", "c"}},
      {"same node in both sets: side 2's copy, side 1 read",
       {{"a", {"b"}}},
       {"a"},
       {"a"},
       "a@2",
       {"a"}},
      // Side 2 reaches s1 at its third level; side 1 has read as far below s1 (down to r) by then.
      {"set 1 below set 2 on a line",
       {{"s2", {"x"}}, {"x", {"y"}}, {"y", {"s1"}}, {"s1", {"p"}}, {"p", {"q"}}, {"q", {"r"}}},
       {"s1"},
       {"s2"},
       "s1@2",
       {"p", "q", "r", "s1", "s2", "x", "y"}},
      {"siblings meet at their parent on side 2",
       {{"a", {"p"}}, {"b", {"p"}}, {"p", {"g"}}},
       {"a"},
       {"b"},
       "p@2",
       {"a", "b", "p"}},
      {"the first match in processing order wins",
       {{"a", {"m", "n"}}, {"b", {"n", "m"}}},
       {"a"},
       {"b"},
       "n@2",
       {"a", "b", "m", "n"}},
      {"a node listed twice is expanded once",
       {{"a", {"p", "p"}}, {"b", {"x"}}, {"x", {"y"}}},
       {"a"},
       {"b"},
       "none",
       {"a", "b", "p", "x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Search s{c.graph};
    EXPECT_EQ(s.run(c.set1, c.set2), c.found);
    std::vector<std::string> read;
    for (const auto& [node, n] : s.reads) {
      read.push_back(node);
      EXPECT_EQ(n, 1) << node;
    }
    EXPECT_EQ(read, c.read);
  }
}

TEST(ClosestCommonNodeTest, ErrorsCountOnlyWhenProcessingReachesThem) {
  // Side 1's failed read at level 1 is reached before any match.
  Search fails{{{"a", {"!read a"}}, {"b", {"c"}}}};
  EXPECT_EQ(error_of([&] { fails.run({"a"}, {"b"}); }), "read a");
  // A match earlier in side 1's next level wins over the error behind it.
  Search earlier{{{"a", {"b", "!read a"}}, {"b", {"c"}}}};
  EXPECT_EQ(earlier.run({"a"}, {"b"}), "b@1");
  // A match that side 2 finds at the level that produced the error wins too.
  Search same_level{{{"a", {"!read a"}}}};
  EXPECT_EQ(same_level.run({"a"}, {"a"}), "a@2");
}

}  // namespace
}  // namespace qv::dag
