/*
 * Runs the grouped iterator on small text graphs and compares the order in which nodes come out.
 * The table test goes through run, which registers prioritized ids before the first pull and joins
 * nodes and errors into one string. Other tests call next directly to inspect returned edges and
 * count input reads.
 */
#include "qv/dag/grouped_graph_iterator.h"

#include <gtest/gtest.h>

#include "qv/dag/graph_test_support.h"

namespace qv::dag {
namespace {

using testing::error_of;
using testing::ItemSource;

auto node_id = [](const std::string& n) { return n; };

// Everything the iterator yields, as "node" or "error: message", space-separated.
std::string run(const std::string& input, const std::vector<std::string>& prioritized = {}) {
  auto it = grouped_graph_new(ItemSource(input), node_id);
  for (const auto& id : prioritized) grouped_graph_prioritize(it, id);
  std::string out;
  // The bound turns an iterator that never ends into a failed comparison instead of a hang.
  for (int guard = 0; guard < 100; ++guard) {
    auto item = grouped_graph_next(it);
    if (!item) return out;
    if (!out.empty()) out += " ";
    if (item->ok()) {
      out += item->value().node;
    } else {
      out += "error: " + error_of([&] { std::rethrow_exception(item->error()); });
    }
  }
  return out + " <no end>";
}

// E and C both point to B, so B is the fork, with F above E and D above C.
const std::string kTwoBranches = "F(E) D(C) E(B) C(B) B(A) A()";

TEST(GroupedGraphIteratorTest, EmitsBranchByBranch) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> prioritized;
    std::string output;
  };
  // With C prioritized, C is stacked first, but reading on for its item finds D above it. C
  // becomes blocked, and of the pending heads F and D only D descends from it, so D comes first.
  const Case cases[] = {
      {"empty input", "", {}, ""},
      {"branches from one fork", kTwoBranches, {}, "F E D C B A"},
      {"second branch prioritized", kTwoBranches, {"D"}, "D C F E B A"},
      {"a non-head prioritized", kTwoBranches, {"C"}, "D C F E B A"},
      {"preference order", kTwoBranches, {"E", "D"}, "F E D C B A"},
      {"merge: last parent first", "M(X,Y) Y(R) X(R) R()", {}, "M Y X R"},
      {"three interleaved branches",
       "a2(a1) b2(b1) c2(c1) a1(r) b1(r) c1(r) r()",
       {},
       "a2 a1 b2 b1 c2 c1 r"},
      // f waits while t2 and t3 are pending: t3 is the pending head that descends from f.
      {"slow path picks the head above the fork", "t1(f) t2(g) t3(f) g(f) f()", {}, "t1 t3 t2 g f"},
      {"two fork points", "a2(a1) b2(b1) a1(x) c1(y) b1(y) x(y) y()", {}, "a2 a1 x b2 b1 c1 y"},
      {"missing edges link nothing", "a(z?) b(z?)", {}, "a b"},
      {"two edges to one parent", "c(p,p) p()", {}, "c p"},
      {"indirect edges link like direct ones", "c(a,b~) a(b) b()", {}, "c a b"},
      {"an input error in place of the node needed", "a(b) !broken b()", {}, "a error: broken b"},
      {"a second copy after the first was emitted is a new head", "a() a()", {}, "a a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.input, c.prioritized), c.output);
  }
}

TEST(GroupedGraphIteratorTest, ReturnedItemsKeepAllTheirEdges) {
  // Z names A through a Missing edge, which links nothing but must still be returned.
  auto it = grouped_graph_new(ItemSource(kTwoBranches + " Z(A?)"), node_id);
  auto first = it.next();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(testing::format_item(first->value()), "F(E)");
  auto second = it.next();
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(second->value().node, "E");
  std::vector<std::string> rest;
  while (auto item = it.next()) rest.push_back(testing::format_item(item->value()));
  EXPECT_EQ(rest, (std::vector<std::string>{"D(C)", "C(B)", "B(A)", "A()", "Z(A?)"}));
}

TEST(GroupedGraphIteratorTest, ReadsOnlyWhatTheNextNodeNeeds) {
  ItemSource source(kTwoBranches);
  // The iterator takes its input by value, so a pointer is what keeps the count visible in source.
  struct Counting {
    ItemSource* source;
    std::optional<Fallible<testing::TestItem>> next() { return source->next(); }
  };
  auto it = grouped_graph_new(Counting{&source}, node_id);
  ASSERT_EQ(it.next()->value().node, "F");
  EXPECT_EQ(source.read, 1u);
  ASSERT_EQ(it.next()->value().node, "E");
  // Emitting F stacks E, and reaching E in the input means reading D too: 1 + 2 = 3.
  EXPECT_EQ(source.read, 3u);
}

using GroupedGraphIteratorDeathTest = ::testing::Test;

TEST(GroupedGraphIteratorDeathTest, BrokenInputContractsStopTheProgram) {
  EXPECT_DEATH(run("a(gone)"), "parent or prioritized node should exist");
  EXPECT_DEATH(run("a()", {"never"}), "parent or prioritized node should exist");
  // y is still pending and holds back the first a, so the second a finds an item already stored
  // under its id.
  EXPECT_DEATH(run("x(p) y(a) a() a() p()"), "assertion failed: current_node.item.is_none\\(\\)");
}

}  // namespace
}  // namespace qv::dag
