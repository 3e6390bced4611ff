/*
 * Checks the rewrite steps by building small trees, running them and comparing the debug_string
 * text of the result with that of a hand-built expected tree. The short builder functions give
 * both sides the same notation, and text() lets a null result, meaning unchanged, be compared like
 * a tree. One table drives the whole pipeline through optimize_expression, and a second calls
 * single steps through function pointers, to see shapes that later steps would rewrite again. Text
 * can't tell a shared node from an equal copy, so the tests about sharing compare node pointers
 * instead.
 */
#include "qv/revset/revset_optimizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace revset_optimizer_test {

using N = ResolvedRevsetNode;
using Ptr = ResolvedRevsetNodePtr;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr GenerationRange FULL = kUnboundedGenerations;
constexpr ParentsRange ALL = kAllParents;

// One-byte ids keep expected trees short; a test names a commit by that byte alone.
CommitId id(std::uint8_t byte) { return CommitId(std::vector<std::uint8_t>{byte}); }
Ptr commits(std::vector<std::uint8_t> bytes) {
  std::vector<CommitId> ids;
  for (auto b : bytes) ids.push_back(id(b));
  return new_commits_node(std::move(ids));
}
Ptr none() { return new_none_node(); }
Ptr all() { return new_revset_node(N::All{}); }
Ptr vhor() { return new_revset_node(N::VisibleHeadsOrReferenced{}); }
Ptr anc(Ptr h, GenerationRange g, ParentsRange p = ALL) {
  return new_revset_node(N::Ancestors{std::move(h), g, p});
}
Ptr A(Ptr h) { return anc(std::move(h), FULL); }
Ptr desc(Ptr r, GenerationRange g) { return new_descendants_range_node(std::move(r), g); }
Ptr I(Ptr a, Ptr b) { return new_intersection_node(std::move(a), std::move(b)); }
Ptr U(Ptr a, Ptr b) { return new_union_node(std::move(a), std::move(b)); }
Ptr D(Ptr a, Ptr b) { return new_difference_node(std::move(a), std::move(b)); }
Ptr Not(Ptr a) { return new_not_in_node(std::move(a)); }
Ptr AF(Ptr a) { return new_revset_node(N::AsFilter{std::move(a)}); }
Ptr present(Ptr a) { return new_revset_node(N::Present{std::move(a)}); }
Ptr heads(Ptr a) { return new_heads_node(std::move(a)); }
Ptr roots(Ptr a) { return new_roots_node(std::move(a)); }
// Roots come first and heads second, so R(z(), y()) reads as z..y: ancestors of y that are not
// ancestors of z.
Ptr R(Ptr r, Ptr h, GenerationRange g = FULL, ParentsRange p = ALL) {
  return new_revset_node(N::Range{std::move(r), std::move(h), g, p});
}
// In expected trees none() as roots means no lower bound, and all() as filter means nothing is
// filtered out.
Ptr HR(Ptr r, Ptr h, ParentsRange p, Ptr filter) {
  return new_revset_node(N::HeadsRange{std::move(r), std::move(h), p, std::move(filter)});
}
// f and g differ only in their predicate, so the printed tree shows which filter ended up where.
Ptr f() { return new_revset_node(N::Filter{RevsetPredicate{RevsetPredicate::HasConflict{}}}); }
Ptr g() { return new_revset_node(N::Filter{RevsetPredicate{RevsetPredicate::Signed{}}}); }
// Each call builds a new node. A test that checks sharing must keep the pointer in a variable and
// reuse it, since two calls of x() give equal text but different nodes.
Ptr x() { return commits({0x11}); }
Ptr y() { return commits({0x22}); }
Ptr z() { return commits({0x33}); }

std::string text(const Ptr& node) { return node ? debug_string(*node) : "<unchanged>"; }

