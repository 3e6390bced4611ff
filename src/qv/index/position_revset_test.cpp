/*
 * Checks the set and predicate types of position_revset.h: how walks merge, when operands get
 * asked, what membership callables consume, the debug forms, and very deep trees. Walks are built
 * over short integer scripts and played back into the same notation, so an expected result reads
 * as one list in which a negative number is an error item. Predicates come from a table that
 * answers, throws for a missing position and counts its calls, which makes short-circuiting
 * visible. Callables are asked about positions from high to low, except where a test breaks that
 * order on purpose.
 */
#include "qv/index/position_revset.h"

#include <gtest/gtest.h>

#include "qv/core/error.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/revset_test_util.h"

namespace qv {
namespace {

using Pos = GlobalCommitPosition;

using testing::Script;
using testing::scripted;
using testing::test_error;

// The walk as a script again (errors as -n from their message "en").
Script play(PositionWalk& walk, const CompositeIndex& index, std::size_t max_items = 100) {
  // Position n becomes n and an error with message "en" becomes -n, so 0 cannot tell the two
  // apart. The cap on items makes a walk that never ends show up as a mismatch instead of a hang.
  Script out;
  while (out.size() < max_items) {
    std::optional<PositionItem> item = walk.next(index);
    if (!item) break;
    // An exception_ptr cannot be read directly, so the error is rethrown to reach its message.
    // substr(1) drops the leading "e": "e4" gives -4. An exception of another type escapes and
    // fails the test.
    if (item->is_error()) {
      try {
        std::rethrow_exception(item->error());
      } catch (const RevsetEvaluationError& e) {
        out.push_back(-std::stoi(e.message().substr(1)));
      }
    } else {
      out.push_back(static_cast<int>(item->position().value));
    }
  }
  return out;
}

// Walks and callables take an index on every call, and the repo supplies it. Expected values are
// written out in the tests and do not come from the graph.
class PositionRevsetTest : public ::testing::Test {
 protected:
  PositionRevsetTest() : repo_(testing::make_test_repo(testing::random_test_graph(12, 3), {})) {}
  const CompositeIndex& index() const { return repo_->idx(); }

