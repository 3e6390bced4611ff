/*
 * Checks the queries of a composite commit index against three independent sources of truth. The
 * largest tests write a random 3000-commit graph to a repository once per suite and compare the
 * index with what `git` prints or exits with. Medium tests compare position queries with ancestor
 * sets computed by brute force on graphs of 150 commits, and small ones use hand-made graphs whose
 * answers can be read off. A commit's position is its number in the test graph, and parents have
 * lower numbers than children, which the reference computations rely on. The graphs are cut into
 * several segments so that answers have to be put together across segment borders.
 */
#include "qv/index/composite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/index_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Pos = GlobalCommitPosition;
using testing::TempDir;
using testing::test_change_id;
using testing::test_commit_id;
using testing::TestGraph;

// Commit i gets change number i, so no two commits share a change unless a test overwrites entries
// afterwards.
std::vector<std::uint64_t> distinct_changes(std::size_t n) {
  std::vector<std::uint64_t> changes(n);
  for (std::size_t i = 0; i < n; ++i) changes[i] = i;
  return changes;
}

std::vector<CommitId> test_ids(std::size_t n) {
  std::vector<CommitId> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(test_commit_id(i));
  return ids;
}

// A set drops order and repeats, so tests that care about either must check the vector separately.
std::set<std::string> hex_set(const std::vector<CommitId>& ids) {
  std::set<std::string> out;
  for (const CommitId& id : ids) out.insert(id.hex());
  return out;
}

// Skips blank lines, so empty output from `git` becomes an empty set rather than a set holding an
// empty string.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

// The answers of `git` on the same graph. The test graph is written once for all tests.
class GitOracleTest : public ::testing::Test {
 protected:
  // The seed is fixed, so every run sees the same graph. `ids_` must come after `graph_` and
  // `tmp_`, as it is made by writing that graph into that directory.
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    graph_ = new TestGraph(testing::random_test_graph(3000, 42));
    ids_ = new std::vector<CommitId>(testing::write_git_graph(tmp_->path() / "repo", *graph_));
  }
  static void TearDownTestSuite() {
    delete ids_;
    delete graph_;
    delete tmp_;
  }

  // Runs `git` inside the test repository and returns its standard output. With `status` given, a
  // non-zero exit is an answer for the caller to judge, and -1 stands for a process without an
  // exit code. Without it, anything but success fails the test and shows the error output.
  static std::string git(const std::vector<std::string>& args, int* status = nullptr) {
    ProcessSpec spec;
    spec.argv = {"git"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = tmp_->path() / "repo";
    ProcessOutput out = run_process(spec);
    if (status) {
      *status = out.exit_code.value_or(-1);
    } else {
      EXPECT_TRUE(out.success()) << out.stderr_data;
    }
    return out.stdout_data;
  }

  // The index of the graph in four read-only segments and a mutable top segment.
  CompositeIndex index(const fs::path& dir, bool mutable_top) {
    // The three ends cut the 3000 positions into runs of 1600, 800, 400 and 200 commits, with
    // borders at 1600, 2400 and 2800.
    return testing::build_test_index(dir, *graph_, *ids_, distinct_changes(ids_->size()),
                                     {1600, 2400, 2800}, mutable_top);
  }

  // Owned by the suite: set before its first test and deleted after its last. `(*ids_)[i]` is the
  // commit id of node i of `*graph_`, so one number serves for the graph, the ids and the index
  // positions.
  static TempDir* tmp_;
  static TestGraph* graph_;
  static std::vector<CommitId>* ids_;
};

TempDir* GitOracleTest::tmp_ = nullptr;
TestGraph* GitOracleTest::graph_ = nullptr;
std::vector<CommitId>* GitOracleTest::ids_ = nullptr;

