#include "qv/index/diff_predicates.h"

#include <gtest/gtest.h>

#include "qv/core/backend_error.h"
#include "qv/index/revset_test_util.h"

namespace qv {
namespace {

using testing::TestCommitFields;
using Pos = GlobalCommitPosition;
using P = IndexPredicate;
using R = RevsetPredicate;

RepoPath path(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }

// Records what it is asked and answers from a fixed value.
class FakeTreeDiff final : public CommitTreeDiff {
 public:
  bool modifies_matching_paths(const CompositeIndex&, const StoreCommit& commit,
                               std::span<const StoreCommit> parents,
                               const Matcher& matcher) const override {
    calls.push_back({commit.id, parents.size(), matcher.matches_path(path("a/x")),
                     matcher.matches_path(path("a/z")), matcher.matches_path(path("b/y"))});
    if (fail) throw BackendError::read_object("tree", "00", nullptr);
    return answer;
  }
  bool diff_matches_lines(const CompositeIndex&, const StoreCommit& commit,
                          std::span<const StoreCommit> parents, const Matcher& matcher,
                          const StringPatternMatcher& text) const override {
    calls.push_back({commit.id, parents.size(), matcher.matches_path(path("a/x")),
                     matcher.matches_path(path("a/z")), matcher.matches_path(path("b/y"))});
    EXPECT_TRUE(text.is_match("needle here"));
    if (fail) throw BackendError::read_object("file", "00", nullptr);
    return answer;
  }
  std::vector<RepoPath> changed_paths(const CompositeIndex&, const StoreCommit&,
                                      std::span<const StoreCommit>) const override {
    ADD_FAILURE() << "predicates never list changed paths";
    return {};
  }

  struct Call {
    CommitId commit;
    std::size_t parents;
    bool matches_a_x, matches_a_z, matches_b_y;
  };
  mutable std::vector<Call> calls;
  bool answer = true;
  bool fail = false;
};

class DiffPredicatesTest : public ::testing::Test {
 protected:
  // A line of six commits; 0 and 1 share a tree, 2 has another. The changed-path index covers
  // 3 (nothing changed), 4 (a/x) and 5 (b/y, a/z).
  DiffPredicatesTest() {
    std::vector<TestCommitFields> fields(6);
    fields[2].tree = TreeId(std::vector<std::uint8_t>(64, 0xab));
    repo_ = testing::make_test_repo({{}, {0}, {1}, {2}, {3}, {4}}, std::move(fields));
    CompositeIndex& index = *repo_->index;
    index.changed_paths() = changed_path_index_starting_at(Pos{3});
    index.changed_paths().ensure_mutable_changed_path_segment();
    index.changed_paths().changed_path_add_commit({});
    index.changed_paths().changed_path_add_commit({path("a/x")});
    index.changed_paths().changed_path_add_commit({path("b/y"), path("a/z")});
    diff_ = std::make_shared<FakeTreeDiff>();
  }

  P::Ptr files(FilesetNode node) {
    return make_index_predicate(P::Filter{RevsetPredicate{R::File{std::move(node)}}});
  }
  P::Ptr diff_lines(FilesetNode node) {
    return make_index_predicate(P::Filter{RevsetPredicate{R::DiffLines{
        string_expression_pattern(StringPattern::substring("needle")), std::move(node)}}});
  }
  static FilesetNode prefix(std::string_view dir) {
    return fileset_pattern(PathPattern::prefix_path(path(dir)));
  }

  // The answer at `pos`, or the message of the error.
  std::variant<bool, std::string> answer(const P& predicate, std::uint32_t pos,
                                         bool with_diff = true) {
    const EngineContext context = repo_->context(with_diff ? diff_ : nullptr);
    std::unique_ptr<PositionPredicateFn> fn =
        evaluate_predicate_expression(context, predicate)->make_predicate_fn();
    try {
      return fn->test(repo_->idx(), Pos{pos});
    } catch (const RevsetEvaluationError& error) {
      return error.message();
    }
  }

