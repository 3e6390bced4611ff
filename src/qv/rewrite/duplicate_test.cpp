/*
 * Runs both ways of duplicating commits over one small git-backed history and compares the outcome
 * with a compact text of which copy sits on which parent. Each case opens its own EditableRepo on
 * the workspace's repo, so no case starts from the copies of another. Parents are read back
 * through git rather than from the returned commits, which also checks that the copies reached the
 * store. The last test looks at file contents, bookmarks and the working-copy commit after
 * children have been moved.
 */
#include "qv/rewrite/duplicate.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "qv/rewrite/rewrite_test_util.h"
#include "qv/store/store_commit.h"

namespace qv {
namespace {

using testing::build_sample_stack;
using testing::SampleStack;
using testing::TestWorkspace;

// The sample stack: root - trunk - s1 - s2 - s3 - wc, trunk - side.
class DuplicateTest : public ::testing::Test {
 protected:
  DuplicateTest() : s(build_sample_stack(ws)) {
    // The sample's root has no entry: shape() would throw for a copy of it, and adds no name for a
    // parent that is not listed here.
    names = {{s.trunk, "trunk"}, {s.s1, "s1"},     {s.s2, "s2"},
             {s.s3, "s3"},       {s.side, "side"}, {s.wc, "wc"}};
  }

  // "source>parent names" for each copy in the order made; a copy's parent is named after its
  // source with a prime. Trees and parents are read back by git.
  std::string shape(const CopyStats& stats) {
    // Filled for all copies before any parent is looked up, so that a parent which is a copy (s1')
    // can be told from its source (s1).
    std::map<std::string, std::string> copy_names;
    for (const auto& [source, copy] : stats.copies)
      copy_names[copy.id.hex()] = names.at(source) + "'";
    std::string out;
    for (const auto& [source, copy] : stats.copies) {
      out += names.at(source) + ">";
      std::string parents;
      std::istringstream raw(testing::git_of(ws, {"cat-file", "-p", copy.id.hex()}));
      // The commit header ends at the first empty line. Stopping there keeps a description line
      // that begins with "parent " from being counted as a parent.
      for (std::string line; std::getline(raw, line) && !line.empty();) {
        if (line.rfind("parent ", 0) != 0) continue;
        const std::string hex = line.substr(7);
        if (!parents.empty()) parents += "+";
        auto copied = copy_names.find(hex);
        if (copied != copy_names.end()) {
          parents += copied->second;
        } else {
          for (const auto& [id, name] : names) {
            if (id.hex() == hex) parents += name;
          }
        }
      }
      out += parents + " ";
    }
    return out;
  }
  std::string git_tree_of(const CommitId& id) {
    return testing::trim_newline(testing::git_of(ws, {"rev-parse", id.hex() + "^{tree}"}));
  }

