/*
 * Exercises a repository's life on real directories: creating it, opening its stores, loading it
 * at an operation, then asking it for commits by change id. Most tests build a `TestWorkspace`,
 * change or damage files beneath it, and then load again through new handles, so that what is
 * checked comes from disk and not from the fixture's own repository. Failures are checked in two
 * forms, as the joined text of the error chain and as a caught error whose kind can be inspected.
 * Since many tests delete or overwrite store files, the order of steps within a test matters, and
 * a damaged workspace is not used by another test.
 */
#include "qv/repo/readonly_repo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "qv/core/file_util.h"
#include "qv/core/log.h"
#include "qv/op/op_walk.h"
#include "qv/repo/repo_error.h"
#include "qv/repo/workspace_store.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::build_sample_stack;
using testing::error_text;
using testing::run_git;
using testing::TestWorkspace;
using testing::trim_newline;

// Runs `f` and joins the messages of the thrown error and its causes with " | ", outermost first.
// When nothing is thrown it returns "no error", so a comparison fails with readable text.
std::string error_chain_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return format_error_chain(e, " | ");
  }
  return "no error";
}

// Returns the thrown error by copy so that its kind and message can be checked after the handler
// has ended. An error of another type passes through and fails the calling test. The `throw`
// stands after the `try`, where this handler cannot catch it, whatever `E` is.
template <class E>
E caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  throw std::logic_error("expected error not thrown");
}

// Collects the last path component of the entries directly in `dir`, files and directories alike,
// without descending. A set is used because directory iteration has no specified order.
std::set<std::string> dir_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The fixture writes through the library what git itself accepts and shows.
TEST(RepoFixtureTest, SampleStackIsAValidGitHistoryAndLoadsBack) {
  TestWorkspace ws;
  const testing::SampleStack s = build_sample_stack(ws);

  // The unchecked runner hands back the exit code, so a failing fsck shows its output in the
  // expectation message.
  const ProcessOutput fsck = testing::run_git_unchecked(
      ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--strict"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.stdout_data << fsck.stderr_data;
  // Walking parents from `s3` passes the three stack commits and ends at `trunk`. `side` forks
  // from `trunk`, so its subject is absent here, and the merge base below is `trunk`.
  EXPECT_EQ(run_git(ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "log", "--format=%s",
                                   s.s3.hex()}),
            "stack three\nstack two\nstack one\ntrunk\n");
  EXPECT_EQ(trim_newline(run_git(ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "merge-base",
                                                s.side.hex(), s.s3.hex()})),
            s.trunk.hex());

  const ReadonlyRepoPtr repo = ws.load();
  EXPECT_EQ(repo->op_id(), ws.repo()->op_id());
  EXPECT_EQ(repo->view(), ws.repo()->view());
  EXPECT_EQ(repo->view().head_ids, (std::set<CommitId>{s.side, s.wc}));
  EXPECT_EQ(repo->view().local_bookmarks.find("stack-2")->second, RefTarget::normal(s.s2));
  EXPECT_EQ(repo->operation().metadata().description, "sample stack");
  // `s1` is not one of the view's heads, so finding it shows that the index also covers ancestors
  // of heads.
  EXPECT_TRUE(repo->commit_index().contains_commit(s.s1));
  EXPECT_EQ(open_workspace_record_store(ws.repo_path()).lookup_workspace_path("default"),
            ws.root());
}

