/*
 * Tests which inputs reach the fixer and what the rewritten commits then hold. Most of the
 * selection and rewriting is tested with an in-process fixer that upper-cases text and records its
 * batches, so a wrong choice of files shows up directly. External tools are tested with real
 * processes: once against git filter-branch doing the same change to the same history, and once
 * with tools that fail, print nothing or hang. Histories are written first and recorded as an
 * operation, and the transactions under test then start from the workspace's repo.
 */
#include "qv/rewrite/fix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/repo/mutable_repo.h"
#include "qv/rewrite/rewrite_test_util.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "qv/store/tree_builder.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::describe_path;
using testing::TestWorkspace;

std::string upper(std::string text) {
  // Taken as unsigned char because std::toupper is undefined for negative values other than EOF,
  // which a plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return text;
}

// Upper-cases every content it is given and records the inputs; fails when asked to.
class UpperCaseFixer final : public FileFixer {
 public:
  FixedFiles fix_batch(const Store& store, const std::set<FileToFix>& files) override {
    // Recorded before the failure below, so even a failing run leaves its inputs to look at.
    batches.push_back(files);
    if (fail) throw Error("the fixer failed");
    FixedFiles fixed;
    for (const FileToFix& file : files) {
      const std::string content = testing::read_all(*store.read_file(file.repo_path, file.file_id));
      // A fixer reports only changed contents, so text that is already upper case gets no entry.
      if (upper(content) == content) continue;
      StringReader reader{upper(content)};
      fixed.emplace(file, store.write_file(file.repo_path, reader));
    }
    return fixed;
  }
  std::vector<std::set<FileToFix>> batches;
  bool fail = false;
};

