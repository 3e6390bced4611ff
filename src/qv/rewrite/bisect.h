// Bisection: the search for the first bad commit of a range whose heads are known to be bad. The
// state records what the caller found out about each commit and picks the next commit to evaluate
// by evaluating revision sets on the repository; it runs nothing itself and stores nothing.
//
//   BisectionState state = bisection_new(repo, range);
//   for (;;) {
//     BisectionStep step = bisection_next_step(state);
//     if (step.is_done()) break;
//     bisection_record_result(state, step.commit()->id, run_test(*step.commit()));
//   }
//
// Candidates are the commits of the range between the latest good commits and the earliest bad
// ones, bad and skipped commits excluded; of them, the one splitting the candidates about in half
// (the latest by committer time among equals) is offered next.
//
// Failures: bisection_new and bisection_next_step throw BisectEvaluationError (a revision set could
// not be evaluated or a commit of its result could not be read); the state is unchanged. Marking a
// commit that already has another result, or marking anything after an abort, stops the program.
//
// Threading: a state belongs to one thread and borrows the repository.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "qv/core/commit.h"
#include "qv/expr/revset_node.h"
#include "qv/revset/repo_access.h"
#include "qv/rewrite/bisect_evaluation_error.h"

namespace qv {

enum class BisectionEvaluation : std::uint8_t { Good = 0, Bad = 1, Skip = 2, Abort = 3 };

struct BisectionOutcome {
  // The first bad commits: the roots of the bad set.
  struct Found {
    std::vector<StoreCommit> commits;
  };
  // No bad commit is known (as for an empty range).
  struct NotFound {};
  struct Aborted {};
  std::variant<Found, NotFound, Aborted> value;
};

class BisectionStep {
 public:
  static BisectionStep evaluate(StoreCommit commit) { return BisectionStep(std::move(commit)); }
  static BisectionStep done(BisectionOutcome outcome) { return BisectionStep(std::move(outcome)); }

  bool is_done() const { return std::holds_alternative<BisectionOutcome>(value_); }
  // The commit to evaluate next, or nullptr when done.
  const StoreCommit* commit() const { return std::get_if<StoreCommit>(&value_); }
  // The outcome, or nullptr while the search goes on.
  const BisectionOutcome* outcome() const { return std::get_if<BisectionOutcome>(&value_); }

 private:
  explicit BisectionStep(StoreCommit commit) : value_(std::move(commit)) {}
  explicit BisectionStep(BisectionOutcome outcome) : value_(std::move(outcome)) {}
  std::variant<StoreCommit, BisectionOutcome> value_;
};

struct BisectionState {
  const RepoAccess* repo;
  ResolvedRevsetNodePtr search_range;
  std::set<CommitId> good_commits;
  // Starts as the heads of the range.
  std::set<CommitId> bad_commits;
  std::set<CommitId> skipped_commits;
  bool aborted = false;
};

// Throws BisectEvaluationError.
BisectionState bisection_new(const RepoAccess& repo, ResolvedRevsetNodePtr search_range);

void bisection_mark_good(BisectionState& state, const CommitId& id);
void bisection_mark_bad(BisectionState& state, const CommitId& id);
void bisection_mark_skipped(BisectionState& state, const CommitId& id);
// Stops the search; the id is only checked, not recorded.
void bisection_mark_aborted(BisectionState& state, const CommitId& id);
void bisection_record_result(BisectionState& state, const CommitId& id,
                             BisectionEvaluation evaluation);

// Throws BisectEvaluationError.
BisectionStep bisection_next_step(const BisectionState& state);

}  // namespace qv