TEST(CreateRepoTest, WritesTheStoreDirectoriesAndTypeFilesWithoutLineEnds) {
  for (const auto kind : {TestWorkspace::BackendKind::Git, TestWorkspace::BackendKind::Simple}) {
    TestWorkspace ws(kind);
    const fs::path repo = ws.repo_path();
    // Five of the names are the stores that `create_repo_at` makes; `workspace_store` is not one
    // of them.
    EXPECT_EQ(dir_names(repo), (std::set<std::string>{"store", "op_store", "op_heads", "index",
                                                      "submodule_store", "workspace_store"}));
    const std::string backend = kind == TestWorkspace::BackendKind::Git ? "git" : "Simple";
    // Compared byte for byte because opening matches the name exactly: "git\n" is refused as an
    // unsupported type, so a line end written here would make the repository impossible to open.
    EXPECT_EQ(read_file_bytes(repo / "store" / "type"), backend);
    EXPECT_EQ(read_file_bytes(repo / "op_store" / "type"), "simple_op_store");
    EXPECT_EQ(read_file_bytes(repo / "op_heads" / "type"), "simple_op_heads_store");
    EXPECT_EQ(read_file_bytes(repo / "index" / "type"), "default");
    // The same name as for the index store. A type name needs to be unique only among
    // implementations of one store.
    EXPECT_EQ(read_file_bytes(repo / "submodule_store" / "type"), "default");
    // `od -c` shows the last byte: no line end after the name.
    EXPECT_EQ(testing::run_ok(repo, {"od", "-An", "-c", "op_heads/type"}).find("\\n"),
              std::string::npos);
    // A head is an entry named by the operation's hex id, so a new repository has exactly one, for
    // the root operation.
    EXPECT_EQ(dir_names(repo / "op_heads" / "heads"),
              (std::set<std::string>{ws.repo()->operation_store()->root_operation_id().hex()}));
    EXPECT_TRUE(dir_names(repo / "index").contains("op_links"));
    EXPECT_TRUE(dir_names(repo / "op_store").contains("operations"));

    // The new repository is at the root operation, with the root commit as its one head.
    const ReadonlyRepoPtr loaded = ws.load();
    EXPECT_EQ(loaded->op_id(), loaded->operation_store()->root_operation_id());
    EXPECT_EQ(loaded->view().head_ids, std::set<CommitId>{loaded->store()->root_commit_id()});
  }
}

TEST(CreateRepoTest, FailsOnAnExistingStoreDirectoryAndWritesNothingElse) {
  testing::TempDir dir;
  // `store` is the first directory creation makes, so the clash stops it before the other four
  // exist. The checks below confirm that neither they nor a `type` file inside `store` appear.
  fs::create_directory(dir.path() / "store");
  const auto error = caught<RepoCreateError>([&] {
    create_repo_at(testing::test_repo_settings(), dir.path(), simple_backend_initializer(),
                   nullptr, default_store_initializers());
  });
  EXPECT_EQ(error.kind(), RepoCreateError::Kind::Path);
  // The message carries the canonical repository path, which can differ from `dir.path()` when the
  // temporary directory is reached through a symbolic link.
  EXPECT_EQ(error.message(), "Cannot access " + (fs::canonical(dir.path()) / "store").string());
  EXPECT_EQ(dir_names(dir.path()), std::set<std::string>{"store"});
  EXPECT_TRUE(fs::is_empty(dir.path() / "store"));

  const auto missing = caught<RepoCreateError>([&] {
    create_repo_at(testing::test_repo_settings(), dir.path() / "nowhere",
                   simple_backend_initializer(), nullptr, default_store_initializers());
  });
  EXPECT_EQ(missing.kind(), RepoCreateError::Kind::Path);
  // Here the path is expected as it was given, since a directory that does not exist has no
  // canonical form.
  EXPECT_EQ(missing.message(), "Cannot access " + (dir.path() / "nowhere").string());
}

TEST(CreateRepoTest, ExternalGitRepositoryIsRecordedAbsoluteAndCanonical) {
  testing::GitRepoFixture git;
  const fs::path link = git.dir() / "link.git";
  fs::create_directory_symlink(git.git_dir(), link);
  // Named relative to the current directory, through a symbolic link.
  const fs::path relative = relative_fs_path(fs::current_path(), link);
  // With an absolute path the test would no longer show that a relative one is converted, so it
  // stops here.
  ASSERT_TRUE(relative.is_relative());
  const fs::path repo_dir = git.dir() / "repo";
  fs::create_directory(repo_dir);
  const ConfigSettings settings = testing::test_repo_settings();
  create_repo_at(settings, repo_dir, git_external_backend_initializer(relative),
                 signer_from_settings(settings), default_store_initializers());
  // Both the relative form and the link must be resolved. A path kept relative to the current
  // directory would point elsewhere once the program is started from another directory.
  EXPECT_EQ(read_file_bytes(repo_dir / "store" / "git_target"),
            fs::canonical(git.git_dir()).string());
  const RepoOpener opener = open_existing_repo(settings, repo_dir, default_store_registry());
  EXPECT_EQ(load_repo_at_op_heads(opener)->view().head_ids.size(), 1u);
}