TEST_F(GitOracleTest, AncestryAgreesWithGitMergeBase) {
  TempDir dir;
  const std::vector<CommitId>& ids = *ids_;
  const CompositeIndex readonly_top = index(dir.path(), false);
  const CompositeIndex mutable_top = index(dir.path(), true);
  // Both forms of the index must give the same answers, so every expectation below runs on the two
  // of them.
  const std::vector<const CompositeIndex*> indexes = {&readonly_top, &mutable_top};
  std::mt19937 rng(7);
  auto pick = [&] { return ids[rng() % ids.size()]; };
  // Pairs whose descendant is at most a few hundred commits above the ancestor are often
  // ancestors; far pairs across roots are often not.
  for (int i = 0; i < 60; ++i) {
    const std::size_t d = rng() % ids.size();
    // The `min` keeps the unsigned subtraction from wrapping: with d = 100 and a drawn distance of
    // 250, a becomes 0. Odd rounds stay within 299 commits of d and even rounds may go back up to
    // 2999. A distance of 0 asks whether a commit is its own ancestor, which holds for git too.
    const std::size_t a = d - std::min<std::size_t>(d, rng() % (i % 2 ? 300 : 3000));
    int status = 0;
    git({"merge-base", "--is-ancestor", ids[a].hex(), ids[d].hex()}, &status);
    for (const CompositeIndex* idx : indexes) {
      EXPECT_EQ(idx->is_ancestor_of(ids[a], ids[d]), status == 0) << a << " " << d;
    }
  }
  for (int i = 0; i < 20; ++i) {
    // Declarators in one declaration are evaluated in order, so the draws are reproducible. As
    // arguments of a single call their order would be unspecified.
    const CommitId x = pick(), y = pick(), z = pick();
    // Git exits with status 1, printing nothing, when there is no common ancestor.
    int status = 0;
    const std::string out = git({"merge-base", "--all", x.hex(), y.hex(), z.hex()}, &status);
    EXPECT_TRUE(status == 0 || (status == 1 && out.empty())) << status;
    for (const CompositeIndex* idx : indexes) {
      // `git merge-base` compares the first commit with an imagined merge of all the others, not
      // with each of them in turn. That is why x stands alone on one side and y and z together
      // form the other.
      EXPECT_EQ(hex_set(idx->common_ancestor_heads(std::vector{x}, std::vector{y, z})),
                lines_of(out));
    }
  }
  for (int i = 0; i < 15; ++i) {
    // The picks lie between 2700 and 2899, on both sides of the segment border at 2800, so the
    // walk has to cross from the top segment into the one below.
    std::vector<CommitId> candidates;
    std::vector<std::string> args = {"merge-base", "--independent"};
    // The bound is drawn again before each pass. The list ends up with 2 to 7 entries: k = 0 and 1
    // pass under any draw, and k = 7 passes under none.
    for (std::size_t k = 0; k < 2 + rng() % 6; ++k) {
      // Nearby commits, so that some are ancestors of others; one repeated.
      candidates.push_back(ids[(rng() % 200) + 2700]);
      args.push_back(candidates.back().hex());
    }
    // Added after the arguments for git are complete, so only the index gets this repeat and has
    // to drop it.
    candidates.push_back(candidates.front());
    const std::set<std::string> want = lines_of(git(args));
    for (const CompositeIndex* idx : indexes) {
      const std::vector<CommitId> heads = idx->heads_of(candidates);
      EXPECT_EQ(hex_set(heads), want);
      // The set comparison above would hide a head returned twice; the size exposes it.
      EXPECT_EQ(want.size(), heads.size());
      for (std::size_t k = 1; k < heads.size(); ++k) {
        // Heads must come out in strictly descending position order, newest first.
        EXPECT_GT(*idx->commit_id_to_pos(heads[k - 1]), *idx->commit_id_to_pos(heads[k]));
      }
    }
  }
}

