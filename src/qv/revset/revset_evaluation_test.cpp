/*
 * Checks the sets that revset trees evaluate to in three ways: against hand-written sets on a
 * five-commit graph, against the same random tree evaluated without optimisation, and against
 * git's own answers on a generated repository. A FakeRepo joins a store, an index and chosen
 * visible heads, and so decides which commits are hidden. A further test covers a commit the index
 * does not hold. Results pass through members(), so the comparisons say nothing about order.
 */
#include "qv/revset/revset_evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/index/revset_test_util.h"
#include "qv/op/op_store.h"
#include "qv/revset/fake_repo_access.h"

namespace qv {
namespace revset_evaluation_test {

using N = ResolvedRevsetNode;
using Ptr = ResolvedRevsetNodePtr;

using qv::testing::FakeRepo;

// Drains the iterator until next() returns an empty value. The std::set drops order and folds
// repeats, so callers compare membership alone.
std::set<CommitId> members(const Revset& revset) {
  std::set<CommitId> out;
  auto it = revset.iter_commit_ids();
  while (auto id = it->next()) out.insert(*id);
  return out;
}

Ptr commits(std::vector<CommitId> ids) { return new_commits_node(std::move(ids)); }
Ptr all() { return new_revset_node(N::All{}); }

// 0 <- 1 <- 2 (visible head), 1 <- 3 (hidden), 3 <- 4 (hidden).
TEST(RevsetEvaluationTest, HiddenCommitsNamedInTheExpressionStayReachable) {
  // Each inner list gives the parents of the commit at that position: {3} in fifth place makes 3
  // the parent of 4.
  auto repo = testing::make_test_repo({{}, {0}, {1}, {1}, {3}}, {});
  const auto& id = repo->ids;
  FakeRepo access(repo->store(), repo->idx(), {id[2]});
  struct Case {
    const char* name;
    Ptr tree;
    std::set<CommitId> expected;
  };
  // Naming a hidden commit brings in that commit and its ancestors, but not its descendants: the
  // descendants of 3 are {3}, since 4 is not named. Complements use the wider set too. With 3
  // named the commits in play are 0, 1, 2 and 3; taking away the ancestors of 3, which are 0, 1
  // and 3, leaves {2}.
  const Case cases[] = {
      {"all", all(), {id[0], id[1], id[2]}},
      {"descendants of a visible commit", new_descendants_node(commits({id[1]})), {id[1], id[2]}},
      {"descendants of a hidden commit", new_descendants_node(commits({id[3]})), {id[3]}},
      {"hidden commit within all", new_intersection_node(all(), commits({id[4]})), {id[4]}},
      {"all with a hidden commit",
       new_union_node(all(), commits({id[3]})),
       {id[0], id[1], id[2], id[3]}},
      {"complement of a hidden commit's ancestors",
       new_not_in_node(new_ancestors_node(commits({id[3]}))),
       {id[2]}},
      {"heads of all with a hidden commit",
       new_heads_node(new_union_node(all(), commits({id[4]}))),
       {id[2], id[4]}},
      {"hidden range", new_range_node(commits({id[1]}), commits({id[4]})), {id[3], id[4]}},
      {"children of the root visible", new_children_node(commits({id[0]})), {id[1]}},
      {"none", new_none_node(), {}},
  };
  // Both entry points must give the expected set, so recording the named commits cannot depend on
  // the optimiser's rewrites.
  for (const Case& c : cases) {
    EXPECT_EQ(members(*optimize_and_evaluate(c.tree, access)), c.expected) << c.name;
    EXPECT_EQ(members(*evaluate_without_optimisation(c.tree, access)), c.expected) << c.name;
  }
  EXPECT_EQ(members(*evaluate_range_commits(access, std::vector{id[2]}, {})),
            (std::set{id[0], id[1], id[2]}));
  EXPECT_EQ(members(*evaluate_range_commits(access, std::vector{id[2]}, std::vector{id[2]})),
            std::set<CommitId>{});
  // Without heads there is nothing to subtract from, so the range is empty whatever the roots are.
  EXPECT_EQ(members(*evaluate_range_commits(access, {}, std::vector{id[1]})), std::set<CommitId>{});
}

TEST(RevsetEvaluationTest, UnindexedCommitFailsTheEvaluation) {
  auto repo = testing::make_test_repo({{}, {0}}, {});
  FakeRepo access(repo->store(), repo->idx(), {repo->ids[1]});
  const CommitId unknown = testing::test_commit_id(424242);
  try {
    optimize_and_evaluate(new_ancestors_node(commits({unknown})), access);
    FAIL() << "evaluated";
  } catch (const RevsetEvaluationError& e) {
    EXPECT_EQ(e.message(), "Commit ID " + unknown.hex() +
                               " not found in index (index or view might be corrupted)");
  }
}

// Random trees give the same sets optimised and not: the optimiser's rewrites keep meaning.
TEST(RevsetEvaluationTest, OptimisedAndUnoptimisedTreesAgree) {
  std::mt19937 rng(22);
  auto repo = testing::make_test_repo(testing::random_test_graph(60, 9),
                                      testing::random_test_fields(60, rng));
  const auto& ids = repo->ids;
  // Heads: a few commits, some of them not heads of the graph (others become hidden).
  std::set<CommitId> heads;
  for (int i = 0; i < 3; ++i) heads.insert(ids[rng() % ids.size()]);
  FakeRepo access(repo->store(), repo->idx(), heads);

  // At depth 0 the draw is limited to kinds 0 to 3, which have no operands, so the recursion ends.
  // A std::function is used because the lambda calls itself through sub(), which a lambda declared
  // with auto could not do.
  std::function<Ptr(int)> random_tree = [&](int depth) -> Ptr {
    const int kind = static_cast<int>(rng() % (depth <= 0 ? 4 : 20));
    auto sub = [&] { return random_tree(depth - 1); };
    // The start never passes the end: the last case draws a start of 0 to 2 and an end of 2 to 4,
    // so {2, 2}, a range with no generations, is tried as well.
    auto gen = [&]() -> GenerationRange {
      switch (rng() % 4) {
        case 0:
          return kUnboundedGenerations;
        case 1:
          return {1, 2};
        case 2:
          return {rng() % 3, std::numeric_limits<std::uint64_t>::max()};
        default:
          return {rng() % 3, 2 + rng() % 3};
      }
    };
    auto parents = [&]() -> ParentsRange {
      return rng() % 3 == 0 ? ParentsRange{0, 1} : kAllParents;
    };
    switch (kind) {
      case 0:
        return commits({ids[rng() % ids.size()]});
      case 1:
        return all();
      case 2:
        return new_revset_node(N::Filter{RevsetPredicate{RevsetPredicate::HasConflict{}}});
      case 3:
        return rng() % 2 ? new_none_node() : new_visible_heads_node();
      case 4:
        return new_revset_node(N::Ancestors{sub(), gen(), parents()});
      case 5:
        return new_descendants_range_node(sub(), gen());
      case 6:
        return new_revset_node(N::Range{sub(), sub(), gen(), parents()});
      case 7:
        return new_dag_range_node(sub(), sub());
      case 8:
        return new_heads_node(sub());
      case 9:
        return new_roots_node(sub());
      // Set operators own several case labels and so are drawn more often: an intersection 3 times
      // in 20, a heads node once.
      case 10:
      case 11:
        return new_union_node(sub(), sub());
      case 12:
      case 13:
      case 14:
        return new_intersection_node(sub(), sub());
      case 15:
      case 16:
        return new_difference_node(sub(), sub());
      case 17:
        return new_not_in_node(sub());
      case 18:
        return new_revset_node(N::Present{sub()});
      default:
        return new_revset_node(N::VisibleHeadsOrReferenced{});
    }
  };
  for (int round = 0; round < 300; ++round) {
    Ptr tree = random_tree(4);
    EXPECT_EQ(members(*optimize_and_evaluate(tree, access)),
              members(*evaluate_without_optimisation(tree, access)))
        << debug_string(*tree);
  }
}

TEST(RevsetEvaluationGitTest, RangesAndHeadsAgreeWithGit) {
  testing::TempDir dir;
  const testing::TestGraph graph = testing::random_test_graph(300, 17);
  const std::filesystem::path git_dir = dir.path() / "repo";
  const std::vector<CommitId> ids = testing::write_git_graph(git_dir, graph);
  std::vector<std::uint64_t> changes(graph.size());
  for (std::size_t i = 0; i < changes.size(); ++i) changes[i] = i;
  const CompositeIndex index =
      testing::build_test_index(dir.path(), graph, ids, changes, {150}, true);
  // Starts from the full set and removes the parents of each commit. What is left are the heads of
  // the graph, so no commit is hidden and git sees the same history.
  std::set<CommitId> heads(ids.begin(), ids.end());
  for (const auto& parents : graph) {
    for (std::uint32_t p : parents) heads.erase(ids[p]);
  }
  FakeRepo access(testing::make_memory_store().store, index, heads);

  // Runs git in the repository and reads one hex commit id per output line; no output gives an
  // empty set. The arguments must include a subcommand, since args[1] is read below.
  auto git = [&](std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = args;
    spec.cwd = git_dir;
    const ProcessOutput result = run_process(spec);
    // merge-base exits with 1 when the commits have no common ancestor.
    const bool no_merge_base = args[1] == "merge-base" && result.stdout_data.empty() &&
                               result.status_text() == "exit status 1";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // set.
    EXPECT_TRUE(result.success() || no_merge_base)
        << result.status_text() << ": " << result.stderr_data;
    std::istringstream lines(result.stdout_data);
    std::set<CommitId> out;
    for (std::string line; std::getline(lines, line);)
      out.insert(object_id_from_hex<CommitId>(line));
    return out;
  };
  auto ours = [&](Ptr tree) { return members(*optimize_and_evaluate(std::move(tree), access)); };
  auto one = [&](const CommitId& id) { return commits({id}); };
  auto anc = [&](const CommitId& id) { return new_ancestors_node(one(id)); };

  std::mt19937 rng(3);
  int ranges_non_empty = 0;
  int fork_points_found = 0;
  for (int round = 0; round < 10; ++round) {
    const CommitId& x = ids[rng() % ids.size()];
    const CommitId& y = ids[rng() % ids.size()];
    const CommitId& z = ids[rng() % ids.size()];
    const std::string hx = x.hex(), hy = y.hex(), hz = z.hex();
    SCOPED_TRACE(hx + " " + hy + " " + hz);
    const std::set<CommitId> between = git({"git", "rev-list", hy, "^" + hx});
    // Counts the rounds with a real range, so that the check after the loop fails if nearly all
    // comparisons were between empty sets.
    ranges_non_empty += !between.empty();
    EXPECT_EQ(ours(new_range_node(one(x), one(y))), between);
    EXPECT_EQ(ours(anc(x)), git({"git", "rev-list", hx}));
    EXPECT_EQ(ours(new_difference_node(anc(x), anc(y))), git({"git", "rev-list", hx, "^" + hy}));
    EXPECT_EQ(members(*evaluate_range_commits(access, std::vector{x, y}, std::vector{z})),
              git({"git", "rev-list", hx, hy, "^" + hz}));
    // git leaves x out of x..y, while a DAG range holds both of its ends. So x is added back when
    // y can reach it; with x equal to y git prints nothing and the expected set becomes {x}.
    std::set<CommitId> path = git({"git", "rev-list", "--ancestry-path", hx + ".." + hy});
    if (git({"git", "rev-list", hy}).contains(x)) path.insert(x);
    EXPECT_EQ(ours(new_dag_range_node(one(x), one(y))), path);
    EXPECT_EQ(ours(new_heads_node(commits({x, y, z}))),
              git({"git", "merge-base", "--independent", hx, hy, hz}));
    // Adding all the ancestors must not change the result: the heads are those of {x, y} alone.
    EXPECT_EQ(ours(new_heads_node(new_union_node(anc(x), anc(y)))),
              git({"git", "merge-base", "--independent", hx, hy}));
    // The fork point is compared with the best common ancestors of both commits; unrelated commits
    // must give an empty set on both sides.
    const std::set<CommitId> fork_point = git({"git", "merge-base", "--octopus", "--all", hx, hy});
    fork_points_found += !fork_point.empty();
    EXPECT_EQ(ours(new_revset_node(N::ForkPoint{commits({x, y})})), fork_point);
  }
  EXPECT_GE(ranges_non_empty, 3);
  EXPECT_GE(fork_points_found, 3);
}

}  // namespace revset_evaluation_test
}  // namespace qv
