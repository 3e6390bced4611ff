/*
 * Exercises creating, opening and recovering workspaces against real directories on disk, reading
 * the results back with gtest checks. The usual path is to initialise a repository, damage or
 * change files under `.qv`, then open the workspace again and compare the loaded state or the
 * exact error text. Recovery tests follow a fixed order: open for recovery, load the repository at
 * its operation heads, lock, write the recovery commit, then finish the lock with the new
 * operation id. State passes between steps through the file system, so a fresh load shows what was
 * really stored, apart from the values returned in memory.
 */
#include "qv/workspace/workspace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/merge/merged_tree_ops.h"
#include "qv/op/view.h"
#include "qv/proto/proto_test_util.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/transaction.h"
#include "qv/repo/workspace_store.h"
#include "qv/rewrite/recovery.h"
#include "qv/store/store.h"
#include "qv/store/tree_builder.h"
#include "qv/working_copy/stale_check.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/protoc_text.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::read_file;
using testing::test_repo_settings;
using testing::write_file;

// The ordinary opening, with default stores and built-in working-copy kinds. It needs a readable
// checkout record, which is why the recovery tests use it both to show the refusal and to show
// that the repair worked.
LoadedWorkspace load(const fs::path& root) {
  return load_workspace_at_root(test_repo_settings(), root, default_store_registry(),
                                builtin_working_copy_factories());
}

// Every entry below `dir`, relative, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  // A missing directory gives the same empty list as an empty one, so a caller checking
  // `listing(root).empty()` learns that nothing is inside `root`, not whether `root` itself is
  // still there. Directories are listed as well as files.
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(entry.path(), dir).string());
  }
  // Directory iteration has no specified order; sorting lets two listings be compared with `==`.
  std::sort(out.begin(), out.end());
  return out;
}

// gtest constructs a new fixture object for each test, so directory names such as `main` and
// `second` can be reused from test to test without sharing state.
class WorkspaceTest : public ::testing::Test {
 protected:
  // Asking twice for the same name is harmless, since `create_directories` accepts a directory
  // that exists. The path comes back as joined, not canonical, so tests apply `fs::canonical`
  // where the code under test stores resolved paths.
  fs::path dir(const std::string& name) {
    const fs::path path = temp_.path() / name;
    fs::create_directories(path);
    return path;
  }

  // A further workspace `name` at `root` of the repository of the workspace at `main_root`.
  static std::pair<LoadedWorkspace, ReadonlyRepoPtr> add_workspace(const fs::path& root,
                                                                   const fs::path& main_root,
                                                                   const ReadonlyRepoPtr& repo,
                                                                   const std::string& name) {
    // `main_root` has to be the workspace holding the repository as a directory: in a further
    // workspace `.qv/repo` is a file with a path in it. The returned repo includes the new
    // workspace; the `repo` passed in stays at its older operation.
    return init_additional_workspace(root, main_root / ".qv" / "repo", repo,
                                     *default_working_copy_factory(), WorkspaceNameBuf(name));
  }

  testing::TempDir temp_;
};

// Checks one creation from several sides: the files on disk, the view, the Git store, the
// workspace records, and finally a load that starts from the disk alone.
TEST_F(WorkspaceTest, NewWorkspaceWithRepoLoadsBack) {
  const fs::path root = dir("main");
  auto [workspace, repo] = init_workspace_internal_git(test_repo_settings(), root);
  // The temporary directory may be reached through a symbolic link, so the expected root is
  // resolved before comparing.
  EXPECT_EQ(workspace.workspace_root(), fs::canonical(root));
  EXPECT_EQ(read_file(root / ".qv" / "working_copy" / "type"), "local");
  EXPECT_EQ(repo->operation().metadata().description, "add workspace 'default'");

  // One new empty working-copy commit on the root commit.
  const auto wc = repo->view().wc_commit_ids.find(WorkspaceName("default"));
  // Fatal on purpose: the next line dereferences the iterator, which must not happen at `end()`.
  ASSERT_NE(wc, repo->view().wc_commit_ids.end());
  const StoreCommit commit = repo->store()->read_commit(wc->second);
  EXPECT_EQ(commit.data->parents, std::vector<CommitId>{repo->store()->root_commit_id()});
  // Lets Git itself judge the objects written to the internal store, independently of this
  // program's own reader.
  testing::run_git(root / ".qv" / "repo" / "store" / "git", {"fsck", "--strict"});

  EXPECT_EQ(open_workspace_record_store(root / ".qv" / "repo").lookup_workspace_path("default"),
            fs::canonical(root));

  const LoadedWorkspace loaded = load(root);
  EXPECT_EQ(working_copy_workspace_name(loaded), WorkspaceNameBuf("default"));
  // The checkout record must name the operation that added the workspace, the last one of the
  // creation, so that a new workspace starts level with its repository.
  EXPECT_EQ(loaded.working_copy().operation_id(), repo->op_id());
  EXPECT_EQ(loaded.repo_path(), root / ".qv" / "repo");
}

