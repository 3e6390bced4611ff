/*
 * Builds closures that test one commit position for changed paths or changed lines. Each closure
 * holds shared handles to the store, the tree comparison and its matchers, so it does not depend
 * on the EngineContext it was built from, while the index arrives with each call. A BackendError
 * from reading parents or comparing trees becomes a RevsetEvaluationError, and a null comparison
 * is reported only by a test that needs it.
 */
#include "qv/index/diff_predicates.h"

#include <optional>
#include <utility>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/composite.h"
#include "qv/index/revset_predicates.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;

// Checked at the point of use, so a null comparison fails only the commits that cannot be settled
// without one.
const CommitTreeDiff& required_tree_diff(const CommitTreeDiff* tree_diff, const CommitId& id) {
  if (tree_diff == nullptr) {
    throw RevsetEvaluationError::other(std::make_exception_ptr(
        Error("Cannot compare the trees of commit " + id.hex() +
              ": no tree comparison is available and the changed-path index does not cover it")));
  }
  return *tree_diff;
}

// Only BackendError is translated; other exceptions pass through unchanged.
template <class F>
auto rethrowing_backend_errors(F&& f) {
  try {
    return f();
  } catch (const BackendError& error) {
    throw RevsetEvaluationError::backend(error);
  }
}

std::vector<StoreCommit> read_parents(const StoreCommit& commit) {
  return rethrowing_backend_errors([&] { return commit_parents(commit); });
}

}  // namespace

bool modifies_matching_paths(const CommitTreeDiff* tree_diff, const CompositeIndex& index,
                             const StoreCommit& commit, const Matcher& matcher) {
  const std::vector<StoreCommit> parents = read_parents(commit);
  // With no parent or several there is no single parent tree whose ids could settle the question,
  // so those commits go straight to the comparison.
  if (parents.size() == 1) {
    const bool unchanged = same_tree_terms(*commit.data, parents.front().data->root_tree);
    // A matcher that takes everything below the root needs no path: differing trees already mean a
    // match. For a narrower one, such as a prefix, differing trees show only that some path
    // changed, so the comparison must decide.
    if (matcher.visit_dir(RepoPathView()).kind() == DirVisit::Kind::EverythingBelow) {
      return !unchanged;
    }
    if (unchanged) return false;
  }
  const CommitTreeDiff& diff = required_tree_diff(tree_diff, commit.id);
  return rethrowing_backend_errors(
      [&] { return diff.modifies_matching_paths(index, commit, parents, matcher); });
}

std::unique_ptr<PositionPredicate> build_file_predicate(const EngineContext& context,
                                                        const FilesetNode& files) {
  std::shared_ptr<const Matcher> matcher = fileset_node_matcher(files);
  return std::make_unique<PurePredicateFn>([store = context.store, tree_diff = context.tree_diff,
                                            matcher](const CompositeIndex& index, Pos pos) {
    // An engaged iterator that yields nothing means a covered commit without changes, which is a
    // definite false; only nullopt leads on to the trees.
    if (std::optional<ChangedPathsIter> paths =
            index.changed_paths().changed_paths_at_position(pos)) {
      while (std::optional<RepoPathView> path = paths->next()) {
        if (matcher->matches_path(*path)) return true;
      }
      return false;
    }
    const StoreCommit commit = read_commit_at(*store, index, pos);
    return modifies_matching_paths(tree_diff.get(), index, commit, *matcher);
  });
}

std::unique_ptr<PositionPredicate> build_diff_lines_predicate(const EngineContext& context,
                                                              const StringExpression& text,
                                                              const FilesetNode& files) {
  auto text_matcher =
      std::make_shared<const StringPatternMatcher>(string_expression_to_matcher(text));
  std::shared_ptr<const Matcher> files_matcher = fileset_node_matcher(files);
  return std::make_unique<PurePredicateFn>([store = context.store, tree_diff = context.tree_diff,
                                            text_matcher,
                                            files_matcher](const CompositeIndex& index, Pos pos) {
    const Matcher* matcher = files_matcher.get();
    // Declared outside the if because matcher may point into it until the comparison ends. With
    // recorded paths b/y and a/z and a file set of prefix a, it accepts a/z alone.
    std::optional<FilesMatcher> recorded;
    if (std::optional<ChangedPathsIter> paths =
            index.changed_paths().changed_paths_at_position(pos)) {
      std::vector<RepoPath> matching;
      while (std::optional<RepoPathView> path = paths->next()) {
        if (files_matcher->matches_path(*path)) matching.emplace_back(*path);
      }
      if (matching.empty()) return false;
      recorded.emplace(matching);
      matcher = &*recorded;
    }
    const StoreCommit commit = read_commit_at(*store, index, pos);
    const std::vector<StoreCommit> parents = read_parents(commit);
    const CommitTreeDiff& diff = required_tree_diff(tree_diff.get(), commit.id);
    return rethrowing_backend_errors(
        [&] { return diff.diff_matches_lines(index, commit, parents, *matcher, *text_matcher); });
  });
}

}  // namespace qv
