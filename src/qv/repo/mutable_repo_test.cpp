/*
 * Exercises EditableRepo, the repository state that a transaction edits, against a small sample
 * history written into a fresh workspace. Most cases open one or more editable repositories on the
 * same loaded base, apply edits and then compare heads, refs, index answers or the parent mapping,
 * so the edits of one case never show in another. Head checks come in two forms: peek_view gives
 * the head set as recorded, current_view gives it after normalisation. Later cases cover what
 * happens to a working-copy commit when its workspace leaves it, and a few free helpers are
 * checked beside the class.
 */
#include "qv/repo/mutable_repo.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace mutable_repo_test {

using testing::build_sample_stack;
using testing::SampleStack;
using testing::TestWorkspace;

// Builds the same ordered set type as View::head_ids, so a test may list the expected heads in
// whatever order reads best.
std::set<CommitId> ids(std::initializer_list<CommitId> list) { return std::set<CommitId>(list); }

// Terms alternate between added and removed, starting with an added one: {a, b, c} adds a and c
// and removes b.
RefTarget conflict(std::vector<std::optional<CommitId>> terms) {
  return RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(terms)));
}

class MutableRepoTest : public ::testing::Test {
 protected:
  // The sample history has to be written before ws.repo() is called, because base is expected to
  // have the sample's heads. Members are initialised in declaration order, so ws, s and base must
  // stay declared in that order.
  MutableRepoTest() : s(build_sample_stack(ws)), base(ws.repo()) {}
  TestWorkspace ws;
  SampleStack s;
  ReadonlyRepoPtr base;
};

TEST_F(MutableRepoTest, StartsAsTheBaseAndReportsDifferences) {
  EditableRepo repo(base);
  EXPECT_EQ(&repo.base_repository(), base.get());
  EXPECT_EQ(&repo.store(), &base->store());
  EXPECT_EQ(&repo.operation_store(), &base->operation_store());
  EXPECT_EQ(&repo.submodule_storage(), &base->submodule_storage());
  EXPECT_EQ(repo.current_view(), base->view());
  EXPECT_FALSE(repo.differs_from_base());

  // Predecessors are kept apart from the view, so this shows that a record of them alone counts as
  // a difference even with the view untouched.
  EditableRepo with_predecessors(base);
  with_predecessors.record_predecessors(s.s1, {s.trunk});
  EXPECT_TRUE(with_predecessors.differs_from_base());

  // A fresh object, since the check would pass for the wrong reason on one that already holds
  // predecessor records.
  EditableRepo with_tag(base);
  with_tag.put_local_tag(RefName("v1"), RefTarget::normal(s.s1));
  EXPECT_TRUE(with_tag.differs_from_base());
  // A tag does not make its commit a head.
  EXPECT_EQ(with_tag.current_view().head_ids, base->view().head_ids);
}

TEST_F(MutableRepoTest, HeadNormalisation) {
  {
    // Dropping every head leaves the root commit alone.
    EditableRepo repo(base);
    repo.drop_visible_head(s.wc);
    repo.drop_visible_head(s.side);
    // The sample has exactly these two heads, so the recorded set is now empty. An empty set is
    // allowed only before normalisation, which puts the root commit in.
    EXPECT_EQ(repo.peek_view().head_ids, std::set<CommitId>{});
    EXPECT_EQ(repo.current_view().head_ids, ids({repo.store()->root_commit_id()}));
  }
  {
    // The root commit and ancestors of other heads are dropped.
    EditableRepo repo(base);
    View view = base->view();
    // s.s1 lies below s.s3 and the root commit lies below everything, so four entries shrink to
    // two. s.wc is left out on purpose: its parent s.s3 then survives as a head.
    view.head_ids = ids({repo.store()->root_commit_id(), s.s1, s.s3, s.side});
    repo.replace_view(view);
    EXPECT_EQ(repo.current_view().head_ids, ids({s.s3, s.side}));
  }
  {
    // A head set of only the root commit stays.
    EditableRepo repo(base);
    View view = base->view();
    // The root commit is dropped only when another head covers it. Removing it here would leave no
    // head at all.
    view.head_ids = ids({repo.store()->root_commit_id()});
    repo.replace_view(view);
    EXPECT_EQ(repo.current_view().head_ids, ids({repo.store()->root_commit_id()}));
  }
}

