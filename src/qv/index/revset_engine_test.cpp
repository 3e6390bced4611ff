/*
 * Checks the evaluation engine in three ways: random expressions against a brute-force evaluator,
 * hand-worked cases on an eight-commit history, and ranges against the git command line.
 * Expressions are built as trees with small helpers, turned into a position set by
 * evaluate_expression or engine_result, and then walked to collect commit positions. The generator
 * draws from the same random engine as the test that owns it, so a fixed seed decides the
 * repository fields and the expressions together. The fixture tests compare ordered lists, while
 * the random and git tests compare unordered membership.
 */
#include "qv/index/revset_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "qv/index/revset_test_util.h"

namespace qv {
namespace revset_engine_test {

using testing::BruteForceEvaluator;
using testing::PositionSet;
using testing::TestCommitFields;
using testing::TestGraph;
using testing::TestRepo;
using Pos = GlobalCommitPosition;
using E = IndexExpression;
using P = IndexPredicate;

E::Ptr commits(std::vector<CommitId> ids) {
  return make_index_expression(E::Commits{std::move(ids)});
}

// Both ranges are half-open. Generations count steps down from the heads, so {0, 1} is the heads
// alone and {1, 2} their direct parents: on the small history below, {1, 2} from 7 gives 4 and 3.
// The parents range selects which parents of a commit are followed by index, so {0, 1} follows
// first parents.
E::Ptr ancestors(E::Ptr heads, GenerationRange generation = kUnboundedGenerations,
                 ParentsRange parents = kAllParents) {
  return make_index_expression(E::Ancestors{std::move(heads), generation, parents});
}

// Generations count up from the roots here, not down from the heads: {1, 2} gives the children of
// the roots that also lead to the heads.
E::Ptr dag_range(E::Ptr roots, E::Ptr heads, GenerationRange generation = kUnboundedGenerations) {
  return make_index_expression(E::DagRange{std::move(roots), std::move(heads), generation});
}

E::Ptr range(E::Ptr roots, E::Ptr heads, GenerationRange generation = kUnboundedGenerations,
             ParentsRange parents = kAllParents) {
  return make_index_expression(E::Range{std::move(roots), std::move(heads), generation, parents});
}

P::Ptr filter(RevsetPredicate::Kind kind) {
  return make_index_predicate(P::Filter{RevsetPredicate{std::move(kind)}});
}

StringExpression pattern(StringPattern p) { return string_expression_pattern(std::move(p)); }

// Random expressions of every kind over the commits of a repository.
class ExpressionGenerator {
 public:
  // Keeps references to both arguments, so the repository and the random engine must outlive the
  // generator. The repository must also hold at least one commit, because random_id takes a
  // remainder by its size.
  ExpressionGenerator(const TestRepo& repo, std::mt19937& rng) : repo_(repo), rng_(rng) {}

  // Depth shrinks by one at each nested call here and in predicate, which bounds the mutual
  // recursion between the two. Depth zero gives a leaf, so an expression of depth 1 is one
  // operator over leaves and simple filters.
  E::Ptr expression(int depth) {
    if (depth <= 0) return leaf();
    // Nineteen equally likely draws: leaves and FilterWithin own two each, and 18 falls to the
    // default, Difference. Adding a kind means raising this bound as well, or the default silently
    // loses its share.
    switch (pick(19)) {
      case 0:
      case 1:
        return leaf();
      case 2:
        return ancestors(expression(depth - 1), generation(), parents());
      case 3:
        return range(expression(depth - 1), expression(depth - 1), generation(), parents());
      case 4:
        return dag_range(expression(depth - 1), expression(depth - 1), dag_generation());
      case 5:
        return make_index_expression(E::Reachable{expression(depth - 1), expression(depth - 1)});
      case 6:
        return make_index_expression(E::Heads{expression(depth - 1)});
      case 7: {
        E::Ptr roots = expression(depth - 1);
        E::Ptr heads = expression(depth - 1);
        // The filter is absent half the time, since a null filter is a separate form in which the
        // parents range has no effect.
        return make_index_expression(E::HeadsRange{std::move(roots), std::move(heads), parents(),
                                                   pick(2) ? predicate(depth - 1) : nullptr});
      }
      case 8:
        return make_index_expression(E::Roots{expression(depth - 1)});
      case 9:
        return make_index_expression(E::ForkPoint{expression(depth - 1)});
      case 10:
        return make_index_expression(E::Bisect{expression(depth - 1)});
      case 11:
        // The wanted size is 0 to 3 whatever the operand holds, so it often misses. That makes
        // this kind a steady source of the error results that the random test counts.
        return make_index_expression(E::HasSize{expression(depth - 1), pick(4)});
      case 12:
        return make_index_expression(E::Latest{expression(depth - 1), pick(4)});
      case 13:
        return make_index_expression(E::Coalesce{expression(depth - 1), expression(depth - 1)});
      case 14:
        return make_index_expression(E::Union{expression(depth - 1), expression(depth - 1)});
      case 15:
      case 16:
        return make_index_expression(E::FilterWithin{expression(depth - 1), predicate(depth - 1)});
      case 17:
        return make_index_expression(E::Intersection{expression(depth - 1), expression(depth - 1)});
      default:
        return make_index_expression(E::Difference{expression(depth - 1), expression(depth - 1)});
    }
  }