// Many commits asked about one, in one walk, against `git merge-base --is-ancestor` pair by pair:
// the one low in the index (the root, a commit just above it, a root of its own in the middle)
// and high, with candidates all over the history, near it, repeated, and the one itself.
TEST_F(GitOracleTest, AncestryOfManyAtOnceAgreesWithGitMergeBase) {
  TempDir dir;
  const std::vector<CommitId>& ids = *ids_;
  const CompositeIndex readonly_top = index(dir.path(), false);
  const CompositeIndex mutable_top = index(dir.path(), true);
  // The search stops only at a commit without parents, so the seeded graph must hold one at 1500
  // or above. Check this when changing the seed or the size.
  std::size_t middle_root = 1500;
  while (!(*graph_)[middle_root].empty()) ++middle_root;
  std::mt19937 rng(11);
  for (const std::size_t one :
       {std::size_t{0}, std::size_t{1}, middle_root, std::size_t{2000}, std::size_t{2990}}) {
    // Holds the commit itself, near neighbours and both ends of the index. `one + 7` has to stay
    // below 3000, which the highest value, 2990, allows.
    std::vector<std::size_t> picks = {one, one + 1, one + 7, 2999, 0, 1};
    for (int k = 0; k < 12; ++k) picks.push_back(rng() % ids.size());
    for (int k = 0; k < 8; ++k) picks.push_back(std::min<std::size_t>(one + rng() % 300, 2999));
    // Indexes 0 to 5 are the fixed picks above, so index 7 is the second random one. The answer
    // needs a slot for each entry, repeated or not.
    picks.push_back(picks[7]);
    std::vector<CommitId> many;
    // Slot k of both vectors belongs to `picks[k]`. The first tells whether `one` is an ancestor
    // of that pick, the second whether the pick is an ancestor of `one`. Both are true only where
    // the pick is `one` itself.
    std::vector<bool> below_of_each;
    std::vector<bool> each_below;
    for (std::size_t p : picks) {
      many.push_back(ids[p]);
      int status = 0;
      git({"merge-base", "--is-ancestor", ids[one].hex(), ids[p].hex()}, &status);
      below_of_each.push_back(status == 0);
      git({"merge-base", "--is-ancestor", ids[p].hex(), ids[one].hex()}, &status);
      each_below.push_back(status == 0);
    }
    for (const CompositeIndex* idx : {&readonly_top, &mutable_top}) {
      EXPECT_EQ(idx->is_ancestor_of_each(ids[one], many), below_of_each) << one;
      EXPECT_EQ(idx->each_is_ancestor_of(many, ids[one]), each_below) << one;
      // The answers of the interface's one-by-one form, which other indexes give.
      const IndexQueries& one_by_one = *idx;
      // The qualified name switches off virtual dispatch, so the base class's own implementation
      // runs even though the object is a `CompositeIndex`.
      EXPECT_EQ(one_by_one.IndexQueries::is_ancestor_of_each(ids[one], many), below_of_each);
      EXPECT_EQ(one_by_one.IndexQueries::each_is_ancestor_of(many, ids[one]), each_below);
    }
  }
  EXPECT_TRUE(readonly_top.is_ancestor_of_each(ids[5], {}).empty());
  EXPECT_TRUE(readonly_top.each_is_ancestor_of({}, ids[5]).empty());
}

TEST_F(GitOracleTest, AllHeadsAgreeWithGitIndependent) {
  TempDir dir;
  const CompositeIndex idx = index(dir.path(), true);
  std::vector<std::string> args = {"merge-base", "--independent"};
  for (const CommitId& id : *ids_) args.push_back(id.hex());
  std::vector<CommitId> heads;
  std::unique_ptr<CommitIdIterator> it = idx.all_heads_for_gc();
  // Must be read before the loop, since pulling ids changes it. How many heads there are is not
  // known beforehand, so the lower bound is 0 and the upper bound is the count of commits.
  EXPECT_EQ(it->size_hint(), (std::pair<std::size_t, std::optional<std::size_t>>(0, 3000)));
  while (std::optional<CommitId> id = it->next()) heads.push_back(*id);
  EXPECT_EQ(hex_set(heads), lines_of(git(args)));
  EXPECT_EQ(it->size_hint().second, 0u);
  for (std::size_t k = 1; k < heads.size(); ++k) {
    // This iterator yields ascending positions, the reverse of the order that `heads_of` returns.
    EXPECT_LT(*idx.commit_id_to_pos(heads[k - 1]), *idx.commit_id_to_pos(heads[k]));
  }
}

TEST_F(GitOracleTest, ShortestPrefixesAgreeWithGitRevParse) {
  TempDir dir;
  const CompositeIndex idx = index(dir.path(), true);
  // Git also counts the one non-commit object, the empty tree, and never abbreviates below 4.
  const CommitId empty_tree =
      object_id_from_hex<CommitId>("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  // One `git log` abbreviates every id as `git rev-parse --short` does; rev-parse itself takes
  // one id per run, so it checks the ids that need the most digits.
  std::vector<std::string> args = {"log", "--no-walk=unsorted", "--format=%h", "--abbrev=4"};
  // With `--no-walk=unsorted` the output keeps the order of the arguments, so line i belongs to id
  // i and the loop below can read the two in step.
  for (const CommitId& id : *ids_) args.push_back(id.hex());
  std::istringstream out(git(args));
  std::size_t longest = 0;
  std::vector<std::pair<std::size_t, CommitId>> by_length;
  for (const CommitId& id : *ids_) {
    std::string short_form;
    std::getline(out, short_form);
    const std::size_t ours = idx.shortest_unique_prefix_length(id);
    longest = std::max(longest, ours);
    by_length.emplace_back(ours, id);
    // An id that shares k leading digits with the tree needs k + 1 digits to differ from it. The
    // index holds commits only, so its own length does not count the tree.
    const std::size_t with_tree = shared_hex_digit_count(id.bytes(), empty_tree.bytes()) + 1;
    // Git's length is the largest of three demands. With 3 digits needed among commits and 1
    // against the tree, for example, it still prints 4.
    EXPECT_EQ(short_form.size(), std::max<std::size_t>({4, ours, with_tree})) << id.hex();
    EXPECT_EQ(idx.lookup_commit_id_prefix(*hex_prefix_decode(id.hex().substr(0, ours))),
              IdPrefixMatch<CommitId>::unique(id));
    if (ours > 1) {
      // One digit less has to match several commits, which proves that the length is the shortest
      // and not merely sufficient. With a length of 1 the shorter prefix would be empty, so that
      // case is left out.
      EXPECT_TRUE(idx.lookup_commit_id_prefix(*hex_prefix_decode(id.hex().substr(0, ours - 1)))
                      .is_ambiguous());
    }
  }
  // Puts the longest prefixes first. The check below leaves out the minimum of four digits and the
  // tree, so it holds only while these eight ids need enough digits by themselves to cover both.
  std::sort(by_length.begin(), by_length.end(), std::greater<>());
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& [ours, id] = by_length[i];
    EXPECT_EQ(git({"rev-parse", "--short=4", id.hex()}), id.hex().substr(0, ours) + "\n");
  }
  EXPECT_GE(longest, 6u) << "the graph should hold ids that need more than four digits";
}