TEST_F(MutableRepoTest, RecordNewHeads) {
  // On a head: the parent stops being a head at once, no normalisation needed.
  const StoreCommit child = ws.write_commit({s.side}, {{"README", "side 2\n"}}, "child\n");
  // Two commits not indexed, the child of the second on a commit that is not a head.
  const StoreCommit mid = ws.write_commit({s.s1}, {{"x", "1\n"}}, "mid\n");
  // mid is never recorded by itself in the first half of the test, so indexing top has to find and
  // index its parent first.
  const StoreCommit top = ws.write_commit({mid.id}, {{"x", "2\n"}}, "top\n");
  EditableRepo repo(base);
  repo.record_new_head(child);
  // child takes the place of its parent s.side, so the set keeps two entries. peek_view is used to
  // prove that this happens while recording and not during a later normalisation.
  EXPECT_EQ(repo.peek_view().head_ids, ids({s.wc, child.id}));
  EXPECT_TRUE(repo.commit_index().contains_commit(child.id));

  repo.record_new_head(top);
  EXPECT_TRUE(repo.commit_index().contains_commit(mid.id));
  EXPECT_TRUE(repo.commit_index().contains_commit(top.id));
  // The new entries belong to the editable index. The base is shared by other readers and must not
  // change under them.
  EXPECT_FALSE(base->commit_index().contains_commit(top.id));
  EXPECT_EQ(repo.current_view().head_ids, ids({s.wc, child.id, top.id}));

  // Several commits at once, one an ancestor of the other: normalisation keeps the descendant.
  EditableRepo again(base);
  // The descendant comes first, so the call can't rely on its input listing parents before
  // children.
  const std::vector<StoreCommit> both = {top, mid};
  again.record_new_heads(both);
  // Recording several heads just adds them, which is why mid and top are both present until
  // current_view drops mid as an ancestor of top.
  EXPECT_EQ(again.peek_view().head_ids, ids({s.wc, s.side, mid.id, top.id}));
  EXPECT_EQ(again.current_view().head_ids, ids({s.wc, s.side, top.id}));
}

// Parents that form a cycle (a damaged or hostile store) fail the indexing of new heads with the
// store's error naming a commit of the cycle; the program goes on.
TEST(MutableRepoCycleTest, RecordingHeadsThroughACycleIsAnError) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  const CommitId low = ws.write_commit({}, {{"a", "1\n"}}, "low\n").id;
  const CommitId high = ws.write_commit({low}, {{"a", "2\n"}}, "high\n").id;
  // high already has low as its parent. Giving low the parent high closes a loop of two commits,
  // for which no parents-first order exists. Both ids were taken before the change and are still
  // the keys used for reading.
  ws.damage_commit_parents(low, {high});
  const ReadonlyRepoPtr repo = ws.load();
  EditableRepo editable(repo);
  const StoreCommit top = repo->store()->read_commit(high);
  try {
    editable.record_new_head(top);
    // Reached only if no exception was thrown. Without it the test would pass silently when the
    // cycle goes unnoticed.
    ADD_FAILURE() << "recorded a head above a cycle";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Other);
    // The walk starts at high, goes to low and meets high again, so high is the commit that the
    // message names.
    EXPECT_EQ(std::string(e.what()), "Cycle in the commit graph involving commit " + high.hex());
  }
  // The failed call must not leave the commit half recorded: the index still answers as if it had
  // never been tried.
  EXPECT_FALSE(editable.commit_index().contains_commit(high));
}

