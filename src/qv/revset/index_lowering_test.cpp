/*
 * Checks the lowering by building small trees beside the index expressions they should become and
 * comparing the debug strings of the two. One group of helpers makes tree nodes, the other makes
 * index expressions and predicates, and both draw on the one-byte ids below. The table of cases
 * runs under a single context with two visible heads, the root and no referenced commits; cases
 * that need other lists wrap their tree in a scope node. The remaining tests call the predicate
 * entry point directly and lower a very deep tree.
 */
#include "qv/revset/index_lowering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

using N = ResolvedRevsetNode;
using Ptr = ResolvedRevsetNodePtr;
using E = IndexExpression;
using P = IndexPredicate;

CommitId id(std::uint8_t byte) { return CommitId(std::vector<std::uint8_t>{byte}); }
const CommitId kRoot = id(0x00), kHead1 = id(0xa1), kHead2 = id(0xa2), kNamed = id(0xb1),
               kScopeHead = id(0xc1);

// Tree side.
Ptr x() { return new_commit_node(id(0x11)); }
Ptr all() { return new_revset_node(N::All{}); }
Ptr f() { return new_revset_node(N::Filter{RevsetPredicate{RevsetPredicate::HasConflict{}}}); }
// The cases below expect this wrapper to leave no trace: AF(f()) as a second operand lowers to
// conflict() alone.
Ptr AF(Ptr a) { return new_revset_node(N::AsFilter{std::move(a)}); }
Ptr I(Ptr a, Ptr b) { return new_intersection_node(std::move(a), std::move(b)); }

// Index side.
E::Ptr commits(std::vector<CommitId> ids) {
  return make_index_expression(E::Commits{std::move(ids)});
}
E::Ptr ix() { return commits({id(0x11)}); }
E::Ptr ancestors(E::Ptr heads) {
  return make_index_expression(E::Ancestors{std::move(heads), kUnboundedGenerations, kAllParents});
}
// all() of the default context, and with referenced commits / other heads.
E::Ptr visible() { return ancestors(commits({kHead1, kHead2})); }
P::Ptr conflict() {
  return make_index_predicate(P::Filter{RevsetPredicate{RevsetPredicate::HasConflict{}}});
}
// Expected wherever a tree has a plain set in filter position: the set is kept whole and each
// commit is tested for membership.
P::Ptr set(E::Ptr e) { return make_index_predicate(P::Set{std::move(e)}); }
P::Ptr not_in(P::Ptr p) { return make_index_predicate(P::NotIn{std::move(p)}); }

// The name is printed only when the two debug strings differ, so it should tell the cases apart.
struct Case {
  const char* name;
  Ptr tree;
  E::Ptr expected;
};

