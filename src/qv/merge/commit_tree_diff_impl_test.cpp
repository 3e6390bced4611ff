#include "qv/merge/commit_tree_diff_impl.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/expr/index_expression.h"
#include "qv/index/composite.h"
#include "qv/index/default_index.h"
#include "qv/index/index_test_util.h"
#include "qv/index/revset.h"
#include "qv/merge/tree_test_util.h"

namespace qv {
namespace {

using P = IndexPredicate;
using R = RevsetPredicate;
using Ids = std::set<std::string>;

Ids lines_of(const std::string& text) {
  Ids out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end > pos) out.insert(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// A Git history without recorded changed paths, so that every path predicate compares trees.
// Merges: 3 merges cleanly, 5 merges cleanly but also edits "c", 7 resolves a conflict in "a/x"
// by taking one side, 12 holds what merging the contents of "a/x" gives.
class CommitTreeDiffTest : public ::testing::Test {
 protected:
  CommitTreeDiffTest() {
    const std::string base = "1\n2\n";
    const std::string one = "1\nneedle one\n2\n";
    const std::string longer = one + "3\n";
    ids_ = mirror_.commit_all({
        {{{"a/x", base}, {"b/y", "keep\n"}, {"c", "c\n"}}, {}},
        {{{"a/x", one}, {"b/y", "keep\n"}, {"c", "c\n"}}, {"#0"}},
        {{{"a/x", base}, {"b/y", "keep\nneedle\n"}, {"c", "c2\n"}}, {"#0"}},
        {{{"a/x", one}, {"b/y", "keep\nneedle\n"}, {"c", "c2\n"}}, {"#1", "#2"}},
        {{{"a/x", longer}, {"b/y", "keep\n"}, {"c", "c\n"}}, {"#1"}},
        {{{"a/x", longer}, {"b/y", "keep\nneedle\n"}, {"c", "evil\n"}}, {"#3", "#4"}},
        {{{"a/x", "1\nneedle two\n2\n"}, {"b/y", "keep\n"}, {"c", "c\n"}}, {"#0"}},
        {{{"a/x", longer}, {"b/y", "keep\nneedle\n"}, {"c", "evil\n"}}, {"#5", "#6"}},
        {{{"a/x", longer}, {"c", "evil\n"}, {"d", "l:needle"}}, {"#7"}},
        {{{"a/x", "x:" + longer}, {"c", "evil\n"}, {"d", "l:needle"}}, {"#8"}},
        {{{"a/x", "x:0\n" + longer}, {"c", "evil\n"}, {"d", "l:needle"}}, {"#9"}},
        {{{"a/x", "x:" + longer + "4\n"}, {"c", "evil\n"}, {"d", "l:needle"}}, {"#9"}},
        {{{"a/x", "x:0\n" + longer + "4\n"}, {"c", "evil\n"}, {"d", "l:needle"}}, {"#10", "#11"}},
    });
    const testing::TestGraph graph = {{},  {0},    {0}, {1, 2}, {1},     {3, 4},
                                      {0}, {5, 6}, {7}, {8},    {9},     {9},
                                      {10, 11}};
    std::vector<CommitId> ids;
    std::vector<std::uint64_t> changes;
    for (const std::string& hex : ids_) {
      ids.emplace_back(*full_hex_decode(hex));
      changes.push_back(changes.size());
    }
    testing::add_test_commits(index_, graph, ids, changes, 0, graph.size());
    install_merged_commit_tree_diff();
  }
  // The comparison is process-wide: later tests find the one they started with.
  ~CommitTreeDiffTest() override { install_commit_tree_diff(previous_diff_); }

  std::shared_ptr<const CommitTreeDiff> previous_diff_ = installed_commit_tree_diff();

  // The commits of the history that `predicate` accepts, through the installed comparison.
  Ids evaluate(P::Ptr predicate) {
    std::vector<CommitId> all;
    for (const std::string& hex : ids_) all.emplace_back(*full_hex_decode(hex));
    const IndexExpression::Ptr expression = make_index_expression(IndexExpression::FilterWithin{
        make_index_expression(IndexExpression::Commits{std::move(all)}), std::move(predicate)});
    std::unique_ptr<Revset> revset = static_cast<const IndexQueries&>(index_).evaluate_to_revset(
        *expression, mirror_.store());
    Ids out;
    std::unique_ptr<RevsetIterator<CommitId>> it = revset->iter_commit_ids();
    while (std::optional<CommitId> id = it->next()) out.insert(id->hex());
    return out;
  }

  // Git's answer: single-parent commits from `git log` (every branch walked), merges by the
  // diff between git's own re-merge of their parents and what they hold.
  const Ids& git_answer(const std::vector<std::string>& filter, const std::string& path) {
    auto [it, added] = git_answers_.try_emplace({filter, path});
    if (added) it->second = ask_git(filter, path);
    return it->second;
  }

  Ids ask_git(const std::vector<std::string>& filter, const std::string& path) {
    std::vector<std::string> log = {"log", "--full-history", "--no-merges", "--format=%H"};
    log.insert(log.end(), filter.begin(), filter.end());
    log.insert(log.end(), {"import", "--"});
    if (!path.empty()) log.push_back(path);
    Ids out = lines_of(mirror_.repo().git(log));
    for (const std::string& merge : lines_of(mirror_.repo().git(
             {"log", "--merges", "--format=%H", "import"}))) {
      std::vector<std::string> show = {"show", "--remerge-diff", "--format=", "--name-only"};
      show.insert(show.end(), filter.begin(), filter.end());
      show.insert(show.end(), {merge, "--"});
      if (!path.empty()) show.push_back(path);
      if (!lines_of(mirror_.repo().git(show)).empty()) out.insert(merge);
    }
    return out;
  }

  static FilesetNode fileset(const std::string& path) {
    return path.empty() ? fileset_all()
                        : fileset_pattern(PathPattern::prefix_path(testing::rp(path)));
  }

  testing::GitMirror mirror_;
  std::vector<std::string> ids_;
  std::map<std::pair<std::vector<std::string>, std::string>, Ids> git_answers_;
  CompositeIndex index_ = new_empty_mutable_index(20, 16);
};

const char* const kPaths[] = {"", "a", "a/x", "b", "b/y", "c", "d", "e"};

TEST_F(CommitTreeDiffTest, FilesAgreesWithGit) {
  for (const std::string path : kPaths) {
    SCOPED_TRACE(path);
    const Ids expected = git_answer({}, path);
    EXPECT_EQ(evaluate(make_index_predicate(P::Filter{RevsetPredicate{R::File{fileset(path)}}})),
              expected);
  }
  // The fixture means what it says: the clean merge changes nothing, the evil merge changes "c"
  // only, the resolved conflict counts in "a/x".
  EXPECT_EQ(git_answer({}, "").count(ids_[3]), 0u);
  EXPECT_EQ(git_answer({}, "c").count(ids_[5]), 1u);
  EXPECT_EQ(git_answer({}, "a").count(ids_[5]), 0u);
  EXPECT_EQ(git_answer({}, "a").count(ids_[7]), 1u);
  EXPECT_EQ(git_answer({}, "").count(ids_[12]), 0u);
}

TEST_F(CommitTreeDiffTest, DiffLinesAgreesWithGit) {
  for (const std::string path : kPaths) {
    SCOPED_TRACE(path);
    const Ids expected = git_answer({"-G", "needle"}, path);
    EXPECT_EQ(evaluate(make_index_predicate(P::Filter{RevsetPredicate{R::DiffLines{
                  string_expression_pattern(StringPattern::substring("needle")), fileset(path)}}})),
              expected);
  }
  // Changes without a matching line: the longer text (4), the evil merge (5), the mode (9).
  const Ids& any = git_answer({}, "");
  const Ids& matching = git_answer({"-G", "needle"}, "");
  for (const std::size_t i : {4, 5, 9}) {
    EXPECT_EQ(any.count(ids_[i]), 1u) << i;
    EXPECT_EQ(matching.count(ids_[i]), 0u) << i;
  }
  EXPECT_EQ(matching.count(ids_[7]), 1u);
}

// The paths the index records for a commit are the ones Git names: a plain diff against the one
// parent, the whole tree for the root, and for a merge the diff against Git's re-merge.
TEST_F(CommitTreeDiffTest, ChangedPathsAgreeWithGit) {
  for (const std::string& hex : ids_) {
    SCOPED_TRACE(hex);
    const StoreCommit commit = mirror_.store()->read_commit(CommitId(*full_hex_decode(hex)));
    Ids ours;
    for (const RepoPath& path : collect_changed_paths(index_, commit)) {
      ours.insert(std::string(path.as_internal_string()));
    }
    const std::size_t parents = commit.data->parents.size();
    std::vector<std::string> ask;
    if (parents > 1) {
      ask = {"show", "--remerge-diff", "--format=", "--name-only", hex};
    } else {
      ask = {"diff-tree", "-r", "--root", "--no-commit-id", "--name-only", hex};
    }
    EXPECT_EQ(ours, lines_of(mirror_.repo().git(ask)));
  }
}

}  // namespace
}  // namespace qv