// Reference answers computed from explicit ancestor sets.
struct BruteForce {
  // One pass is enough because parents have lower numbers: `ancestors[p]` is complete by the time
  // a child reads it. For a chain 0 - 1 - 2, the set of 2 is the union of {2} and {0, 1}.
  explicit BruteForce(const TestGraph& graph) : ancestors(graph.size()) {
    for (std::size_t i = 0; i < graph.size(); ++i) {
      ancestors[i].insert(static_cast<std::uint32_t>(i));
      for (std::uint32_t p : graph[i])
        ancestors[i].insert(ancestors[p].begin(), ancestors[p].end());
    }
  }
  std::set<std::uint32_t> ancestors_of(const std::vector<std::uint32_t>& xs) const {
    std::set<std::uint32_t> out;
    for (std::uint32_t x : xs) out.insert(ancestors[x].begin(), ancestors[x].end());
    return out;
  }
  // Members of `set` that are no proper ancestor of another member, descending.
  std::vector<std::uint32_t> heads(const std::set<std::uint32_t>& set) const {
    std::vector<std::uint32_t> out;
    // Walking the sorted set backwards gives the descending order that the index is expected to
    // return.
    for (auto it = set.rbegin(); it != set.rend(); ++it) {
      bool head = true;
      for (std::uint32_t y : set) {
        // The test for inequality is needed because each ancestor set contains its own commit;
        // without it no member would count as a head.
        if (y != *it && ancestors[y].contains(*it)) head = false;
      }
      if (head) out.push_back(*it);
    }
    return out;
  }
  // Indexed by position. Each set includes the commit itself, matching the index, where a commit
  // is its own ancestor.
  std::vector<std::set<std::uint32_t>> ancestors;
};

// Keeps order and repeats, so a test can pass unsorted lists on purpose. `values` is the way back.
std::vector<Pos> positions(const std::vector<std::uint32_t>& xs) {
  std::vector<Pos> out;
  for (std::uint32_t x : xs) out.push_back(Pos{x});
  return out;
}
std::vector<std::uint32_t> values(const std::vector<Pos>& ps) {
  std::vector<std::uint32_t> out;
  for (Pos p : ps) out.push_back(p.value);
  return out;
}