// The name holds a space so that quoting is covered too: the operation description shows it in
// double quotes, while the records and the checkout record keep the bare `my ws`.
TEST_F(WorkspaceTest, FurtherWorkspaceSharesTheRepository) {
  const fs::path main_root = dir("main");
  auto [main_ws, repo] = init_workspace_internal_git(test_repo_settings(), main_root);
  const fs::path second = dir("second");
  auto [ws, new_repo] = add_workspace(second, main_root, repo, "my ws");
  // The repo file holds the resolved path and nothing after it; a line end would count as part of
  // the path, as a case in the next test shows.
  EXPECT_EQ(read_file(second / ".qv" / "repo"), fs::canonical(main_root / ".qv" / "repo").string());
  EXPECT_EQ(new_repo->operation().metadata().description, "add workspace '\"my ws\"'");
  // Two entries: `default` from the first creation and `my ws` from this one.
  EXPECT_EQ(new_repo->view().wc_commit_ids.size(), 2u);
  EXPECT_EQ(open_workspace_record_store(main_root / ".qv" / "repo").lookup_workspace_path("my ws"),
            fs::canonical(second));
  const LoadedWorkspace loaded = load(second);
  // Reached through the repo file, the repository path is the canonical one stored there, whereas
  // the main workspace reports the path below the root it was given.
  EXPECT_EQ(loaded.repo_path(), fs::canonical(main_root / ".qv" / "repo"));
  EXPECT_EQ(working_copy_workspace_name(loaded), WorkspaceNameBuf("my ws"));
}

