// Files that another program is still writing, of every kind the sweeps of our killed writers'
// leftovers meet, with real processes: Git stopped with SIGSTOP just before it moves a file into
// place (tests/programs/git_stop_preload.c), as Ctrl-Z or a debugger stops it, and for the
// stores' own temporary files, which only version-control programs write, a shell standing in for
// another such program (it writes its file, closes it, stops, and moves it on when continued).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qv/core/shell_word.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/transaction.h"
#include "qv/store/git_repo.h"
#include "qv/store/store_commit.h"
#include "qv/workspace/workspace.h"
#include "support/error_text.h"
#include "support/file_age.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/stopped_process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::run_git;
using testing::stops;

// The regular files directly in `dir` (none while it does not exist).
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  }
  return names;
}

// The text between the first "`" and the next one: the command a message says to run.
std::string quoted_command(const std::string& message) {
  const std::size_t open = message.find('`');
  const std::size_t close = message.find('`', open + 1);
  if (open == std::string::npos || close == std::string::npos) return {};
  return message.substr(open + 1, close - open - 1);
}

class LiveWritersTest : public ::testing::Test {
 protected:
  LiveWritersTest() : root_(temp_.path() / "ws") {
    fs::create_directory(root_);
    init_workspace_internal_git(settings(), root_);
  }

  // Git's own `gc` is stood in for by `true`: its pruning of its own temporary files, which
  // keep_newer alone governs, is not this test's.
  static ConfigSettings settings() {
    return testing::test_repo_settings("git.executable-path = \"true\"\n");
  }
  fs::path repo_path() const { return root_ / ".qv" / "repo"; }
  fs::path git_dir() const { return repo_path() / "store" / "git"; }
  LoadedWorkspace workspace() const {
    return load_workspace_at_root(settings(), root_, default_store_registry(),
                                  builtin_working_copy_factories());
  }
  ReadonlyRepoPtr repo() const { return load_repo_at_op_heads(workspace().repo_opener()); }

  // One transaction of `count` new commits in a row on a head.
  void write_commits(std::size_t count, const std::string& label) const {
    const ReadonlyRepoPtr base = repo();
    RepoTransaction tx = start_repo_transaction(base);
    StoreCommit parent = base->store()->read_commit(*base->view().head_ids.rbegin());
    for (std::size_t i = 0; i < count; ++i) {
      parent = tx.repo()
                   .start_new_commit({parent.id}, commit_merged_tree(parent))
                   .set_description(fmt::format("{} {}\n", label, i))
                   .write();
    }
    commit_transaction(std::move(tx), label);
  }

  // A pack of a new history of three commits made by Git elsewhere, and its last commit.
  std::pair<std::string, std::string> foreign_pack(const std::string& name) const {
    const fs::path other = temp_.path() / name;
    run_git(temp_.path(), {"init", "-q", "--bare", other.string()});
    const std::string git = "--git-dir=" + other.string();
    std::string tip;
    for (int i = 0; i < 3; ++i) {
      const std::string blob = testing::trim_newline(
          run_git(other, {git, "hash-object", "-w", "--stdin"}, name + std::to_string(i)));
      const std::string tree =
          testing::trim_newline(run_git(other, {git, "mktree"}, "100644 blob " + blob + "\tf\n"));
      std::vector<std::string> args = {git, "commit-tree", tree, "-m", name};
      if (!tip.empty()) args.insert(args.end(), {"-p", tip});
      tip = testing::trim_newline(run_git(other, args));
    }
    run_git(other, {git, "update-ref", "refs/heads/main", tip});
    return {run_git(other, {git, "pack-objects", "--all", "--stdout", "-q"}), tip};
  }

  // `git <args>` in the repository, stopped just before it moves a file into place: one whose new
  // name ends with `to`, or whose old name holds `from` (an empty text: either).
  ProcessSpec stopped_git(std::vector<std::string> args, const std::string& to,
                          const std::string& from) const {
    args.insert(args.begin(), "--git-dir=" + git_dir().string());
    ProcessSpec spec = testing::git_spec(git_dir(), args);
    spec.env["LD_PRELOAD"] = QV_GIT_STOP_PRELOAD;
    if (!to.empty()) spec.env["GIT_STOP_BEFORE_MOVE_TO"] = to;
    if (!from.empty()) spec.env["GIT_STOP_BEFORE_MOVE_FROM"] = from;
    return spec;
  }