// Rewrites `path` with `text`.
void overwrite(const fs::path& path, std::string_view text) {
  // Binary mode keeps the bytes as given, which matters for cases such as "git\n" and the lone
  // 0xff byte. A missing file is created.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(OpenRepoTest, TypeFileFailuresNameTheStore) {
  struct Case {
    const char* dir;
    std::optional<std::string> type;  // nullopt: the file is removed
    // A prefix of the joined error chain; "{dir}" stands for the store's directory, known only
    // once the workspace exists.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"store", "git\n", "Unsupported commit backend type 'git\n'"},
      {"store", "Git", "Unsupported commit backend type 'Git'"},
      {"op_store", "", "Unsupported operation backend type ''"},
      {"op_heads", "simple", "Unsupported operation heads backend type 'simple'"},
      {"index", std::nullopt, "Failed to read index backend type | Cannot access {dir}/type | "},
      {"submodule_store", std::nullopt, "Failed to read submodule_store backend type | "
                                        "Cannot access {dir}/type | "},
      {"submodule_store", std::string("\xff", 1),
       "Failed to read submodule_store backend type | Cannot access {dir}/type | "
       "Invalid UTF-8 sequence"},
  };
  // A new workspace for each case, since the case damages its store and an earlier damaged store
  // could fail first.
  for (const Case& c : cases) {
    TestWorkspace ws(TestWorkspace::BackendKind::Simple);
    const fs::path dir = ws.repo_path() / c.dir;
    if (c.type) {
      overwrite(dir / "type", *c.type);
    } else {
      fs::remove(dir / "type");
    }
    std::string expected = c.expected;
    if (const auto at = expected.find("{dir}"); at != std::string::npos) {
      // 5 is the length of "{dir}". One replacement is enough, as no case holds the placeholder
      // twice.
      expected.replace(at, 5, dir.string());
    }
    const std::string text = error_chain_text([&] { ws.load(); });
    // The I/O error's own text comes from the system: compare up to it.
    EXPECT_EQ(text.substr(0, expected.size()), expected) << c.dir;
    const auto error = caught<StoreLoadError>([&] {
      open_existing_repo(ws.settings(), ws.repo_path(), default_store_registry());
    });
    // Text that can be read but names no known implementation is UnsupportedType, and that
    // includes the empty string. A removed file or invalid UTF-8 is ReadError. The test of
    // `c.type` comes first so that a removed file's empty optional is not dereferenced.
    EXPECT_EQ(error.kind(), c.type && is_valid_utf8(*c.type) ? StoreLoadError::Kind::UnsupportedType
                                                             : StoreLoadError::Kind::ReadError);
  }
}

TEST(OpenRepoTest, ConfigurationSigningAndBackendFailures) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  // Opens the same undamaged workspace with extra settings, so the failure can come only from the
  // configuration passed in.
  auto open_with = [&](const std::string& toml) {
    return error_chain_text([&] {
      open_existing_repo(testing::test_repo_settings(toml), ws.repo_path(),
                         default_store_registry());
    });
  };
  EXPECT_EQ(open_with("signing.backend = \"nope\"\n"), "Unknown signing backend configured: nope");
  // The first 35 characters end inside the key name `merge.hunk-level`; the rest of the message is
  // left open.
  EXPECT_EQ(open_with("merge.hunk-level = \"paragraph\"\n").substr(0, 35),
            "Invalid type or value for merge.hun");

  // A store whose own loader fails: the Git backend without its target file.
  TestWorkspace git_ws;
  fs::remove(git_ws.repo_path() / "store" / "git_target");
  const auto error = caught<StoreLoadError>([&] {
    open_existing_repo(git_ws.settings(), git_ws.repo_path(), default_store_registry());
  });
  // The `type` file was read and accepted, so the failure belongs to the backend's own loader and
  // is neither ReadError nor UnsupportedType.
  EXPECT_EQ(error.kind(), StoreLoadError::Kind::Backend);
  EXPECT_EQ(error.message(),
            "Cannot access " + (git_ws.repo_path() / "store" / "git_target").string());
}