  std::unique_ptr<testing::TestRepo> repo_;
};

TEST_F(PositionRevsetTest, MergesOfDescendingWalks) {
  enum class Kind { Union, Intersection, Difference };
  struct Case {
    Kind kind;
    Script a, b, expected;
  };
  // In the last row 6 is above 5 and is skipped, -4 comes out as soon as it is the second
  // operand's head, 5 is skipped against 3, and 3 matches. In the difference giving {-3, 9, 2}, 9
  // has to wait for the second operand's head, so the error leaves first; then 8 cancels 8, and 2
  // passes because the second operand has ended.
  const Case cases[] = {
      {Kind::Union, {9, 5, 3}, {7, 5, 1}, {9, 7, 5, 3, 1}},
      {Kind::Intersection, {9, 5, 3}, {7, 5, 1}, {5}},
      {Kind::Difference, {9, 5, 3}, {7, 5, 1}, {9, 3}},
      {Kind::Union, {}, {7, 5}, {7, 5}},
      {Kind::Union, {7, 5}, {}, {7, 5}},
      {Kind::Intersection, {7, 5}, {}, {}},
      {Kind::Difference, {7, 5}, {}, {7, 5}},
      {Kind::Difference, {}, {7, 5}, {}},
      // Errors leave in the order their operands reach them; the first operand's first.
      {Kind::Union, {-1, 4}, {-2, 6}, {-1, -2, 6, 4}},
      {Kind::Union, {8, -1}, {6}, {8, -1, 6}},
      // A difference returns the second operand's pending error while the first is alive...
      {Kind::Difference, {9, 8, 2}, {-3, 8}, {-3, 9, 2}},
      // ... but not once the first has ended.
      {Kind::Difference, {9}, {5, -3}, {9}},
      // An intersection whose operand ended does not return the other's pending error.
      {Kind::Intersection, {}, {-4, 3}, {}},
      {Kind::Intersection, {5, 3}, {6, -4, 3}, {-4, 3}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PositionRevset> set;
    switch (c.kind) {
      case Kind::Union:
        set = std::make_unique<UnionRevset>(scripted(c.a), scripted(c.b));
        break;
      case Kind::Intersection:
        set = std::make_unique<IntersectionRevset>(scripted(c.a), scripted(c.b));
        break;
      case Kind::Difference:
        set = std::make_unique<DifferenceRevset>(scripted(c.a), scripted(c.b));
        break;
    }
    std::unique_ptr<PositionWalk> walk = set->positions();
    EXPECT_EQ(play(*walk, index()), c.expected) << set->debug_string();
    // An ended walk keeps ending.
    EXPECT_FALSE(walk->next(index()).has_value());
  }
}

// A predicate answering from a fixed table, counting its calls; a missing position throws.
struct TablePredicate {
  std::map<std::uint32_t, bool> answers;
  // Shared by every predicate and callable made from this table, so the count is a total over
  // them.
  std::shared_ptr<int> calls = std::make_shared<int>(0);

  std::unique_ptr<PositionPredicate> make() const {
    return std::make_unique<PurePredicateFn>(
        [answers = answers, calls = calls](const CompositeIndex&, Pos pos) {
          // Counted before the lookup, so a call that throws is counted too.
          ++*calls;
          auto it = answers.find(pos.value);
          if (it == answers.end()) throw test_error("e" + std::to_string(pos.value));
          return it->second;
        });
  }
};

TEST_F(PositionRevsetTest, FilterPassesPredicateErrorsAndGoesOn) {
  TablePredicate p{{{7, true}, {3, false}, {1, true}}};
  FilterRevset filter(std::make_unique<EagerRevset>(PositionList{Pos{9}, Pos{7}, Pos{3}, Pos{1}}),
                      p.make());
  std::unique_ptr<PositionWalk> walk = filter.positions();
  // 9 is not in the table, so its error takes its place in the walk; 3 is rejected and leaves no
  // item.
  EXPECT_EQ(play(*walk, index()), (Script{-9, 7, 1}));
  // A candidate error passes through unchanged.
  FilterRevset over_errors(scripted({-5, 7}), p.make());
  walk = over_errors.positions();
  EXPECT_EQ(play(*walk, index()), (Script{-5, 7}));
}

TEST_F(PositionRevsetTest, EagerMembershipConsumesWhatItPasses) {
  EagerRevset set(PositionList{Pos{8}, Pos{6}, Pos{2}});
  std::unique_ptr<PositionPredicateFn> fn = set.make_predicate_fn();
  const std::pair<std::uint32_t, bool> questions[] = {{9, false}, {8, true}, {7, false}, {6, true},
                                                      {3, false}, {2, true}, {1, false}};
  for (auto [pos, expected] : questions) EXPECT_EQ(fn->test(index(), Pos{pos}), expected) << pos;
  // Asked again, or higher after lower: false.
  std::unique_ptr<PositionPredicateFn> again = set.make_predicate_fn();
  EXPECT_TRUE(again->test(index(), Pos{6}));
  EXPECT_FALSE(again->test(index(), Pos{6}));
  EXPECT_FALSE(again->test(index(), Pos{8}));
  // The late question about 8 consumed nothing further: the cursor still stands before 2.
  EXPECT_TRUE(again->test(index(), Pos{2}));
}

TEST_F(PositionRevsetTest, CombinedCallablesShortCircuit) {
  // Left answers for 5 (true) and 4 (false); right fails on every position.
  TablePredicate left{{{5, true}, {4, false}}};
  TablePredicate right{{}};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<PositionPredicate>()> make;
    // Per asked position: the answer, or the failing position's error (nullopt).
    std::optional<bool> at5, at4;
  };
  const Case cases[] = {
      {"union", [&] { return std::make_unique<UnionPredicate>(left.make(), right.make()); }, true,
       std::nullopt},
      {"intersection",
       [&] { return std::make_unique<IntersectionPredicate>(left.make(), right.make()); },
       std::nullopt, false},
      {"not in", [&] { return std::make_unique<NotInPredicate>(left.make()); }, false, true},
      {"double negation",
       [&] {
         return std::make_unique<NotInPredicate>(std::make_unique<NotInPredicate>(left.make()));
       },
       true, false},
      {"difference of sets",
       [&]() -> std::unique_ptr<PositionPredicate> {
         return std::make_unique<DifferenceRevset>(
             std::make_unique<FilterRevset>(EagerRevset::empty(), left.make()),
             std::make_unique<EagerRevset>(PositionList{}));
       },
       false, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PositionPredicate> predicate = c.make();
    std::unique_ptr<PositionPredicateFn> fn = predicate->make_predicate_fn();
    // Keeps a thrown error (nullopt) distinct from the answer false.
    auto ask = [&](std::uint32_t pos) -> std::optional<bool> {
      try {
        return fn->test(index(), Pos{pos});
      } catch (const RevsetEvaluationError&) {
        return std::nullopt;
      }
    };
    // 5 goes before 4 because callables need descending positions. In the intersection case 5
    // throws, and the same callable must still answer 4 afterwards.
    EXPECT_EQ(ask(5), c.at5) << c.name;
    EXPECT_EQ(ask(4), c.at4) << c.name;
  }
  // The union asked right only for 4; the intersection only for 5.
  EXPECT_EQ(*right.calls, 2);
}

TEST_F(PositionRevsetTest, DebugForms) {
  // The table can stay empty because printing does not run the test.
  TablePredicate p{{}};
  auto set = std::make_unique<UnionRevset>(
      std::make_unique<EagerRevset>(PositionList{Pos{4}, Pos{1}}),
      std::make_unique<FilterRevset>(EagerRevset::empty(),
                                     std::make_unique<NotInPredicate>(p.make())));
  EXPECT_EQ(set->debug_string(),
            "UnionRevset { set1: EagerRevset { positions: [GlobalCommitPosition(4), "
            "GlobalCommitPosition(1)] }, set2: FilterRevset { candidates: EagerRevset { "
            "positions: [] }, predicate: NotInPredicate(PurePredicateFn) } }");
  RevWalkBuilder builder(index());
  EXPECT_EQ(RevWalkRevset(std::move(builder).ancestors()).debug_string(), "RevWalkRevset { .. }");
  EXPECT_EQ(IntersectionPredicate(p.make(), p.make()).debug_string(),
            "IntersectionRevset { set1: PurePredicateFn, set2: PurePredicateFn }");
}

// Chains far deeper than any native stack allows: built, called, printed and destroyed without
// recursion.
TEST_F(PositionRevsetTest, DeepChainsNeedNoRecursion) {
  constexpr int kDepth = 100'000;
  TablePredicate always{{{3, true}}};
  std::unique_ptr<PositionPredicate> chain = always.make();
  for (int i = 0; i < kDepth; ++i) {
    if (i % 3 == 0) {
      chain = std::make_unique<NotInPredicate>(std::move(chain));
    } else if (i % 3 == 1) {
      chain = std::make_unique<UnionPredicate>(std::move(chain), always.make());
    } else {
      chain = std::make_unique<IntersectionPredicate>(std::move(chain), always.make());
    }
  }
  std::unique_ptr<PositionPredicateFn> fn = chain->make_predicate_fn();
  // Computed the same way over the operators, innermost first.
  bool expected = true;
  for (int i = 0; i < kDepth; ++i) {
    if (i % 3 == 0)
      expected = !expected;
    else if (i % 3 == 1)
      expected = expected || true;
    else
      expected = expected && true;
  }
  // Each round of three turns true into false (not), true (or), true (and). 100,000 is 33,333
  // rounds plus one more negation, so the expected answer is false.
  EXPECT_EQ(fn->test(index(), Pos{3}), expected);
  EXPECT_GT(chain->debug_string().size(), static_cast<std::size_t>(kDepth));

  std::unique_ptr<PositionRevset> sets = EagerRevset::empty();
  for (int i = 0; i < kDepth; ++i) {
    sets = std::make_unique<DifferenceRevset>(std::move(sets), EagerRevset::empty());
  }
  // The leaf counts 1 and each difference adds one level, giving 100,001. That is far beyond
  // kMaxWalkDepth, and since walks nest per level, this set is asked for membership but never
  // walked.
  EXPECT_EQ(sets->walk_depth(), static_cast<std::uint32_t>(kDepth + 1));
  EXPECT_FALSE(sets->make_predicate_fn()->test(index(), Pos{1}));
  chain.reset();
  // Nested unique_ptr destructors would recurse once per level; drop_operands takes the operands
  // out and destroys them one node at a time.
  sets.reset();
}

}  // namespace
}  // namespace qv