  P::Ptr predicate(int depth) {
    // Without depth left the draw is skipped and a plain filter results, which ends the recursion.
    // Otherwise a plain filter has two chances in six.
    switch (depth <= 0 ? 0 : pick(6)) {
      case 0:
      case 1:
        return filter(revset_predicate());
      case 2: {
        std::vector<CommitId> heads;
        // Draws 0 to 2 heads with replacement, so the list may be empty or name one commit twice.
        for (std::uint32_t i = pick(3); i > 0; --i) heads.push_back(random_id());
        return make_index_predicate(P::Divergent{std::move(heads)});
      }
      case 3:
        return make_index_predicate(P::Set{expression(depth - 1)});
      case 4:
        return make_index_predicate(P::NotIn{predicate(depth - 1)});
      default:
        return pick(2) ? make_index_predicate(P::Union{predicate(depth - 1), predicate(depth - 1)})
                       : make_index_predicate(
                             P::Intersection{predicate(depth - 1), predicate(depth - 1)});
    }
  }

 private:
  // Gives 0 to n - 1; n must not be zero.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  CommitId random_id() { return repo_.ids[pick(repo_.size())]; }

  E::Ptr leaf() {
    std::vector<CommitId> ids;
    // Zero to three ids, possibly repeated, so one leaf in four starts from an empty list and the
    // operators regularly meet empty operands.
    for (std::uint32_t i = pick(4); i > 0; --i) ids.push_back(random_id());
    E::Ptr out = commits(std::move(ids));
    // Ancestor sets make the operands of the combinators overlap.
    if (pick(2)) out = ancestors(std::move(out));
    return out;
  }

  GenerationRange generation() {
    // Covers the shapes that are easy to get wrong: {0, 1} is the start alone, {3, 3} is empty,
    // {2, 5} skips the nearest generations, and {1, UINT64_MAX} is open-ended but leaves out the
    // start.
    const GenerationRange kRanges[] = {kUnboundedGenerations, {0, 1}, {1, 2}, {2, 5},
                                       {1, UINT64_MAX},       {3, 3}, {0, 3}};
    // The unbounded range comes up in 4 of 7 draws: half directly, plus one of the seven entries
    // in the other half. Narrow ranges tend to empty the result, so they are kept from dominating.
    return pick(2) ? kUnboundedGenerations : kRanges[pick(std::size(kRanges))];
  }
  GenerationRange dag_generation() {
    // {1, 2} is the single-generation range that the engine answers lazily as children of the
    // roots; the list also has wider ranges that take the eager path, so both get exercised.
    const GenerationRange kRanges[] = {
        kUnboundedGenerations, {1, 2}, {0, 1}, {1, 3}, {2, UINT64_MAX}};
    return kRanges[pick(std::size(kRanges))];
  }
  ParentsRange parents() {
    // {0, 1} follows first parents, {1, UINT32_MAX} the parents after the first, and {0, 0} none,
    // which leaves a walk with nothing beyond its starting commits.
    const ParentsRange kRanges[] = {kAllParents, {0, 1}, {1, UINT32_MAX}, {0, 0}};
    return pick(2) ? kAllParents : kRanges[pick(std::size(kRanges))];
  }

