// The colocated Git HEAD and the removal of in-progress Git state, checked with git itself
// (`git rev-parse`, `git symbolic-ref`, `git reflog`) and with the state files real git commands
// leave behind (a conflicted merge, rebase, cherry-pick sequence, revert, bisect).
#include "qv/git/git_head.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/git/git_backing_repo.h"
#include "qv/git/git_index.h"
#include "qv/git/git_test_util.h"
#include "qv/op/view.h"
#include "qv/repo/transaction.h"
#include "qv/store/store_commit.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::run_git_unchecked;
using testing::TestWorkspace;
using testing::trim_newline;

class GitHeadTest : public ::testing::Test {
 protected:
  GitHeadTest() {
    fs::create_directories(work.path());
    git({"config", "core.logAllRefUpdates", "always"});
    trunk = ws.write_commit({}, {{"f", "base\n"}}, "trunk\n");
    ours = ws.write_commit({trunk.id}, {{"f", "ours\n"}}, "ours\n");
    theirs = ws.write_commit({trunk.id}, {{"f", "theirs\n"}}, "theirs\n");
    theirs2 = ws.write_commit({theirs.id}, {{"f", "theirs 2\n"}}, "theirs 2\n");
    ws.record_operation("commits");
  }

  std::vector<std::string> with_git_dir(std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"--git-dir", ws.git_dir().string(), "--work-tree", work.path().string()});
    return args;
  }
  std::string git(std::vector<std::string> args) {
    return testing::run_git(work.path(), with_git_dir(std::move(args)));
  }
  // git's exit status, output ignored.
  int git_status(std::vector<std::string> args) {
    return run_git_unchecked(work.path(), with_git_dir(std::move(args))).exit_code.value_or(-1);
  }
  std::string head() { return trim_newline(git({"rev-parse", "--verify", "-q", "HEAD"})); }
  std::string symbolic_head() {
    return trim_newline(
        run_git_unchecked(work.path(), with_git_dir({"symbolic-ref", "-q", "HEAD"})).stdout_data);
  }

  // A working-copy commit on `parent`, then reset_git_head_to_parent in a transaction that is
  // committed when it succeeds.
  StoreCommit reset_onto(const CommitId& parent) {
    StoreCommit wc = ws.write_commit({parent}, {{"f", "wc\n"}}, "");
    ws.record_operation("wc");
    RepoTransaction tx = start_repo_transaction(ws.load());
    reset_git_head_to_parent(tx.repo(), wc);
    repo = commit_transaction(std::move(tx), "reset");
    return wc;
  }

  RefTarget recorded_head() { return ws.load()->view().git_head; }

  TestWorkspace ws;
  testing::TempDir work;
  StoreCommit trunk, ours, theirs, theirs2;
  ReadonlyRepoPtr repo;
};

TEST_F(GitHeadTest, HeadFollowsFirstParentAndRootMakesItUnborn) {
  const std::string unborn = symbolic_head();
  ASSERT_FALSE(unborn.empty());
  reset_onto(ours.id);
  EXPECT_EQ(head(), ours.id.hex());
  EXPECT_EQ(symbolic_head(), "");  // detached
  EXPECT_EQ(recorded_head(), RefTarget::normal(ours.id));
  EXPECT_EQ(trim_newline(git({"reflog", "show", "-1", "--format=%gs", "HEAD"})), "export from qv");

  // Of a merge only the first parent counts.
  StoreCommit merge = ws.write_commit({theirs.id, ours.id}, {{"f", "m\n"}}, "merge\n");
  ws.record_operation("merge");
  reset_onto(merge.id);
  EXPECT_EQ(head(), merge.id.hex());

  reset_onto(ws.store()->root_commit_id());
  EXPECT_EQ(symbolic_head(), "refs/qv/root");
  EXPECT_EQ(git_status({"rev-parse", "--verify", "-q", "HEAD"}), 1);
  EXPECT_EQ(recorded_head(), RefTarget::absent());
  // The index of a parent on the root is empty but for the working copy's new file.
  EXPECT_EQ(git({"ls-files", "-s"}), "100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\tf\n");

  // A symbolic HEAD (its branch existing or not) may be moved from, whatever the record says.
  git({"symbolic-ref", "HEAD", "refs/heads/elsewhere"});
  reset_onto(theirs.id);
  EXPECT_EQ(head(), theirs.id.hex());
  git({"update-ref", "refs/heads/main", trunk.id.hex()});
  git({"symbolic-ref", "HEAD", "refs/heads/main"});
  reset_onto(ours.id);
  EXPECT_EQ(head(), ours.id.hex());
  EXPECT_EQ(trim_newline(git({"rev-parse", "refs/heads/main"})), trunk.id.hex());
}

