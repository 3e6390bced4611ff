/*
 * Runs relocations on a small sample repository and checks the resulting graph, counters and
 * bookmarks. The fixture builds the stack in its own workspace, and each relocation starts from a
 * separate EditableRepo, so its result does not depend on the one before. For the table of cases
 * the graph is compared as text: shape() turns the recorded outcomes into parent lines and
 * sorted_lines() gives them a fixed order. The pending rewrites are then finished and git checks
 * the objects. The last test drives a hand-made plan and the graph helpers directly.
 */
#include "qv/rewrite/relocate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qv/core/error.h"
#include "qv/op/view.h"
#include "qv/store/store.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

using testing::build_sample_stack;
using testing::SampleStack;
using testing::TestWorkspace;

// The sample stack (root - trunk - s1 - s2 - s3 - wc, trunk - side) relocated in various ways;
// each case names the resulting first-parent chains by the old commits' descriptions.
class RelocateTest : public ::testing::Test {
 protected:
  RelocateTest() : s(build_sample_stack(ws)) {
    names = {{s.trunk, "trunk"}, {s.s1, "s1"},     {s.s2, "s2"},
             {s.s3, "s3"},       {s.side, "side"}, {s.wc, "wc"}};
  }

  // "name: parent names" for every commit the outcome rewrote or that kept its id, following the
  // records: a parent is named after the old commit it replaced.
  std::string shape(const EditableRepo& repo, const RelocationStats& stats) const {
    // Old ids stay in the map and rewritten ids are added under the same name, so a parent
    // resolves whether or not it was rewritten. Outcomes must concern sample commits: names.at()
    // throws for another id.
    std::map<CommitId, std::string> new_names = names;
    for (const auto& [old_id, outcome] : stats.outcomes) {
      if (const StoreCommit* c = outcome.rewritten()) new_names[c->id] = names.at(old_id);
    }
    std::string out;
    for (const auto& [id, name] : names) {
      if (id == s.trunk) continue;
      CommitId current = id;
      auto it = stats.outcomes.find(id);
      if (it != stats.outcomes.end()) {
        // A commit that was abandoned has an outcome but no rewritten form, so it gets no line.
        if (!it->second.rewritten()) continue;
        current = it->second.rewritten()->id;
      }
      out += name + ":";
      for (const CommitId& parent : repo.store()->read_commit(current).data->parents) {
        auto n = new_names.find(parent);
        out += " " + (n == new_names.end() ? parent.hex().substr(0, 8) : n->second);
      }
      out += "\n";
    }
    return out;
  }
  // shape() walks a map keyed by commit id, so its lines come in id order. Sorting by text puts
  // them in name order and lets the expected strings be written by hand.
  std::string sorted_lines(std::string text) const {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }

  // Must stay declared before s: members are initialised in declaration order, and s is built by
  // writing into ws.
  TestWorkspace ws;
  SampleStack s;
  std::map<CommitId, std::string> names;
};