  std::unique_ptr<testing::TestRepo> repo_;
  std::shared_ptr<FakeTreeDiff> diff_;
};

TEST_F(DiffPredicatesTest, RecordedPathsAnswerWithoutTheStore) {
  repo_->memory.backend->fail_reads = true;
  repo_->memory.store->clear_caches();
  using Answer = std::variant<bool, std::string>;
  EXPECT_EQ(answer(*files(prefix("a")), 3), Answer(false));
  EXPECT_EQ(answer(*files(prefix("a")), 4), Answer(true));
  EXPECT_EQ(answer(*files(prefix("b")), 4), Answer(false));
  EXPECT_EQ(answer(*files(prefix("b")), 5), Answer(true));
  // empty(): nothing recorded.
  const P::Ptr empty = make_index_predicate(P::NotIn{files(fileset_all())});
  EXPECT_EQ(answer(*empty, 3), Answer(true));
  EXPECT_EQ(answer(*empty, 5), Answer(false));
  // Lines: no recorded path matches, so no commit is read.
  EXPECT_EQ(answer(*diff_lines(fileset_all()), 3), Answer(false));
  EXPECT_EQ(answer(*diff_lines(prefix("b")), 4), Answer(false));
  EXPECT_EQ(repo_->memory.backend->read_commit_calls, 0);
  EXPECT_TRUE(diff_->calls.empty());
}

TEST_F(DiffPredicatesTest, LineSearchNarrowsToTheRecordedMatchingPaths) {
  using Answer = std::variant<bool, std::string>;
  EXPECT_EQ(answer(*diff_lines(prefix("a")), 5), Answer(true));
  ASSERT_EQ(diff_->calls.size(), 1u);
  const FakeTreeDiff::Call& call = diff_->calls[0];
  EXPECT_EQ(call.commit, repo_->ids[5]);
  EXPECT_EQ(call.parents, 1u);
  // Exactly a/z: recorded and under "a".
  EXPECT_FALSE(call.matches_a_x);
  EXPECT_TRUE(call.matches_a_z);
  EXPECT_FALSE(call.matches_b_y);

  // Not covered: the whole file set goes to the comparison.
  diff_->answer = false;
  EXPECT_EQ(answer(*diff_lines(prefix("a")), 1), Answer(false));
  ASSERT_EQ(diff_->calls.size(), 2u);
  EXPECT_TRUE(diff_->calls[1].matches_a_x);
  EXPECT_FALSE(diff_->calls[1].matches_b_y);
}

TEST_F(DiffPredicatesTest, TreeComparisonsOutsideTheChangedPathIndex) {
  using Answer = std::variant<bool, std::string>;
  // One parent with the same tree: unchanged for every file set, without a tree comparison.
  EXPECT_EQ(answer(*files(prefix("a")), 1, false), Answer(false));
  EXPECT_EQ(answer(*files(fileset_all()), 1, false), Answer(false));
  // Another tree and a matcher of every path: changed, decided by the tree ids.
  EXPECT_EQ(answer(*files(fileset_all()), 2, false), Answer(true));
  EXPECT_TRUE(diff_->calls.empty());
  // Another tree and a narrower matcher: the comparison decides.
  diff_->answer = false;
  EXPECT_EQ(answer(*files(prefix("a")), 2), Answer(false));
  // The root commit has no parent to compare tree ids with.
  diff_->answer = true;
  EXPECT_EQ(answer(*files(fileset_all()), 0), Answer(true));
  ASSERT_EQ(diff_->calls.size(), 2u);
  EXPECT_EQ(diff_->calls[1].parents, 0u);

  // Without a comparison the question cannot be answered.
  const std::variant<bool, std::string> missing = answer(*files(prefix("a")), 2, false);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing),
            "Cannot compare the trees of commit " + repo_->ids[2].hex() +
                ": no tree comparison is available and the changed-path index does not cover it");

  // Store failures of the comparison end the test as backend errors.
  diff_->fail = true;
  EXPECT_EQ(answer(*files(prefix("a")), 2), Answer("Unexpected error from commit backend"));
  EXPECT_EQ(answer(*diff_lines(prefix("a")), 2), Answer("Unexpected error from commit backend"));
}

TEST_F(DiffPredicatesTest, InstalledComparisonServesIndexQueries) {
  const std::shared_ptr<const CommitTreeDiff> previous = installed_commit_tree_diff();
  install_commit_tree_diff(diff_);
  EXPECT_EQ(installed_commit_tree_diff(), diff_);
  const IndexExpression::Ptr expression = make_index_expression(IndexExpression::FilterWithin{
      make_index_expression(IndexExpression::Commits{{repo_->ids[2], repo_->ids[4]}}),
      files(prefix("a"))});
  std::unique_ptr<Revset> revset = static_cast<const IndexQueries&>(repo_->idx())
                                       .evaluate_to_revset(*expression, repo_->store());
  std::unique_ptr<RevsetIterator<CommitId>> it = revset->iter_commit_ids();
  EXPECT_EQ(it->next(), repo_->ids[4]);
  EXPECT_EQ(it->next(), repo_->ids[2]);
  EXPECT_EQ(it->next(), std::nullopt);
  install_commit_tree_diff(nullptr);
  EXPECT_EQ(installed_commit_tree_diff(), nullptr);
  // Process-wide: later tests find the one this test started with.
  install_commit_tree_diff(previous);
}

}  // namespace
}  // namespace qv