// The optimised tree below the WithinReference that step 1 puts around a tree naming commits.
Ptr optimized_body(const Ptr& input) {
  // The result is used without a null check: unlike the single steps, optimize_expression hands
  // back its argument when nothing changed.
  Ptr out = optimize_expression(input);
  // Trees such as all() name no commit and come back without the wrapper, so both forms must be
  // accepted. For none & x the wrapper remains, because step 1 recorded x before a later step
  // dropped it.
  if (auto* w = std::get_if<N::WithinReference>(&out->kind())) return w->candidates;
  return out;
}

struct Case {
  const char* name;
  Ptr input;
  Ptr expected;
};

TEST(RevsetOptimizerTest, PipelineGivesTheFoldedForms) {
  // Generation ranges are half-open, so {1, 2} means exactly the parents. Merging two of them adds
  // the starts, 1 + 1 = 2, and the end to the other end less one, 2 + (2 - 1) = 3, which gives the
  // {2, 3} of "nested ancestors".
  const GenerationRange g12{1, 2};
  // Two cases worth tracing: in "ordered chain folds to a range", step 6 turns x & ::y & ~::z into
  // ~::z & ::y & x, and step 10 joins the first two into z..y. In "union with a stepped ancestor
  // set", everything two or more generations above x is an ancestor of the commits exactly two
  // above, so {2, max} becomes :: of {2, 3} and can join ::y. That needs an open end, which is why
  // {0, 5} stays a union.
  const Case cases[] = {
      {"difference of plain sets folds back", D(x(), y()), D(x(), y())},
      {"double negation", Not(Not(x())), x()},
      {"none | x", U(none(), x()), x()},
      {"x | all", U(x(), all()), all()},
      {"x & all", I(x(), all()), x()},
      {"none & x", I(none(), x()), none()},
      {"empty Commits", commits({}), none()},
      {"nested ancestors", anc(anc(x(), g12), g12), anc(x(), {2, 3})},
      {"open over parents", A(anc(x(), g12)), anc(x(), {1, kMax64})},
      {"three nested steps", anc(anc(anc(x(), g12), g12), g12), anc(x(), {3, 4})},
      {"empty inner generation", anc(anc(x(), {3, 3}), g12), anc(x(), {0, 0})},
      {"different parents ranges stay", anc(anc(x(), g12, {0, 1}), g12),
       anc(anc(x(), g12, {0, 1}), g12)},
      {"saturating generation sum", anc(anc(x(), {kMax64 - 1, kMax64}), {5, kMax64}),
       anc(x(), {kMax64, kMax64})},
      {"nested descendants", desc(desc(x(), g12), {2, 4}), desc(x(), {3, 5})},
      {"right chain leans left", I(x(), I(y(), z())), I(I(x(), y()), z())},
      {"ordered chain folds to a range", I(I(x(), A(y())), Not(A(z()))), I(R(z(), y()), x())},
      {"union of ancestors", U(A(x()), A(y())), A(U(x(), y()))},
      {"union with a stepped ancestor set", U(anc(x(), {2, kMax64}), A(y())),
       A(U(anc(x(), {2, 3}), y()))},
      {"bounded ancestors stay a union", U(anc(x(), {0, 5}), A(y())), U(anc(x(), {0, 5}), A(y()))},
      {"first-parent ancestors stay a union", U(anc(x(), FULL, {0, 1}), A(y())),
       U(anc(x(), FULL, {0, 1}), A(y()))},
      {"negated ancestor pair", I(Not(A(x())), Not(A(y()))), R(U(x(), y()), vhor())},
      {"difference with a filter", D(x(), f()), I(x(), AF(Not(f())))},
      {"heads of a range", heads(I(A(x()), Not(A(y())))), HR(y(), x(), ALL, all())},
      {"heads with a filter", heads(I(A(x()), f())), HR(none(), x(), ALL, f())},
      {"heads of two ancestor sets", heads(I(A(x()), A(y()))), HR(none(), x(), ALL, A(y()))},
      {"heads of all", heads(all()), HR(none(), vhor(), ALL, all())},
      {"heads of a negation", heads(Not(x())), HR(none(), vhor(), ALL, Not(x()))},
      {"heads of commits stay", heads(x()), heads(x())},
      {"roots are not rewritten", roots(U(A(x()), A(y()))), roots(A(U(x(), y())))},
      {"heads of first-parent ancestors", heads(anc(x(), FULL, {0, 1})),
       HR(none(), x(), {0, 1}, all())},
      {"ancestors of a range", A(R(y(), x())), A(HR(y(), x(), ALL, all()))},
      {"bounded range", I(anc(x(), {1, 3}), Not(A(y()))), R(y(), x(), {1, 3})},
      {"negated first-parent ancestors", I(A(x()), Not(anc(y(), FULL, {0, 1}))),
       D(A(x()), anc(y(), FULL, {0, 1}))},
      {"x & ~y", I(x(), Not(y())), D(x(), y())},
      {"~y & x", I(Not(y()), x()), D(x(), y())},
      {"~::y & x", I(Not(A(y())), x()), D(x(), A(y()))},
      {"negated ancestors", Not(A(x())), R(x(), vhor())},
      {"negated stepped ancestors", Not(anc(x(), {2, kMax64})), R(anc(x(), {2, 3}), vhor())},
      {"negated bounded ancestors stay", Not(anc(x(), {0, 5})), Not(anc(x(), {0, 5}))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(optimized_body(c.input)), text(c.expected)) << c.name;
  }
}