  RevsetPredicate::Kind revset_predicate() {
    using R = RevsetPredicate;
    switch (pick(9)) {
      case 0:
        return R::ParentCount{pick(2) ? ParentsRange{2, UINT32_MAX} : ParentsRange{0, 1}};
      case 1:
        return R::Description{pattern(string_pattern_glob("fix*"))};
      case 2:
        return R::Subject{pattern(StringPattern::exact_i("fix parser"))};
      case 3:
        return R::AuthorName{pattern(StringPattern::exact("Alice"))};
      case 4:
        return R::AuthorEmail{string_expression_not(pattern(StringPattern::substring("bob")))};
      case 5:
        // The threshold moves in steps of 1000, so different draws can split the commits at
        // different places.
        return R::AuthorDate{DatePattern::at_or_after(1700000000000 + pick(10) * 1000)};
      case 6:
        return R::CommitterDate{DatePattern::before(1700000000000 + pick(12) * 1000)};
      case 7:
        return R::HasConflict{};
      default:
        return R::Signed{};
    }
  }

  const TestRepo& repo_;
  std::mt19937& rng_;
};

// Turns either outcome into text, so one comparison covers members as well as the exact error
// message. The prefix keeps a failure distinct from an empty set, which renders as an empty
// string.
std::string describe(const BruteForceEvaluator::Result& r) {
  if (const std::string* message = std::get_if<std::string>(&r)) return "error: " + *message;
  std::ostringstream out;
  for (std::uint32_t p : std::get<PositionSet>(r)) out << p << " ";
  return out.str();
}

// Every expression kind against the brute-force evaluator, on random repositories whose indexes
// are split into segments.
TEST(RevsetEngineTest, AgreesWithBruteForceOnRandomExpressions) {
  int errors = 0;
  int non_empty = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const auto n = static_cast<std::uint32_t>(30 + rng() % 30);
    // Odd seeds ask for a split at half the commits and even seeds for none, so the same checks
    // run over both index layouts.
    auto repo = testing::make_test_repo(
        testing::random_test_graph(n, seed), testing::random_test_fields(n, rng),
        seed % 2 ? std::vector<std::size_t>{n / 2} : std::vector<std::size_t>{});
    ExpressionGenerator generator(*repo, rng);
    BruteForceEvaluator brute(*repo);
    for (int round = 0; round < 120; ++round) {
      // Depth cycles through 1 to 4, giving 30 expressions of each depth per seed.
      const E::Ptr e = generator.expression(1 + round % 4);
      const auto expected = brute.eval(*e);
      const auto got = testing::engine_result(*repo, *e);
      EXPECT_EQ(describe(got), describe(expected)) << debug_string(*e);
      if (std::holds_alternative<std::string>(expected)) {
        ++errors;
      } else if (!std::get<PositionSet>(expected).empty()) {
        ++non_empty;
      }
    }
  }
  // The generator reaches both outcomes often.
  EXPECT_GT(errors, 20);
  EXPECT_GT(non_empty, 250);
}

// Sets used as predicates are asked in descending order by every user: filters, reachable and
// filtered range heads. Their answers agree with the same sets walked.
TEST(RevsetEngineTest, SetsAsPredicatesAgreeWithTheirWalks) {
  std::mt19937 rng(99);
  auto repo = testing::make_test_repo(testing::random_test_graph(50, 7),
                                      testing::random_test_fields(50, rng), {20});
  ExpressionGenerator generator(*repo, rng);
  for (int round = 0; round < 40; ++round) {
    const E::Ptr e = generator.expression(3);
    std::unique_ptr<PositionRevset> set;
    try {
      set = evaluate_expression(repo->context(), *e);
    } catch (const RevsetEvaluationError&) {
      // An expression that fails to evaluate has no set to compare; the random test above already
      // covers its message.
      continue;
    }
    // The same set is used twice: once walked to the end, then through a fresh predicate that must
    // not depend on how far that walk went.
    std::unique_ptr<PositionWalk> walk = set->positions();
    const PositionSet members = testing::positions_of(collect_positions(*walk, repo->idx()));
    std::unique_ptr<PositionPredicateFn> fn = set->make_predicate_fn();
    // Descending order is part of the predicate's contract, so the loop must not be turned round.
    // Testing before decrementing lets the unsigned counter visit 49 down to 0 and stop.
    for (std::uint32_t pos = repo->size(); pos-- > 0;) {
      EXPECT_EQ(fn->test(repo->idx(), Pos{pos}), members.contains(pos))
          << debug_string(*e) << " at " << pos;
    }
  }
}

// History: 0 <- 1 <- 2 <- 3;  1 <- 4;  5 (a second root) <- 6;  7 merges 3 and 4.
TestGraph small_graph() { return {{}, {0}, {1}, {2}, {1}, {}, {5}, {3, 4}}; }

// GoogleTest constructs a new fixture for each test, so a test may change its repository, as the
// one for store failures does.
class RevsetEngineCasesTest : public ::testing::Test {
 protected:
  RevsetEngineCasesTest() {
    std::vector<TestCommitFields> fields(8);
    // Gives times 0, 1000, 2000, 0, 1000, 2000, 0, 1000 for commits 0 to 7. The repeats are
    // deliberate ties for the Latest cases.
    for (std::uint32_t i = 0; i < 8; ++i) fields[i].committer_time = 1000 * (i % 3);
    repo_ = testing::make_test_repo(small_graph(), std::move(fields), {3});
  }