  // Another program writing `dir`/.tmpOther<n>: it writes and closes the file, stops, and once
  // continued moves it out of the repository, failing if it is gone.
  ProcessSpec stopped_writer(const fs::path& dir, int n) const {
    ProcessSpec spec;
    spec.argv = {"bash",
                 "-c",
                 "printf 'other\\n' > \"$1\" && kill -STOP $$ && mv \"$1\" \"$2\"",
                 "writer",
                 (dir / fmt::format(".tmpOther{}", n)).string(),
                 (temp_.path() / fmt::format("moved-{}", n)).string()};
    spec.stdin_mode = Stdio::Null;
    return spec;
  }

  // Every operation from the head down to the root, its view's head and working-copy commits
  // read back from a repository loaded afresh.
  void expect_every_operations_commits_readable() const {
    const ReadonlyRepoPtr head = repo();
    std::vector<OperationId> pending = {head->op_id()};
    std::set<OperationId> seen;
    while (!pending.empty()) {
      const OperationId id = pending.back();
      pending.pop_back();
      if (!seen.insert(id).second) continue;
      const LoadedOperation op = load_operation_by_id(head->opener(), id);
      const View view = head->operation_store()->read_view(op.record().view_id);
      std::vector<CommitId> commits(view.head_ids.begin(), view.head_ids.end());
      for (const auto& [name, wc] : view.wc_commit_ids) commits.push_back(wc);
      for (const CommitId& commit : commits) {
        try {
          head->store()->read_commit(commit);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "operation " << id.hex() << ": " << commit.hex() << ": "
                        << format_error_chain(e, " | ");
        }
      }
      for (const OperationId& parent : op.parent_ids()) pending.push_back(parent);
    }
  }

  testing::TempDir temp_;
  fs::path root_;
};