// Table test in which each case gets a directory of its own, damages it, and compares the whole
// error text. The main workspace serves as a source of valid files and is left unchanged.
TEST_F(WorkspaceTest, OpeningReportsWhatIsWrong) {
  const fs::path main_root = dir("main");
  init_workspace_internal_git(test_repo_settings(), main_root);
  const std::string canonical_main = fs::canonical(main_root).string();
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> damage;
    std::string expected;  // "{root}" stands for the root as given
  };
  // The callbacks capture `main_root` and `canonical_main` by reference; that holds because they
  // run in the loop below, while both are still in scope.
  const std::vector<Case> cases = {
      {"no .qv", [](const fs::path&) {}, "There is no Quarvel repo in {root}"},
      {"repo file climbing into another workspace",
       [&](const fs::path& root) {
         fs::copy(main_root / ".qv" / "working_copy", root / ".qv" / "working_copy");
         // A relative repo path is resolved from the `.qv` directory holding the file: from
         // `case1/.qv`, `../..` leads to the temporary directory and `main/.qv/repo` down to the
         // repository. This case is expected to open.
         write_file(root / ".qv" / "repo", "../../main/.qv/repo");
       },
       "no error"},
      {"repo file naming a file",
       [&](const fs::path& root) {
         // The path exists but is a regular file, so this shows that existence alone is not enough
         // for a repository.
         write_file(root / ".qv" / "repo", "../../main/.qv/repo/store/type");
       },
       "The repo appears to no longer be at " + canonical_main + "/.qv/repo/store/type"},
      {"repo file with a line end",
       [&](const fs::path& root) {
         // The line end is not trimmed. It becomes the last character of the path, and the
         // expected message therefore contains it too.
         write_file(root / ".qv" / "repo", canonical_main + "/.qv/repo\n");
       },
       "Cannot access " + canonical_main + "/.qv/repo\n | No such file or directory"},
      {"repo file that is not UTF-8",
       [](const fs::path& root) { write_file(root / ".qv" / "repo", "\xff\xfe"); },
       "Repo path could not be decoded"},
      {"unknown working-copy type",
       [&](const fs::path& root) {
         // The working copy is copied whole and its type changed afterwards, so the unsupported
         // type is the one thing wrong and the repository path still resolves.
         fs::copy(main_root / ".qv" / "working_copy", root / ".qv" / "working_copy");
         write_file(root / ".qv" / "working_copy" / "type", "remote");
         write_file(root / ".qv" / "repo", canonical_main + "/.qv/repo");
       },
       "Cannot read the repo | Unsupported working copy backend type 'remote'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir("case" + std::to_string(n++));
    // The first case needs `.qv` to be absent; the others write into it, and `write_file` and
    // `fs::copy` get an existing parent this way.
    if (std::string(c.name) != "no .qv") fs::create_directory(root / ".qv");
    c.damage(root);
    // Opening through `sub/..` proves that messages show the root as it was given, since a
    // normalised path would not match the expected text.
    const fs::path given = root / "sub" / "..";
    // `sub` has to exist, because the file system resolves `sub/..` by going through it.
    fs::create_directory(root / "sub");
    std::string expected = c.expected;
    if (auto at = expected.find("{root}"); at != std::string::npos) {
      // 6 is the length of `{root}`. The replacement is made once, which is enough as no expected
      // text holds the marker twice.
      expected.replace(at, 6, given.string());
    }
    EXPECT_EQ(error_text([&] { load(given); }), expected);
  }
}

