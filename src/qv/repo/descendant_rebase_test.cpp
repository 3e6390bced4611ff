/*
 * Checks how recorded rewrites, abandonments and divergences spread through a small commit graph:
 * which descendants get new versions, and where bookmarks, working copies and heads end up. The
 * fixture's graph is the line trunk, s1, s2, s3, wc with side as a second child of trunk, and the
 * expected counts follow from it. A pass test changes or records a commit in an EditableRepo, runs
 * the pass, then reads the new commits back through the workspace's store. Tests that need several
 * starting points make a new EditableRepo for each, so records from one do not reach the next.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/rebase_commit.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::build_sample_stack;
using testing::run_git;
using testing::SampleStack;
using testing::TestWorkspace;

using testing::error_text;

// Terms alternate between added and removed, starting with an added one: {a, b, c} is a conflict
// between a and c with b as the base.
RefTarget conflict(std::vector<std::optional<CommitId>> terms) {
  return RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(terms)));
}

class DescendantRebaseTest : public ::testing::Test {
 protected:
  DescendantRebaseTest() : s(build_sample_stack(ws)) {}

  StoreCommit read(const CommitId& id) const { return ws.store()->read_commit(id); }
  // Run after a pass to let git confirm that the objects written are well formed and that their
  // links lead to existing objects.
  void expect_fsck() const {
    const ProcessOutput fsck = testing::run_git_unchecked(
        ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--strict"});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.stdout_data << fsck.stderr_data;
  }
  // The working-copy commit of "default" in the repository's view.
  CommitId wc_of(const EditableRepo& repo, std::string_view name = "default") const {
    // The result is dereferenced unchecked, so the workspace must have a working-copy commit in
    // the view.
    return *repo.wc_commit_id_of(WorkspaceName(name));
  }

  // Must be declared before `s`: members are initialised in declaration order, and the stack is
  // built inside this workspace.
  TestWorkspace ws;
  SampleStack s;
};

TEST_F(DescendantRebaseTest, MapThroughParentMapping) {
  // The records only need ids; the sample commits stand in for A, B, C, P, Q, R, X.
  const CommitId &a = s.s1, &b = s.s2, &c = s.s3, &p = s.trunk, &q = s.side, &r = s.wc;
  // Serves as an id without any record, which must pass through the mapping unchanged.
  const CommitId x = ws.store()->root_commit_id();
  struct Case {
    std::string name;
    std::function<void(EditableRepo&)> record;
    std::vector<CommitId> input;
    std::vector<CommitId> expected;
  };
  const std::vector<Case> cases = {
      {"chain",
       [&](EditableRepo& m) {
         m.record_rewritten_commit(a, b);
         m.record_rewritten_commit(b, c);
       },
       {a},
       {c}},
      {"diverged stays",
       [&](EditableRepo& m) {
         // Mapping does not choose among diverged versions, so `a` stays and its children keep
         // their parent.
         m.record_diverged_commit(a, {b, c});
       },
       {a},
       {a}},
      {"abandoned onto two, one rewritten",
       [&](EditableRepo& m) {
         // `a` gives way to p and q in its place, then p leads on to r, and x follows untouched:
         // {a, x} becomes {r, q, x}.
         m.mark_commit_abandoned(a, {p, q});
         m.record_rewritten_commit(p, r);
       },
       {a, x},
       {r, q, x}},
      {"two onto one",
       [&](EditableRepo& m) {
         // Both inputs lead to c, which must appear once, as a commit should not list the same
         // parent twice.
         m.record_rewritten_commit(a, c);
         m.record_rewritten_commit(b, c);
       },
       {a, b},
       {c}},
      {"recorded again replaces",
       [&](EditableRepo& m) {
         // A commit has one record at a time, so the second call overwrites the first and b is not
         // reached.
         m.record_rewritten_commit(a, b);
         m.record_rewritten_commit(a, c);
       },
       {a},
       {c}},
  };
  for (const Case& tc : cases) {
    // Each case gets its own repository, so its records do not mix with those of the previous
    // case.
    EditableRepo repo(ws.repo());
    tc.record(repo);
    EXPECT_EQ(repo.map_through_parent_mapping(tc.input), tc.expected) << tc.name;
  }

  // A cycle is reported as an error by both, never a stop of the program.
  EditableRepo repo(ws.repo());
  repo.record_rewritten_commit(a, b);
  repo.record_rewritten_commit(b, a);
  const std::string cycle = "Cycle between rewritten commits involving commit ";
  // The walk starts from `a` and comes back to it through b, so the whole message can be compared.
  EXPECT_EQ(error_text([&] { repo.map_through_parent_mapping(std::vector<CommitId>{a}); }),
            cycle + a.hex());
  // Here the walk may enter the cycle at either commit, so only the start of the message is
  // compared.
  EXPECT_EQ(error_text([&] { repo.resolve_final_replacements(); }).rfind(cycle, 0), 0u);
  EXPECT_EQ(error_text([&] { repo.rebase_descendants_of_rewrites(); }).rfind(cycle, 0), 0u);
}

// Commits to rebase whose stored parents form a cycle (a damaged or hostile store) fail the pass
// with the store's error naming a commit of the cycle, before anything is rewritten.
TEST(DescendantRebaseCycleTest, ACycleAmongTheCommitsToRebaseIsAnError) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  const CommitId trunk = ws.write_commit({}, {{"a", "0\n"}}, "trunk\n").id;
  const CommitId low = ws.write_commit({trunk}, {{"a", "1\n"}}, "low\n").id;
  const CommitId high = ws.write_commit({low}, {{"a", "2\n"}}, "high\n").id;
  const CommitId other = ws.write_commit({}, {{"b", "0\n"}}, "other\n").id;
  ws.record_operation("commits");
  // The operation is recorded while the parents are still sound; only then is low's parent turned
  // to high, which closes the loop of low and high.
  ws.damage_commit_parents(low, {high});
  EditableRepo repo(ws.load());
  // Recording trunk is what makes low and high commits to rebase, so the pass has to order them.
  repo.record_rewritten_commit(trunk, other);
  // Kept as a copy, since a reference would follow the very changes the test looks for.
  const View before = repo.current_view();
  try {
    repo.rebase_descendants_of_rewrites();
    ADD_FAILURE() << "rebased commits on a cycle";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Other);
    const std::string text = e.what();
    const std::string cycle = "Cycle in the commit graph involving commit ";
    // Which of the two is named depends on where the sort enters the cycle, so either is accepted.
    EXPECT_TRUE(text == cycle + low.hex() || text == cycle + high.hex()) << text;
  }
  EXPECT_EQ(repo.current_view(), before);
}

TEST_F(DescendantRebaseTest, ResolveFinalReplacements) {
  // s1 leads through s2 to trunk and side, and the second trunk in s2's list is dropped as a
  // duplicate.
  EditableRepo repo(ws.repo());
  repo.record_rewritten_commit(s.s1, s.s2);
  repo.mark_commit_abandoned(s.s2, {s.trunk, s.side, s.trunk});
  repo.record_diverged_commit(s.s3, {s.s1, s.wc});
  const auto finals = repo.resolve_final_replacements();
  EXPECT_EQ(finals.at(s.s1), (std::vector<CommitId>{s.trunk, s.side}));
  EXPECT_EQ(finals.at(s.s2), (std::vector<CommitId>{s.trunk, s.side}));
  // Unlike the parent mapping, final replacements do follow a diverged record: s1 resolves to
  // trunk and side, and wc, which has no record, stands for itself.
  EXPECT_EQ(finals.at(s.s3), (std::vector<CommitId>{s.trunk, s.side, s.wc}));
}

TEST_F(DescendantRebaseTest, NothingRecordedNothingMoves) {
  EditableRepo repo(ws.repo());
  // The step that moves references still runs with an empty mapping, so the view must come out
  // equal and not just the count.
  EXPECT_EQ(repo.rebase_descendants_of_rewrites(), 0u);
  EXPECT_EQ(repo.current_view(), ws.repo()->view());
}

TEST_F(DescendantRebaseTest, RewritingAMiddleCommitMovesEverythingAbove) {
  EditableRepo repo(ws.repo());
  const StoreCommit s2 =
      repo.start_commit_rewrite(read(s.s2)).set_description("stack two, reworded\n").write();
  // s3 and wc lie above s2; the rewritten s2 itself is not counted.
  EXPECT_EQ(repo.rebase_descendants_of_rewrites(), 2u);
  EXPECT_TRUE(repo.parent_mapping().empty());
  const View& view = repo.current_view();
  const StoreCommit wc = read(wc_of(repo));
  const StoreCommit s3 = read(wc.data->parents.front());
  EXPECT_EQ(s3.data->parents, std::vector<CommitId>{s2.id});
  EXPECT_EQ(s3.data->description, "stack three\n");
  // Only the description of s2 changed, so rebasing s3 onto it must give the same tree.
  EXPECT_EQ(s3.data->root_tree, read(s.s3).data->root_tree);
  EXPECT_EQ(view.head_ids, (std::set<CommitId>{wc.id, s.side}));
  EXPECT_EQ(view_local_bookmark(view, RefName("stack-2")), RefTarget::normal(s2.id));
  EXPECT_EQ(view_local_bookmark(view, RefName("stack-3")), RefTarget::normal(s3.id));
  // s1 lies below the rewritten commit, so its bookmark stays.
  EXPECT_EQ(view_local_bookmark(view, RefName("stack-1")), RefTarget::normal(s.s1));
  expect_fsck();
}

TEST_F(DescendantRebaseTest, MergeCommitKeepsItsParentOrder) {
  const StoreCommit merge =
      ws.write_commit({s.s1, s.side}, {{"README", "side\n"}, {"one", "1\n"}}, "merge\n");
  ws.record_operation("merge");
  EditableRepo repo(ws.repo());
  const StoreCommit side =
      repo.start_commit_rewrite(read(s.side)).set_description("side, again\n").write();
  // The merge is the only commit above side, so it alone is rebased.
  EXPECT_EQ(repo.rebase_descendants_of_rewrites(), 1u);
  ASSERT_EQ(repo.current_view().head_ids.size(), 2u);
  StoreCommit rebased;
  for (const CommitId& id : repo.current_view().head_ids) {
    // One of the two heads is the working copy, so the other must be the new merge.
    if (id != wc_of(repo)) rebased = read(id);
  }
  // The rewritten side takes the slot of the old one; the unchanged s1 stays first.
  EXPECT_EQ(rebased.data->parents, (std::vector<CommitId>{s.s1, side.id}));
  EXPECT_EQ(rebased.data->root_tree, merge.data->root_tree);
  expect_fsck();
}

TEST_F(DescendantRebaseTest, BookmarksOfAbandonedAndDivergedCommits) {
  const StoreCommit merge =
      ws.write_commit({s.s1, s.side}, {{"README", "side\n"}, {"one", "1\n"}}, "merge\n");
  ws.record_operation("merge", [&](View& view) { testing::set_bookmark(view, "m", merge.id); });
  for (const bool drop : {false, true}) {
    EditableRepo repo(ws.repo());
    repo.abandon_onto_own_parents(merge);
    RebaseSettings settings;
    settings.remove_bookmarks_of_abandoned = drop;
    // s1 is below the abandoned merge and not among the rebased commits, so `tracked` must come
    // back unchanged.
    StoreCommit tracked = read(s.s1);
    repo.rebase_descendants_following_commit(settings, tracked);
    EXPECT_EQ(tracked.id, s.s1);
    // The merge had two parents, so a kept bookmark becomes a conflict of s1 and side with the
    // merge as the removed term; with the setting on it is gone.
    const RefTarget expected = drop ? RefTarget::absent() : conflict({s.s1, merge.id, s.side});
    EXPECT_EQ(repo.local_bookmark_target(RefName("m")), expected) << drop;
    EXPECT_FALSE(repo.current_view().head_ids.contains(merge.id));
  }

  // Diverged: the bookmark becomes a conflict between the new versions; children stay.
  EditableRepo repo(ws.repo());
  const StoreCommit v1 = repo.start_commit_rewrite(read(s.s2)).set_description("v1\n").write();
  const StoreCommit v2 = repo.start_commit_rewrite(read(s.s2)).set_description("v2\n").write();
  // Each rewrite above recorded s2 as replaced by its own result; this one record takes the place
  // of both.
  repo.record_diverged_commit(s.s2, {v1.id, v2.id});
  // s3 still maps to its old parent s2, since a diverged record is not followed for parents, so
  // nothing above it is rewritten.
  EXPECT_EQ(repo.rebase_descendants_of_rewrites(), 0u);
  EXPECT_EQ(repo.local_bookmark_target(RefName("stack-2")), conflict({v1.id, s.s2, v2.id}));
  EXPECT_EQ(repo.local_bookmark_target(RefName("stack-3")), RefTarget::normal(s.s3));
  EXPECT_EQ(wc_of(repo), s.wc);
}

TEST_F(DescendantRebaseTest, WorkingCopiesFollowRewrites) {
  // Puts a second workspace on the same commit; each block below starts from this state.
  ws.record_operation("second workspace", [&](View& view) {
    view.wc_commit_ids.insert_or_assign(WorkspaceNameBuf("second"), s.wc);
  });
  {
    // Two workspaces on one abandoned commit get one and the same new empty commit.
    EditableRepo repo(ws.repo());
    repo.abandon_onto_own_parents(read(s.wc));
    repo.rebase_descendants_of_rewrites();
    const CommitId first = wc_of(repo);
    EXPECT_EQ(wc_of(repo, "second"), first);
    EXPECT_NE(first, s.wc);
    const StoreCommit wc = read(first);
    // One parent and that parent's tree: the new commit is an empty child of s3.
    EXPECT_EQ(wc.data->parents, std::vector<CommitId>{s.s3});
    EXPECT_EQ(wc.data->root_tree, read(s.s3).data->root_tree);
    EXPECT_EQ(repo.current_view().head_ids, (std::set<CommitId>{first, s.side}));
  }
  {
    // Replaced: the workspaces move to the new commit, no commit is made.
    EditableRepo repo(ws.repo());
    const StoreCommit wc = repo.start_commit_rewrite(read(s.wc)).set_description("wip\n").write();
    repo.rebase_descendants_of_rewrites();
    EXPECT_EQ(wc_of(repo), wc.id);
    EXPECT_EQ(wc_of(repo, "second"), wc.id);
    EXPECT_EQ(repo.current_view().head_ids, (std::set<CommitId>{wc.id, s.side}));
  }
  {
    // Diverged: the first new version.
    EditableRepo repo(ws.repo());
    const StoreCommit v1 = repo.start_commit_rewrite(read(s.wc)).set_description("v1\n").write();
    const StoreCommit v2 = repo.start_commit_rewrite(read(s.wc)).set_description("v2\n").write();
    // Listed against the order of writing, so the check shows that the recorded order decides and
    // not which version was written first.
    repo.record_diverged_commit(s.wc, {v2.id, v1.id});
    repo.rebase_descendants_of_rewrites();
    EXPECT_EQ(wc_of(repo), v2.id);
  }
  {
    // Without a workspace on it, the parent of an abandoned head becomes a head.
    EditableRepo repo(ws.repo());
    // With a workspace still on wc, a new empty commit would be made on s3 and become the head
    // instead.
    view_remove_wc_commit(repo.view_for_edit(), WorkspaceName("default"));
    view_remove_wc_commit(repo.view_for_edit(), WorkspaceName("second"));
    repo.abandon_onto_own_parents(read(s.wc));
    repo.rebase_descendants_of_rewrites();
    EXPECT_EQ(repo.current_view().head_ids, (std::set<CommitId>{s.s3, s.side}));
  }
}

TEST_F(DescendantRebaseTest, AFailingStepStopsThePass) {
  EditableRepo repo(ws.repo());
  repo.start_commit_rewrite(read(s.s1)).set_description("one, again\n").write();
  int calls = 0;
  const std::string text = error_text([&] {
    repo.rewrite_descendants_with_callback(std::vector<CommitId>{s.s1}, [&](CommitRewriteJob& job) {
      // Parents come first, so the first call gets s2 and the second s3; wc is never reached.
      if (++calls == 2) throw BackendError::unsupported("step failed");
      rebase_one_commit(job, RebaseSettings{});
    });
  });
  EXPECT_EQ(text, "step failed");
  // s2 was rebased and recorded; the bookmarks did not move.
  EXPECT_NE(repo.parent_mapping().find(s.s2), nullptr);
  // The step threw before s3 was rebased, so no record of it exists.
  EXPECT_EQ(repo.parent_mapping().find(s.s3), nullptr);
  EXPECT_EQ(repo.local_bookmark_target(RefName("stack-2")), RefTarget::normal(s.s2));
  // Finishing the job later moves everything.
  EXPECT_EQ(repo.rebase_descendants_of_rewrites(), 2u);
  EXPECT_TRUE(repo.parent_mapping().empty());
}

TEST_F(DescendantRebaseTest, ReparentingKeepsTrees) {
  EditableRepo repo(ws.repo());
  // Gives s3 a parent with other contents, so a kept tree can be told from a rebased one.
  repo.mark_commit_abandoned(s.s2, {s.side});
  EXPECT_EQ(repo.reparent_descendants_of_rewrites(), 2u);
  const StoreCommit wc = read(wc_of(repo));
  // A rebase would have merged side's README into this tree; reparenting leaves it exactly as it
  // was.
  EXPECT_EQ(wc.data->root_tree, read(s.wc).data->root_tree);
  const StoreCommit s3 = read(wc.data->parents.front());
  EXPECT_EQ(s3.data->parents, std::vector<CommitId>{s.side});
  EXPECT_EQ(s3.data->root_tree, read(s.s3).data->root_tree);
  // The bookmark of the abandoned commit moved to its replacement parent.
  EXPECT_EQ(repo.local_bookmark_target(RefName("stack-2")), RefTarget::normal(s.side));
}

// The same move done by `git rebase` gives the same trees and the same shape.
TEST_F(DescendantRebaseTest, MatchesGitRebase) {
  EditableRepo repo(ws.repo());
  // Moving s1 by hand also records it as rewritten, which makes s2, s3 and wc the three commits of
  // the pass.
  const StoreCommit s1 = rebase_and_write_commit(repo, read(s.s1), {s.side});
  EXPECT_EQ(repo.rebase_descendants_of_rewrites(), 3u);
  const CommitId wc = wc_of(repo);
  std::string ours;
  // Follows first parents from the working copy down to side and notes tree and parent count.
  // Commit ids are not compared, since the two rebases write different commit records for equal
  // trees.
  for (CommitId id = wc; id != s.side;) {
    const StoreCommit c = read(id);
    // A tree without conflicts has a single term, so the first one is the whole tree id that git
    // prints.
    ours += c.data->root_tree.terms().front().hex() + " " + std::to_string(c.data->parents.size()) +
            "\n";
    id = c.data->parents.front();
  }
  EXPECT_EQ(repo.local_bookmark_target(RefName("stack-1")), RefTarget::normal(s1.id));

  testing::TempDir tmp;
  const std::filesystem::path work = tmp.path() / "work";
  const std::string git_dir = "--git-dir=" + ws.git_dir().string();
  // Checked out detached at the old wc, so git starts from the same commits as before and moves no
  // branch.
  run_git(tmp.path(), {git_dir, "worktree", "add", "--detach", work.string(), s.wc.hex()});
  // wc is empty, and without --keep-empty git could drop it and the shapes would differ. The name
  // and email are given because git needs a committer for the commits it writes.
  run_git(work, {"-c", "user.name=T", "-c", "user.email=t@example.com", "rebase", "--keep-empty",
                 "--onto", s.side.hex(), s.trunk.hex()});
  std::string theirs;
  // git log prints the newest commit first, the same direction as the walk above.
  std::istringstream log(run_git(work, {"log", "--format=%T %P", s.side.hex() + "..HEAD"}));
  for (std::string line; std::getline(log, line);) {
    const std::size_t space = line.find(' ');
    std::size_t parents = 0;
    // Each parent is preceded by one space, so a tree followed by two parents has two spaces and
    // counts 2.
    for (std::size_t i = space; i != std::string::npos; i = line.find(' ', i + 1)) ++parents;
    theirs += line.substr(0, space) + " " + std::to_string(parents) + "\n";
  }
  EXPECT_EQ(ours, theirs);
  expect_fsck();
}

TEST_F(DescendantRebaseTest, RebaseOneCommitRules) {
  // c changes README the way side does; d conflicts with side.
  const StoreCommit c = ws.write_commit({s.trunk}, {{"README", "side\n"}}, "like side\n");
  const StoreCommit d = ws.write_commit({s.trunk}, {{"README", "other\n"}}, "other\n");
  ws.record_operation("c and d");
  struct Case {
    std::string name;
    const StoreCommit* commit;
    EmptyCommitRule rule;
    bool abandoned;
  };
  const StoreCommit wc = read(s.wc);
  // On trunk c has a change, but side already contains it, so on side c becomes empty: both
  // abandon rules apply. wc was empty before the move, so the rule for newly empty commits keeps
  // it and only AbandonIfEmpty drops it.
  const Case cases[] = {
      {"contained, keep", &c, EmptyCommitRule::Keep, false},
      {"contained, newly empty", &c, EmptyCommitRule::AbandonIfNewlyEmpty, true},
      {"contained, empty", &c, EmptyCommitRule::AbandonIfEmpty, true},
      {"already empty, newly empty", &wc, EmptyCommitRule::AbandonIfNewlyEmpty, false},
      {"already empty, empty", &wc, EmptyCommitRule::AbandonIfEmpty, true},
  };
  for (const Case& tc : cases) {
    EditableRepo repo(ws.repo());
    // The job is made by hand with side as the new parent, so the rule is tested without the
    // ordering and reference steps of a pass.
    CommitRewriteJob job{repo, *tc.commit, {s.side}};
    RebaseSettings settings;
    settings.empty_commit_rule = tc.rule;
    const RebaseOutcome outcome = rebase_one_commit(job, settings);
    EXPECT_EQ(outcome.abandoned_onto() != nullptr, tc.abandoned) << tc.name;
    if (tc.abandoned) {
      EXPECT_EQ(*outcome.abandoned_onto(), s.side) << tc.name;
      // The abandonment must also be recorded, since that is how descendants and bookmarks would
      // find their way to side.
      EXPECT_EQ(*repo.parent_mapping().find(tc.commit->id),
                (ParentMappingEntry{ParentMappingKind::AbandonedOnto, {s.side}}));
    } else {
      EXPECT_EQ(outcome.rewritten()->data->parents, std::vector<CommitId>{s.side}) << tc.name;
    }
  }

  // A conflict names the three sides.
  EditableRepo repo(ws.repo());
  // Both d and side change README from trunk's text, each to a different one, so the move cannot
  // be resolved.
  CommitRewriteJob job{repo, d, {s.side}};
  const RebaseOutcome outcome = rebase_one_commit(job, RebaseSettings{});
  const StoreCommit& rebased = *outcome.rewritten();
  EXPECT_TRUE(tree_is_conflicted(rebased));
  const std::vector<std::string> labels = conflict_labels_to_vec(rebased.data->conflict_labels);
  // The labels follow the terms of the conflict: the destination is added, the old parent removed,
  // the rebased commit added.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        format_commit_label(read(s.side)) + " (rebase destination)",
                        format_commit_label(read(s.trunk)) + " (parents of rebased revision)",
                        format_commit_label(d) + " (rebased revision)"}));
}

TEST_F(DescendantRebaseTest, SimplifyParentEdges) {
  EditableRepo repo(ws.repo());
  struct Case {
    std::vector<CommitId> parents;
    std::vector<CommitId> expected;
  };
  // trunk is an ancestor of side, so its edge is dropped wherever it stands in the list. s1 and
  // side are not related, so both stay in the order given.
  const Case cases[] = {
      {{s.trunk, s.side}, {s.side}},
      {{s.side, s.trunk}, {s.side}},
      {{s.s1, s.side}, {s.s1, s.side}},
      {{s.side, s.s1}, {s.side, s.s1}},
      {{s.s1}, {s.s1}},
  };
  for (const Case& tc : cases) {
    // wc only fills the place of the old commit; the parents under test are the ones handed to the
    // job.
    CommitRewriteJob job{repo, read(s.wc), tc.parents};
    simplify_parent_edges(job);
    EXPECT_EQ(job.new_parent_ids, tc.expected);
  }
}

TEST_F(DescendantRebaseTest, RebaseChangesOntoParentsOf) {
  EditableRepo repo(ws.repo());
  const StoreCommit s2 = read(s.s2);
  const StoreCommit side = read(s.side);
  // Same parents: the source's own tree.
  EXPECT_EQ(
      rebase_changes_onto_parents_of(repo, std::vector<StoreCommit>{side}, read(s.s1)).tree_ids(),
      side.data->root_tree);
  // s2's change (adding "two") applied on trunk: README and two, no "one".
  const MergedTree tree =
      rebase_changes_onto_parents_of(repo, std::vector<StoreCommit>{s2}, read(s.side));
  // s1's file "one" belongs to the base that is taken away, so it leaves no conflict and no trace
  // in the result.
  EXPECT_FALSE(tree.has_conflict());
  // Written only to get the id of a tree with exactly these two files.
  const StoreCommit check = ws.write_commit({s.trunk}, {{"README", "trunk\n"}, {"two", "2\n"}}, "");
  EXPECT_EQ(tree.tree_ids(), check.data->root_tree);
}

}  // namespace
}  // namespace qv