TEST_F(GitHeadTest, HeadMovedBehindTheViewIsNotOverwritten) {
  reset_onto(ours.id);
  git({"update-ref", "--no-deref", "HEAD", theirs.id.hex()});
  StoreCommit wc = ws.write_commit({trunk.id}, {{"f", "wc\n"}}, "");
  ws.record_operation("wc");
  RepoTransaction tx = start_repo_transaction(ws.load());
  try {
    reset_git_head_to_parent(tx.repo(), wc);
    FAIL() << "HEAD was overwritten";
  } catch (const GitResetHeadError& e) {
    EXPECT_EQ(e.kind(), GitResetHeadErrorKind::UpdateHeadRef);
    EXPECT_EQ(e.message(), "Failed to update Git HEAD ref");
    EXPECT_NE(e.cause(), nullptr);
    EXPECT_TRUE(e.debug_string().starts_with("UpdateHeadRef(")) << e.debug_string();
  }
  EXPECT_EQ(tx.repo().current_git_head(), RefTarget::normal(ours.id));
  EXPECT_EQ(head(), theirs.id.hex());
}

TEST_F(GitHeadTest, RecordedHeadEqualToParentLeavesHeadButStillResets) {
  reset_onto(ours.id);
  // Someone moves HEAD; the record still names the new parent, so HEAD is not looked at...
  git({"update-ref", "--no-deref", "HEAD", theirs.id.hex()});
  fs::path merge_head = ws.git_dir() / "MERGE_HEAD";
  testing::write_file(merge_head, theirs.id.hex() + "\n");
  git({"read-tree", "--empty"});
  reset_onto(ours.id);
  EXPECT_EQ(head(), theirs.id.hex());
  // ...but the state files are cleared and the index is rewritten all the same.
  EXPECT_FALSE(fs::exists(merge_head));
  EXPECT_EQ(git({"ls-files", "-s"}),
            "100644 " + trim_newline(git({"rev-parse", ours.id.hex() + ":f"})) + " 0\tf\n");
}

TEST_F(GitHeadTest, NotGitBackedChangesNothing) {
  TestWorkspace simple(TestWorkspace::BackendKind::Simple);
  StoreCommit wc = simple.write_commit({}, {{"f", "x\n"}}, "");
  simple.record_operation("wc");
  RepoTransaction tx = start_repo_transaction(simple.load());
  try {
    reset_git_head_to_parent(tx.repo(), wc);
    FAIL();
  } catch (const GitResetHeadError& e) {
    EXPECT_EQ(e.kind(), GitResetHeadErrorKind::UnexpectedBackend);
    EXPECT_EQ(e.message(), "The repo is not backed by a Git repo");
    EXPECT_EQ(e.debug_string(), "UnexpectedBackend");
  }
  EXPECT_EQ(error_text([&] {
              update_intent_to_add(tx.repo(), commit_merged_tree(wc), commit_merged_tree(wc));
            }),
            "The repo is not backed by a Git repo");
  EXPECT_EQ(tx.repo().current_git_head(), RefTarget::absent());
}

// Each in-progress operation made by git itself, from HEAD at `ours` with a clean working tree.
struct InProgress {
  std::string name;
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> left_behind;  // what git leaves, checked before the reset
};