TEST_F(MutableRepoTest, CommitsForChangeIdSeeTheTransaction) {
  const StoreCommit extra = ws.write_commit({s.side}, {{"f", "x\n"}}, "extra\n");
  EditableRepo repo(base);
  // The commit is already in the store, but the lookup answers from the index, which learns of it
  // only when it is recorded as a head.
  EXPECT_EQ(repo.commits_for_change_id(extra.data->change_id), std::nullopt);
  repo.record_new_head(extra);
  const auto found = repo.commits_for_change_id(extra.data->change_id);
  ASSERT_TRUE(found);
  // The flag in each entry tells whether the commit is hidden. It is false here because the commit
  // is itself a head.
  EXPECT_EQ(*found, (std::vector<ChangeCommit>{{extra.id, false}}));
  EXPECT_EQ(base->commits_for_change_id(extra.data->change_id), std::nullopt);
  // Hidden once no head reaches it.
  repo.drop_visible_head(extra.id);
  // Dropping the head takes nothing out of the index, so the change id still resolves to the same
  // commit and only the flag turns to true.
  EXPECT_EQ(*repo.commits_for_change_id(extra.data->change_id),
            (std::vector<ChangeCommit>{{extra.id, true}}));
}

TEST_F(MutableRepoTest, BookmarksAndTracking) {
  EditableRepo repo(base);
  // A conflicted bookmark makes its added commits heads, not its removed ones.
  const StoreCommit a = ws.write_commit({s.s1}, {{"a", "a\n"}}, "a\n");
  const StoreCommit b = ws.write_commit({s.s1}, {{"b", "b\n"}}, "b\n");
  repo.record_new_heads(std::vector<StoreCommit>{a, b});
  // Both commits are removed from the heads again, so that the conflicted bookmark is the only
  // thing that can bring them back.
  repo.drop_visible_head(a.id);
  repo.drop_visible_head(b.id);
  repo.put_local_bookmark(RefName("c"), conflict({a.id, s.s2, b.id}));
  EXPECT_EQ(repo.current_view().head_ids, ids({s.wc, s.side, a.id, b.id}));

  // Tracking a new remote bookmark creates the local one; tracking again changes nothing.
  const RemoteRefSymbol feature{RefName("feature"), RemoteName("origin")};
  // The state New means not tracked, so no local bookmark is expected from this call alone.
  repo.put_remote_bookmark(feature, RemoteRef{RefTarget::normal(s.s2), RemoteRefState::New});
  repo.start_tracking_remote_bookmark(feature);
  EXPECT_EQ(repo.local_bookmark_target(RefName("feature")), RefTarget::normal(s.s2));
  EXPECT_EQ(repo.remote_bookmark(feature).state, RemoteRefState::Tracked);
  // The local bookmark is moved away from the remote's target first. If tracking again copied the
  // target once more, it would fall back from s.s3 to s.s2 and the next check would fail.
  repo.put_local_bookmark(RefName("feature"), RefTarget::normal(s.s3));
  repo.start_tracking_remote_bookmark(feature);
  EXPECT_EQ(repo.local_bookmark_target(RefName("feature")), RefTarget::normal(s.s3));
  repo.stop_tracking_remote_bookmark(feature);
  // Stopping changes only the state. The remote target stays at s.s2 and the local bookmark stays
  // where it was moved.
  EXPECT_EQ(repo.remote_bookmark(feature),
            (RemoteRef{RefTarget::normal(s.s2), RemoteRefState::New}));
  EXPECT_EQ(repo.local_bookmark_target(RefName("feature")), RefTarget::normal(s.s3));

  // Three-way update: the local side moved, the other side did not: the local side stays.
  repo.three_way_update_local_bookmark(RefName("stack-1"), RefTarget::normal(s.s1),
                                       RefTarget::normal(s.s1));
  EXPECT_EQ(repo.local_bookmark_target(RefName("stack-1")), RefTarget::normal(s.s1));
  // The tag does not exist locally, which equals the absent base of the update. Only the other
  // side changed, so its target is taken without a conflict.
  repo.three_way_update_local_tag(RefName("t"), RefTarget::absent(), RefTarget::normal(s.s2));
  EXPECT_EQ(repo.local_tag_target(RefName("t")), RefTarget::normal(s.s2));
}