// A step run alone gets no help from the earlier ones, so each input must already have the shape
// the step looks for.
TEST(RevsetOptimizerTest, SingleStepsGiveTheirShapes) {
  using Step = Ptr (*)(const Ptr&);
  struct StepCase {
    const char* name;
    Step step;
    Ptr input;
    Ptr expected;  // null: unchanged
  };
  // The ranks show in the first two rows: ~::z, then ::y, then x; and ::y, then a filter, then ~x.
  // In the gather_filters rows a lone Filter stays bare, while a combination of filters, or a
  // filter under another operator, gets the AsFilter mark. The heads range row takes ~::y and ::x
  // although z stands between them, and keeps z & f in chain order as the filter.
  const StepCase cases[] = {
      {"rank order", &order_intersection_operands<ResolvedRevsetState>,
       I(I(x(), A(y())), Not(A(z()))), I(I(Not(A(z())), A(y())), x())},
      {"rank order keeps filters among others", &order_intersection_operands<ResolvedRevsetState>,
       I(I(Not(x()), f()), A(y())), I(I(A(y()), f()), Not(x()))},
      {"rank order of a sorted chain", &order_intersection_operands<ResolvedRevsetState>,
       I(I(Not(A(z())), A(y())), x()), nullptr},
      {"f & x", &gather_filters<ResolvedRevsetState>, I(f(), x()), I(x(), f())},
      {"f & g", &gather_filters<ResolvedRevsetState>, I(f(), g()), AF(I(f(), g()))},
      {"(x & f) & g", &gather_filters<ResolvedRevsetState>, I(I(x(), f()), g()),
       I(x(), AF(I(f(), g())))},
      {"(x & f) & y", &gather_filters<ResolvedRevsetState>, I(I(x(), f()), y()),
       I(I(x(), y()), f())},
      {"~f", &gather_filters<ResolvedRevsetState>, Not(f()), AF(Not(f()))},
      {"f | x", &gather_filters<ResolvedRevsetState>, U(f(), x()), AF(U(f(), x()))},
      {"present(f)", &gather_filters<ResolvedRevsetState>, present(f()), AF(present(f()))},
      {"present(x)", &gather_filters<ResolvedRevsetState>, present(x()), nullptr},
      {"heads range from a chain", &form_heads_ranges<ResolvedRevsetState>,
       heads(I(I(I(Not(A(y())), z()), A(x())), f())), HR(y(), x(), ALL, I(z(), f()))},
      {"heads of a chain starting with a plain set", &form_heads_ranges<ResolvedRevsetState>,
       heads(I(z(), A(x()))), nullptr},
      {"range expanded", &expand_differences_and_ranges<ResolvedRevsetState>,
       R(x(), y(), {1, 3}, {0, 1}), I(anc(y(), {1, 3}, {0, 1}), Not(A(x())))},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(text(c.step(c.input)), text(c.expected)) << c.name;
  }
}