TEST(CompositeIndexTest, PositionQueriesMatchExplicitAncestorSets) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    TempDir dir;
    const TestGraph graph = testing::random_test_graph(150, seed);
    const BruteForce brute(graph);
    const CompositeIndex idx = testing::build_test_index(dir.path(), graph, test_ids(150),
                                                         distinct_changes(150), {70, 120}, true);
    std::mt19937 rng(seed);
    // Gives 0 to max - 1 entries, possibly repeated and in no order, so empty inputs are covered
    // too. The length is drawn once, when the loop starts.
    auto random_list = [&](std::size_t max) {
      std::vector<std::uint32_t> xs;
      for (std::size_t k = rng() % max; k > 0; --k) xs.push_back(rng() % 150);
      return xs;
    };
    for (std::uint32_t a = 0; a < 150; ++a) {
      for (std::uint32_t d = 0; d < 150; ++d) {
        // Covers every ordered pair, including a = d, which is true, and a > d, which is false
        // because an ancestor cannot have the higher position.
        ASSERT_EQ(idx.is_ancestor_position(Pos{a}, Pos{d}), brute.ancestors[d].contains(a))
            << a << " " << d;
      }
    }
    for (int i = 0; i < 100; ++i) {
      const std::vector<std::uint32_t> xs = random_list(4), ys = random_list(4);
      std::set<std::uint32_t> common;
      const std::set<std::uint32_t> ax = brute.ancestors_of(xs), ay = brute.ancestors_of(ys);
      std::set_intersection(ax.begin(), ax.end(), ay.begin(), ay.end(),
                            std::inserter(common, common.end()));
      EXPECT_EQ(values(idx.common_ancestors_by_position(positions(xs), positions(ys))),
                brute.heads(common));

      // `heads_by_position` demands descending input, so the list passes through a set, which
      // sorts it and drops repeats. The other queries here take the raw lists.
      std::set<std::uint32_t> candidates(xs.begin(), xs.end());
      std::vector<std::uint32_t> descending(candidates.rbegin(), candidates.rend());
      EXPECT_EQ(values(idx.heads_by_position(positions(descending))), brute.heads(candidates));

      const std::set<std::uint32_t> unwanted = brute.ancestors_of(ys);
      std::set<std::uint32_t> range;
      // The range holds what is reachable from `xs` but not from `ys`. The members of `ys` are
      // excluded as well, being in their own ancestor sets.
      for (std::uint32_t x : ax) {
        if (!unwanted.contains(x)) range.insert(x);
      }
      EXPECT_EQ(values(idx.heads_of_range(positions(ys), positions(xs))), brute.heads(range));

      // Filtered: walk down from the heads, through rejected commits along the selected parents,
      // keeping the first accepted commit of each path unless a root or a kept commit reaches it.
      const ParentsRange parents = i % 3 == 0 ? ParentsRange{0, 1} : kAllParents;
      // Accepts one position in five, shifted by the seed. With seed 1 these are 2, 7, 12 and so
      // on, as 2 * 7 + 1 = 15.
      auto accepts = [&](std::uint32_t p) { return (p * 7 + seed) % 5 == 0; };
      std::set<std::uint32_t> wanted(xs.begin(), xs.end());
      std::set<std::uint32_t> excluded = unwanted;
      std::vector<std::uint32_t> want_filtered;
      // Counts from 149 down to 0; the decrement inside the condition avoids an endless unsigned
      // loop. Parents have lower numbers, so whatever is added to `wanted` or `excluded` on the
      // way is still ahead, and one pass suffices.
      for (std::uint32_t p = 150; p-- > 0;) {
        if (!wanted.contains(p) || excluded.contains(p)) continue;
        if (accepts(p)) {
          want_filtered.push_back(p);
          // A kept commit excludes its ancestors through all of its parents, even when `parents`
          // limits the walk to the first one.
          for (std::uint32_t q : brute.ancestors[p]) {
            if (q != p) excluded.insert(q);
          }
        } else {
          const std::vector<std::uint32_t>& ps = graph[p];
          // The end of the range may lie beyond the number of parents, so it is cut to the actual
          // size; a root adds nothing.
          for (std::size_t k = parents.start; k < std::min<std::size_t>(parents.end, ps.size());
               ++k) {
            wanted.insert(ps[k]);
          }
        }
      }
      EXPECT_EQ(values(idx.heads_of_range_filtered(
                    positions(ys), positions(xs), parents,
                    [&](const CompositeIndex&, Pos p) { return accepts(p.value); })),
                want_filtered);
    }
  }
}

// Builds a chain of `n` commits with the given commit and change ids in segments ending at
// `segment_ends` (read-only) and a mutable top.
CompositeIndex chain_index(const fs::path& dir, const std::vector<CommitId>& ids,
                           const std::vector<std::uint64_t>& changes,
                           const std::vector<std::size_t>& segment_ends) {
  // Commit i has i - 1 as its only parent, so in a chain the generation number equals the
  // position. `changes` needs one entry per id.
  TestGraph graph(ids.size());
  for (std::uint32_t i = 1; i < ids.size(); ++i) graph[i] = {i - 1};
  return testing::build_test_index(dir, graph, ids, changes, segment_ends, true);
}

// Pads with zero bytes to the 20 bytes of an id, so {0xAB, 0xC1} becomes abc1 followed by 36
// zeros.
CommitId id_with(std::vector<std::uint8_t> start) {
  start.resize(20, 0);
  return CommitId(start);
}