TEST_F(MutableRepoTest, RemotesAndGitRefs) {
  EditableRepo repo(base);
  const RemoteRefSymbol main_origin{RefName("main"), RemoteName("origin")};
  repo.put_remote_bookmark(main_origin,
                           RemoteRef{RefTarget::normal(s.trunk), RemoteRefState::Tracked});
  repo.put_git_ref(GitRefName("refs/remotes/origin/main"), RefTarget::normal(s.trunk));
  repo.put_git_ref(GitRefName("refs/remotes/origin/dev"), RefTarget::normal(s.s1));
  // This remote's name begins with "origin", so it catches a rename or removal that compares names
  // by plain prefix instead of by the whole path component.
  repo.put_git_ref(GitRefName("refs/remotes/origin2/main"), RefTarget::normal(s.s2));
  repo.add_remote_view(RemoteName("upstream"));
  // A remote without bookmarks still has its own entry in the view, which is told apart from an
  // unknown remote by a non-null pointer.
  EXPECT_NE(view_remote_view(repo.peek_view(), RemoteName("upstream")), nullptr);

  // Renaming has to move two things together: the remote's bookmarks in the view and the git refs
  // under refs/remotes/origin/. The checks look at one of each, and at the old ref name being
  // gone.
  repo.rename_remote_in_view(RemoteName("origin"), RemoteName("fork"));
  EXPECT_EQ(repo.remote_bookmark({RefName("main"), RemoteName("fork")}).target,
            RefTarget::normal(s.trunk));
  EXPECT_EQ(repo.git_ref_target(GitRefName("refs/remotes/fork/dev")), RefTarget::normal(s.s1));
  EXPECT_TRUE(repo.git_ref_target(GitRefName("refs/remotes/origin/dev")).is_absent());

  repo.drop_remote_from_view(RemoteName("fork"));
  EXPECT_EQ(view_remote_view(repo.peek_view(), RemoteName("fork")), nullptr);
  EXPECT_TRUE(repo.git_ref_target(GitRefName("refs/remotes/fork/main")).is_absent());
  EXPECT_EQ(repo.git_ref_target(GitRefName("refs/remotes/origin2/main")), RefTarget::normal(s.s2));
  repo.replace_git_head(RefTarget::normal(s.s3));
  EXPECT_EQ(repo.current_git_head(), RefTarget::normal(s.s3));
}

TEST(MutableRepoHelpersTest, ListGitRemotes) {
  TestWorkspace ws;
  const std::string git_dir = "--git-dir=" + ws.git_dir().string();
  testing::run_git(ws.git_dir(), {git_dir, "remote", "add", "upstream", "https://example.com/u"});
  testing::run_git(ws.git_dir(), {git_dir, "remote", "add", "origin", "https://example.com/o"});
  // The remotes were added as upstream, then origin, but the result is expected in name order.
  EXPECT_EQ(list_git_remotes(*ws.store()),
            (std::vector<RemoteNameBuf>{RemoteNameBuf("origin"), RemoteNameBuf("upstream")}));
  TestWorkspace simple(TestWorkspace::BackendKind::Simple);
  // A store that is not backed by git has no remotes, which is an empty list and not an error.
  EXPECT_TRUE(list_git_remotes(*simple.store()).empty());
}