TEST_F(GitHeadTest, InProgressGitOperationsAreCleared) {
  const std::vector<InProgress> cases = {
      {"merge", {{"merge", "--no-edit", "THEIRS"}}, {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE"}},
      {"rebase", {{"rebase", "--merge", "THEIRS"}}, {"rebase-merge"}},
      {"apply rebase", {{"rebase", "--apply", "THEIRS"}}, {"rebase-apply"}},
      {"cherry-pick sequence",
       {{"cherry-pick", "THEIRS", "THEIRS2"}},
       {"CHERRY_PICK_HEAD", "sequencer"}},
      {"revert", {{"revert", "--no-edit", "THEIRS2"}}, {"REVERT_HEAD"}},
      {"bisect", {{"bisect", "start", "OURS", "TRUNK"}}, {"BISECT_LOG"}},
  };
  for (const InProgress& c : cases) {
    SCOPED_TRACE(c.name);
    reset_onto(ours.id);
    git({"checkout", "-q", "-f", "--detach", ours.id.hex()});
    for (std::vector<std::string> command : c.commands) {
      for (std::string& arg : command) {
        if (arg == "THEIRS") arg = theirs.id.hex();
        if (arg == "THEIRS2") arg = theirs2.id.hex();
        if (arg == "OURS") arg = ours.id.hex();
        if (arg == "TRUNK") arg = trunk.id.hex();
      }
      git_status(command);  // conflicts make these fail, leaving their state behind
    }
    for (const std::string& name : c.left_behind) {
      ASSERT_TRUE(fs::exists(ws.git_dir() / name)) << name;
    }
    // The working-copy commit on the same parent: HEAD stays, the state still goes.
    git({"update-ref", "--no-deref", "HEAD", ours.id.hex()});
    reset_onto(ours.id);
    for (std::string_view name : kGitOperationStateFiles) {
      EXPECT_FALSE(fs::exists(ws.git_dir() / name)) << name;
    }
    for (std::string_view name : kGitOperationStateDirs) {
      EXPECT_FALSE(fs::exists(ws.git_dir() / name)) << name;
    }
    // git agrees that nothing is in progress and that nothing is unmerged.
    EXPECT_NE(git_status({"merge", "--abort"}), 0);
    EXPECT_EQ(git({"ls-files", "--unmerged"}), "");
    // Files of other in-progress operations that are not ours to clear stay (bisect keeps its
    // other files).
  }
}

TEST_F(GitHeadTest, ClearingStopsAtTheFirstFailure) {
  auto git_repo = git_repo_of_store(*ws.store());
  // A missing MERGE_MODE is skipped; a MERGE_MSG that cannot be removed (a non-empty directory)
  // ends the clearing: what comes before it is gone, what comes after it stays.
  testing::write_file(ws.git_dir() / "MERGE_HEAD", theirs.id.hex() + "\n");
  testing::write_file(ws.git_dir() / "MERGE_MSG" / "inside", "x");
  testing::write_file(ws.git_dir() / "REVERT_HEAD", theirs.id.hex() + "\n");
  testing::write_file(ws.git_dir() / "rebase-merge" / "head-name", "x");
  try {
    clear_git_operation_state(*git_repo);
    FAIL();
  } catch (const GitResetHeadError& e) {
    EXPECT_EQ(e.kind(), GitResetHeadErrorKind::Git);
    EXPECT_EQ(e.message(), "Cannot access " + (ws.git_dir() / "MERGE_MSG").string());
    EXPECT_NE(e.cause(), nullptr);
  }
  EXPECT_FALSE(fs::exists(ws.git_dir() / "MERGE_HEAD"));
  EXPECT_TRUE(fs::exists(ws.git_dir() / "REVERT_HEAD"));
  EXPECT_TRUE(fs::exists(ws.git_dir() / "rebase-merge" / "head-name"));

  fs::remove_all(ws.git_dir() / "MERGE_MSG");
  // A state directory is removed with its contents, but a link in it is not followed.
  fs::create_directories(work.path() / "outside");
  testing::write_file(work.path() / "outside" / "keep", "keep");
  fs::create_directory_symlink(work.path() / "outside", ws.git_dir() / "rebase-merge" / "link");
  clear_git_operation_state(*git_repo);
  EXPECT_FALSE(fs::exists(ws.git_dir() / "REVERT_HEAD"));
  EXPECT_FALSE(fs::exists(ws.git_dir() / "rebase-merge"));
  EXPECT_TRUE(fs::exists(work.path() / "outside" / "keep"));
}

}  // namespace
}  // namespace qv
