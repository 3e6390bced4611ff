/*
 * Runs the bisection over a linear history and compares the commit it finds with expected indices
 * and with the answer of git bisect. The fixture writes the history once per test; run() plays the
 * caller's loop, deriving each verdict from an index threshold and a set of skipped indices, and
 * git_bisect() puts the same question to Git. The last two tests call the functions directly to
 * check the marking rules, the abort and the error for an unknown commit.
 */
#include "qv/rewrite/bisect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qv/rewrite/rewrite_test_util.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::TestWorkspace;

// A linear history c[0] (below the range) .. c[kLength]; the range is c[1]..c[kLength].
class BisectTest : public ::testing::Test {
 protected:
  static constexpr int kLength = 40;

  BisectTest() {
    c.push_back(ws.write_commit({}, {{"n", "0\n"}}, "c0\n"));
    // Each commit is the child of the one pushed last, so an index in c is also the distance from
    // c[0], and a higher index means a descendant.
    for (int i = 1; i <= kLength; ++i) {
      c.push_back(ws.write_commit({c.back().id}, {{"n", std::to_string(i) + "\n"}},
                                  "c" + std::to_string(i) + "\n"));
    }
    ws.record_operation("history");
  }
  // The range excludes its lower end, hence from - 1: range(5, 5) holds c[5] alone. For that
  // reason from must be at least 1.
  ResolvedRevsetNodePtr range(int from, int to) const {
    return new_range_node(new_commit_node(c[from - 1].id), new_commit_node(c[to].id));
  }
  int index_of(const CommitId& id) const {
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (c[i].id == id) return static_cast<int>(i);
    }
    return -1;
  }

  // Runs the search; commits at or above `first_bad` are bad, those in `skip` undetermined.
  // Returns the found indices ("-" for NotFound) and counts the evaluations.
  std::string run(const ResolvedRevsetNodePtr& search, int first_bad, const std::set<int>& skip,
                  int* steps = nullptr) {
    BisectionState state = bisection_new(*ws.repo(), search);
    int evaluated = 0;
    for (;;) {
      const BisectionStep step = bisection_next_step(state);
      if (const BisectionOutcome* outcome = step.outcome()) {
        if (steps) *steps = evaluated;
        if (std::holds_alternative<BisectionOutcome::NotFound>(outcome->value)) return "-";
        if (std::holds_alternative<BisectionOutcome::Aborted>(outcome->value)) return "aborted";
        std::string found;
        for (const StoreCommit& commit :
             std::get<BisectionOutcome::Found>(outcome->value).commits) {
          found += (found.empty() ? "" : " ") + std::to_string(index_of(commit.id));
        }
        return found;
      }
      ++evaluated;
      const int at = index_of(step.commit()->id);
      // A failed EXPECT does not leave the function, so the next line is what ends a search that
      // goes on for too long.
      EXPECT_LT(evaluated, 100) << "the search does not end";
      if (evaluated >= 100) return "stuck";
      // The skip set is asked first, so a commit that is both skipped and bad counts as skipped. A
      // first_bad above the last index makes every evaluated commit good.
      bisection_record_result(state, step.commit()->id,
                              skip.contains(at) ? BisectionEvaluation::Skip
                              : at >= first_bad ? BisectionEvaluation::Bad
                                                : BisectionEvaluation::Good);
    }
  }

  // `git bisect run` over the same history with the same verdicts, in a scratch repository that
  // borrows the workspace's objects.
  std::string git_bisect(int first_bad) {
    // The bisect refs and logs of Git go into this temporary repository and leave the workspace's
    // repository as it was.
    testing::TempDir scratch;
    const std::string dir = (scratch.path() / "bisect.git").string();
    testing::run_git(scratch.path(), {"init", "--bare", "-q", dir});
    // Git also looks for objects in the directories listed in this file, so the commits can be
    // read without copying them.
    std::ofstream(dir + "/objects/info/alternates") << (ws.git_dir() / "objects").string() << "\n";
    const std::string git_dir = "--git-dir=" + dir;
    // A fresh repository has no commit at HEAD, so the newest one is put there before the
    // bisection starts.
    testing::run_git(scratch.path(), {git_dir, "update-ref", "HEAD", c[kLength].id.hex()});
    // Takes the bad commit first, then the good one. The good one is c[0], just below the range,
    // so both searches cover the same commits. A bare repository has no files to check out; with
    // --no-checkout Git names the commit to test in BISECT_HEAD instead.
    testing::run_git(scratch.path(), {git_dir, "bisect", "start", "--no-checkout",
                                      c[kLength].id.hex(), c[0].id.hex()});
    // The ancestor test succeeds when first_bad is BISECT_HEAD or lies below it; the script then
    // exits with 1, which means bad. Otherwise it exits with 0, which means good.
    const std::string test = "git " + git_dir + " merge-base --is-ancestor " +
                             c[first_bad].id.hex() + " BISECT_HEAD && exit 1 || exit 0";
    const std::string out =
        testing::run_git(scratch.path(), {git_dir, "bisect", "run", "sh", "-c", test});
    // The answer is a line that starts with the commit id, so the id runs from the last newline
    // before this phrase up to the phrase.
    const std::size_t end = out.find(" is the first bad commit");
    if (end == std::string::npos) return "no answer: " + out;
    const std::size_t line = out.rfind('\n', end);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    return std::to_string(index_of(object_id_from_hex<CommitId>(out.substr(start, end - start))));
  }

  TestWorkspace ws;
  std::vector<StoreCommit> c;
};