TEST(MutableRepoHelpersTest, SplitRemoteTagRefName) {
  struct Case {
    std::string_view name;
    // No value means that the name is not accepted as a remote tag ref.
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // The first slash after the prefix ends the remote name and later ones belong to the tag, so
  // origin/a/b gives origin and a/b. Names are refused when the remote is "git", when no tag part
  // follows, or when the prefix differs.
  const Case cases[] = {
      {"refs/qv/remote-tags/origin/release", std::pair{"origin", "release"}},
      {"refs/qv/remote-tags/origin/a/b", std::pair{"origin", "a/b"}},
      {"refs/qv/remote-tags/git/release", std::nullopt},
      {"refs/qv/remote-tags/origin", std::nullopt},
      {"refs/tags/release", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = split_remote_tag_ref_name(c.name);
    // An assertion that stops the test, because the code below reads c.expected whenever got holds
    // a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->first.str(), c.expected->first);
      EXPECT_EQ(got->second.str(), c.expected->second);
    }
  }
}

TEST_F(MutableRepoTest, CommitQueriesAndTakingIndexAndView) {
  EditableRepo repo(base);
  const StoreCommit trunk = repo.store()->read_commit(s.trunk);
  const StoreCommit s1 = repo.store()->read_commit(s.s1);
  EXPECT_EQ(format_commits_label(std::vector<StoreCommit>{trunk, s1}),
            format_commit_label(trunk) + ", " + format_commit_label(s1));
  EXPECT_FALSE(tree_is_conflicted(s1));
  // s.s1 has trunk as its only parent, so the parent tree needs no merge and equals trunk's own
  // root tree.
  EXPECT_EQ(parent_tree_blocking(s1, repo).tree_ids(), trunk.data->root_tree);
  EXPECT_EQ(check_signature(s1), std::nullopt);

  const StoreCommit extra = ws.write_commit({s.side}, {{"f", "x\n"}}, "extra\n");
  repo.record_new_head(extra);
  repo.record_predecessors(extra.id, {s.side});
  // Called on an rvalue: the index, view and predecessors are moved out, so repo must not be used
  // after this line.
  EditableRepo::IndexAndView taken = std::move(repo).take_index_and_view();
  EXPECT_TRUE(taken.index->as_index_queries().contains_commit(extra.id));
  // extra was recorded on the head s.side and therefore replaces it in the view that is handed
  // over.
  EXPECT_EQ(taken.view.head_ids, ids({s.wc, extra.id}));
  EXPECT_EQ(taken.predecessors, (PredecessorMap{{extra.id, {s.side}}}));
}

}  // namespace mutable_repo_test
}  // namespace qv

