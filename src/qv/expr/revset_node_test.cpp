/*
 * Checks the builders of revision set trees by the text debug_string gives for the result, and by
 * pointer equality and use counts where sharing matters. Commits with one-byte ids serve as
 * leaves, so expected texts stay short and of known length. The tests run from single nodes
 * through user trees and compile-time limits to balanced, shared and very deep trees.
 */
#include "qv/expr/revset_node.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace qv {
namespace {

using N = ResolvedRevsetNode;
using Ptr = ResolvedRevsetNodePtr;

// With one byte the text has a fixed length: commit(0xaa) prints as Commits([CommitId("aa")]), 25
// characters with the digits at index 19. The substr and size arithmetic below depend on that.
Ptr commit(std::uint8_t byte) { return new_commit_node(CommitId(std::vector<std::uint8_t>{byte})); }

std::string text(const Ptr& node) { return debug_string(*node); }

TEST(RevsetNodeTest, ConstructorsBuildTheDocumentedShapes) {
  Ptr a = commit(0xaa), b = commit(0xbb);
  const std::string A = "Commits([CommitId(\"aa\")])", B = "Commits([CommitId(\"bb\")])";
  // Ranges print half-open, so 1..2 for parents and children means exactly one step, and 0..0 is
  // printed as given although it holds nothing. The huge ends are the largest 64-bit and 32-bit
  // unsigned values.
  struct Case {
    Ptr node;
    std::string expected;
  } cases[] = {
      {new_visible_heads_node(), "VisibleHeads"},
      {new_root_node(), "Root"},
      {new_commits_node({CommitId(std::vector<std::uint8_t>{1}), CommitId()}),
       "Commits([CommitId(\"01\"), CommitId(\"\")])"},
      {new_ancestors_node(a),
       "Ancestors { heads: " + A +
           ", generation: 0..18446744073709551615, parents_range: " + "0..4294967295 }"},
      {new_ancestors_range_node(a, {3, 7}),
       "Ancestors { heads: " + A + ", generation: 3..7, parents_range: 0..4294967295 }"},
      {new_parents_node(a),
       "Ancestors { heads: " + A + ", generation: 1..2, parents_range: 0..4294967295 }"},
      {new_descendants_node(a),
       "Descendants { roots: " + A + ", generation: 0..18446744073709551615 }"},
      {new_descendants_range_node(a, {0, 0}), "Descendants { roots: " + A + ", generation: 0..0 }"},
      {new_children_node(a), "Descendants { roots: " + A + ", generation: 1..2 }"},
      {new_dag_range_node(a, b), "DagRange { roots: " + A + ", heads: " + B + " }"},
      {new_connected_node(a), "DagRange { roots: " + A + ", heads: " + A + " }"},
      {new_range_node(a, b), "Range { roots: " + A + ", heads: " + B +
                                 ", generation: 0..18446744073709551615, parents_range: "
                                 "0..4294967295 }"},
      {new_heads_node(a), "Heads(" + A + ")"},
      {new_roots_node(a), "Roots(" + A + ")"},
      {new_bisect_node(a), "Bisect(" + A + ")"},
      {new_latest_node(a, 3), "Latest { candidates: " + A + ", count: 3 }"},
      {new_not_in_node(a), "NotIn(" + A + ")"},
      {new_union_node(a, b), "Union(" + A + ", " + B + ")"},
      {new_intersection_node(a, b), "Intersection(" + A + ", " + B + ")"},
      {new_difference_node(a, b), "Difference(" + A + ", " + B + ")"},
      {new_filter_intersection_node(a, RevsetPredicate{RevsetPredicate::HasConflict{}}),
       "Intersection(" + A + ", Filter(HasConflict))"},
      {new_revset_node(N::HeadsRange{a, b, {0, 1}, new_revset_node(N::All{})}),
       "HeadsRange { roots: " + A + ", heads: " + B + ", parents_range: 0..1, filter: All }"},
      {new_revset_node(N::WithinVisibility{a, {CommitId(std::vector<std::uint8_t>{2})}}),
       "WithinVisibility { candidates: " + A + ", visible_heads: [CommitId(\"02\")] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.node), c.expected);
}

TEST(RevsetNodeTest, UserTreesShowTheirSymbolsAndOperations) {
  using U = UserRevsetNode;
  auto symbol = new_revset_node<UserRevsetState>(
      U::CommitRef{RevsetSymbolRef{RevsetSymbolRef::Symbol{"main"}}});
  auto remote = new_revset_node<UserRevsetState>(
      U::CommitRef{RevsetSymbolRef{RevsetSymbolRef::RemoteBookmarks{
          {string_expression_all(), string_expression_none()}, RemoteRefState::Tracked}}});
  auto at = new_revset_node<UserRevsetState>(U::AtOperation{"@-", symbol});
  EXPECT_EQ(debug_string(*at),
            "AtOperation { operation: \"@-\", candidates: CommitRef(Symbol(\"main\")) }");
  // The none expression prints as the negation of the all expression, so both sides show the same
  // inner pattern.
  EXPECT_EQ(debug_string(*remote),
            "CommitRef(RemoteBookmarks { symbol: RemoteRefSymbolExpression { name: "
            "Pattern(Substring(\"\")), remote: NotIn(Pattern(Substring(\"\"))) }, "
            "remote_ref_state: Some(Tracked) })");
}

TEST(RevsetNodeTest, ResolvedTreesCannotHoldSymbolsOrOperations) {
  // These are settled by the compiler, and the body does nothing at run time. The last line is the
  // counterpart that must succeed: the same argument type builds a CommitRef in a user tree, so
  // the refusal comes from the resolved state.
  static_assert(!std::is_constructible_v<Uninhabited>);
  static_assert(!std::is_constructible_v<N::CommitRef, RevsetSymbolRef>);
  static_assert(!std::is_constructible_v<N::AtOperation, std::string, Ptr>);
  static_assert(std::is_constructible_v<UserRevsetNode::CommitRef, RevsetSymbolRef>);
}

TEST(RevsetNodeTest, BalancedBuildersKeepOrderAndShareNodes) {
  auto none = new_balanced_union<ResolvedRevsetState>({});
  EXPECT_EQ(text(none), "None");
  EXPECT_NE(new_balanced_union<ResolvedRevsetState>({}), none);  // a fresh node each time

  Ptr a = commit(0xa), b = commit(0xb), c = commit(0xc), d = commit(0xd), e = commit(0xe);
  // Comparing pointers, not texts, shows that a single item comes back as the same node with no
  // wrapper around it.
  EXPECT_EQ(new_balanced_union<ResolvedRevsetState>({a}), a);
  EXPECT_EQ(new_balanced_coalesce<ResolvedRevsetState>({a}), a);

  auto name = [&](const Ptr& p) { return text(p).substr(19, 2); };  // "0a" of Commits([...])
  // The lambda receives itself as an argument because it cannot name itself in its own body.
  // Whatever is neither Union nor Coalesce must be a one-byte commit leaf; a shorter text such as
  // "None" would make substr throw.
  auto shape = [&](const Ptr& p, auto& self) -> std::string {
    if (auto* u = std::get_if<N::Union>(&p->kind())) {
      return "U(" + self(u->first, self) + "," + self(u->second, self) + ")";
    }
    if (auto* c = std::get_if<N::Coalesce>(&p->kind())) {
      return "C(" + self(c->first, self) + "," + self(c->second, self) + ")";
    }
    return name(p);
  };
  // The list is halved with the odd item going right: five split into two and three, and the three
  // into one and two. Reading the leaves from left to right gives back the input order.
  EXPECT_EQ(shape(new_balanced_union<ResolvedRevsetState>({a, b, c, d, e}), shape),
            "U(U(0a,0b),U(0c,U(0d,0e)))");
  EXPECT_EQ(shape(new_balanced_union<ResolvedRevsetState>({a, b, c}), shape), "U(0a,U(0b,0c))");
  EXPECT_EQ(shape(new_balanced_coalesce<ResolvedRevsetState>({a, b, c}), shape), "C(0a,C(0b,0c))");
}

TEST(RevsetNodeTest, ConnectedNodeHoldsOneChildTwice) {
  Ptr x = commit(1);
  {
    Ptr connected = new_connected_node(x);
    auto& range = std::get<N::DagRange>(connected->kind());
    EXPECT_EQ(range.roots, x);
    EXPECT_EQ(range.heads, x);
    // The three owners are x itself, roots and heads. The inner block ends the life of the
    // connected node, so the count can then fall back to one.
    EXPECT_EQ(x.use_count(), 3);
  }
  EXPECT_EQ(x.use_count(), 1);
}

TEST(RevsetNodeTest, DeepChainsAreDroppedAndPrintedWithoutRecursion) {
  // As deep as a text of 20,000 intersections makes it; recursion that deep would overflow
  // the stack.
  constexpr int kDepth = 20000;
  Ptr leaf = commit(1);
  Ptr shared = new_not_in_node(leaf);
  Ptr chain = leaf;
  // One link, the eleventh, takes the shared node as its right operand. That node wraps the leaf
  // in "NotIn(" and ")", which accounts for the 7 extra characters in the size below.
  for (int i = 0; i < kDepth; ++i) chain = new_intersection_node(chain, i == 10 ? shared : leaf);
  std::string printed = text(chain);
  // Per link "Intersection(" + ", " + the operand + ")", once the leaf, once "NotIn(...)".
  EXPECT_EQ(printed.size(), 41 * std::size_t(kDepth) + 25 + 7);
  EXPECT_EQ(printed.substr(0, 26), "Intersection(Intersection(");
  // Each link is owned only by the one above it, so releasing the top frees the whole chain. Only
  // the leaf and the shared node have other owners.
  chain.reset();
  // A node also held elsewhere survives whole.
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(text(shared), "NotIn(Commits([CommitId(\"01\")]))");
}

}  // namespace
}  // namespace qv
