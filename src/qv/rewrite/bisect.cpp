/*
 * Searches for the first bad commit by turning the recorded marks into revision sets and
 * evaluating them. bisection_new puts the heads of the range into the bad set; bisection_next_step
 * builds the candidates afresh from the marks and returns either a commit to evaluate or the
 * outcome. The caller's verdict comes back through bisection_record_result, which shrinks the next
 * candidate set. The marking functions keep the good, bad and skipped sets disjoint.
 */
#include "qv/rewrite/bisect.h"

#include <exception>
#include <memory>
#include <utility>

#include "qv/core/error.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/rewrite/revset_commits.h"

namespace qv {

namespace {

ResolvedRevsetNodePtr commits_of(const std::set<CommitId>& ids) {
  return new_commits_node(std::vector<CommitId>(ids.begin(), ids.end()));
}

// Wraps only RevsetEvaluationError, keeping the caught exception as the cause; anything else
// passes through unchanged.
std::vector<StoreCommit> evaluate_commits(const RepoAccess& repo,
                                          const ResolvedRevsetNodePtr& expression,
                                          std::size_t limit = SIZE_MAX) {
  try {
    return evaluate_revset_commits(repo, expression, limit);
  } catch (const RevsetEvaluationError&) {
    throw BisectEvaluationError::revset_evaluation_error(std::current_exception());
  }
}

// The flags name the sets that must not hold the id. A marking function leaves out its own set, so
// repeating the same result is allowed and changes nothing.
void check_unmarked(const BisectionState& state, const CommitId& id, bool good, bool bad,
                    bool skipped) {
  if (good)
    QV_ASSERT(!state.good_commits.contains(id),
              "assertion failed: !self.good_commits.contains(&id)");
  if (bad)
    QV_ASSERT(!state.bad_commits.contains(id), "assertion failed: !self.bad_commits.contains(&id)");
  if (skipped) {
    QV_ASSERT(!state.skipped_commits.contains(id),
              "assertion failed: !self.skipped_commits.contains(&id)");
  }
}

}  // namespace

BisectionState bisection_new(const RepoAccess& repo, ResolvedRevsetNodePtr search_range) {
  BisectionState state{&repo, std::move(search_range), {}, {}, {}, false};
  // Reads the range from the state because the parameter was moved from one line earlier.
  for (const StoreCommit& head : evaluate_commits(repo, new_heads_node(state.search_range))) {
    state.bad_commits.insert(head.id);
  }
  return state;
}

void bisection_mark_good(BisectionState& state, const CommitId& id) {
  check_unmarked(state, id, false, true, true);
  QV_ASSERT(!state.aborted, "assertion failed: !self.aborted");
  state.good_commits.insert(id);
}

void bisection_mark_bad(BisectionState& state, const CommitId& id) {
  check_unmarked(state, id, true, false, true);
  QV_ASSERT(!state.aborted, "assertion failed: !self.aborted");
  state.bad_commits.insert(id);
}

void bisection_mark_skipped(BisectionState& state, const CommitId& id) {
  check_unmarked(state, id, true, true, false);
  QV_ASSERT(!state.aborted, "assertion failed: !self.aborted");
  state.skipped_commits.insert(id);
}

void bisection_mark_aborted(BisectionState& state, const CommitId& id) {
  // An id with any earlier result is refused, whereas a repeated abort is not.
  check_unmarked(state, id, true, true, true);
  state.aborted = true;
}

void bisection_record_result(BisectionState& state, const CommitId& id,
                             BisectionEvaluation evaluation) {
  switch (evaluation) {
    case BisectionEvaluation::Good:
      return bisection_mark_good(state, id);
    case BisectionEvaluation::Bad:
      return bisection_mark_bad(state, id);
    case BisectionEvaluation::Skip:
      return bisection_mark_skipped(state, id);
    case BisectionEvaluation::Abort:
      return bisection_mark_aborted(state, id);
  }
}

BisectionStep bisection_next_step(const BisectionState& state) {
  if (state.aborted) return BisectionStep::done({BisectionOutcome::Aborted{}});
  const ResolvedRevsetNodePtr good = commits_of(state.good_commits);
  const ResolvedRevsetNodePtr bad = commits_of(state.bad_commits);
  const ResolvedRevsetNodePtr skipped = commits_of(state.skipped_commits);

  // Past the latest good commits and before the earliest bad ones.
  const ResolvedRevsetNodePtr between = new_range_node(new_heads_node(good), new_roots_node(bad));
  // With no good commit yet, the range reaches back through all ancestors of the bad roots, so it
  // is cut to the search range. The bad roots lie in their own range and are taken out as well.
  // For a range 1 to 10 with 2 good and 10 bad, 3 to 9 remain.
  const ResolvedRevsetNodePtr candidates = new_difference_node(
      new_difference_node(new_intersection_node(state.search_range, between), bad), skipped);
  // The bisect set may offer several commits; taking the latest one leaves at most one result.
  std::vector<StoreCommit> next =
      evaluate_commits(*state.repo, new_latest_node(new_bisect_node(candidates), 1), 1);
  if (!next.empty()) return BisectionStep::evaluate(std::move(next.front()));

  // No candidate is left, so the earliest known bad commits are the answer. If 7 is good, 8
  // skipped and 9 bad, that is 9.
  std::vector<StoreCommit> first_bad = evaluate_commits(*state.repo, new_roots_node(bad));
  if (first_bad.empty()) return BisectionStep::done({BisectionOutcome::NotFound{}});
  return BisectionStep::done({BisectionOutcome::Found{std::move(first_bad)}});
}

}  // namespace qv