// `workspace update-stale` on a workspace whose checkout record cannot be read: every other load
// names the file and the way out; the recovery opening takes the record as emptied, under the
// name the workspace records give the root, the stale check refuses it as a lost operation, and
// the recovery commit's operation is written into a new record, which protoc reads back.
TEST_F(WorkspaceTest, UpdateStaleRecoversAnUnreadableCheckoutRecord) {
  // Two workspaces times five kinds of damage gives ten runs on one repository. They build on each
  // other: a run ends with a valid record, which the next one damages, and its recovery commit is
  // the working-copy commit the next one starts from.
  const fs::path main_root = dir("main");
  auto [main_ws, first_repo] = init_workspace_internal_git(test_repo_settings(), main_root);
  const fs::path second = dir("second");
  add_workspace(second, main_root, first_repo, "my ws");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> damage;
  } damages[] = {
      {"cut to 3 bytes", [](const fs::path& f) { write_file(f, read_file(f).substr(0, 3)); }},
      {"cut to half",
       [](const fs::path& f) {
         // Read before writing, since `write_file` replaces the contents that the half is cut
         // from.
         const std::string bytes = read_file(f);
         write_file(f, bytes.substr(0, bytes.size() / 2));
       }},
      {"garbage", [](const fs::path& f) { write_file(f, std::string(read_file(f).size(), 'Z')); }},
      {"deleted", [](const fs::path& f) { fs::remove(f); }},
      {"a directory", [](const fs::path& f) { fs::remove(f), fs::create_directory(f); }},
  };
  // Covers both ways of reaching the repository: `main` holds it as a directory, `second` points
  // to it through a file.
  for (const auto& [root, name] :
       {std::pair{main_root, std::string("default")}, std::pair{second, std::string("my ws")}}) {
    for (const auto& d : damages) {
      SCOPED_TRACE(name + ", " + d.name);
      const fs::path record = root / ".qv" / "working_copy" / "checkout";
      d.damage(record);
      // Position 0 means that the message begins with this text. What follows is left open,
      // because the underlying cause differs between a cut, a deleted and a replaced record.
      EXPECT_EQ(
          error_text([&] { load(root); })
              .find("Failed to read checkout state | Could not read the working copy's checkout "
                    "record " +
                    record.string() +
                    ". Run `qv workspace update-stale` to recover the working copy"),
          0u);

      LoadedWorkspace workspace = load_workspace_at_root_for_recovery(
          test_repo_settings(), root, default_store_registry(), builtin_working_copy_factories());
      EXPECT_EQ(working_copy_workspace_name(workspace), WorkspaceNameBuf(name));
      const ReadonlyRepoPtr repo = load_repo_at_op_heads(workspace.repo_opener());
      // Taken before the recovery moves the view on, so that the parent of the recovery commit can
      // be checked against it.
      const CommitId old_wc = *view_wc_commit_id(repo->view(), WorkspaceName(name));
      // The lock is held from the stale check until the new record is written, and the writer it
      // hands out is used for both steps.
      WorkspaceLockGuard guard = lock_workspace(workspace);
      try {
        check_stale(guard.writer(), repo->store()->read_commit(old_wc), *repo);
        // Reached if `check_stale` returns normally. `ADD_FAILURE` marks the test failed without
        // ending it, and an exception of another type would leave the test and fail it as well.
        ADD_FAILURE() << "not refused";
      } catch (const OpStoreError& e) {
        EXPECT_EQ(e.kind(), OpStoreErrorKind::ObjectNotFound);
      }
      // Yields two things: the repository after the recovery operation, whose id goes into the
      // record, and the recovery commit itself.
      auto [recovered_repo, recovery] = create_recovery_commit(
          guard.writer(), repo, WorkspaceName(name), "recovered from a damaged record\n");
      // Takes over the guard and stores the operation id. It has to come after the recovery
      // commit, as that id does not exist earlier, and before the ordinary load below, which would
      // still be refused.
      finish_workspace_lock(std::move(guard), recovered_repo->op_id());

      // The recovery commit is a child of the old working-copy commit, not a replacement, so the
      // last recorded state stays reachable as its parent.
      EXPECT_EQ(recovery.data->parents, std::vector<CommitId>{old_wc});
      LoadedWorkspace reloaded = load(root);
      EXPECT_EQ(working_copy_workspace_name(reloaded), WorkspaceNameBuf(name));
      EXPECT_EQ(reloaded.working_copy().operation_id(), recovered_repo->op_id());
      // protoc finds the operation id and the name (decoded by the record's description: a
      // random id now and then reads as a nested message to --decode_raw).
      const std::string decoded = proto::testing::protoc_decode(
          "local_working_copy.proto", "qv.working_copy.Checkout", read_file(record));
      // The prefix check pins the operation id and the presence of the name field after it; the
      // value of the name was already checked through the reload.
      EXPECT_TRUE(decoded.starts_with("operation_id: \"" +
                                      testing::protoc_escaped(recovered_repo->op_id().bytes()) +
                                      "\"\nworkspace_name: "))
          << decoded;
      // A second lock, now on the reloaded workspace, shows that the record, the recovery commit
      // and the recovered repository agree.
      WorkspaceLockGuard after = lock_workspace(reloaded);
      EXPECT_EQ(check_stale(after.writer(), recovery, *recovered_repo).kind,
                StaleCheckOutcome::Kind::Fresh);
    }
  }
}