TEST(CompositeIndexTest, PrefixesAcrossSegments) {
  TempDir dir;
  // Commits 0..2 in the base, 3..5 in the middle, 6..8 in the mutable top.
  std::vector<CommitId> ids = test_ids(9);
  ids[1] = id_with({0xAB, 0xC1});  // base
  ids[4] = id_with({0xAB, 0xC2});  // middle: shares 3 digits with ids[1], 2 with ids[7]
  ids[7] = id_with({0xAB, 0x01});  // top
  ids[5] = id_with({0x5E, 0x11});  // middle only
  const CompositeIndex idx = chain_index(dir.path(), ids, distinct_changes(9), {3, 6});
  auto prefix = [](std::string_view hex) { return *hex_prefix_decode(hex); };
  // The three ids that start with ab lie in three different segments, so the lookup must combine
  // the segments' results instead of stopping at the first match.
  EXPECT_TRUE(idx.lookup_commit_id_prefix(prefix("ab")).is_ambiguous());
  EXPECT_EQ(idx.lookup_commit_id_prefix(prefix("abc1")), IdPrefixMatch<CommitId>::unique(ids[1]));
  EXPECT_EQ(idx.lookup_commit_id_prefix(prefix("5e1")), IdPrefixMatch<CommitId>::unique(ids[5]));
  EXPECT_TRUE(idx.lookup_commit_id_prefix(prefix("ff0")).is_absent());
  // Its nearest neighbour is abc1 in the base segment: three shared digits, so four are needed.
  // For `ids[7]`, ab01, the nearest ones share only ab, which gives three.
  EXPECT_EQ(idx.shortest_unique_prefix_length(ids[4]), 4u);
  EXPECT_EQ(idx.shortest_unique_prefix_length(ids[7]), 3u);
  // An id that is not indexed has neighbours all the same.
  EXPECT_EQ(idx.shortest_unique_prefix_length(id_with({0xAB, 0xC1, 0x50})), 5u);
  EXPECT_TRUE(idx.contains_commit(ids[0]));
  EXPECT_FALSE(idx.contains_commit(id_with({0xAB})));
  EXPECT_EQ(idx.commit_id_to_pos(ids[0]), Pos{0});
  EXPECT_EQ(idx.index_generation_of(ids[8]), 8u);
  EXPECT_EQ(idx.index_generation_of(id_with({1})), std::nullopt);

  // A change with commits at 7 (base segment of a three-segment chain) and 40, 45 (top): newest
  // segment first, ascending inside it.
  TempDir dir2;
  std::vector<std::uint64_t> changes = distinct_changes(50);
  changes[7] = changes[40] = changes[45] = 1000;
  // Segments hold 0 to 19, 20 to 29 and 30 to 49. The middle one has no commit of change 1000, so
  // the lookup has to go on past it to find position 7.
  const CompositeIndex big = chain_index(dir2.path(), test_ids(50), changes, {20, 30});
  auto match = big.resolve_change_prefix_all_segments(
      hex_prefix_from_id_bytes(test_change_id(1000).bytes()));
  ASSERT_TRUE(match.is_unique());
  EXPECT_EQ(match.value().first, test_change_id(1000));
  EXPECT_EQ(values(match.value().second), (std::vector<std::uint32_t>{40, 45, 7}));
  EXPECT_TRUE(big.resolve_change_prefix_all_segments(HexPrefix()).is_ambiguous());
  // One change that spans segments, one found only in the base and one found only in the top.
  for (std::uint64_t change : {std::uint64_t{1000}, std::uint64_t{3}, std::uint64_t{31}}) {
    std::size_t common = 0;
    for (std::uint64_t other : changes) {
      // Further commits of the same change are not neighbours. Comparing 1000 with itself would
      // count every digit as shared.
      if (other != change) {
        common = std::max(common, shared_hex_digit_count(test_change_id(change).bytes(),
                                                         test_change_id(other).bytes()));
      }
    }
    EXPECT_EQ(big.shortest_unique_change_prefix(test_change_id(change)), common + 1);
  }

  // An index holding only the root: no neighbour, and the empty prefix names it.
  TempDir dir3;
  const CompositeIndex root = chain_index(dir3.path(), test_ids(1), {0}, {});
  EXPECT_EQ(root.shortest_unique_prefix_length(test_commit_id(0)), 0u);
  EXPECT_EQ(root.shortest_unique_change_prefix(test_change_id(0)), 0u);
  EXPECT_EQ(root.lookup_commit_id_prefix(HexPrefix()),
            IdPrefixMatch<CommitId>::unique(test_commit_id(0)));
}

