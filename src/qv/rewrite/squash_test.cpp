/*
 * Exercises squash_commits_in_rewrite on a small real history built anew for every test. A test
 * picks its sources with whole or only, calls the squash on an EditableRepo over the workspace's
 * repository, and inspects the unwritten builder and the parent mapping. Where descendants matter,
 * it writes the builder first and then calls rebase_descendants_of_rewrites, because the new
 * destination enters the rewrite records only through that write. Commits that moved are found
 * again through bookmarks or the parent mapping, since a rewrite gives them new ids.
 */
#include "qv/rewrite/squash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/core/matchers.h"
#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "qv/repo/mutable_repo.h"
#include "qv/rewrite/restore.h"
#include "qv/rewrite/rewrite_test_util.h"
#include "qv/store/store_commit.h"

namespace qv {
namespace {

using testing::describe_path;
using testing::TestWorkspace;

// trunk - a - b - c, and trunk - d:
//   trunk: f = "1 2 3", g = "g"
//   a: f's first line "A", adds h       b: g = "G"       c: adds k
//   d: f's first line "D"               e (on c): empty
class SquashTest : public ::testing::Test {
 protected:
  // Each write_commit lists the complete tree, not a delta, so a file left out counts as deleted
  // relative to the parent. Parents come first because their ids are needed. The bookmarks on c
  // and e give the tests a name that still leads to these commits after a rebase.
  SquashTest() {
    trunk = ws.write_commit({}, {{"f", "1\n2\n3\n"}, {"g", "g\n"}}, "trunk\n");
    a = ws.write_commit({trunk.id}, {{"f", "A\n2\n3\n"}, {"g", "g\n"}, {"h", "h\n"}}, "a\n");
    b = ws.write_commit({a.id}, {{"f", "A\n2\n3\n"}, {"g", "G\n"}, {"h", "h\n"}}, "b\n");
    c = ws.write_commit({b.id}, {{"f", "A\n2\n3\n"}, {"g", "G\n"}, {"h", "h\n"}, {"k", "k\n"}},
                        "c\n");
    d = ws.write_commit({trunk.id}, {{"f", "D\n2\n3\n"}, {"g", "g\n"}}, "d\n");
    e = ws.write_commit({c.id}, {{"f", "A\n2\n3\n"}, {"g", "G\n"}, {"h", "h\n"}, {"k", "k\n"}}, "");
    ws.record_operation("history", [&](View& view) {
      testing::set_bookmark(view, "c", c.id);
      testing::set_bookmark(view, "e", e.id);
    });
  }

  // The selected tree is the commit's own tree, which makes the selection full. For e it also
  // equals the parent tree, so that selection is full and empty at once.
  CommitSelection whole(const StoreCommit& commit) const {
    return {commit, commit_merged_tree(commit), parent_tree_blocking(commit, *ws.repo())};
  }
  // Only the changes of `paths`, as the squash command selects them.
  CommitSelection only(const StoreCommit& commit, std::vector<std::string> paths) const {
    std::vector<RepoPath> at;
    for (const std::string& p : paths) at.push_back(repo_path_from_internal_string(p));
    MergedTree parent = parent_tree_blocking(commit, *ws.repo());
    // Starts from the parent tree and takes just the matching paths from the commit. For a with
    // {"h"} this gives trunk's f and g plus the new h; with no paths, or paths the commit did not
    // change, the result is the parent tree, an empty selection.
    MergedTree selected = restore_paths_in_tree(commit_merged_tree(commit), parent, "selected",
                                                "parent", FilesMatcher(at));
    return {commit, std::move(selected), std::move(parent)};
  }
  static std::vector<CommitId> ids(const std::vector<StoreCommit>& commits) {
    std::vector<CommitId> out;
    for (const StoreCommit& commit : commits) out.push_back(commit.id);
    return out;
  }
  // Where a bookmark went once descendants were rebased.
  static StoreCommit bookmarked(EditableRepo& repo, std::string_view name) {
    return repo.store()->read_commit(
        *ref_target_single_id(repo.local_bookmark_target(RefName(name))));
  }