// The checkout record unreadable, and the repository's workspace records unreadable too (with
// the working-copy commits of two workspaces in the view) or placing no workspace at the root:
// the recovery cannot tell whose the directory is, and refuses before anything is written,
// naming the workspaces and saying how to go on. Given the name, it recovers that workspace and
// leaves the other's commit as it was; with one workspace in the view and no records to read,
// that one is the only choice.
TEST_F(WorkspaceTest, UpdateStaleNeverGuessesTheWorkspaceOfAnUnreadableRecord) {
  const fs::path main_root = dir("main");
  auto [main_ws, first_repo] = init_workspace_internal_git(test_repo_settings(), main_root);
  const fs::path records = main_root / ".qv" / "repo" / "workspace_store" / "index";
  // Valid records from when `default` was the sole workspace. They are used twice: to undo the
  // damage in the first block, and later as readable records that do not know `second`.
  const std::string intact = read_file(records);
  {
    SCOPED_TRACE("one workspace");
    const fs::path checkout = main_root / ".qv" / "working_copy" / "checkout";
    const std::string record = read_file(checkout);
    // `ZZZ` stands in both files here, so neither can give the name; it must come from the single
    // working-copy commit in the view.
    write_file(checkout, "ZZZ");
    write_file(records, "ZZZ");
    const LoadedWorkspace workspace = load_workspace_at_root_for_recovery(
        test_repo_settings(), main_root, default_store_registry(),
        builtin_working_copy_factories());
    EXPECT_EQ(working_copy_workspace_name(workspace), WorkspaceNameBuf("default"));
    // Both files are put back because the cases below open the main workspace in the ordinary way.
    write_file(records, intact);
    write_file(checkout, record);
  }
  const fs::path second = dir("second");
  add_workspace(second, main_root, first_repo, "my ws");
  const std::string both = read_file(records);
  // `why` is the text right after the shared opening of the message and `end` is how it closes.
  // The stretch between them, the cause of the failed read, is left unchecked. In the second case
  // `why` runs to the end of the message, so `end` is empty and matches trivially.
  const struct {
    const char* name;
    std::string records;
    std::string why;
    std::string end;
  } cases[] = {
      {"records unreadable", "ZZZ",
       "the workspace records " + records.string() + " cannot be read either (",
       ", and the repository has the working-copy commits of 2 workspaces (default, \"my ws\"). "
       "Name the workspace to recover (one of those), or restore the workspace records, then "
       "recover again"},
      {"no record of the directory", intact,
       "and the workspace records " + records.string() + " place no workspace there (default at " +
           fs::canonical(main_root).string() +
           "). Name the workspace to recover, then recover again",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each case, because the recovery at the end of the previous one left a good
    // checkout record.
    write_file(second / ".qv" / "working_copy" / "checkout", "ZZZ");
    write_file(records, c.records);
    // Read through the main workspace, whose own checkout record is intact, so the state before
    // the refusal can be seen without touching `second`.
    const ReadonlyRepoPtr before = load_repo_at_op_heads(load(main_root).repo_opener());
    const std::string refused = error_text([&] {
      load_workspace_at_root_for_recovery(test_repo_settings(), second, default_store_registry(),
                                          builtin_working_copy_factories());
    });
    EXPECT_TRUE(refused.starts_with(
        "Failed to read checkout state | Cannot tell which workspace the working copy at " +
        fs::canonical(second).string() + " belongs to: its checkout record cannot be read, " +
        c.why))
        << refused;
    EXPECT_TRUE(refused.ends_with(c.end)) << refused;
    // The same operation id at the heads shows that the refused recovery added no operation.
    EXPECT_EQ(load_repo_at_op_heads(load(main_root).repo_opener())->op_id(), before->op_id());

    // Named, the recovery binds that workspace alone.
    LoadedWorkspace workspace = load_workspace_at_root_for_recovery(
        test_repo_settings(), second, default_store_registry(), builtin_working_copy_factories(),
        WorkspaceNameBuf("my ws"));
    EXPECT_EQ(working_copy_workspace_name(workspace), WorkspaceNameBuf("my ws"));
    const ReadonlyRepoPtr repo = load_repo_at_op_heads(workspace.repo_opener());
    const CommitId old_wc = *view_wc_commit_id(repo->view(), WorkspaceName("my ws"));
    WorkspaceLockGuard guard = lock_workspace(workspace);
    auto [recovered, recovery] =
        create_recovery_commit(guard.writer(), repo, WorkspaceName("my ws"), "recovered\n");
    finish_workspace_lock(std::move(guard), recovered->op_id());
    EXPECT_EQ(recovery.data->parents, std::vector<CommitId>{old_wc});
    // Compared with the view from before the refusal: recovering `my ws` must move that
    // workspace's commit and leave the one of `default` alone.
    EXPECT_EQ(*view_wc_commit_id(recovered->view(), WorkspaceName("default")),
              *view_wc_commit_id(before->view(), WorkspaceName("default")));
    // An ordinary load with no name given: it works because finishing the lock wrote the name into
    // the new checkout record.
    EXPECT_EQ(working_copy_workspace_name(load(second)), WorkspaceNameBuf("my ws"));
    write_file(records, both);
  }
}

// The directory of a forgotten workspace, its checkout record damaged: the workspace records,
// readable, place only the other workspace, elsewhere, and the view has that one's working-copy
// commit alone. The recovery refuses, naming where the records place it, and so does one named as
// that workspace; neither writes anything: no operation, no record; the other workspace's
// working-copy commit and its edit that no snapshot has taken yet stay as they were, and its next
// snapshot takes the edit.
TEST_F(WorkspaceTest, UpdateStaleNeverGivesAForgottenWorkspacesDirectoryToAnother) {
  const fs::path main_root = dir("main");
  auto [main_ws, first_repo] = init_workspace_internal_git(test_repo_settings(), main_root);
  const fs::path gone = dir("gone");
  auto [gone_ws, with_gone] = add_workspace(gone, main_root, first_repo, "gone");
  // Forgetting takes two separate steps: this transaction drops the working-copy commit from the
  // view, and the call on the record store below removes the stored path. With both done, nothing
  // in the repository links to `gone` any more.
  RepoTransaction tx = start_repo_transaction(with_gone);
  tx.repo().forget_workspace_wc_commit(WorkspaceName("gone"));
  tx.repo().rebase_descendants_of_rewrites();
  const ReadonlyRepoPtr forgotten = commit_transaction(std::move(tx), "forget workspace 'gone'");
  open_workspace_record_store(main_root / ".qv" / "repo")
      .forget_workspace_records(std::vector<std::string>{"gone"});
  // Written after the checkout and not snapshotted, so this edit exists in the directory alone; a
  // recovery that reset the main working copy would lose it.
  write_file(main_root / "edit.txt", "not snapshotted yet\n");
  // A marker for mix-ups: if this directory were taken for `default`, the file would turn up in
  // that workspace's snapshot.
  write_file(gone / "theirs.txt", "the forgotten workspace's file\n");
  write_file(gone / ".qv" / "working_copy" / "checkout", "ZZZ");
  const fs::path repo_dir = main_root / ".qv" / "repo";
  // The baseline is taken after the forgetting, so a difference found later can come from the
  // refused recoveries alone. The listing compares names, which is why the contents of the index
  // are kept separately.
  const std::vector<std::string> files_before = listing(repo_dir);
  const std::string records_before = read_file(repo_dir / "workspace_store" / "index");
  const CommitId default_wc = *view_wc_commit_id(forgotten->view(), WorkspaceName("default"));

  const std::string records_file = (repo_dir / "workspace_store" / "index").string();
  // `given` is passed on as it is: an empty optional leaves the choice to the recovery, a value
  // names the workspace. Both must end in a refusal, with different advice.
  const struct {
    const char* name;
    std::optional<WorkspaceNameBuf> given;
    std::string refused;
  } cases[] = {
      {"unnamed", std::nullopt,
       "Cannot tell which workspace the working copy at " + fs::canonical(gone).string() +
           " belongs to: its checkout record cannot be read, and the workspace records " +
           records_file + " place no workspace there (default at " +
           fs::canonical(main_root).string() +
           "). Name the workspace to recover, then recover again"},
      {"named as the workspace the records place elsewhere", WorkspaceNameBuf("default"),
       "Cannot recover the working copy at " + fs::canonical(gone).string() +
           " as the workspace default: its checkout record cannot be read, and the workspace "
           "records " +
           records_file + " place that workspace at " + fs::canonical(main_root).string() +
           ". Name the workspace this directory belongs to, then recover again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] {
                load_workspace_at_root_for_recovery(test_repo_settings(), gone,
                                                    default_store_registry(),
                                                    builtin_working_copy_factories(), c.given);
              }),
              "Failed to read checkout state | " + c.refused);
  }

  // Checked after both refusals together: no file appeared in or vanished from the repository, the
  // records are unchanged, and the operation head is still the forgetting.
  EXPECT_EQ(listing(repo_dir), files_before);
  EXPECT_EQ(read_file(repo_dir / "workspace_store" / "index"), records_before);
  LoadedWorkspace main_again = load(main_root);
  const ReadonlyRepoPtr after = load_repo_at_op_heads(main_again.repo_opener());
  EXPECT_EQ(after->op_id(), forgotten->op_id());
  EXPECT_EQ(*view_wc_commit_id(after->view(), WorkspaceName("default")), default_wc);
  EXPECT_EQ(read_file(main_root / "edit.txt"), "not snapshotted yet\n");
  EXPECT_FALSE(fs::exists(main_root / "theirs.txt"));
  WorkspaceLockGuard guard = lock_workspace(main_again);
  // The checkout record of `main` still names the operation of its creation, though adding and
  // forgetting `gone` came after it. Its working-copy commit did not change, so this lag must not
  // count as stale.
  EXPECT_NE(check_stale(guard.writer(), after->store()->read_commit(default_wc), *after).kind,
            StaleCheckOutcome::Kind::Stale);
  // The snapshot tree is just inspected; the guard goes out of scope without being finished.
  const MergedTree snapshot = guard.writer().take_snapshot({}).first;
  EXPECT_TRUE(
      is_present(merged_tree_path_value(snapshot, repo_path_from_internal_string("edit.txt"))));
  EXPECT_FALSE(
      is_present(merged_tree_path_value(snapshot, repo_path_from_internal_string("theirs.txt"))));
}