TEST(OpenRepoTest, OpeningReadsNoOperationAMissingViewShowsAtLoading) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  ws.record_operation("empty");
  // Taken from the repository in memory, before the view's file is removed.
  const ViewId view_id = ws.repo()->operation().record().view_id;
  fs::remove(ws.repo_path() / "op_store" / "views" / view_id.hex());
  // Opened outside `caught`: if opening read the view, its exception would end the test here
  // instead of at loading.
  const RepoOpener opener = open_existing_repo(ws.settings(), ws.repo_path(),
                                               default_store_registry());
  const auto error = caught<RepoOpenerError>([&] { load_repo_at_op_heads(opener); });
  EXPECT_EQ(error.kind(), RepoOpenerError::Kind::OpStore);
  EXPECT_EQ(error.message(), "Object " + view_id.hex() + " of type view not found");
}

TEST(LoadRepoTest, HeadResolution) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  const OperationId root_op = ws.repo()->op_id();
  const OperationId first = ws.record_operation("first")->op_id();
  const OperationId second = ws.record_operation("second")->op_id();
  const OpHeadsStore& heads = *ws.repo()->op_heads_store();
  const fs::path heads_dir = ws.repo_path() / "op_heads" / "heads";

  // An ancestor head left beside its descendant is dropped; no operation is written.
  const std::vector<OperationId> none;
  // The first argument lists heads to remove and the second is the head to add. With an empty
  // list, `first` is added beside `second`, its descendant.
  heads.update_op_heads(none, first);
  const std::size_t op_count = dir_names(ws.repo_path() / "op_store" / "operations").size();
  EXPECT_EQ(ws.load()->op_id(), second);
  // The stale head must be gone from disk too, not merely passed over for this load.
  EXPECT_EQ(dir_names(heads_dir), std::set<std::string>{second.hex()});
  EXPECT_EQ(dir_names(ws.repo_path() / "op_store" / "operations").size(), op_count);

  // No heads at all.
  fs::remove(heads_dir / second.hex());
  const auto error = caught<RepoOpenerError>([&] { ws.load(); });
  EXPECT_EQ(error.kind(), RepoOpenerError::Kind::OpHeadResolution);
  EXPECT_EQ(error_chain_text([&] { ws.load(); }), "Operation log has no heads");

  // The heads cannot be listed.
  fs::remove_all(heads_dir);
  // A plain file now stands where the directory was, so listing it fails, unlike the empty
  // directory above, which lists well but gives no heads.
  overwrite(heads_dir, "");
  // 33 is the length of the expected text including the separator; the system's own message
  // follows it.
  EXPECT_EQ(error_chain_text([&] { ws.load(); }).substr(0, 33), "Failed to read operation heads | ");
  EXPECT_EQ(caught<RepoOpenerError>([&] { ws.load(); }).kind(),
            RepoOpenerError::Kind::OpHeadsStoreError);
  (void)root_op;
}