// Follows one range through the pipeline: step 2 expands t..w to ::w & ~::t, and step 10 folds
// that back. The result therefore reads like the input but is a new Range node.
TEST(RevsetOptimizerTest, TrunkToWorkingCopyRangeComesBackAsARange) {
  Ptr t = commits({0x0a}), w = commits({0x0b});
  Ptr input = R(t, w);
  Ptr out = optimize_expression(input);
  // The referenced ids come in the order roots, then heads.
  EXPECT_EQ(text(out), text(new_revset_node(N::WithinReference{R(t, w), {id(0x0a), id(0x0b)}})));
  // A new node of the input's shape, over the same leaves.
  auto& range = std::get<N::Range>(std::get<N::WithinReference>(out->kind()).candidates->kind());
  EXPECT_NE(std::get<N::WithinReference>(out->kind()).candidates, input);
  EXPECT_EQ(range.roots, t);
  EXPECT_EQ(range.heads, w);
}

TEST(RevsetOptimizerTest, ReferencedCommitsAreCollectedInOrder) {
  // WithinVisibility starts a scope of its own: its candidates get an inner WithinReference
  // listing 0xc. The outer list still takes everything, with the scope's heads (0xf) ahead of the
  // ids below it (0xc).
  Ptr inner_visibility = new_revset_node(N::WithinVisibility{commits({0xc}), {id(0xf)}});
  Ptr out = wrap_referenced_commits(U(commits({0xa}), inner_visibility));
  Ptr expected = new_revset_node(N::WithinReference{
      U(commits({0xa}),
        new_revset_node(N::WithinVisibility{
            new_revset_node(N::WithinReference{commits({0xc}), {id(0xc)}}), {id(0xf)}})),
      {id(0xa), id(0xf), id(0xc)}});
  EXPECT_EQ(text(out), text(expected));

  // An existing WithinReference adds its own list and is not searched: 0xe is collected, 0xc is
  // not. Duplicates stay, so 0xa appears twice.
  Ptr inner_reference = new_revset_node(N::WithinReference{commits({0xc}), {id(0xe)}});
  Ptr union_node = U(commits({0xa, 0xa}), inner_reference);
  out = wrap_referenced_commits(union_node);
  ASSERT_TRUE(out);
  const auto& w = std::get<N::WithinReference>(out->kind());
  EXPECT_EQ(w.candidates, union_node);  // shared, not copied
  EXPECT_EQ(w.commits, (std::vector<CommitId>{id(0xa), id(0xa), id(0xe)}));

  // A root that is already a WithinReference is not wrapped twice, and a tree naming no commit
  // gets no wrapper with an empty list.
  EXPECT_FALSE(wrap_referenced_commits(inner_reference));
  EXPECT_FALSE(wrap_referenced_commits(U(all(), Not(new_root_node()))));
}