// Four independent failures, each in its own directory. What a failed creation may leave behind is
// nothing, and what was there before it must survive.
TEST_F(WorkspaceTest, FailedCreationLeavesNoQvDirectory) {
  {
    SCOPED_TRACE("existing .qv");
    const fs::path root = dir("existing");
    fs::create_directory(root / ".qv");
    // A file inside the existing `.qv` shows that the refusal does not clean up a directory it did
    // not create.
    write_file(root / ".qv" / "keep", "x");
    EXPECT_EQ(error_text([&] { init_workspace_internal_git(test_repo_settings(), root); }),
              "The destination repo (" + (root / ".qv").string() + ") already exists");
    EXPECT_EQ(listing(root), (std::vector<std::string>{".qv", ".qv/keep"}));
  }
  {
    SCOPED_TRACE("failing backend");
    const fs::path root = dir("backend");
    // Fails from inside the creation, so whatever was already placed in the root by then has to be
    // gone again when the error arrives.
    const BackendInitializer failing = [](const ConfigSettings&,
                                          const fs::path&) -> std::unique_ptr<Backend> {
      throw Error("no backend today");
    };
    const std::string text = error_text([&] {
      init_workspace_with_backend(test_repo_settings(), root, failing,
                                  signer_from_settings(test_repo_settings()));
    });
    // Searched for rather than compared whole, as the creation may put its own context around the
    // initializer's message.
    EXPECT_NE(text.find("no backend today"), std::string::npos) << text;
    EXPECT_TRUE(listing(root).empty());
  }
  {
    SCOPED_TRACE("unknown signing backend: nothing written");
    const fs::path root = dir("signer");
    const std::string text = error_text([&] {
      // The extra TOML names a signing backend that does not exist, so the error comes from the
      // settings and not from the directory.
      init_workspace_native(test_repo_settings("signing.backend = \"carrier-pigeon\"\n"), root);
    });
    EXPECT_NE(text.find("carrier-pigeon"), std::string::npos) << text;
    EXPECT_TRUE(listing(root).empty());
  }
  {
    SCOPED_TRACE("further workspace of a missing repository, then a retry");
    const fs::path main_root = dir("main");
    auto [main_ws, repo] = init_workspace_internal_git(test_repo_settings(), main_root);
    const fs::path root = dir("second");
    EXPECT_EQ(error_text([&] {
                init_additional_workspace(root, main_root / "nowhere", repo,
                                          *default_working_copy_factory(),
                                          WorkspaceNameBuf("second"));
              }),
              "Cannot access " + (main_root / "nowhere").string() + " | No such file or directory");
    EXPECT_TRUE(listing(root).empty());
    // The same root is used again: the failed attempt must not leave a `.qv` that would make this
    // one end with "already exists".
    add_workspace(root, main_root, repo, "second");
    EXPECT_NO_THROW(load(root));
  }
}

