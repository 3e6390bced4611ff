// Revision arguments on a repository loaded from disk: `trunk()` through the collected aliases,
// a range above it, and symbols that name nothing.
#include "qvcli/services/revset_evaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/revset/revset_errors.h"
#include "qvcli/services/error_hints.h"
#include "support/repo_fixture.h"

namespace qv::cli {
namespace {

class NoWarnings final : public UiMessageSink {
 public:
  // Turns a warning into a test failure, so the fixture's alias layer has to load without
  // complaint.
  void write_warning(std::string_view text) override { ADD_FAILURE() << text; }
  void write_hint(std::string_view) override {}
};

class RevsetEvaluatorTest : public ::testing::Test {
 protected:
  // The stack is built in the initialiser list and the repository loaded in the body, so the
  // loaded state already contains the sample commits.
  RevsetEvaluatorTest() : stack_(qv::testing::build_sample_stack(workspace_)) {
    repo_ = workspace_.load();
    NoWarnings ui;
    ConfigLayer user =
        parse_config_layer(ConfigSource::User, "revset-aliases.'trunk()' = 'main'\n");
    context_.alias_table = std::make_shared<const RevsetAliasDefinitions>(collect_revset_aliases(
        ui, std::vector{std::make_shared<const ConfigLayer>(std::move(user))}));
  }

  // The evaluator borrows `repo_` and `scope_`, which live as long as the fixture, so it can be
  // returned by value. Parse warnings are dropped.
  RevsetEvaluator evaluator(std::string_view text) {
    ParseWarnings warnings;
    return RevsetEvaluator(*repo_, extensions_, scope_,
                           parse_revset_text(warnings, text, context_));
  }

  static std::vector<CommitId> all(RevsetCommitIter commits) {
    std::vector<CommitId> ids;
    while (std::optional<StoreCommit> commit = commits.next()) ids.push_back(commit->id);
    return ids;
  }

  qv::testing::TestWorkspace workspace_;
  qv::testing::SampleStack stack_;
  ReadonlyRepoPtr repo_;
  RevsetTextContext context_;
  std::shared_ptr<const ExtensionRegistry> extensions_ = std::make_shared<ExtensionRegistry>();
  // Built from `extensions_`, so it has to stay declared after it.
  IdPrefixScope scope_{extensions_};
};

TEST_F(RevsetEvaluatorTest, TrunkThroughTheAliasesIsOneCommit) {
  RevsetCommitIter commits = evaluate_revset_to_commits(evaluator("trunk()"));
  const std::optional<StoreCommit> first = commits.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, stack_.trunk);
  EXPECT_FALSE(commits.next());

  // The range excludes trunk itself and comes newest first: stack-3, stack-2, stack-1.
  EXPECT_EQ(all(evaluate_revset_to_commits(evaluator("trunk()..stack-3"))),
            (std::vector<CommitId>{stack_.s3, stack_.s2, stack_.s1}));
  // Trunk is an ancestor of stack-3, so nothing is left in the reversed range.
  EXPECT_EQ(all(evaluate_revset_to_commits(evaluator("stack-3..trunk()"))),
            std::vector<CommitId>{});
}

TEST_F(RevsetEvaluatorTest, SymbolsThatNameNothingAreResolutionErrors) {
  try {
    evaluate_revset_to_commits(evaluator("trunk()..stak-3"));
    FAIL() << "resolved";
  } catch (const RevsetEvaluatorError& e) {
    EXPECT_EQ(e.kind(), RevsetEvaluatorError::Kind::Resolution);
    ASSERT_NE(e.resolution_error(), nullptr);
    EXPECT_EQ(e.resolution_error()->kind(), SymbolResolutionError::Kind::NoSuchRevision);
    EXPECT_EQ(std::string(e.what()), "Revision `stak-3` doesn't exist");
    // The hint has to be found through two layers, the outer error and the evaluator error, before
    // it reaches the resolution error with its similar names.
    EXPECT_EQ(hint_for_error_cause(Error("outer", std::make_exception_ptr(e))),
              "Did you mean `stack-1`, `stack-2`, `stack-3`?");
  }
  // Called directly, the resolving step throws the plain resolution error; the wrapping happens
  // only in evaluate_revset_to_commits.
  EXPECT_THROW(resolve_revset_expression(evaluator("nope")), SymbolResolutionError);
}

}  // namespace
}  // namespace qv::cli