// The expected sides assume the context of the first test below, with heads kHead1 and kHead2 in
// that order and no referenced commits. Change the two together.
std::vector<Case> cases() {
  std::vector<Case> out;
  auto add = [&](const char* name, Ptr tree, E::Ptr expected) {
    out.push_back(Case{name, std::move(tree), std::move(expected)});
  };
  add("none", new_none_node(), commits({}));
  add("all", all(), visible());
  add("visible heads", new_visible_heads_node(), commits({kHead1, kHead2}));
  // Referenced commits come before the visible heads. The order counts, because the lists are
  // compared as text.
  add("visible heads or referenced",
      new_revset_node(N::WithinReference{new_revset_node(N::VisibleHeadsOrReferenced{}), {kNamed}}),
      commits({kNamed, kHead1, kHead2}));
  add("root", new_root_node(), commits({kRoot}));
  add("all under a reference scope", new_revset_node(N::WithinReference{all(), {kNamed}}),
      ancestors(commits({kNamed, kHead1, kHead2})));
  // The inner scope replaces both default heads with kScopeHead, while the outer scope's kNamed
  // still counts, so neither kHead1 nor kHead2 may appear.
  add("all under a visibility scope",
      new_revset_node(
          N::WithinReference{new_revset_node(N::WithinVisibility{all(), {kScopeHead}}), {kNamed}}),
      ancestors(commits({kNamed, kScopeHead})));
  // A complement is taken within the visible commits, so it becomes all() minus the operand.
  add("negation", new_not_in_node(x()), make_index_expression(E::Difference{visible(), ix()}));
  add("descendants are bounded by visible and referenced heads",
      new_revset_node(N::WithinReference{new_descendants_node(x()), {kNamed}}),
      make_index_expression(
          E::DagRange{ix(), commits({kNamed, kHead1, kHead2}), kUnboundedGenerations}));
  add("dag range", new_dag_range_node(x(), x()),
      make_index_expression(E::DagRange{ix(), ix(), kUnboundedGenerations}));
  add("lone filter", f(), make_index_expression(E::FilterWithin{visible(), conflict()}));
  add("filter as the second operand", I(x(), AF(f())),
      make_index_expression(E::FilterWithin{ix(), conflict()}));
  // The operands are not swapped: the filter is lowered as a set of its own over all visible
  // commits, and only then intersected with x.
  add("filter as the first operand", I(AF(f()), x()),
      make_index_expression(
          E::Intersection{make_index_expression(E::FilterWithin{visible(), conflict()}), ix()}));
  // The heads appear twice, once as the source of the candidates and once inside the predicate
  // itself.
  add("divergent", new_revset_node(N::Divergent{}),
      make_index_expression(
          E::FilterWithin{visible(), make_index_predicate(P::Divergent{{kHead1, kHead2}})}));
  // A filter of all() rejects nothing, so a null filter is expected and not a membership test over
  // every visible commit.
  add("heads range with all as filter",
      new_revset_node(N::HeadsRange{x(), x(), kAllParents, all()}),
      make_index_expression(E::HeadsRange{ix(), ix(), kAllParents, nullptr}));
  // An empty set must stay a real predicate: a null filter would let everything through, the
  // opposite of none. The parent range {0, 1} passes through unchanged.
  add("heads range with none as filter",
      new_revset_node(N::HeadsRange{x(), x(), {0, 1}, new_none_node()}),
      make_index_expression(E::HeadsRange{ix(), ix(), {0, 1}, set(commits({}))}));
  // In filter position a difference becomes "first and not second", and complements become NotIn
  // over a predicate, with no all() spelled out. Present disappears, and the plain set x turns
  // into a membership test.
  add("predicate forms",
      I(x(), AF(new_difference_node(new_revset_node(N::Present{f()}),
                                    new_union_node(x(), new_not_in_node(f()))))),
      make_index_expression(E::FilterWithin{
          ix(), make_index_predicate(P::Intersection{
                    conflict(),
                    not_in(make_index_predicate(P::Union{set(ix()), not_in(conflict())}))})}));
  add("present is transparent", new_revset_node(N::Present{x()}), ix());
  add("latest keeps its count", new_latest_node(x(), 3), make_index_expression(E::Latest{ix(), 3}));
  return out;
}

TEST(IndexLoweringTest, NodesLowerToTheIndexForm) {
  // The context only borrows the list, so the vector needs a name that outlives every lowering in
  // the loop.
  const std::vector<CommitId> heads = {kHead1, kHead2};
  const VisibilityContext context{{}, heads, kRoot};
  for (const Case& c : cases()) {
    EXPECT_EQ(debug_string(*lower_to_index_expression(*c.tree, context)), debug_string(*c.expected))
        << c.name;
  }
}

// x is a set and so gets wrapped as a membership test, while Divergent is a predicate already and
// only receives the context's heads.
TEST(IndexLoweringTest, PredicatesOfSetsAreMembershipTests) {
  const std::vector<CommitId> heads = {kHead1};
  const VisibilityContext context{{}, heads, kRoot};
  EXPECT_EQ(debug_string(*lower_predicate(*x(), context)), debug_string(*set(ix())));
  EXPECT_EQ(debug_string(*lower_predicate(*new_revset_node(N::Divergent{}), context)),
            debug_string(*make_index_predicate(P::Divergent{{kHead1}})));
}

// The union nests 20000 levels along its first children, so a lowering that called itself once per
// level could run out of call stack.
TEST(IndexLoweringTest, DeepChainsLowerWithoutRecursion) {
  const std::vector<CommitId> heads = {kHead1};
  const VisibilityContext context{{}, heads, kRoot};
  Ptr chain = x();
  for (int i = 0; i < 20000; ++i) chain = new_union_node(std::move(chain), x());
  // The same chain serves as the set and, negated, as the filter, so the expression side and the
  // predicate side both meet the full depth.
  chain = I(chain, AF(new_not_in_node(chain)));
  E::Ptr lowered = lower_to_index_expression(*chain, context);
  ASSERT_TRUE(std::holds_alternative<E::FilterWithin>(lowered->kind));
}

}  // namespace
}  // namespace qv