TEST(CompositeIndexTest, SmallAncestryCases) {
  TempDir dir;
  // 0 - 1 - 2 - 4 (merge of 2 and 3), 1 - 3; 5 a second root.
  const TestGraph graph = {{}, {0}, {1}, {1}, {2, 3}, {}};
  const std::vector<CommitId> ids = test_ids(6);
  // Positions 0 to 2 are read-only and 3 to 5 mutable, so merge 4 has one parent in each segment.
  const CompositeIndex idx =
      testing::build_test_index(dir.path(), graph, ids, distinct_changes(6), {3}, true);
  EXPECT_TRUE(idx.is_ancestor_of(ids[3], ids[3]));
  EXPECT_FALSE(idx.is_ancestor_of(ids[4], ids[1]));
  EXPECT_TRUE(idx.is_ancestor_of(ids[0], ids[4]));
  EXPECT_FALSE(idx.is_ancestor_of(ids[5], ids[4]));
  EXPECT_EQ(idx.common_ancestor_heads(std::vector{ids[2]}, std::vector{ids[3]}),
            std::vector{ids[1]});
  // One side is an ancestor of the other, so the answer is that commit itself.
  EXPECT_EQ(idx.common_ancestor_heads(std::vector{ids[4]}, std::vector{ids[2]}),
            std::vector{ids[2]});
  EXPECT_EQ(idx.common_ancestor_heads(std::vector{ids[4]}, std::vector{ids[5]}),
            std::vector<CommitId>{});
  EXPECT_EQ(idx.common_ancestor_heads({}, std::vector{ids[5]}), std::vector<CommitId>{});
  // Commit 1 is dropped as an ancestor of 4, and so is its repeat. Commit 5 is unrelated and
  // stays, first because of its higher position.
  EXPECT_EQ(idx.heads_of(std::vector{ids[1], ids[4], ids[1], ids[5]}),
            (std::vector{ids[5], ids[4]}));
  EXPECT_EQ(idx.heads_of({}), std::vector<CommitId>{});
  EXPECT_EQ(idx.heads_of_range({}, positions({2, 3})), positions({3, 2}));

  // A filter that rejects a merge descends into its selected parents only.
  auto accept_below_4 = [](const CompositeIndex&, Pos p) { return p.value < 4; };
  EXPECT_EQ(idx.heads_of_range_filtered({}, positions({4}), kAllParents, accept_below_4),
            positions({3, 2}));
  EXPECT_EQ(idx.heads_of_range_filtered({}, positions({4}), ParentsRange{0, 1}, accept_below_4),
            positions({2}));
  // Root 3 excludes 3, 1 and 0. The filter rejects 4, the walk goes to its parents, and only 2 is
  // left to keep.
  EXPECT_EQ(
      idx.heads_of_range_filtered(positions({3}), positions({4}), kAllParents, accept_below_4),
      positions({2}));
  // An exception thrown by the filter must reach the caller instead of being taken as a rejection.
  EXPECT_THROW(idx.heads_of_range_filtered({}, positions({4}), kAllParents,
                                           [](const CompositeIndex&, Pos) -> bool {
                                             throw RevsetEvaluationError::other(
                                                 std::make_exception_ptr(Error("filter failed")));
                                           }),
               RevsetEvaluationError);

  EXPECT_EQ(idx.positions_to_commit_ids(positions({4, 0})), (std::vector{ids[4], ids[0]}));
  // Generations are 3 for the merge at 4 and 2 for position 2, and the second argument joins in
  // the minimum. With no positions, as in the next check, it is the result.
  EXPECT_EQ(idx.min_generation_at_positions(positions({4, 2}), 10), 2u);
  EXPECT_EQ(idx.min_generation_at_positions({}, 10), 10u);
  using Edge = dag::GraphNodeEdge<Pos>;
  const std::vector<Edge> edges = {Edge::direct(Pos{2}), Edge::missing(Pos{5})};
  EXPECT_EQ(idx.position_edges_to_id_edges(edges),
            (std::vector{dag::GraphNodeEdge<CommitId>::direct(ids[2]),
                         dag::GraphNodeEdge<CommitId>::missing(ids[5])}));
}