TEST(LoadRepoTest, DivergentHeadsReachReconciliationOrderedByEndTimeThenId) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  const ReadonlyRepoPtr base = ws.repo();
  const RepoOpener& opener = base->opener();
  // Three operations on the root: two share an end time.
  std::vector<OperationId> ids;
  for (const MillisSinceEpoch end : {5000, 1000, 5000}) {
    Operation op;
    op.view_id = opener.op_store()->write_view(base->view());
    op.parents = {base->op_id()};
    op.metadata.time.end.timestamp = end;
    // `ids.size()` gives 0, 1 and 2 in turn. The description is the only field set differently in
    // the first and third operations, which share the end time 5000.
    op.metadata.description = "op " + std::to_string(ids.size());
    op.commit_predecessors.emplace();
    ids.push_back(opener.op_store()->write_operation(op));
    // Nothing is removed, so the heads pile up side by side as if written by concurrent processes.
    opener.op_heads_store()->update_op_heads(std::vector<OperationId>{}, ids.back());
  }
  // Removes the base operation from the heads; `ids[0]` is already one. Exactly the three sibling
  // operations remain, none an ancestor of another, so the callback must be reached.
  opener.op_heads_store()->update_op_heads(std::vector<OperationId>{base->op_id()}, ids[0]);
  std::vector<OperationId> seen;
  const LoadedOperation merged = resolve_current_op_heads(
      *opener.op_heads_store(), opener.op_store(), [&](std::vector<LoadedOperation> ops) {
        // The callback stands in for reconciliation: it notes the order in which the heads arrive
        // and returns the first as the result.
        for (const LoadedOperation& op : ops) seen.push_back(op.id());
        return ops.front();
      });
  const OperationId& late_low = std::min(ids[0], ids[2]);
  const OperationId& late_high = std::max(ids[0], ids[2]);
  // `ids[1]` ended at 1000 and comes first. The other two ended at 5000, so their ids decide, and
  // which is lower is not known in advance, hence the `min` and `max` above.
  EXPECT_EQ(seen, (std::vector<OperationId>{ids[1], late_low, late_high}));
  (void)merged;
}

TEST(LoadRepoTest, ReloadAtTheSameOperationGivesAnEqualRepositoryAndTraces) {
  TestWorkspace ws;
  build_sample_stack(ws);
  const ReadonlyRepoPtr repo = ws.load();
  auto capture = std::make_shared<LogCapture>();
  // Installed after the first load, so only the spans of the reload are captured.
  ScopedLogSink sink(capture);
  const ReadonlyRepoPtr again = reload_at(*repo, repo->operation());
  EXPECT_NE(again.get(), repo.get());
  EXPECT_EQ(again->op_id(), repo->op_id());
  EXPECT_EQ(again->view(), repo->view());
  std::vector<std::string> spans;
  for (const LogRecord& record : capture->records()) {
    if (record.kind == LogRecord::Kind::SpanEnter && record.target == "qv_lib::repo") {
      spans.push_back(record.message);
    }
  }
  // Spans are noted on entry, so the outer `reload_at` precedes the `load_at` it calls.
  EXPECT_EQ(spans, (std::vector<std::string>{"reload_at", "load_at"}));
  EXPECT_EQ(&repo->base_repository(), repo.get());
  // Reloading goes through the repository's own opener, so both repositories share one store
  // handle.
  EXPECT_EQ(again->store(), repo->store());
}

TEST(LoadRepoTest, LoadAtAnOlderOperationAndAMissingIndexIsBuilt) {
  TestWorkspace ws;
  const testing::SampleStack s = build_sample_stack(ws);
  const OperationId stack_op = ws.repo()->op_id();
  const CommitId extra = ws.write_commit({s.side}, {{"x", "x\n"}}, "extra\n").id;
  ws.record_operation("extra");
  // Drop every index link: loading builds the index again from the operation log.
  fs::remove_all(ws.repo_path() / "index" / "op_links");
  fs::remove_all(ws.repo_path() / "index" / "operations");
  fs::create_directory(ws.repo_path() / "index" / "op_links");
  fs::create_directory(ws.repo_path() / "index" / "operations");
  // A new opener, so that the index store is opened on the emptied directories.
  const RepoOpener opener = open_existing_repo(ws.settings(), ws.repo_path(),
                                               default_store_registry());
  const ReadonlyRepoPtr old = load_at(opener, load_operation_by_id(opener, stack_op));
  EXPECT_EQ(old->view().head_ids, (std::set<CommitId>{s.side, s.wc}));
  // `extra` was recorded after `stack_op`. The rebuilt index must cover the requested operation,
  // not the newest one.
  EXPECT_FALSE(old->commit_index().contains_commit(extra));
  EXPECT_TRUE(load_repo_at_op_heads(opener)->commit_index().contains_commit(extra));
}