  TestWorkspace ws;
  SampleStack s;
  std::map<CommitId, std::string> names;
};

TEST_F(DuplicateTest, OntoOwnParents) {
  struct Case {
    std::vector<CommitId> targets;
    std::string expected;
  };
  // Targets come children first, the expected text parents first. With s3 and s1 the gap stays
  // open: s2 is not copied, so the copy of s3 sits on s2 itself, not on the copy of s1.
  const std::vector<Case> cases = {
      {{s.s2, s.s1}, "s1>trunk s2>s1' "},
      {{s.s2}, "s2>s1 "},
      {{s.s3, s.s1}, "s1>trunk s3>s2 "},
      {{s.wc, s.side}, "side>trunk wc>s3 "},
  };
  for (const Case& c : cases) {
    EditableRepo repo(ws.repo());
    // The new description is passed in every case but takes effect only where s1 is a target.
    const CopyStats stats = duplicate_onto_own_parents(repo, c.targets, {{s.s1, "renamed\n"}});
    EXPECT_EQ(shape(stats), c.expected);
    EXPECT_EQ(stats.rebased, 0u);
    EXPECT_TRUE(repo.parent_mapping().empty());
    for (const auto& [source, copy] : stats.copies) {
      const StoreCommit original = repo.store()->read_commit(source);
      // Holds for a copy on a copy too: s1' has the tree of s1, so s2's changes on top of it give
      // s2's tree again.
      EXPECT_EQ(git_tree_of(copy.id), git_tree_of(source));
      EXPECT_NE(copy.data->change_id, original.data->change_id);
      EXPECT_EQ(copy.data->description, source == s.s1 ? "renamed\n" : original.data->description);
      EXPECT_EQ(repo.predecessors().at(copy.id), std::vector<CommitId>{source});
      EXPECT_EQ(copy.data->committer.email, "test@example.com");
    }
  }
  EditableRepo repo(ws.repo());
  EXPECT_TRUE(duplicate_onto_own_parents(repo, {}, {}).copies.empty());
  EXPECT_FALSE(repo.differs_from_base());
}

TEST_F(DuplicateTest, OntoGivenParents) {
  struct Case {
    std::string name;
    std::vector<CommitId> targets, parents, children;
    std::string expected;
    std::uint32_t rebased;
  };
  // Unlike on their own parents, s3 and s1 are joined here: s3's nearest copied ancestor is s1, so
  // it goes on s1'. In the insertion case 4 commits are rebased: s1, the new child, and s2, s3 and
  // wc above it.
  const std::vector<Case> cases = {
      {"one commit onto its own parent", {s.s1}, {s.trunk}, {}, "s1>trunk ", 0},
      {"a chain onto another branch",
       {s.s3, s.s2, s.s1},
       {s.side},
       {},
       "s1>side s2>s1' s3>s2' ",
       0},
      {"a repeated id counts once", {s.s2, s.s2, s.s1}, {s.side}, {}, "s1>side s2>s1' ", 0},
      {"a gap in the chain is closed", {s.s3, s.s1}, {s.side}, {}, "s1>side s3>s1' ", 0},
      {"already applied changes are kept", {s.s1}, {s.s2}, {}, "s1>s2 ", 0},
      {"inserted below a child of the parent", {s.side}, {s.trunk}, {s.s1}, "side>trunk ", 4},
      {"onto two parents", {s.s3}, {s.s1, s.side}, {}, "s3>s1+side ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditableRepo repo(ws.repo());
    const CopyStats stats = copy_commits_onto(repo, c.targets, {}, c.parents, c.children);
    EXPECT_EQ(shape(stats), c.expected);
    EXPECT_EQ(stats.rebased, c.rebased);
    for (const auto& [source, copy] : stats.copies) {
      EXPECT_NE(copy.data->change_id, repo.store()->read_commit(source).data->change_id);
    }
    repo.rebase_descendants_of_rewrites();
  }
}

TEST_F(DuplicateTest, CopiedTreesAndMovedChildren) {
  EditableRepo repo(ws.repo());
  const CopyStats chain = copy_commits_onto(repo, {{s.s3, s.s2, s.s1}}, {}, {{s.side}}, {});
  // The copies carry the chain's changes onto side's README.
  EXPECT_EQ(testing::git_tree_files(ws, commit_merged_tree(*chain.copies.find(s.s3))),
            (std::map<std::string, std::string>{
                {"README", "side\n"}, {"one", "1\n"}, {"two", "2\n"}, {"three", "3\n"}}));
  // The copy of s1 already in s2 is empty but kept.
  const CopyStats applied = copy_commits_onto(repo, {{s.s1}}, {}, {{s.s2}}, {});
  // s2 already holds what s1 adds, so applying it again leaves s2's tree as it is.
  EXPECT_EQ(git_tree_of(applied.copies.find(s.s1)->id), git_tree_of(s.s2));

  // side copied in front of s1: s1 and everything above it now sit on the copy.
  EditableRepo moved(ws.repo());
  const CopyStats inserted = copy_commits_onto(moved, {{s.side}}, {}, {{s.trunk}}, {{s.s1}});
  const CommitId side_copy = inserted.copies.find(s.side)->id;
  // The bookmark is read straight after the copying, with no separate rebase call, so
  // copy_commits_onto itself must have rewritten s1 and moved its bookmark along.
  const CommitId new_s1 = *ref_target_single_id(moved.local_bookmark_target(RefName("stack-1")));
  EXPECT_EQ(moved.store()->read_commit(new_s1).data->parents, std::vector<CommitId>{side_copy});
  EXPECT_EQ(testing::git_tree_files(ws, commit_merged_tree(moved.store()->read_commit(new_s1))),
            (std::map<std::string, std::string>{{"README", "side\n"}, {"one", "1\n"}}));
  // The source side stays where it was, with its bookmark.
  EXPECT_EQ(*ref_target_single_id(moved.local_bookmark_target(RefName("side"))), s.side);
  // The working-copy commit descends from s1, so the workspace has to point at its rewritten
  // version.
  const CommitId* wc = view_wc_commit_id(moved.current_view(), WorkspaceName("default"));
  ASSERT_NE(wc, nullptr);
  EXPECT_NE(*wc, s.wc);
}

}  // namespace
}  // namespace qv
