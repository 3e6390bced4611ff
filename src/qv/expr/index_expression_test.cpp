/*
 * Checks the printed form of index expressions and the destruction of a very deep tree. Trees are
 * built from the leaves up, each node taking ownership of its children.
 */
#include "qv/expr/index_expression.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using E = IndexExpression;
using P = IndexPredicate;

// A leaf with a single one-byte id, so commits(2) prints as Commits([CommitId("02")]).
E::Ptr commits(std::uint8_t byte) {
  return make_index_expression(E::Commits{{CommitId(std::vector<std::uint8_t>{byte})}});
}

TEST(IndexExpressionTest, DebugFormNamesEveryField) {
  auto filter = make_index_predicate(
      P::Intersection{make_index_predicate(P::Filter{RevsetPredicate{RevsetPredicate::Signed{}}}),
                      make_index_predicate(P::NotIn{make_index_predicate(P::Set{commits(2)})})});
  auto expr = make_index_expression(E::Union{
      make_index_expression(E::HeadsRange{commits(1), commits(2), {0, 1}, std::move(filter)}),
      make_index_expression(E::DagRange{commits(1), commits(3), {0, 5}})});
  EXPECT_EQ(debug_string(*expr),
            "Union(HeadsRange { roots: Commits([CommitId(\"01\")]), heads: "
            "Commits([CommitId(\"02\")]), parents_range: 0..1, filter: "
            "Some(Intersection(Filter(Signed), NotIn(Set(Commits([CommitId(\"02\")]))))) }, "
            "DagRange { roots: Commits([CommitId(\"01\")]), heads: Commits([CommitId(\"03\")]), "
            "generation_from_roots: 0..5 })");
  auto no_filter =
      make_index_expression(E::HeadsRange{commits(1), commits(2), kAllParents, nullptr});
  EXPECT_NE(debug_string(*no_filter).find("filter: None }"), std::string::npos);
}

TEST(IndexExpressionTest, DeepTreesAreDroppedWithoutRecursion) {
  // Alternating expression and predicate levels, forty thousand deep.
  auto expr = commits(1);
  // Each turn wraps the tree in two levels, a Set and then a FilterWithin, so 20000 turns give
  // 40000 levels.
  for (int i = 0; i < 20000; ++i) {
    auto pred = make_index_predicate(P::Set{std::move(expr)});
    expr = make_index_expression(E::FilterWithin{commits(2), std::move(pred)});
  }
  // The drop is the test: one nested destructor call per level could exhaust the stack here, and
  // reaching the next line is the only check.
  expr.reset();
  SUCCEED();
}

}  // namespace
}  // namespace qv