// Parents that form a cycle (a damaged or hostile store) fail the building of a missing index
// with an error naming the operation and a commit of the cycle; the program goes on.
TEST(LoadRepoTest, BuildingAnIndexThroughACycleIsAnError) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  const CommitId low = ws.write_commit({}, {{"a", "1\n"}}, "low\n").id;
  const CommitId high = ws.write_commit({low}, {{"a", "2\n"}}, "high\n").id;
  ws.record_operation("two commits");
  // `high` already has `low` as its parent, so this closes the loop low, high, low.
  ws.damage_commit_parents(low, {high});
  // The stored index has to go, because commits are walked only when an index is missing.
  for (const char* links : {"op_links", "operations"}) {
    fs::remove_all(ws.repo_path() / "index" / links);
    fs::create_directory(ws.repo_path() / "index" / links);
  }
  const RepoOpener opener =
      open_existing_repo(ws.settings(), ws.repo_path(), default_store_registry());
  const std::string text = error_text([&] { load_repo_at_op_heads(opener); });
  const std::string expected_tail = "Failed to index commits at operation " +
                                    ws.repo()->op_id().hex() +
                                    " | Cycle in the commit graph involving commit ";
  const std::size_t at = text.find(expected_tail);
  // Stops here when the text is absent, because `at` is used as an offset below.
  ASSERT_NE(at, std::string::npos) << text;
  const std::string commit = text.substr(at + expected_tail.size());
  // The walk may report either commit of the cycle, but nothing may follow the id.
  EXPECT_TRUE(commit == low.hex() || commit == high.hex()) << text;
}

TEST(RepoAccessTest, CommitsForChangeIdFlagHiddenCommits) {
  TestWorkspace ws;
  const testing::SampleStack s = build_sample_stack(ws);
  const StoreCommit dropped = ws.write_commit({s.side}, {{"x", "x\n"}}, "dropped\n");
  ws.record_operation("add");
  // Takes the commit out of the heads and puts its parent `side` back, so `dropped` becomes hidden
  // while `side` stays visible.
  ws.record_operation("drop", [&](View& view) {
    view.head_ids.erase(dropped.id);
    view.head_ids.insert(s.side);
  });
  const ReadonlyRepoPtr repo = ws.load();

  const ChangeId s1_change = repo->store()->read_commit(s.s1).data->change_id;
  const auto found = repo->commits_for_change_id(s1_change);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<ChangeCommit>{{s.s1, false}}));
  // Asked again, the lookup built by the first call answers alike.
  EXPECT_EQ(repo->commits_for_change_id(s1_change), found);

  // The flag is true for a hidden commit. It is still found by its change id, though no head
  // reaches it.
  EXPECT_EQ(repo->commits_for_change_id(dropped.data->change_id),
            (std::vector<ChangeCommit>{{dropped.id, true}}));
  EXPECT_FALSE(repo->commits_for_change_id(ChangeId(std::vector<std::uint8_t>(16, 0xab))));
  EXPECT_GE(repo->shortest_change_id_prefix_len(s1_change), 1u);
  // 32 is the number of hex digits in a 16-byte id, such as the unknown one above.
  EXPECT_LE(repo->shortest_change_id_prefix_len(s1_change), 32u);
  // Cuts the id to the reported shortest length and looks it up again: that prefix must still
  // match one change only, which ties the two methods together.
  const auto prefix = repo->lookup_change_id_prefix(
      *hex_prefix_decode(s1_change.hex().substr(0, repo->shortest_change_id_prefix_len(s1_change))));
  ASSERT_TRUE(prefix.is_unique());
  EXPECT_EQ(prefix.value().front().commit_id, s.s1);
}

}  // namespace
}  // namespace qv