  CommitId id(std::uint32_t i) const { return repo_->ids[i]; }
  // Keeps the given order and repeats, which lets a case check that the engine itself sorts and
  // removes duplicates. Positions must be below 8.
  E::Ptr at(std::initializer_list<std::uint32_t> positions) const {
    std::vector<CommitId> ids;
    for (std::uint32_t p : positions) ids.push_back(id(p));
    return commits(std::move(ids));
  }
  // Returns positions in the order the walk yields them, so expected lists must be written in
  // descending order; a set would hide a wrong order or a repeated member.
  std::vector<std::uint32_t> eval(const E::Ptr& e) const {
    std::unique_ptr<PositionRevset> set = evaluate_expression(repo_->context(), *e);
    std::unique_ptr<PositionWalk> walk = set->positions();
    std::vector<std::uint32_t> out;
    for (Pos p : collect_positions(*walk, repo_->idx())) out.push_back(p.value);
    return out;
  }
  // Both evaluation and the walk run inside the try, so a failure thrown at either stage yields
  // its message. Other exception types escape and fail the test.
  std::string error_of(const E::Ptr& e) const {
    try {
      eval(e);
    } catch (const RevsetEvaluationError& error) {
      return error.message();
    }
    return "no error";
  }

  std::unique_ptr<TestRepo> repo_;
};

TEST_F(RevsetEngineCasesTest, EvaluatorMessages) {
  const CommitId missing = testing::test_commit_id(12345);
  EXPECT_EQ(
      error_of(commits({id(1), missing})),
      "Commit ID " + missing.hex() + " not found in index (index or view might be corrupted)");
  // 4294967296 is 2^32, one more than a 32-bit value can hold. A lower bound that large is
  // refused, whereas an upper bound that large is clamped, as a case in the next test shows.
  const std::string too_large = "Lower bound of generation (4294967296) is too large";
  EXPECT_EQ(error_of(ancestors(at({3}), {4294967296, UINT64_MAX})), too_large);
  EXPECT_EQ(error_of(range(at({1}), at({3}), {4294967296, 4294967297})), too_large);
  EXPECT_EQ(error_of(dag_range(at({1}), at({3}), {4294967296, UINT64_MAX})), too_large);
  EXPECT_EQ(error_of(make_index_expression(E::HasSize{at({1, 2, 3}), 2})),
            "The revset has more than the expected 2 revisions");
  EXPECT_EQ(error_of(make_index_expression(E::HasSize{at({1}), 2})),
            "The revset has fewer than the expected 2 revisions");
  // The largest count is the overflow case: reading up to count + 1 members would wrap to 0 if
  // computed plainly, yet an empty operand must still be reported as too small.
  EXPECT_EQ(error_of(make_index_expression(E::HasSize{at({}), UINT64_MAX})),
            "The revset has fewer than the expected 18446744073709551615 revisions");
}

TEST_F(RevsetEngineCasesTest, EdgeCases) {
  struct Case {
    const char* name;
    E::Ptr expression;
    std::vector<std::uint32_t> expected;
  };
  // Some results worth tracing: 3 is no root of {1, 3} because it descends from 1 through 2,
  // although 2 is outside the set. The range from 2 to 7 is {7, 4, 3, 2, 1, 0} less {2, 1, 0}.
  // Over 1::7, generations {2, 3} keep 3 and also 7, which is two steps away through 4 even though
  // it is three through 3. Latest two picks 5 by time, then 7 over 4 on the tie, and lists them by
  // position, not by time.
  Case cases[] = {
      {"repeated ids once, descending", at({2, 7, 2, 0}), {7, 2, 0}},
      {"generation end clamped", ancestors(at({3}), {0, 4294967296}), {3, 2, 1, 0}},
      {"generation 1..2", ancestors(at({7}), {1, 2}), {4, 3}},
      {"bisect picks the middle", make_index_expression(E::Bisect{at({6, 3, 2, 1})}), {2}},
      {"bisect of one", make_index_expression(E::Bisect{at({6})}), {6}},
      {"reachable stays in its component",
       make_index_expression(E::Reachable{at({2}), at({0, 1, 2, 5, 6})}),
       {2, 1, 0}},
      {"roots without the child between", make_index_expression(E::Roots{at({1, 3})}), {1}},
      {"roots with the child between", make_index_expression(E::Roots{at({1, 2, 3})}), {1}},
      {"range whose heads are roots", range(at({3}), at({3})), {}},
      {"range", range(at({2}), at({7})), {7, 4, 3}},
      {"fork point of nothing", make_index_expression(E::ForkPoint{at({})}), {}},
      {"fork point", make_index_expression(E::ForkPoint{at({3, 4})}), {1}},
      {"fork point of unrelated", make_index_expression(E::ForkPoint{at({3, 6})}), {}},
      {"children of roots", dag_range(at({1}), at({7}), {1, 2}), {4, 2}},
      {"dag range", dag_range(at({2}), at({7})), {7, 3, 2}},
      {"dag range generations", dag_range(at({1}), at({7}), {2, 3}), {7, 3}},
      {"heads", make_index_expression(E::Heads{ancestors(at({3, 4, 6}))}), {6, 4, 3}},
      {"latest of none", make_index_expression(E::Latest{at({7, 6}), 0}), {}},
      // Committer times: 3 -> 0, 4 -> 1000, 7 -> 1000, 5 -> 2000.
      {"latest keeps the higher position on a tie",
       make_index_expression(E::Latest{at({3, 4, 7}), 1}),
       {7}},
      {"latest two", make_index_expression(E::Latest{at({3, 4, 5, 7}), 2}), {7, 5}},
      {"coalesce takes the first non-empty",
       make_index_expression(E::Coalesce{at({}), at({4})}),
       {4}},
      {"coalesce keeps the first", make_index_expression(E::Coalesce{at({2}), at({4})}), {2}},
  };
  for (Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.name;

  // Without a filter the parents range plays no part.
  for (ParentsRange parents : {kAllParents, ParentsRange{0, 1}}) {
    // Commit 6 stays although it shares no history with root 0: a root removes its own ancestors
    // and nothing else.
    EXPECT_EQ(eval(make_index_expression(E::HeadsRange{at({0}), at({7, 6}), parents, nullptr})),
              (std::vector<std::uint32_t>{7, 6}));
  }
  // With a filter that rejects the merge, first parents lead to 3 only.
  auto not_merges = [] {
    return make_index_predicate(
        P::NotIn{filter(RevsetPredicate::ParentCount{ParentsRange{2, UINT32_MAX}})});
  };
  // The merge 7 is rejected, so the search goes on to its parents. Following first parents reaches
  // 3 and misses 4; the next check follows both and finds 4 and 3.
  EXPECT_EQ(eval(make_index_expression(E::HeadsRange{at({0}), at({7}), {0, 1}, not_merges()})),
            (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(eval(make_index_expression(E::HeadsRange{at({0}), at({7}), kAllParents, not_merges()})),
            (std::vector<std::uint32_t>{4, 3}));
}

TEST_F(RevsetEngineCasesTest, StoreFailures) {
  repo_->memory.backend->fail_reads = true;
  // Commits cached while the repository was built could otherwise still be served, and the failing
  // backend would not be reached.
  repo_->memory.store->clear_caches();
  auto description = [] {
    return filter(RevsetPredicate::Description{pattern(StringPattern::substring(""))});
  };
  // A filter yields the failure as an item and goes on.
  std::unique_ptr<PositionRevset> set = evaluate_expression(
      repo_->context(), *make_index_expression(E::FilterWithin{at({2, 1}), description()}));
  std::unique_ptr<PositionWalk> walk = set->positions();
  // One error item per candidate: 2 and 1 both need their commit read. Evaluation itself succeeded
  // above, because the filter runs during the walk.
  for (int i = 0; i < 2; ++i) {
    std::optional<PositionItem> item = walk->next(repo_->idx());
    ASSERT_TRUE(item && item->is_error());
    try {
      std::rethrow_exception(item->error());
    } catch (const RevsetEvaluationError& error) {
      EXPECT_EQ(error.kind(), RevsetEvaluationError::Kind::Backend);
      ASSERT_NE(error.backend_error(), nullptr);
    }
  }
  EXPECT_FALSE(walk->next(repo_->idx()));
  // Eager kinds end the evaluation with it.
  EXPECT_EQ(error_of(make_index_expression(E::Latest{at({2, 1}), 1})),
            "Unexpected error from commit backend");
  // Heads has to pull its operand's items while evaluating, so the error item of the lazy filter
  // becomes a thrown error here.
  EXPECT_EQ(error_of(make_index_expression(
                E::Heads{make_index_expression(E::FilterWithin{at({2}), description()})})),
            "Unexpected error from commit backend");
  // Coalesce keeps a first operand whose first step fails.
  set = evaluate_expression(
      repo_->context(),
      *make_index_expression(
          E::Coalesce{make_index_expression(E::FilterWithin{at({2}), description()}), at({4})}));
  walk = set->positions();
  // The failed item counts as a first step, so the first operand is not taken for empty and the
  // fallback to 4 is not used.
  std::optional<PositionItem> first = walk->next(repo_->idx());
  EXPECT_TRUE(first && first->is_error());
  // Predicates that read only the index still answer.
  EXPECT_EQ(eval(make_index_expression(E::FilterWithin{
                ancestors(at({7})), filter(RevsetPredicate::ParentCount{{2, UINT32_MAX}})})),
            std::vector<std::uint32_t>{7});
}

// Chains of tens of thousands of operators, as long operator texts lower to, evaluate without
// exhausting the stack and give the right set.
TEST_F(RevsetEngineCasesTest, DeepChains) {
  // The chains are also destroyed within this test, so releasing an expression has to cope with
  // the same depth as evaluating it.
  constexpr int kLength = 20'000;
  E::Ptr unions = at({0});
  E::Ptr alternating = ancestors(at({7}));
  E::Ptr filters = ancestors(at({7}));
  P::Ptr predicates = filter(RevsetPredicate::ParentCount{{0, 2}});
  for (int i = 0; i < kLength; ++i) {
    unions =
        make_index_expression(E::Union{std::move(unions), at({static_cast<std::uint32_t>(i % 8)})});
    // Alternating the two operators keeps the chain from being a run of one kind. Removing 0 from
    // the ancestors of 7 changes the set once; the later steps leave {7, 4, 3, 2, 1} as it is.
    if (i % 2 == 0) {
      alternating = make_index_expression(E::Difference{std::move(alternating), at({0})});
    } else {
      alternating =
          make_index_expression(E::Intersection{std::move(alternating), ancestors(at({7}))});
    }
    filters = make_index_expression(
        E::FilterWithin{std::move(filters), filter(RevsetPredicate::ParentCount{{0, 2}})});
    // Negations are added in pairs, 40,000 in total, so they cancel and the predicate still means
    // fewer than two parents, which drops 7.
    predicates =
        make_index_predicate(P::NotIn{make_index_predicate(P::NotIn{std::move(predicates)})});
  }
  EXPECT_EQ(eval(unions), (std::vector<std::uint32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(eval(alternating), (std::vector<std::uint32_t>{7, 4, 3, 2, 1}));
  EXPECT_EQ(eval(filters), (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(eval(make_index_expression(E::FilterWithin{ancestors(at({7})), std::move(predicates)})),
            (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
}

// Ranges against git rev-list on the same history.
TEST(RevsetEngineGitTest, RangesAgreeWithGitRevList) {
  testing::TempDir dir;
  const TestGraph graph = testing::random_test_graph(300, 11);
  const std::filesystem::path git_dir = dir.path() / "repo";
  // The ids come from git's own commits, so they can be passed to git and looked up in its output.
  // Position i in the index is commit i of the graph.
  const std::vector<CommitId> ids = testing::write_git_graph(git_dir, graph);
  std::vector<std::uint64_t> changes(graph.size());
  // Each commit gets a change of its own.
  for (std::size_t i = 0; i < changes.size(); ++i) changes[i] = i;
  const CompositeIndex index =
      testing::build_test_index(dir.path(), graph, ids, changes, {100, 200}, true);
  const EngineContext context{testing::make_memory_store().store, index, nullptr};
  std::map<CommitId, std::uint32_t> position_of;
  for (std::uint32_t i = 0; i < ids.size(); ++i) position_of[ids[i]] = i;

  // Takes its arguments by value because it puts the command in front of them. The result is a
  // set, as git's output order need not match index positions, and an id outside the graph makes
  // the lookup throw.
  auto git_set = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "rev-list"});
    std::istringstream lines(testing::run_ok(git_dir, args));
    PositionSet out;
    for (std::string line; std::getline(lines, line);) {
      out.insert(position_of.at(object_id_from_hex<CommitId>(line)));
    }
    return out;
  };
  auto ours = [&](const E::Ptr& e) {
    std::unique_ptr<PositionRevset> set = evaluate_expression(context, *e);
    std::unique_ptr<PositionWalk> walk = set->positions();
    return testing::positions_of(collect_positions(*walk, index));
  };
  auto id_of = [&](std::uint32_t i) { return commits({ids[i]}); };

  std::mt19937 rng(5);
  int non_trivial = 0;
  for (int round = 0; round < 12; ++round) {
    // The pair is unordered: x may be an ancestor or descendant of y, unrelated to it, or y
    // itself, and git gives the expected answer for each situation.
    const auto x = static_cast<std::uint32_t>(rng() % 300);
    const auto y = static_cast<std::uint32_t>(rng() % 300);
    const std::string hx = ids[x].hex();
    const std::string hy = ids[y].hex();
    SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y));
    EXPECT_EQ(ours(ancestors(id_of(y))), git_set({hy}));
    const PositionSet between = git_set({hy, "^" + hx});
    EXPECT_EQ(ours(range(id_of(x), id_of(y))), between);
    // Counts the non-empty ranges, so that the final check can tell that the comparison was not
    // passing on empty sets alone.
    non_trivial += !between.empty();
    EXPECT_EQ(ours(ancestors(id_of(y), kUnboundedGenerations, {0, 1})),
              git_set({"--first-parent", hy}));
    // x::y is x..y along the ancestry path, plus x itself when it is an ancestor of y.
    PositionSet path = git_set({"--ancestry-path", hx + ".." + hy});
    // Git's x..y leaves x out, but a dag range includes its roots. With x equal to y, git prints
    // nothing while x::x is {x}, and this line supplies that member.
    if (git_set({hy}).contains(x)) path.insert(x);
    EXPECT_EQ(ours(dag_range(id_of(x), id_of(y))), path);
  }
  EXPECT_GT(non_trivial, 3);

  // Heads of a few commits against git merge-base --independent.
  for (int round = 0; round < 6; ++round) {
    // Prints the given commits that cannot be reached from another one in the list, which is what
    // Heads computes. Unlike git_set, this list must name the program itself.
    std::vector<std::string> args = {"git", "merge-base", "--independent"};
    std::vector<CommitId> some;
    for (int k = 0; k < 4; ++k) {
      // Picks from the 50 newest positions, with replacement, so a commit may be listed twice and
      // must still count once.
      const auto i = static_cast<std::uint32_t>(250 + rng() % 50);
      some.push_back(ids[i]);
      args.push_back(ids[i].hex());
    }
    std::istringstream lines(testing::run_ok(git_dir, args));
    PositionSet expected;
    for (std::string line; std::getline(lines, line);) {
      expected.insert(position_of.at(object_id_from_hex<CommitId>(line)));
    }
    EXPECT_EQ(ours(make_index_expression(E::Heads{commits(some)})), expected);
  }
}

}  // namespace revset_engine_test
}  // namespace qv