// A relative Git path given for an external store is taken from the current directory and
// recorded so that it does not depend on where later commands run.
TEST_F(WorkspaceTest, ExternalGitPathIsRecordedIndependentlyOfTheCurrentDirectory) {
  // Two layouts are compared: a Git repository outside the workspace, and one inside the workspace
  // root.
  const fs::path git_outside = dir("outside.git");
  testing::run_git(git_outside, {"init", "-q", "--bare"});
  const fs::path inside_root = dir("inside");
  testing::run_git(inside_root, {"init", "-q", "--bare", "git"});
  const fs::path outside_root = dir("ws");

  // The current directory belongs to the whole process, so it must be put back even if a creation
  // throws; otherwise later tests would run from this test's temporary directory.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(temp_.path());
  auto restore = [&] { fs::current_path(old_cwd); };
  try {
    // `ws` and `outside.git` are both relative to the temporary directory just entered, which is
    // what makes the recorded form interesting.
    init_workspace_external_git(test_repo_settings(), "ws", "outside.git");
    init_workspace_external_git(test_repo_settings(), "inside", "inside/git");
  } catch (...) {
    restore();
    // Rethrown after the directory is restored, so gtest still reports the original error.
    throw;
  }
  restore();
  EXPECT_EQ(read_file(outside_root / ".qv" / "repo" / "store" / "git_target"),
            fs::canonical(git_outside).string());
  // Inside the root the target is relative to the store directory: from `inside/.qv/repo/store`,
  // three steps up reach `inside`, and `git` is below it. The outer repository is recorded by its
  // absolute path instead.
  EXPECT_EQ(read_file(inside_root / ".qv" / "repo" / "store" / "git_target"), "../../../git");
  // These loads run from the old current directory, where the relative paths given at creation
  // would not lead to the repositories.
  EXPECT_NO_THROW(load(outside_root));
  EXPECT_NO_THROW(load(inside_root));
}