TEST_F(RelocateTest, PlanningCases) {
  using Kind = RelocationTarget::Kind;
  struct Case {
    std::string name;
    RelocationRequest request;
    // Sorted "name: parents" lines of every commit (trunk left out).
    std::string expected;
    // Commits rewritten as part of the moved set, commits rewritten because something beneath them
    // moved, and commits looked at but left alone because their parents were already right.
    // Commits outside the affected part, such as side in the first case, are not counted.
    std::uint32_t targets, descendants, skipped;
  };
  // A request reads as what to move, the new parents, then the children to put on top. With
  // RootsWithDescendants the whole subtree counts as targets: moving s2 to side gives 3 (s2, s3,
  // wc). With ListedCommits the gap closes: moving s2 onto s3 first puts s3 on s1, then s2 on s3,
  // while wc stays on s3, so 1 target and 2 descendants. Inserting s1 between trunk and side skips
  // s1, already on trunk, and rewrites s2, s3, wc and side.
  const std::vector<Case> cases = {
      {"roots onto their own parents",
       {{Kind::RootsWithDescendants, {s.s1}}, {s.trunk}, {}},
       "s1: trunk\ns2: s1\ns3: s2\nside: trunk\nwc: s3\n",
       0,
       0,
       4},
      {"roots onto another branch",
       {{Kind::RootsWithDescendants, {s.s2}}, {s.side}, {}},
       "s1: trunk\ns2: side\ns3: s2\nside: trunk\nwc: s3\n",
       3,
       0,
       0},
      {"roots onto their own subtree",
       {{Kind::RootsWithDescendants, {s.s1}}, {s.s3}, {}},
       "s1: trunk\ns2: s1\ns3: s2\nside: trunk\nwc: s3\n",
       0,
       0,
       4},
      {"listed commit onto its own child",
       {{Kind::ListedCommits, {s.s2}}, {s.s3}, {}},
       "s1: trunk\ns2: s3\ns3: s1\nside: trunk\nwc: s3\n",
       1,
       2,
       0},
      {"listed commits around one that stays",
       {{Kind::ListedCommits, {s.s3, s.s1}}, {s.side}, {}},
       "s1: side\ns2: trunk\ns3: s1\nside: trunk\nwc: s2\n",
       2,
       2,
       0},
      {"inserted in front of a child of the new parent",
       {{Kind::ListedCommits, {s.s1}}, {s.trunk}, {s.side}},
       "s1: trunk\ns2: trunk\ns3: s2\nside: s1\nwc: s3\n",
       0,
       4,
       1},
      {"inserted in front of a child elsewhere",
       {{Kind::ListedCommits, {s.side}}, {s.s1}, {s.s3}},
       "s1: trunk\ns2: s1\ns3: s2 side\nside: s1\nwc: s3\n",
       1,
       2,
       0},
      {"inserted before a target: its outside child takes the place",
       {{Kind::ListedCommits, {s.s3}}, {s.s1}, {s.s3}},
       "s1: trunk\ns2: s1\ns3: s1\nside: trunk\nwc: s2 s3\n",
       1,
       1,
       0},
  };
  for (const Case& c : cases) {
    EditableRepo repo(ws.repo());
    const RelocationStats stats = relocate_commits(repo, c.request, RebaseSettings{});
    EXPECT_EQ(sorted_lines(shape(repo, stats)), c.expected) << c.name;
    EXPECT_EQ(stats.rebased_targets, c.targets) << c.name;
    EXPECT_EQ(stats.rebased_descendants, c.descendants) << c.name;
    EXPECT_EQ(stats.skipped, c.skipped) << c.name;
    EXPECT_EQ(stats.abandoned_empty, 0u) << c.name;
    // Whatever the transformation left recorded can be finished, and git accepts the result.
    repo.rebase_descendants_of_rewrites();
    // The exit code is checked here so that a failure is reported with the case's name and git's
    // own message.
    const ProcessOutput fsck = testing::run_git_unchecked(
        ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--strict"});
    EXPECT_EQ(fsck.exit_code, 0) << c.name << fsck.stderr_data;
  }
}

// An empty target list is valid for both kinds, even with a new parent given: no outcome is
// recorded, no counter rises and the repo still equals its base.
TEST_F(RelocateTest, NothingToMove) {
  for (const auto kind :
       {RelocationTarget::Kind::ListedCommits, RelocationTarget::Kind::RootsWithDescendants}) {
    EditableRepo repo(ws.repo());
    const RelocationStats stats = relocate_commits(repo, {{kind, {}}, {s.side}, {}}, {});
    EXPECT_TRUE(stats.outcomes.empty());
    EXPECT_EQ(
        stats.rebased_targets + stats.rebased_descendants + stats.skipped + stats.abandoned_empty,
        0u);
    EXPECT_FALSE(repo.differs_from_base());
  }
}

TEST_F(RelocateTest, EmptiedTargetsAreAbandonedDescendantsKept) {
  // c makes the change side makes; its child d undoes it, so d becomes empty once it sits on
  // trunk again (where the listed c leaves it).
  const StoreCommit c = ws.write_commit({s.trunk}, {{"README", "side\n"}}, "like side\n");
  const StoreCommit d = ws.write_commit({c.id}, {{"README", "trunk\n"}}, "back\n");
  ws.record_operation("c and d", [&](View& view) { testing::set_bookmark(view, "c", c.id); });
  EditableRepo repo(ws.repo());
  RebaseSettings settings;
  // The rule reaches the moved commit c but not its descendant d. On side, c's change is already
  // present, so c adds nothing and is dropped.
  settings.empty_commit_rule = EmptyCommitRule::AbandonIfNewlyEmpty;
  const RelocationStats stats = relocate_commits(
      repo, {{RelocationTarget::Kind::ListedCommits, {c.id}}, {s.side}, {}}, settings);
  EXPECT_EQ(stats.abandoned_empty, 1u);
  EXPECT_EQ(*stats.outcomes.at(c.id).abandoned_onto(), s.side);
  // d is a descendant: kept although it became empty.
  ASSERT_TRUE(stats.outcomes.at(d.id).rewritten());
  const StoreCommit& new_d = *stats.outcomes.at(d.id).rewritten();
  EXPECT_EQ(new_d.data->parents, std::vector<CommitId>{s.trunk});
  EXPECT_EQ(new_d.data->root_tree, repo.store()->read_commit(s.trunk).data->root_tree);
  EXPECT_EQ(stats.rebased_descendants, 1u);
  // The bookmark of the abandoned commit followed it to its replacement parent.
  EXPECT_EQ(repo.local_bookmark_target(RefName("c")), RefTarget::normal(s.side));

  // A second EditableRepo starts again from the recorded operation, where the bookmark still sits
  // on c, so the same move can be repeated with the other bookmark setting.
  EditableRepo dropping(ws.repo());
  settings.remove_bookmarks_of_abandoned = true;
  relocate_commits(dropping, {{RelocationTarget::Kind::ListedCommits, {c.id}}, {s.side}, {}},
                   settings);
  EXPECT_TRUE(dropping.local_bookmark_target(RefName("c")).is_absent());
}

TEST_F(RelocateTest, AbandonListAndGraphHelpers) {
  EditableRepo repo(ws.repo());
  RelocationPlan plan = empty_relocation_plan();
  // s2 is both visited and marked for abandoning; s3 then takes s2's parent s1 as its own.
  plan.commits_to_visit = {repo.store()->read_commit(s.s2), repo.store()->read_commit(s.s3)};
  plan.commits_to_abandon = {s.s2};
  const RelocationStats stats = apply_relocation_plan(std::move(plan), repo, RebaseSettings{});
  // A commit dropped through the plan's list leaves no outcome, unlike a target dropped for being
  // empty, which records where it was abandoned onto.
  EXPECT_TRUE(stats.outcomes.count(s.s2) == 0);
  EXPECT_EQ(stats.rebased_descendants, 1u);
  EXPECT_EQ(stats.outcomes.at(s.s3).rewritten()->data->parents, std::vector<CommitId>{s.s1});

  const CommitIdSet targets{s.s3, s.s1};
  const std::vector<StoreCommit> connected = {repo.store()->read_commit(s.s3),
                                              repo.store()->read_commit(s.s2),
                                              repo.store()->read_commit(s.s1)};
  // The parent of s3 is s2, which is connected but no target, so the search looks through it and
  // finds s1. s2 gets an entry although it is no target itself. The parent of s1 lies outside the
  // connected list, which leaves its set empty.
  const auto internal = internal_parents_within(targets, connected);
  EXPECT_EQ(internal.at(s.s3), CommitIdSet{s.s1});
  EXPECT_EQ(internal.at(s.s2), CommitIdSet{s.s1});
  EXPECT_TRUE(internal.at(s.s1).empty());
  // s1 is an ancestor of s3 within the connected commits, so s3 is the one head.
  EXPECT_EQ(target_heads(targets, connected), std::vector<CommitId>{s.s3});
}

}  // namespace
}  // namespace qv