TEST(CompositeIndexTest, CopiesShareReadonlySegmentsAndDebugForms) {
  TempDir dir;
  CompositeIndex idx = chain_index(dir.path(), test_ids(4), distinct_changes(4), {2});
  // The copy has its own mutable segment, so the commit added next shows up in `idx` only, while
  // both still point to the same read-only parent.
  const CompositeIndex copy = idx;
  idx.index_add_commit_entry(test_commit_id(10), test_change_id(10),
                             std::vector{test_commit_id(3)});
  EXPECT_EQ(idx.index_commit_count(), 5u);
  EXPECT_EQ(copy.index_commit_count(), 4u);
  EXPECT_EQ(copy.commits().mutable_segment().parent_file(),
            idx.commits().mutable_segment().parent_file());
  const std::string base = idx.commits().mutable_segment().parent_file()->id().hex();
  EXPECT_EQ(debug_string(copy),
            "CompositeIndex { commits: Mutable(MutableCommitIndexSegment { parent_file: "
            "Some(ReadonlyCommitIndexSegment { id: CommitIndexSegmentId(\"" +
                base +
                "\"), parent_file: None, .. }), .. }), changed_paths: CompositeChangedPathIndex { "
                "start_commit_pos: None, num_commits: 0, readonly_segments: [], mutable_segment: "
                "None } }");

  // Gives up `idx`, so everything needed from it, such as `base`, must be read before this point.
  auto [segment, paths] = mutable_segment_of_index(std::move(idx));
  const CompositeIndex saved(
      CommitSegments(serialize_mutable_segment(std::move(segment), dir.path())), std::move(paths));
  const IndexStats stats = index_stats(saved);
  EXPECT_EQ(stats.num_commits, 5u);
  EXPECT_EQ(stats.num_merges, 0u);
  EXPECT_EQ(stats.max_generation_number, 4u);
  EXPECT_EQ(stats.num_heads, 1u);
  EXPECT_EQ(stats.num_changes, 5u);
  ASSERT_EQ(stats.levels.size(), 2u);
  // Levels run from the base upwards. The saved top holds the chain's last two commits plus the
  // added one, which makes three.
  EXPECT_EQ(stats.levels[0], (IndexLevelStats{2, base}));
  EXPECT_EQ(stats.levels[1].num_commits, 3u);
}

TEST(CompositeIndexTest, ChangedPathsOfCommits) {
  TempDir dir;
  const std::vector<CommitId> ids = test_ids(6);
  CompositeIndex idx = chain_index(dir.path(), test_ids(3), distinct_changes(3), {});
  EXPECT_EQ(idx.changed_paths_of_commit(ids[0]), std::nullopt);
  // Record paths from position 3 on.
  idx.changed_paths() = changed_path_index_starting_at(Pos{3});
  idx.changed_paths().ensure_mutable_changed_path_segment();
  for (std::uint32_t i = 3; i < 6; ++i) {
    // Each new commit needs its path list right after its entry, since the lists carry no id and
    // are matched to positions by order. Commit 3 gets no paths, 4 gets f3, and 5 gets f3 and f4.
    idx.index_add_commit_entry(ids[i], test_change_id(i), std::vector{ids[i - 1]});
    std::vector<RepoPath> paths;
    for (std::uint32_t k = 3; k < i; ++k) {
      paths.push_back(repo_path_from_internal_string("f" + std::to_string(k)));
    }
    idx.changed_paths().changed_path_add_commit(std::move(paths));
  }
  // Keeps two cases apart: no value means that nothing is recorded for the commit, while an empty
  // list means that it is recorded as changing no path.
  auto paths_of = [&](const CommitId& id) -> std::optional<std::vector<std::string>> {
    std::optional<ChangedPathsIter> it = idx.changed_paths_of_commit(id);
    if (!it) return std::nullopt;
    std::vector<std::string> out;
    while (std::optional<RepoPathView> p = it->next()) {
      out.emplace_back(p->as_internal_string());
    }
    return out;
  };
  EXPECT_EQ(paths_of(ids[2]), std::nullopt);
  EXPECT_EQ(paths_of(ids[3]), std::vector<std::string>{});
  EXPECT_EQ(paths_of(ids[5]), (std::vector<std::string>{"f3", "f4"}));
  EXPECT_EQ(paths_of(test_commit_id(99)), std::nullopt);
}

// Each statement runs in a child process that has to die with a message matching the given
// pattern, so the checks do not affect one another. The cases are an id outside the index, a
// position one past the end, ascending input, and a request for a read-only top while the top is
// mutable.
TEST(CompositeIndexDeathTest, IdsThatMustBeIndexedStopTheProgram) {
  TempDir dir;
  const CompositeIndex idx = chain_index(dir.path(), test_ids(2), distinct_changes(2), {});
  EXPECT_DEATH((void)idx.is_ancestor_of(test_commit_id(0), test_commit_id(7)), "is not indexed");
  EXPECT_DEATH((void)idx.commit_entry_at(Pos{2}), "out of bounds");
  EXPECT_DEATH((void)idx.heads_by_position(positions({0, 1})), "descending order");
  EXPECT_DEATH((void)idx.commits().readonly_segment(), "must have readonly");
}

}  // namespace
}  // namespace qv