  TestWorkspace ws;
  StoreCommit trunk, a, b, c, d, e;
};

// Moves all of b into its parent a, once abandoning b and once keeping it emptied. Each round has
// its own EditableRepo over the same base, so the first round leaves nothing behind for the
// second.
TEST_F(SquashTest, WholeChangeIntoAnAncestor) {
  for (const bool keep_emptied : {false, true}) {
    SCOPED_TRACE(keep_emptied);
    EditableRepo repo(ws.repo());
    const std::vector<CommitSelection> sources = {whole(b)};
    std::optional<SquashResult> result = squash_commits_in_rewrite(repo, sources, a, keep_emptied);
    ASSERT_TRUE(result);
    EXPECT_EQ(ids(result->abandoned_commits),
              keep_emptied ? std::vector<CommitId>{} : std::vector<CommitId>{b.id});
    // Only the source was touched: squashing into an ancestor rebases nothing by itself.
    ASSERT_EQ(repo.parent_mapping().size(), 1u);
    EXPECT_EQ(repo.parent_mapping().begin()->first, b.id);
    EXPECT_EQ(repo.parent_mapping().begin()->second.kind,
              keep_emptied ? ParentMappingKind::Replaced : ParentMappingKind::AbandonedOnto);

    CommitBuilder& builder = result->commit_builder;
    // The destination comes first among the predecessors, followed by the sources that
    // contributed.
    EXPECT_EQ(builder.draft().predecessors(), (std::vector<CommitId>{a.id, b.id}));
    EXPECT_EQ(builder.draft().parents(), std::vector<CommitId>{trunk.id});
    // Writing has to come before the rebase: until then a has no entry in the parent mapping, and
    // its descendants would not move onto new_a.
    const StoreCommit new_a = std::move(builder).write();
    repo.rebase_descendants_of_rewrites();
    // a plus b's change is exactly what b held: g is "G" and h is present.
    EXPECT_EQ(testing::git_tree_files(ws, commit_merged_tree(new_a)),
              testing::git_tree_files(ws, commit_merged_tree(b)));
    const StoreCommit new_c = bookmarked(repo, "c");
    // c's content stays the same, since b's change only moved further down among its ancestors.
    EXPECT_EQ(new_c.data->root_tree, c.data->root_tree);
    const StoreCommit below_c = repo.store()->read_commit(new_c.data->parents.front());
    if (keep_emptied) {
      // b stays, emptied, between a and c.
      EXPECT_EQ(below_c.data->description, "b\n");
      EXPECT_EQ(below_c.data->parents, std::vector<CommitId>{new_a.id});
      // An emptied commit has the same tree as its parent.
      EXPECT_EQ(below_c.data->root_tree, new_a.data->root_tree);
    } else {
      EXPECT_EQ(below_c.id, new_a.id);
    }
  }
}

// Takes h out of a and leaves a's edit of f behind. Because the selection is partial, a is
// rewritten rather than abandoned, even with keep_emptied false.
TEST_F(SquashTest, PartOfAChangeLeavesTheRestInTheSource) {
  EditableRepo repo(ws.repo());
  const std::vector<CommitSelection> sources = {only(a, {"h"})};
  std::optional<SquashResult> result = squash_commits_in_rewrite(repo, sources, d, false);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->abandoned_commits.empty());
  const StoreCommit new_d = std::move(result->commit_builder).write();
  EXPECT_EQ(describe_path(commit_merged_tree(new_d), "h"), "h\n");
  // d's own edit of f survives without a conflict, as a's edit of the same line was not selected.
  EXPECT_EQ(describe_path(commit_merged_tree(new_d), "f"), "D\n2\n3\n");
  // The pointer and count form a span of one id, which the mapping resolves to the rewritten a.
  const StoreCommit new_a =
      repo.store()->read_commit(repo.map_through_parent_mapping({&a.id, 1}).front());
  // describe_path gives "-" for a path that is absent from the tree.
  EXPECT_EQ(describe_path(commit_merged_tree(new_a), "h"), "-");
  EXPECT_EQ(describe_path(commit_merged_tree(new_a), "f"), "A\n2\n3\n");
  repo.rebase_descendants_of_rewrites();
}

TEST_F(SquashTest, NothingToMove) {
  EditableRepo repo(ws.repo());
  // Nothing selected of b and c; the empty e is kept when emptied commits are kept.
  const std::vector<CommitSelection> sources = {only(b, {}), only(c, {"nothing"}), whole(e)};
  // With keep_emptied true, e has neither a change to move nor a reason to be abandoned, so all
  // three sources drop out.
  EXPECT_FALSE(squash_commits_in_rewrite(repo, sources, d, true));
  EXPECT_FALSE(repo.differs_from_base());
}

// With keep_emptied false, the empty e still counts as a source because it gets abandoned, whereas
// b, with nothing selected from a real change, is left out.
TEST_F(SquashTest, EmptySourceIsAbandonedAndSkippedSourcesAreNotPredecessors) {
  EditableRepo repo(ws.repo());
  const std::vector<CommitSelection> sources = {only(b, {}), whole(e)};
  std::optional<SquashResult> result = squash_commits_in_rewrite(repo, sources, d, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(ids(result->abandoned_commits), std::vector<CommitId>{e.id});
  // e brings no change, so the destination's tree is still d's.
  EXPECT_EQ(result->commit_builder.draft().tree().tree_ids(), d.data->root_tree);
  EXPECT_EQ(result->commit_builder.draft().predecessors(), (std::vector<CommitId>{d.id, e.id}));
}

TEST_F(SquashTest, IntoADescendantRebasesItFirst) {
  EditableRepo repo(ws.repo());
  const std::vector<CommitSelection> sources = {whole(a)};
  std::optional<SquashResult> result = squash_commits_in_rewrite(repo, sources, c, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(ids(result->abandoned_commits), std::vector<CommitId>{a.id});
  // c moved onto b, which moved onto trunk, before a's change came back into c.
  const CommitId new_b = repo.map_through_parent_mapping({&b.id, 1}).front();
  EXPECT_NE(new_b, b.id);
  EXPECT_EQ(result->commit_builder.draft().parents(), std::vector<CommitId>{new_b});
  EXPECT_EQ(repo.store()->read_commit(new_b).data->parents, std::vector<CommitId>{trunk.id});
  EXPECT_EQ(result->commit_builder.draft().predecessors(), (std::vector<CommitId>{c.id, a.id}));
  const StoreCommit new_c = std::move(result->commit_builder).write();
  // Rebasing c without a took away the "A" line and h; merging a's change back restores both, so
  // the files match the old c.
  EXPECT_EQ(testing::git_tree_files(ws, commit_merged_tree(new_c)),
            testing::git_tree_files(ws, commit_merged_tree(c)));
  EXPECT_EQ(describe_path(commit_merged_tree(repo.store()->read_commit(new_b)), "h"), "-");
  repo.rebase_descendants_of_rewrites();
  // e followed c.
  EXPECT_EQ(bookmarked(repo, "e").data->parents, std::vector<CommitId>{new_c.id});
}

// a and d both change the first line of f, so moving a's edit into d must conflict. The two cases
// differ only in the label of the moved side.
TEST_F(SquashTest, ConflictLabelsNameWhereEachSideCameFrom) {
  struct Case {
    bool whole;
    std::string moved_label;
  };
  const std::string a_label = format_commit_label(a);
  const std::vector<Case> cases = {
      {true, a_label + " (squashed revision)"},
      {false, "selected changes for squash (from " + a_label + ")"},
  };
  for (const Case& c : cases) {
    EditableRepo repo(ws.repo());
    // Selecting f alone leaves h in a, so the selection is not complete and gets the "selected
    // changes" label. Here c is the loop's case, hiding the fixture's commit of that name.
    const std::vector<CommitSelection> sources = {c.whole ? whole(a) : only(a, {"f"})};
    std::optional<SquashResult> result = squash_commits_in_rewrite(repo, sources, d, false);
    ASSERT_TRUE(result);
    const MergedTree tree = result->commit_builder.draft().tree();
    // The sides read destination, minus the common parent, plus the moved text; the labels below
    // must follow the same order.
    EXPECT_EQ(describe_path(tree, "f"), "D\n2\n3\n | -1\n2\n3\n | A\n2\n3\n");
    EXPECT_EQ(tree.labels(),
              TermLabels::from_terms(
                  {format_commit_label(d) + " (squash destination)",
                   format_commit_label(trunk) + " (parents of squashed revision)", c.moved_label}));
  }
}

}  // namespace
}  // namespace qv