class FixTest : public ::testing::Test {
 protected:
  // The first batch as sorted "path=content" texts. The set itself is ordered by content id first,
  // which would make the expected lists hard to read. Throws if the fixer was not called.
  std::vector<std::string> inputs(const UpperCaseFixer& fixer) const {
    std::vector<std::string> out;
    for (const FileToFix& file : fixer.batches.at(0)) {
      out.push_back(std::string(file.repo_path.as_internal_string()) + "=" +
                    testing::read_all(*ws.store()->read_file(file.repo_path, file.file_id)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The new version of a commit, or the old one itself if it was not rewritten, so that tests can
  // compare contents in both cases.
  StoreCommit rewritten(const EditableRepo& repo, const FixSummary& summary,
                        const StoreCommit& old) const {
    auto it = summary.rewrites.find(old.id);
    return it == summary.rewrites.end() ? old : repo.store()->read_commit(it->second);
  }

  TestWorkspace ws;
};

TEST_F(FixTest, WhichFilesAreFixedInWhichCommits) {
  // root: adds a and keep ("KEEP" is already fixed); child: adds b, leaves a; own: changes a;
  // gone: deletes a and b.
  const StoreCommit base = ws.write_commit({}, {{"outside", "o\n"}}, "base\n");
  const StoreCommit root =
      ws.write_commit({base.id}, {{"outside", "o\n"}, {"a", "a\n"}, {"keep", "KEEP\n"}}, "root\n");
  const StoreCommit child = ws.write_commit(
      {root.id}, {{"outside", "o\n"}, {"a", "a\n"}, {"keep", "KEEP\n"}, {"b", "b\n"}}, "child\n");
  const StoreCommit own = ws.write_commit(
      {child.id}, {{"outside", "o\n"}, {"a", "own a\n"}, {"keep", "KEEP\n"}, {"b", "b\n"}},
      "own\n");
  const StoreCommit gone =
      ws.write_commit({own.id}, {{"outside", "o\n"}, {"keep", "KEEP\n"}}, "gone\n");
  ws.record_operation("history");

  EditableRepo repo(ws.repo());
  UpperCaseFixer fixer;
  const std::vector<CommitId> roots = {root.id};
  // Only root is named; child, own and gone are reached as its descendants. base lies below the
  // root and is not visited, which is why its outside file is not handed over.
  const FixSummary summary = fix_files_in_commits(roots, EverythingMatcher(), false, repo, fixer);
  // Each content once per path: a's two versions, b, keep; never the untouched outside file.
  EXPECT_EQ(inputs(fixer),
            (std::vector<std::string>{"a=a\n", "a=own a\n", "b=b\n", "keep=KEEP\n"}));
  // Checked are root, child, own and gone. The first three hold lower-case files and are fixed;
  // gone only moves onto its new parent, so there are 4 rewrites but 3 fixed commits.
  EXPECT_EQ(summary.num_checked_commits, 4u);
  EXPECT_EQ(summary.num_fixed_commits, 3u);
  EXPECT_EQ(summary.rewrites.size(), 4u);
  const StoreCommit new_child = rewritten(repo, summary, child);
  // child did not touch a itself: it inherits the path from root, and its copy is replaced
  // directly.
  EXPECT_EQ(describe_path(commit_merged_tree(new_child), "a"), "A\n");
  EXPECT_EQ(describe_path(commit_merged_tree(new_child), "b"), "B\n");
  EXPECT_EQ(describe_path(commit_merged_tree(new_child), "outside"), "o\n");
  EXPECT_EQ(describe_path(commit_merged_tree(rewritten(repo, summary, own)), "a"), "OWN A\n");
  // gone has no content to fix: moved onto the new own with its tree as it was.
  const StoreCommit new_gone = rewritten(repo, summary, gone);
  EXPECT_EQ(new_gone.data->parents, std::vector<CommitId>{summary.rewrites.at(own.id)});
  EXPECT_EQ(new_gone.data->root_tree, gone.data->root_tree);

  // Every file of every commit, changed or not.
  EditableRepo all(ws.repo());
  UpperCaseFixer every;
  // With unchanged files included, the trees are compared with nothing, so outside appears as
  // well, still once although all four commits hold it.
  fix_files_in_commits(roots, EverythingMatcher(), true, all, every);
  EXPECT_EQ(inputs(every), (std::vector<std::string>{"a=a\n", "a=own a\n", "b=b\n", "keep=KEEP\n",
                                                     "outside=o\n"}));
}

TEST_F(FixTest, NothingToFix) {
  const StoreCommit fixed = ws.write_commit({}, {{"a", "A\n"}}, "already fixed\n");
  ws.record_operation("history");
  struct Case {
    std::string name;
    std::vector<CommitId> roots;
    std::uint32_t checked;
  };
  // With no roots there is no commit to check; with one that is already upper case, the commit is
  // checked but neither fixed nor rewritten.
  for (const Case& c : std::vector<Case>{{"no roots", {}, 0}, {"fixed already", {fixed.id}, 1}}) {
    EditableRepo repo(ws.repo());
    UpperCaseFixer fixer;
    const FixSummary summary =
        fix_files_in_commits(c.roots, EverythingMatcher(), false, repo, fixer);
    // The fixer is called exactly once in both cases, with an empty set when there are no roots.
    EXPECT_EQ(fixer.batches.size(), 1u) << c.name;
    EXPECT_EQ(summary.num_checked_commits, c.checked) << c.name;
    EXPECT_EQ(summary.num_fixed_commits, 0u) << c.name;
    EXPECT_TRUE(summary.rewrites.empty()) << c.name;
    EXPECT_FALSE(repo.differs_from_base()) << c.name;
  }
}

TEST_F(FixTest, ConflictTermsSymlinksAndFixerFailures) {
  const std::shared_ptr<Store> store = ws.store();
  auto file = [&](const char* path, const std::string& content) {
    StringReader reader{content};
    return TreeValue::File{store->write_file(repo_path_from_internal_string(path), reader), false,
                           CopyId()};
  };
  // A tree with the given content at c and the same symlink in every variant. The link shows that
  // only file terms reach the fixer.
  auto tree_of = [&](const std::string& c_content) {
    TreeBuilder builder(store, store->empty_tree_id());
    builder.set_or_remove(repo_path_from_internal_string("c"), file("c", c_content));
    builder.set_or_remove(
        repo_path_from_internal_string("link"),
        TreeValue::Symlink{store->write_symlink(repo_path_from_internal_string("link"), "target")});
    return std::move(builder).write_tree();
  };
  // A conflict of two sides, x and y, around the base b, stored with the base in the middle.
  const StoreCommit conflicted = ws.write_commit_with_tree(
      {},
      MergedTree(store,
                 TermMerge<TreeId>::from_terms({tree_of("x\n"), tree_of("b\n"), tree_of("y\n")}),
                 TermLabels::from_terms({"one", "base", "two"})),
      "conflicted\n");
  ws.record_operation("history");

  EditableRepo repo(ws.repo());
  UpperCaseFixer fixer;
  const std::vector<CommitId> roots = {conflicted.id};
  const FixSummary summary = fix_files_in_commits(roots, EverythingMatcher(), false, repo, fixer);
  // All three terms are handed over as inputs of their own, the base too, and the symlink is not
  // among them.
  EXPECT_EQ(inputs(fixer), (std::vector<std::string>{"c=b\n", "c=x\n", "c=y\n"}));
  const MergedTree tree = commit_merged_tree(rewritten(repo, summary, conflicted));
  // The conflict keeps its form, with each term replaced in place; the base is the one shown with
  // a minus. The labels must survive as well, since only the values at the path are changed.
  EXPECT_EQ(describe_path(tree, "c"), "X\n | -B\n | Y\n");
  EXPECT_EQ(tree.labels(), TermLabels::from_terms({"one", "base", "two"}));

  EditableRepo failing(ws.repo());
  UpperCaseFixer broken;
  broken.fail = true;
  // The text is the fixer's own, not that of a FixError, and the transaction is unchanged because
  // rewriting starts only after the batch has returned.
  EXPECT_EQ(testing::error_text(
                [&] { fix_files_in_commits(roots, EverythingMatcher(), false, failing, broken); }),
            "the fixer failed");
  EXPECT_FALSE(failing.differs_from_base());
}

// The same tool over the same history through git filter-branch --tree-filter gives the same
// trees, and each distinct input runs the tool once.
TEST_F(FixTest, ToolRunsAgreeWithGitFilterBranch) {
  const StoreCommit c1 = ws.write_commit({}, {{"a", "hello\n"}, {"b", "World\n"}}, "c1\n");
  const StoreCommit c2 =
      ws.write_commit({c1.id}, {{"a", "hello\n"}, {"b", "World\n"}, {"d/c", "x y\n"}}, "c2\n");
  const StoreCommit c3 =
      ws.write_commit({c2.id}, {{"a", "hello\n"}, {"b", "again\n"}, {"d/c", "x y\n"}}, "c3\n");
  ws.record_operation("history");

  testing::TempDir scratch;
  const std::string log = (scratch.path() / "runs").string();
  // With sh -c, the first argument after the script becomes $0, here the path of the log. Each run
  // appends one line to it, so the number of lines is the number of runs.
  const FixTool tool{{"sh", "-c", "echo run >> \"$0\"; tr a-z A-Z", log}, std::chrono::minutes(5)};
  // The fixer keeps only a reference to the tool and hands out its address, so the tool must
  // outlive it.
  ParallelFileFixer fixer(run_fix_tools([&](const RepoPath&) { return &tool; }));
  EditableRepo repo(ws.repo());
  const std::vector<CommitId> roots = {c1.id};
  const FixSummary summary = fix_files_in_commits(roots, EverythingMatcher(), false, repo, fixer);
  std::ifstream runs(log);
  int count = 0;
  for (std::string line; std::getline(runs, line);) ++count;
  // The three commits hold eight files in all, but only four distinct pairs of content and path: a
  // and the first b from c1, d/c from c2, and the second b from c3.
  EXPECT_EQ(count, 4);  // hello, World, x y, again

  // git's own rewrite, in a scratch repository borrowing the workspace's objects.
  const std::string dir = (scratch.path() / "work").string();
  testing::run_git(scratch.path(), {"init", "-q", dir});
  // Lists the workspace's object directory as a further place to look for objects, so c3 and its
  // history can be read here without being copied.
  std::ofstream(dir + "/.git/objects/info/alternates")
      << (ws.git_dir() / "objects").string() << "\n";
  // Makes a branch at c3 and checks it out, giving filter-branch a branch to rewrite and a working
  // tree that matches it.
  testing::run_git(dir, {"update-ref", "refs/heads/fixed", c3.id.hex()});
  testing::run_git(dir, {"symbolic-ref", "HEAD", "refs/heads/fixed"});
  testing::run_git(dir, {"reset", "-q", "--hard"});
  ProcessSpec spec;
  // The output goes to a second file that is then renamed over the first: redirecting straight
  // onto the input would empty it before tr had read it.
  spec.argv = {
      "git", "filter-branch", "--tree-filter",
      "find . -type f -exec sh -c 'tr a-z A-Z < \"$1\" > \"$1.new\" && mv \"$1.new\" \"$1\"' "
      "_ {} \\;",
      "fixed"};
  spec.cwd = dir;
  // Keeps system and user git settings from affecting the run.
  spec.env = {{"FILTER_BRANCH_SQUELCH_WARNING", "1"},
              {"GIT_CONFIG_NOSYSTEM", "1"},
              {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  const ProcessOutput filtered = run_process(spec);
  ASSERT_TRUE(filtered.success()) << filtered.stderr_data;
  // The history is linear, so the parents of the rewritten branch tip line up with c2 and c1.
  // Trees are compared rather than commit ids, and as no tree is conflicted, the first term is the
  // whole tree.
  for (const auto& [old, back] : std::vector<std::pair<StoreCommit, std::string>>{
           {c3, "fixed"}, {c2, "fixed~1"}, {c1, "fixed~2"}}) {
    EXPECT_EQ(rewritten(repo, summary, old).data->root_tree.first_term().hex(),
              testing::trim_newline(testing::run_git(dir, {"rev-parse", back + "^{tree}"})))
        << old.data->description;
  }
}

TEST_F(FixTest, ToolsThatFailKeepTheContent) {
  // 1 MiB is more than a pipe holds by default, so writing it to a tool that does not read blocks,
  // while the 6 bytes of the other file fit at once.
  const std::string big(1 << 20, 'q');
  const StoreCommit c = ws.write_commit({}, {{"small", "small\n"}, {"big", big}}, "c\n");
  ws.record_operation("history");
  struct Case {
    std::string name;
    FixTool tool;
    bool changes;
  };
  const auto quick = std::chrono::milliseconds(300);
  // Each failing tool reaches a different check. The one exiting with 3 prints the right text and
  // is still refused for its status. The one that hangs after reading is fed in full and runs into
  // the deadline while being waited for. For sleep, the big file blocks during feeding until the
  // watchdog kills the process, whereas the small file is written at once and fails in the wait.
  const std::vector<Case> cases = {
      {"a tool that works", {{"tr", "a-z", "A-Z"}}, true},
      {"a tool that fails", {{"sh", "-c", "tr a-z A-Z; exit 3"}}, false},
      {"a tool that prints nothing", {{"sh", "-c", "cat > /dev/null"}}, false},
      {"a tool that hangs after reading",
       {{"sh", "-c", "cat > /dev/null; sleep 60"}, quick},
       false},
      {"a tool that hangs without reading", {{"sleep", "60"}, quick}, false},
  };
  for (const Case& k : cases) {
    EditableRepo repo(ws.repo());
    ParallelFileFixer fixer(run_fix_tools([&](const RepoPath&) { return &k.tool; }));
    const std::vector<CommitId> roots = {c.id};
    const FixSummary summary = fix_files_in_commits(roots, EverythingMatcher(), false, repo, fixer);
    // Both files are in one commit, so a working tool gives a count of 1, not 2.
    EXPECT_EQ(summary.num_fixed_commits, k.changes ? 1u : 0u) << k.name;
    const MergedTree tree = commit_merged_tree(rewritten(repo, summary, c));
    EXPECT_EQ(describe_path(tree, "small"), k.changes ? "SMALL\n" : "small\n") << k.name;
    EXPECT_EQ(describe_path(tree, "big"), k.changes ? upper(big) : big) << k.name;
  }

  // No tool for a path leaves it alone; a tool that cannot start is an error.
  EditableRepo repo(ws.repo());
  // The path holds a slash, so it is not looked up in PATH.
  const FixTool missing{{"/nonexistent/formatter"}};
  ParallelFileFixer none(run_fix_tools([&](const RepoPath&) -> const FixTool* { return nullptr; }));
  const std::vector<CommitId> roots = {c.id};
  EXPECT_EQ(fix_files_in_commits(roots, EverythingMatcher(), false, repo, none).num_fixed_commits,
            0u);
  // The same transaction can be used again because the run without tools rewrote nothing. The
  // start failure arises on a worker and still reaches the caller with the tool's path in its
  // text.
  ParallelFileFixer broken(run_fix_tools([&](const RepoPath&) { return &missing; }));
  EXPECT_NE(testing::error_text([&] {
              fix_files_in_commits(roots, EverythingMatcher(), false, repo, broken);
            }).find("/nonexistent/formatter"),
            std::string::npos);
}

}  // namespace
}  // namespace qv