TEST_F(BisectTest, LinearHistoryAgreesWithGitBisect) {
  for (const int first_bad : {1, 13, 21, 39, kLength}) {
    SCOPED_TRACE(first_bad);
    int steps = 0;
    EXPECT_EQ(run(range(1, kLength), first_bad, {}, &steps), git_bisect(first_bad));
    // Halving: about log2(40) evaluations, never a walk through the range.
    EXPECT_LE(steps, 7);
  }
}

TEST_F(BisectTest, RangesAndSkippedCommits) {
  struct Case {
    std::string name;
    int from, to, first_bad;
    std::set<int> skip;
    std::string expected;
  };
  // The single commit of the first case is the head of its range, so it is reported without any
  // evaluation. When 8 is skipped, 7 turns out good and 9 bad, so 9 is the earliest commit known
  // to be bad. When 1 to 5 are all skipped, only the head 6 is left.
  const std::vector<Case> cases = {
      {"one commit: bad from the start", 5, 5, 99, {}, "5"},
      {"every commit good: the head stays the first bad", 1, 10, 99, {}, "10"},
      {"a skipped first bad commit leaves the next one", 1, 20, 8, {8}, "9"},
      {"skipped commits elsewhere do not matter", 1, 20, 8, {3, 12, 15}, "8"},
      {"everything skipped", 1, 6, 3, {1, 2, 3, 4, 5}, "6"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(run(range(k.from, k.to), k.first_bad, k.skip), k.expected) << k.name;
  }
  // An empty range has no heads, so the bad set stays empty and the outcome is NotFound.
  EXPECT_EQ(run(new_none_node(), 1, {}), "-");
}

TEST_F(BisectTest, AbortAndMarkingRules) {
  BisectionState state = bisection_new(*ws.repo(), range(1, 10));
  EXPECT_EQ(state.bad_commits, std::set<CommitId>{c[10].id});
  bisection_mark_good(state, c[2].id);
  // Giving the same result twice is allowed; only a different one stops the program.
  bisection_mark_good(state, c[2].id);
  // c[10] is bad without having been marked, as the head of the range. The parentheses are escaped
  // because the expected text is a regular expression. The death runs in a child process, so the
  // state here stays as it was.
  EXPECT_DEATH(bisection_mark_good(state, c[10].id),
               "assertion failed: !self.bad_commits.contains\\(&id\\)");
  EXPECT_DEATH(bisection_mark_skipped(state, c[2].id),
               "assertion failed: !self.good_commits.contains\\(&id\\)");

  const BisectionStep step = bisection_next_step(state);
  ASSERT_NE(step.commit(), nullptr);
  bisection_record_result(state, step.commit()->id, BisectionEvaluation::Abort);
  EXPECT_TRUE(state.aborted);
  EXPECT_FALSE(state.skipped_commits.contains(step.commit()->id));
  const BisectionStep done = bisection_next_step(state);
  ASSERT_NE(done.outcome(), nullptr);
  EXPECT_TRUE(std::holds_alternative<BisectionOutcome::Aborted>(done.outcome()->value));
  // c[5] has no result yet, so it is the abort and not an earlier mark that stops the program.
  EXPECT_DEATH(bisection_mark_bad(state, c[5].id), "assertion failed: !self.aborted");
}

TEST_F(BisectTest, UnknownCommitIsAnEvaluationError) {
  // The id has the right length and only valid digits, so it parses, and the failure comes from
  // evaluating the range.
  const CommitId unknown = object_id_from_hex<CommitId>(std::string(c[0].id.hex().size(), 'e'));
  // The first 49 characters are the whole fixed sentence; the text of the cause after it is not
  // compared.
  EXPECT_EQ(testing::error_text([&] {
              bisection_new(*ws.repo(), new_commit_node(unknown));
            }).substr(0, 49),
            "Failed to evaluate a revset involved in bisection");
}

}  // namespace
}  // namespace qv
