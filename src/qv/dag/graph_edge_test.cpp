/*
 * Checks invert_graph and non_missing_targets on small graphs written in the parse_items notation.
 * The helper parses such text, inverts the items and formats the result in the same notation, so a
 * case is just two strings. A separate test passes a plain vector instead of a source object and
 * looks at the items directly.
 */
#include "qv/dag/graph_edge.h"

#include <gtest/gtest.h>

#include "qv/dag/graph_test_support.h"

namespace qv::dag {
namespace {

using testing::error_of;
using testing::TestItem;

// An error item makes invert_graph throw, and the exception passes through here, so a test
// expecting one wraps the call in error_of.
std::string inverted(const std::string& input) {
  testing::ItemSource source(input);
  auto out = invert_graph<std::string, std::string>(source, [](const std::string& n) { return n; });
  std::string text;
  for (const auto& item : out) text += (text.empty() ? "" : " ") + testing::format_item(item);
  return text;
}

TEST(GraphEdgeTest, InvertGraphListsParentsFirstWithEdgesToChildren) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"one node", "a()", "a()"},
      {"chain", "a(b) b(c) c()", "c(b) b(a) a()"},
      {"missing edge leaves no trace", "a(z?)", "a()"},
      {"children in reading order", "x(p) y(p) p()", "p(x,y) y() x()"},
      {"indirect stays indirect", "x(z~) z()", "z(x~) x()"},
      {"repeated target", "c(p,p) p()", "p(c,c) c()"},
      {"edge leaving the input is dropped", "a(b) b(gone)", "b(a) a()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inverted(c.input), c.output);
  }
}

TEST(GraphEdgeTest, InvertGraphReturnsTheInputError) {
  EXPECT_EQ(error_of([] { inverted("a(b) b() !broken c()"); }), "broken");
  // A range of items works as an input too.
  std::vector<TestItem> items = {TestItem{"a", {GraphNodeEdge<std::string>::direct("b")}},
                                 TestItem{"b", {}}};
  auto out = invert_graph<std::string, std::string>(items, [](const std::string& n) { return n; });
  // Stops the test on a wrong size, since out[0] would otherwise index an empty vector.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (TestItem{"b", {GraphNodeEdge<std::string>::direct("a")}}));
  EXPECT_EQ(items[0].edges.size(), 1u);  // borrowed input stays intact
}

TEST(GraphEdgeTest, NonMissingTargetsKeepsListOrder) {
  auto items = testing::parse_items("n(a?,b,c~,d?,b)");
  std::vector<std::string> targets;
  // Only a and d drop out. b stays twice, at its own places, so the targets are neither sorted nor
  // deduplicated.
  for (const auto& t : non_missing_targets(items[0].value().edges)) targets.push_back(t);
  EXPECT_EQ(targets, (std::vector<std::string>{"b", "c", "b"}));
}

}  // namespace
}  // namespace qv::dag