// Each program below is stopped with its files in the way of a sweep, and its files are set back
// two hours, past any leftover's age. A write of enough commits for a pack and packed keep
// references, the working copy's lock and garbage collection that keeps nothing for its age all
// run meanwhile: none of them removes a file of another program. The write goes on without the
// packed-refs file Git holds; garbage collection, which must rewrite it, stops and says what is
// in the way and how to clear it. Continued, every program ends well; then garbage collection
// succeeds, Git prunes everything no reference keeps (`git gc --prune=now`), `git fsck --strict`
// finds the repository whole and every operation's commits read back.
TEST_F(LiveWritersTest, FilesOfLiveProgramsAreNeverTakenForLeftovers) {
  write_commits(3, "before");
  run_git(git_dir(), {"--git-dir=" + git_dir().string(), "pack-refs", "--all"});
  const std::string foreign_commit = testing::trim_newline(
      run_git(git_dir(), {"--git-dir=" + git_dir().string(), "commit-tree",
                          "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "-m", "made by git"}));
  const auto [indexed_pack, indexed_tip] = foreign_pack("indexed");
  const auto [unmoved_pack, unmoved_tip] = foreign_pack("unmoved");
  const std::string loose_content = "written by git, one object alone\n";
  const std::string loose_blob = testing::trim_newline(run_git(
      git_dir(), {"--git-dir=" + git_dir().string(), "hash-object", "--stdin"}, loose_content));

  struct Row {
    std::string what;
    ProcessSpec spec;
    fs::path dir;
    std::string input;
  };
  std::vector<Row> rows = {
      {"git pack-refs before it moves packed-refs.new into place, holding packed-refs.lock",
       stopped_git({"pack-refs", "--all"}, "/packed-refs", ""), git_dir(), ""},
      {"git update-ref before it moves a keep reference's lock file into place",
       stopped_git({"update-ref", "refs/qv/keep/" + foreign_commit, foreign_commit}, "",
                   "refs/qv/keep/" + foreign_commit + ".lock"),
       git_dir() / "refs" / "qv" / "keep", ""},
      {"git index-pack with its pack in place, before its index",
       stopped_git({"index-pack", "--stdin"}, ".idx", ""), git_dir() / "objects" / "pack",
       indexed_pack},
      {"git index-pack before it moves its temporary pack and index into place",
       stopped_git({"index-pack", "--stdin"}, "", "tmp_pack_"), git_dir() / "objects" / "pack",
       unmoved_pack},
      {"git hash-object before it moves its temporary loose object into place",
       stopped_git({"hash-object", "-w", "--stdin"}, "", "tmp_obj_"),
       git_dir() / "objects" / loose_blob.substr(0, 2), loose_content},
  };
  for (const fs::path& dir :
       {repo_path() / "op_store" / "operations", repo_path() / "op_store" / "views",
        repo_path() / "index", repo_path() / "index" / "op_links",
        repo_path() / "index" / "operations", repo_path() / "index" / "segments",
        repo_path() / "index" / "changed_paths", repo_path() / "store" / "extra",
        repo_path() / "workspace_store", root_ / ".qv" / "working_copy"}) {
    rows.push_back({"another program's temporary file in " + dir.string(),
                    stopped_writer(dir, static_cast<int>(rows.size())), dir, ""});
  }

  std::vector<std::unique_ptr<ChildProcess>> programs;
  std::vector<fs::path> held;
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::set<std::string> before = files_in(row.dir);
    if (row.input.empty() && row.spec.argv[0] == "git") row.spec.stdin_mode = Stdio::Null;
    programs.push_back(std::make_unique<ChildProcess>(row.spec));
    if (!row.input.empty()) {
      ASSERT_TRUE(programs.back()->write_stdin(row.input));
      programs.back()->close_stdin();
    }
    ASSERT_TRUE(stops(*programs.back()));
    std::size_t made = 0;
    for (const std::string& name : files_in(row.dir)) {
      if (before.contains(name)) continue;
      held.push_back(row.dir / name);
      testing::set_file_age(held.back(), std::chrono::hours(2));
      ++made;
    }
    ASSERT_NE(made, 0u);
  }

  write_commits(GitRepo::kManyRefs + 50, "meanwhile");
  {
    LoadedWorkspace ws = workspace();
    const WorkspaceLockGuard locked = lock_workspace(ws);
  }
  const fs::path packed_refs_lock = git_dir() / "packed-refs.lock";
  const std::string refused =
      testing::error_text([&] { gc_repo(*repo(), std::chrono::system_clock::now()); });
  EXPECT_NE(refused.find("failed to lock file '" + packed_refs_lock.string() +
                         "' for writing: the file exists. Another Git process may be writing it"),
            std::string::npos)
      << refused;
  EXPECT_EQ(quoted_command(refused), "rm -- " + shell_word(packed_refs_lock.string())) << refused;
  for (const fs::path& path : held) EXPECT_TRUE(fs::exists(path)) << path;

  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    ASSERT_EQ(::kill(programs[i]->pid(), SIGCONT), 0);
    const ProcessOutput out = programs[i]->wait();
    EXPECT_TRUE(out.success()) << out.status_text() << "\n" << out.stderr_data;
  }
  const std::string git = "--git-dir=" + git_dir().string();
  EXPECT_EQ(testing::trim_newline(
                run_git(git_dir(), {git, "rev-parse", "refs/qv/keep/" + foreign_commit})),
            foreign_commit);
  run_git(git_dir(), {git, "update-ref", "refs/heads/indexed", indexed_tip});
  run_git(git_dir(), {git, "update-ref", "refs/heads/unmoved", unmoved_tip});
  EXPECT_EQ(run_git(git_dir(), {git, "cat-file", "blob", loose_blob}), loose_content);
  run_git(git_dir(), {git, "update-ref", "refs/tags/loose", loose_blob});

  gc_repo(*repo(), std::chrono::system_clock::now());
  run_git(git_dir(), {git, "gc", "--prune=now", "-q"});
  const ProcessOutput fsck = testing::run_git_unchecked(git_dir(), {git, "fsck", "--strict"});
  EXPECT_TRUE(fsck.success()) << fsck.stdout_data << fsck.stderr_data;
  expect_every_operations_commits_readable();
  EXPECT_EQ(repo()->operation().metadata().description, "meanwhile");
}

}  // namespace
}  // namespace qv