TEST(RevsetOptimizerTest, UnchangedTreesAreSharedNotRebuilt) {
  Ptr left = A(x()), right = f();
  Ptr tree = U(heads(left), roots(right));
  using Step = Ptr (*)(const Ptr&);
  // wrap_referenced_commits is not in this list because the tree names commit 0x11 and would be
  // wrapped; form_heads_ranges is not because it would turn heads(::x) into a HeadsRange.
  for (Step step :
       {&expand_differences_and_ranges<ResolvedRevsetState>,
        &drop_trivial_operands<ResolvedRevsetState>, &merge_nested_generations<ResolvedRevsetState>,
        &left_chain_intersections<ResolvedRevsetState>,
        &order_intersection_operands<ResolvedRevsetState>,
        &merge_ancestors_unions<ResolvedRevsetState>,
        &form_differences_and_ranges<ResolvedRevsetState>,
        &negated_ancestors_to_ranges<ResolvedRevsetState>}) {
    EXPECT_FALSE(step(tree));
  }
  // A change deep on one side shares the other side.
  Ptr changed = U(Not(Not(x())), right);
  Ptr out = drop_trivial_operands(changed);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<N::Union>(out->kind()).second, right);
  // Already optimal: nothing is rebuilt at all.
  Ptr optimal = optimize_expression(commits({1}));
  // The first run left a WithinReference at the root, so step 1 has nothing to add, and a second
  // run must return the very same pointer.
  EXPECT_FALSE(wrap_referenced_commits(optimal));
  EXPECT_EQ(optimize_expression(optimal), optimal);
}

TEST(RevsetOptimizerTest, RuleReplacementsAreNotWalkedAgain) {
  // The post-rule's result is final: a rule that wraps every Commits node in NotIn must not see
  // the new NotIn's child again.
  RevsetRewriteRules<ResolvedRevsetState> rules;
  // pre_rule stays an empty std::function, so the walk must also work with only a post-rule.
  int calls = 0;
  rules.post_rule = [&](const Ptr& node) -> Ptr {
    ++calls;
    if (std::holds_alternative<N::Commits>(node->kind())) return Not(node);
    return nullptr;
  };
  Ptr shared = x();
  Ptr out = rewrite_tree(new_connected_node(shared), rules);
  // Both children of the connected node are rewritten separately.
  EXPECT_EQ(text(out), text(new_dag_range_node(Not(shared), Not(shared))));
  // Two visits for the two Commits children and one for the node above them. The same child
  // pointer on both sides is visited twice, and walking a replacement again would raise the count.
  EXPECT_EQ(calls, 3);
}

TEST(RevsetOptimizerTest, VeryDeepChainsAreOptimisedWithoutRecursion) {
  constexpr int kOperands = 20000;
  Ptr chain = x();
  // The byte wraps after 256 operands, so ids repeat. The count of 20001, one for x and one per
  // operand, holds only because step 1 keeps duplicates.
  for (int i = 0; i < kOperands; ++i) chain = I(std::move(chain), A(commits({std::uint8_t(i)})));
  Ptr out = optimize_expression(chain);
  ASSERT_TRUE(std::holds_alternative<N::WithinReference>(out->kind()));
  EXPECT_EQ(std::get<N::WithinReference>(out->kind()).commits.size(), std::size_t{kOperands + 1});

  // x---...-: generations of a long parent chain merge in one run.
  Ptr parents = x();
  // Each layer adds one generation, so 20000 layers give the start 20000 and the end 20001.
  for (int i = 0; i < kOperands; ++i) parents = new_parents_node(std::move(parents));
  EXPECT_EQ(text(merge_nested_generations(parents)), text(anc(x(), {kOperands, kOperands + 1})));
}

TEST(RevsetOptimizerTest, GenerationSumsSaturate) {
  const struct {
    GenerationRange outer, inner, sum;
  } cases[] = {
      {{1, 2}, {1, 2}, {2, 3}},
      {{0, kMax64}, {1, 2}, {1, kMax64}},
      {{2, 2}, {0, 5}, {0, 0}},
      {{0, 5}, {7, 3}, {0, 0}},
      {{kMax64 - 1, kMax64}, {5, 10}, {kMax64, kMax64}},
  };
  // With the outer range {0, max} over {1, 2} the start is 1 and the end stays at max instead of
  // wrapping to 0. A range whose start is at or past its end, such as {2, 2} or {7, 3}, is empty
  // and makes the sum {0, 0}. In the last case both bounds saturate to max, which is an empty
  // range too.
  for (const auto& c : cases) EXPECT_EQ(add_generations(c.outer, c.inner), c.sum);
}

}  // namespace revset_optimizer_test
}  // namespace qv
