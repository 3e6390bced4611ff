/*
 * Exercises RevsetImpl over scripted position walks, in which a negative entry is a failing step,
 * and once through the index's own evaluation. The fixture supplies a repository of ten commits,
 * so the positions in a script run from 0 to 9 and id() gives the matching commit id. Step counts
 * read from the script show how far a walk was pulled.
 */
#include "qv/index/revset_impl.h"

#include <gtest/gtest.h>

#include "qv/index/revset_test_util.h"

namespace qv {
namespace {

using testing::scripted;
using testing::ScriptedRevset;
using Pos = GlobalCommitPosition;

class RevsetImplTest : public ::testing::Test {
 protected:
  RevsetImplTest() : repo_(testing::make_test_repo(testing::random_test_graph(10, 4), {}, {4})) {}

  const CommitId& id(std::uint32_t pos) const { return repo_->ids[pos]; }
  // The set over a script; `steps` observes how far its walks went.
  RevsetImpl revset(testing::Script script, const ScriptedRevset** steps = nullptr) const {
    std::unique_ptr<ScriptedRevset> set = scripted(std::move(script));
    // The raw pointer stays good after the move below, because only ownership passes to the
    // RevsetImpl; it must not be used once that set is gone.
    if (steps) *steps = set.get();
    return RevsetImpl(std::move(set), repo_->idx());
  }
  std::vector<CommitId> ids(std::initializer_list<std::uint32_t> positions) const {
    std::vector<CommitId> out;
    for (std::uint32_t p : positions) out.push_back(id(p));
    return out;
  }
  static std::vector<CommitId> drain(RevsetIterator<CommitId>& it) {
    std::vector<CommitId> out;
    while (std::optional<CommitId> next = it.next()) out.push_back(*next);
    return out;
  }

  std::unique_ptr<testing::TestRepo> repo_;
};

TEST_F(RevsetImplTest, EmptySet) {
  const RevsetImpl set = revset({});
  EXPECT_EQ(set.iter_commit_ids()->next(), std::nullopt);
  EXPECT_EQ(set.iter_commit_change_ids()->next(), std::nullopt);
  EXPECT_EQ(set.graph_nodes()->next(), std::nullopt);
  EXPECT_TRUE(set.is_empty_set());
  EXPECT_EQ(set.count_estimate_pair(), (std::pair<std::size_t, std::optional<std::size_t>>{0, 0}));
  const RevsetContainmentFn contains = set.containment_fn();
  // No position is ever cached here, so each question asks the finished walk again and has to get
  // false.
  for (const CommitId& commit : repo_->ids) EXPECT_FALSE(contains(commit));
}

TEST_F(RevsetImplTest, ListsCountsAndFailures) {
  const RevsetImpl set = revset({7, 4, 2});
  EXPECT_FALSE(set.is_empty_set());
  EXPECT_EQ(set.count_estimate_pair(), (std::pair<std::size_t, std::optional<std::size_t>>{3, 3}));
  // Two iterators stepped alternately each give the whole list.
  std::unique_ptr<RevsetIterator<CommitId>> a = set.iter_commit_ids();
  std::unique_ptr<RevsetIterator<CommitId>> b = set.iter_commit_ids();
  std::vector<CommitId> from_a, from_b;
  // Four rounds for three members: in the last one both iterators are at their end.
  for (int i = 0; i < 4; ++i) {
    if (auto x = a->next()) from_a.push_back(*x);
    if (auto y = b->next()) from_b.push_back(*y);
  }
  EXPECT_EQ(from_a, ids({7, 4, 2}));
  EXPECT_EQ(from_b, ids({7, 4, 2}));
  std::unique_ptr<RevsetIterator<std::pair<CommitId, ChangeId>>> pairs =
      set.iter_commit_change_ids();
  EXPECT_EQ(pairs->next(), (std::pair{id(7), repo_->idx().commit_entry_at(Pos{7}).change_id()}));

  // A first step that fails counts as a member, fails the count, and is an item of the listing
  // after which the listing goes on.
  const RevsetImpl failing = revset({-1, 3});
  EXPECT_FALSE(failing.is_empty_set());
  EXPECT_THROW(failing.count_estimate_pair(), RevsetEvaluationError);
  std::unique_ptr<RevsetIterator<CommitId>> it = failing.iter_commit_ids();
  EXPECT_THROW(it->next(), RevsetEvaluationError);
  EXPECT_EQ(it->next(), id(3));
  EXPECT_EQ(it->next(), std::nullopt);
  EXPECT_EQ(revset({3, 1}).debug_string(), "RevsetImpl { inner: Scripted, .. }");
}

TEST_F(RevsetImplTest, ContainmentPullsOnlyAsDeepAsAsked) {
  const ScriptedRevset* script = nullptr;
  const RevsetImpl set = revset({9, 7, 5, 3, 1}, &script);
  const RevsetContainmentFn contains = set.containment_fn();
  // Not indexed: false without a step.
  EXPECT_FALSE(contains(testing::test_commit_id(777)));
  EXPECT_EQ(script->steps(), 0);
  EXPECT_TRUE(contains(id(7)));
  // The two steps are 9 and 7; the walk stops at the position asked for.
  EXPECT_EQ(script->steps(), 2);
  // Ascending questions: the lowest pulls the walk down, the rest come from the cache.
  EXPECT_TRUE(contains(id(3)));
  EXPECT_EQ(script->steps(), 4);
  // All four lie above 3, the lowest position taken. The script holds odd positions only, hence
  // the parity test.
  for (std::uint32_t pos : {4, 5, 6, 9}) EXPECT_EQ(contains(id(pos)), pos % 2 == 1) << pos;
  EXPECT_EQ(script->steps(), 4);
  EXPECT_FALSE(contains(id(0)));
  EXPECT_TRUE(contains(id(1)));
  // Asking for 0 takes the last member, 1, and then the end of the walk, which counts as a step; 1
  // is then found in the cache.
  EXPECT_EQ(script->steps(), 6);

  // A failure reaches the caller; what was cached stays.
  const RevsetImpl failing = revset({8, -2, 6});
  const RevsetContainmentFn contains_failing = failing.containment_fn();
  // Asking for 6 caches 8 and then meets the failure. The second question for 6 goes on with the
  // walk past the failed step.
  EXPECT_THROW(contains_failing(id(6)), RevsetEvaluationError);
  EXPECT_TRUE(contains_failing(id(8)));
  EXPECT_TRUE(contains_failing(id(6)));
}

TEST_F(RevsetImplTest, EvaluatesThroughTheIndexQueries) {
  const IndexQueries& queries = repo_->idx();
  std::unique_ptr<Revset> set = queries.evaluate_to_revset(
      *make_index_expression(IndexExpression::Commits{ids({2, 9, 2})}), repo_->store());
  std::unique_ptr<RevsetIterator<CommitId>> it = set->iter_commit_ids();
  // Commits given as 2, 9, 2 come back newest first with the duplicate gone.
  EXPECT_EQ(drain(*it), ids({9, 2}));
  // An id that is not indexed fails the evaluation itself, before there is a set to iterate.
  EXPECT_THROW(queries.evaluate_to_revset(
                   *make_index_expression(IndexExpression::Commits{{testing::test_commit_id(1)}}),
                   repo_->store()),
               RevsetEvaluationError);
}

}  // namespace
}  // namespace qv