// The caller states which tree it believes is checked out, and the checkout goes ahead only if the
// working copy agrees. The test calls it first with a wrong tree, then with the right one.
TEST_F(WorkspaceTest, CheckOutRefusesAWorkingCopyThatChanged) {
  const fs::path root = dir("main");
  auto [workspace, repo] = init_workspace_internal_git(test_repo_settings(), root);
  const std::shared_ptr<Store>& store = repo->store();
  // Builds a commit holding `hello.txt` straight in the store, so the target of the checkout
  // exists without the working copy having seen it.
  TreeBuilder builder(store, store->empty_tree_id());
  const RepoPath path = repo_path_from_internal_string("hello.txt");
  StringReader reader{"hello\n"};
  builder.set(path, TreeValue::File{store->write_file(path, reader), false, CopyId()});
  Commit record;
  record.parents = {store->root_commit_id()};
  // Writing the tree consumes the builder, hence the move; the resolved merge stands for a tree
  // without conflicts.
  record.root_tree = TermMerge<TreeId>::resolved(std::move(builder).write_tree());
  record.change_id = repo->settings().new_change_id(store->change_id_byte_len());
  record.author = repo->settings().user_signature();
  record.committer = record.author;
  const StoreCommit commit = store->write_commit(std::move(record), CommitSigningSettings{});
  // The target's own tree, passed below as the expected current one. It is wrong for this
  // workspace, which still has the empty tree.
  const MergedTree other_tree(store, commit.data->root_tree, no_conflict_labels());

  EXPECT_EQ(
      error_text([&] { check_out_in_workspace(workspace, repo->op_id(), other_tree, commit); }),
      "Concurrent checkout");
  // The refusal must come before files are written, not halfway through the update.
  EXPECT_FALSE(fs::exists(root / "hello.txt"));

  // The empty tree is what a new workspace has checked out, so the same call now passes the
  // comparison and writes the file.
  check_out_in_workspace(workspace, repo->op_id(), store->empty_merged_tree(), commit);
  EXPECT_EQ(read_file(root / "hello.txt"), "hello\n");
  // The loaded object is updated along with the disk, so a caller can go on using `workspace`
  // without loading it again.
  EXPECT_EQ(workspace.working_copy().tree().tree_ids(), commit.data->root_tree);
}

}  // namespace
}  // namespace qv