namespace qv {
namespace mutable_repo_test {

using testing::error_text;

class WorkingCopyCommitsTest : public MutableRepoTest {
 protected:
  StoreCommit read(const CommitId& id) const { return ws.store()->read_commit(id); }
  // A commit without an entry was neither rewritten nor abandoned, and one with an entry of
  // another kind was replaced by something else. Both count as not abandoned.
  bool abandoned(const EditableRepo& repo, const CommitId& id) const {
    const ParentMappingEntry* entry = repo.parent_mapping().find(id);
    return entry && entry->kind == ParentMappingKind::AbandonedOnto;
  }
};

TEST_F(WorkingCopyCommitsTest, RootCommitIsRefused) {
  EditableRepo repo(base);
  EXPECT_EQ(error_text([&] {
              repo.set_workspace_wc_commit(WorkspaceName("default"),
                                           repo.store()->root_commit_id());
            }),
            "Cannot rewrite the root commit");
  // The refusal comes before the view is touched, so the workspace still points at its earlier
  // commit.
  EXPECT_EQ(repo.wc_commit_id_of(WorkspaceName("default")), s.wc);
}

TEST_F(WorkingCopyCommitsTest, LeavingACommitAbandonsOnlyThrowawayOnes) {
  // The left commit: the sample's empty, undescribed head, unless a case changes it.
  struct Case {
    std::string name;
    std::function<void(EditableRepo&)> prepare;
    bool abandoned;
  };
  // Written to the store only. It counts as a child of s.wc just in the case that records it as a
  // head.
  const StoreCommit child = ws.write_commit({s.wc}, {{"c", "c\n"}}, "child\n");
  const std::vector<Case> cases = {
      {"empty head", [](EditableRepo&) {}, true},
      {"bookmarked",
       [&](EditableRepo& r) { r.put_local_bookmark(RefName("b"), RefTarget::normal(s.wc)); },
       false},
      {"shared", [&](EditableRepo& r) { r.set_workspace_wc_commit(WorkspaceName("other"), s.wc); },
       false},
      {"with a child", [&](EditableRepo& r) { r.record_new_head(child); }, false},
      {"described",
       [&](EditableRepo& r) {
         // Rewriting makes a new commit, so the workspace is pointed at the described one and that
         // becomes the commit to be left.
         const StoreCommit described =
             r.start_commit_rewrite(read(s.wc)).set_description("wip\n").write();
         r.set_workspace_wc_commit(WorkspaceName("default"), described.id);
       },
       false},
  };
  for (const Case& c : cases) {
    EditableRepo repo(base);
    c.prepare(repo);
    // Read after prepare, since the "described" case moves the workspace, and before the next
    // call, which replaces the value.
    const CommitId left = *repo.wc_commit_id_of(WorkspaceName("default"));
    // Unlike set_workspace_wc_commit, which the cases use to place a workspace, this call also
    // decides whether the commit being left should be abandoned.
    repo.point_workspace_at_commit(WorkspaceName("default"), read(s.side));
    EXPECT_EQ(abandoned(repo, left), c.abandoned) << c.name;
    EXPECT_EQ(repo.wc_commit_id_of(WorkspaceName("default")), s.side) << c.name;
  }
  // A commit with changes is kept.
  EditableRepo repo(base);
  // The first move leaves the empty sample commit, the second leaves s.s3. Only the second matters
  // for the check, because s.s3 has content of its own.
  repo.point_workspace_at_commit(WorkspaceName("default"), read(s.s3));
  repo.point_workspace_at_commit(WorkspaceName("default"), read(s.side));
  EXPECT_FALSE(abandoned(repo, s.s3));
}

TEST_F(WorkingCopyCommitsTest, CheckOutForgetAndRename) {
  {
    // On top of the workspace's own empty commit: that commit stops being a head first, so
    // it is kept.
    EditableRepo repo(base);
    const StoreCommit wc = repo.check_out_new_wc_commit(WorkspaceName("default"), read(s.wc));
    EXPECT_EQ(wc.data->parents, std::vector<CommitId>{s.wc});
    // The new commit starts with the tree of the commit it is made on, so it has no changes yet.
    EXPECT_EQ(wc.data->root_tree, read(s.wc).data->root_tree);
    EXPECT_EQ(repo.wc_commit_id_of(WorkspaceName("default")), wc.id);
    EXPECT_TRUE(repo.parent_mapping().empty());
  }
  {
    // Elsewhere: the left commit is abandoned and moves nothing until descendants are rebased.
    EditableRepo repo(base);
    const StoreCommit wc = repo.check_out_new_wc_commit(WorkspaceName("default"), read(s.side));
    EXPECT_TRUE(abandoned(repo, s.wc));
    repo.rebase_descendants_of_rewrites();
    // After rebasing, the abandoned s.wc is gone and its parent s.s3 becomes a head again, while
    // the new commit has replaced s.side, its own parent.
    EXPECT_EQ(repo.current_view().head_ids, (std::set<CommitId>{s.s3, wc.id}));
  }
  {
    EditableRepo repo(base);
    repo.forget_workspace_wc_commit(WorkspaceName("default"));
    EXPECT_TRUE(abandoned(repo, s.wc));
    EXPECT_EQ(repo.wc_commit_id_of(WorkspaceName("default")), std::nullopt);
    // Forgetting a workspace that has no commit does nothing. An exception here would fail the
    // test.
    repo.forget_workspace_wc_commit(WorkspaceName("missing"));
  }
  {
    EditableRepo repo(base);
    repo.set_workspace_wc_commit(WorkspaceName("other"), s.side);
    // Both names are wrong in this call: "nope" does not exist and "other" is taken. The expected
    // message shows that the destination is checked first.
    EXPECT_EQ(error_text([&] {
                repo.rename_workspace_entry(WorkspaceName("nope"), WorkspaceName("other"));
              }),
              "Workspace other already exists");
    EXPECT_EQ(error_text([&] {
                repo.rename_workspace_entry(WorkspaceName("nope"), WorkspaceName("new"));
              }),
              "Workspace nope not found");
    repo.rename_workspace_entry(WorkspaceName("other"), WorkspaceName("new"));
    EXPECT_EQ(repo.wc_commit_id_of(WorkspaceName("new")), s.side);
  }
}

}  // namespace mutable_repo_test
}  // namespace qv
