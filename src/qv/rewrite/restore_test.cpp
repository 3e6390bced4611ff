/*
 * Checks path restoring in two ways: against git's own restore for resolved trees, and against
 * values worked out by hand for conflicted ones. The fixture writes two parentless commits whose
 * files are changed, equal or present on one side, and the tests combine their trees directly. The
 * git comparison uses tree ids, which cover names, modes and contents, so one equality settles the
 * whole tree.
 */
#include "qv/rewrite/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/core/matchers.h"
#include "qv/core/process.h"
#include "qv/rewrite/rewrite_test_util.h"
#include "qv/store/store_commit.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::TestWorkspace;

// `git read-tree <destination>`, `git restore --source=<source> --staged -- <pathspecs>`, then
// `git write-tree`, in a scratch index and work tree over the workspace's Git repository.
std::string git_restore_tree(const TestWorkspace& ws, const CommitId& source,
                             const CommitId& destination, const std::vector<std::string>& paths) {
  // Holds the index file and doubles as the work tree, so the repository's own index is not
  // touched. It has to outlive the git calls below.
  testing::TempDir scratch;
  auto git = [&](std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {"git"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = scratch.path();
    // The last two settings keep system and user configuration from influencing the result.
    spec.env = {{"GIT_DIR", ws.git_dir().string()},
                {"GIT_WORK_TREE", scratch.path().string()},
                {"GIT_INDEX_FILE", (scratch.path() / "index").string()},
                {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    const ProcessOutput out = run_process(spec);
    // A failed command is reported without stopping the helper, so the tree comparison that
    // follows will most likely fail too.
    EXPECT_TRUE(out.success()) << args[0] << ": " << out.stderr_data;
    return testing::trim_newline(out.stdout_data);
  };
  git({"read-tree", destination.hex()});
  // git restore refuses to run without a pathspec, so an empty list leaves the index at the
  // destination's tree, which is what NothingMatcher should give.
  if (!paths.empty()) {
    // With --staged the restore changes the index, which is what write-tree reads. A path missing
    // from the source is removed from the index, as for only-dest.
    std::vector<std::string> restore = {"restore", "--source=" + source.hex(), "--staged", "--"};
    restore.insert(restore.end(), paths.begin(), paths.end());
    git(restore);
  }
  return git({"write-tree"});
}

std::vector<RepoPath> repo_paths(const std::vector<std::string>& paths) {
  std::vector<RepoPath> out;
  for (const std::string& p : paths) out.push_back(repo_path_from_internal_string(p));
  return out;
}

class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() {
    // Against the source, a and dir/c differ, b is equal, and dir/e and only-dest exist here
    // alone; dir/d and only-src exist in the source alone.
    destination = ws.write_commit({},
                                  {{"a", "a dest\n"},
                                   {"b", "same\n"},
                                   {"dir/c", "c dest\n"},
                                   {"dir/e", "e dest\n"},
                                   {"only-dest", "x\n"}},
                                  "destination");
    source = ws.write_commit({},
                             {{"a", "a src\n"},
                              {"b", "same\n"},
                              {"dir/c", "c src\n"},
                              {"dir/d", "d src\n"},
                              {"only-src", "y\n"}},
                             "source");
    ws.record_operation("two trees");
  }

  TestWorkspace ws;
  StoreCommit destination, source;
};

TEST_F(RestoreTest, SelectedPathsMatchGitRestore) {
  struct Case {
    std::vector<std::string> paths;
    bool prefix;
  };
  // The flag picks PrefixMatcher, which takes a directory with everything below it, over
  // FilesMatcher, which takes exact files. Restoring the prefix dir changes dir/c, adds dir/d and
  // removes dir/e, while a, b and only-dest stay.
  const std::vector<Case> cases = {
      {{}, false},
      {{"a"}, false},
      {{"b"}, false},
      {{"dir"}, true},
      {{"dir/d"}, false},
      {{"only-dest"}, false},
      {{"only-src"}, false},
      {{"a", "dir/e", "only-dest", "only-src"}, false},
      {{"dir", "only-dest"}, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Matcher> matcher;
    if (c.paths.empty()) {
      matcher = std::make_unique<NothingMatcher>();
    } else if (c.prefix) {
      matcher = std::make_unique<PrefixMatcher>(repo_paths(c.paths));
    } else {
      matcher = std::make_unique<FilesMatcher>(repo_paths(c.paths));
    }
    const MergedTree restored = restore_paths_in_tree(
        commit_merged_tree(source), commit_merged_tree(destination), "S", "D", *matcher);
    // The first term stands for the whole tree only when there is no conflict, so this must hold
    // before the ids are compared.
    ASSERT_TRUE(restored.tree_ids().is_resolved());
    EXPECT_EQ(restored.tree_ids().first_term().hex(),
              git_restore_tree(ws, source.id, destination.id, c.paths))
        << ::testing::PrintToString(c.paths);
  }
}

TEST_F(RestoreTest, EverythingGivesTheSourceWithItsLabels) {
  const std::shared_ptr<Store> store = ws.store();
  const TreeId s = source.data->root_tree.first_term();
  const TreeId d = destination.data->root_tree.first_term();
  // A conflicted source with labels of its own: equal ids and labels afterwards show that it was
  // handed over as it stands, without the restore's labels.
  const MergedTree conflicted(store, TermMerge<TreeId>::from_terms({s, d, s}),
                              TermLabels::from_terms({"one", "two", "three"}));
  const MergedTree restored = restore_paths_in_tree(conflicted, commit_merged_tree(destination),
                                                    "S", "D", EverythingMatcher());
  EXPECT_EQ(restored.tree_ids(), conflicted.tree_ids());
  EXPECT_EQ(restored.labels(), conflicted.labels());
}

TEST_F(RestoreTest, ConflictsOfEitherSide) {
  const std::shared_ptr<Store> store = ws.store();
  const StoreCommit other = ws.write_commit({}, {{"a", "a other\n"}, {"b", "changed\n"}}, "other");
  ws.record_operation("other");
  const TreeId s = source.data->root_tree.first_term();
  const TreeId d = destination.data->root_tree.first_term();
  const TreeId o = other.data->root_tree.first_term();
  const FilesMatcher only_a(repo_paths({"a"}));

  // A destination conflicted at a restored path takes the source's value there and keeps its
  // other conflicts.
  const MergedTree conflicted_destination(store, TermMerge<TreeId>::from_terms({d, s, o}),
                                          TermLabels::from_terms({"d", "s", "o"}));
  const MergedTree fixed =
      restore_paths_in_tree(commit_merged_tree(source), conflicted_destination, "S", "D", only_a);
  // The destination holds a dest - a src + a other here; base holds the same three terms, so they
  // cancel and the source's file remains.
  EXPECT_EQ(testing::describe_path(fixed, "a"), "a src\n");
  // b is not selected, and its terms same - same + changed resolve to changed.
  EXPECT_EQ(testing::describe_path(fixed, "b"), "changed\n");
  // The last dash marks a term without the file, as other has no dir/c; the dash before c src
  // marks a removed term.
  EXPECT_EQ(testing::describe_path(fixed, "dir/c"), "c dest\n | -c src\n | -");

  // A source conflicted at a restored path brings its conflict along.
  const MergedTree conflicted_source(store, TermMerge<TreeId>::from_terms({s, d, o}),
                                     TermLabels::from_terms({"s", "d", "o"}));
  const MergedTree brought =
      restore_paths_in_tree(conflicted_source, commit_merged_tree(destination), "S", "D", only_a);
  EXPECT_EQ(testing::describe_path(brought, "a"), "a src\n | -a dest\n | a other\n");
  // In the conflicted source b would resolve to changed, so same shows that the unselected path
  // came from the destination.
  EXPECT_EQ(testing::describe_path(brought, "b"), "same\n");
  EXPECT_EQ(testing::describe_path(brought, "only-dest"), "x\n");
}

TEST_F(RestoreTest, ConflictMadeByTheRestoreNamesItsSides) {
  // The destination holds a directory where the source holds a file of the same name: restoring
  // the file cannot replace the directory, so both stay as a conflict.
  const StoreCommit with_dir = ws.write_commit({}, {{"p/x", "in dir\n"}}, "with dir");
  const StoreCommit with_file = ws.write_commit({}, {{"p", "file\n"}}, "with file");
  ws.record_operation("file and directory");
  // The matcher selects the file p, not p/x, so base holds nothing at p and cannot cancel the
  // directory. The merge is left with directory - nothing + file.
  const MergedTree restored =
      restore_paths_in_tree(commit_merged_tree(with_file), commit_merged_tree(with_dir), "S", "D",
                            FilesMatcher(repo_paths({"p"})));
  ASSERT_TRUE(restored.has_conflict());
  // Labels follow the order of the merge terms: added, removed, added.
  EXPECT_EQ(restored.labels(),
            TermLabels::from_terms({"D (restore destination)", "base files for restore (from D)",
                                    "restored files (from S)"}));
}

}  // namespace
}  // namespace qv
