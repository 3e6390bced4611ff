// The Git index of a colocated workspace, read back by git itself: `git ls-files -s` against
// `git ls-tree -r` of the parent, `git ls-files --debug` for flags and stat data, and
// `git status --porcelain=v2` over a working tree holding the working-copy commit's files.
#include "qv/git/git_index.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/shell_word.h"
#include "qv/git/git_head.h"
#include "qv/git/git_test_util.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/tree_builder.h"
#include "support/error_text.h"
#include "support/file_size_limit.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::TestWorkspace;

// A tree entry of a test tree: a file's content (a leading "x:" makes it executable, "l:" makes
// it a symbolic link to the rest).
using Files = std::map<std::string, std::string>;

TreeValue tree_value(const Store& store, const std::string& path, const std::string& spec) {
  const RepoPath at = repo_path_from_internal_string(path);
  if (spec.starts_with("l:")) return TreeValue::Symlink{store.write_symlink(at, spec.substr(2))};
  const bool executable = spec.starts_with("x:");
  StringReader reader{executable ? spec.substr(2) : spec};
  return TreeValue::File{store.write_file(at, reader), executable, CopyId()};
}

TreeId write_tree(const std::shared_ptr<Store>& store, const Files& files) {
  TreeBuilder builder(store, store->empty_tree_id());
  for (const auto& [path, spec] : files) {
    builder.set(repo_path_from_internal_string(path), tree_value(*store, path, spec));
  }
  return std::move(builder).write_tree();
}

MergedTree resolved_tree(const std::shared_ptr<Store>& store, const Files& files) {
  return MergedTree(store, TermMerge<TreeId>::resolved(write_tree(store, files)),
                    no_conflict_labels());
}

// Sides and bases alternating: side, base, side, base, side...
MergedTree conflicted_tree(const std::shared_ptr<Store>& store, const std::vector<Files>& terms) {
  std::vector<TreeId> ids;
  for (const Files& files : terms) ids.push_back(write_tree(store, files));
  return MergedTree(store, TermMerge<TreeId>::from_terms(std::move(ids)), no_conflict_labels());
}

class GitIndexTest : public ::testing::Test {
 protected:
  GitIndexTest() { std::filesystem::create_directories(work.path()); }

  std::string git(std::vector<std::string> args, std::string_view stdin_data = {}) {
    args.insert(args.begin(), {"--work-tree", work.path().string()});
    return testing::workspace_git(ws, std::move(args), stdin_data);
  }

  // Writes a commit on `parents`, records it, and resets Git to it as the working-copy commit.
  StoreCommit reset_to(std::vector<CommitId> parents, const MergedTree& tree) {
    StoreCommit wc = ws.write_commit_with_tree(std::move(parents), tree, "wc\n");
    ws.record_operation("wc");
    RepoTransaction tx = start_repo_transaction(ws.load());
    reset_git_head_to_parent(tx.repo(), wc);
    repo = commit_transaction(std::move(tx), "reset");
    return wc;
  }

  // Makes the working tree hold exactly `files` (the working-copy commit's content).
  void check_out(const Files& files) {
    for (const fs::directory_entry& entry : fs::directory_iterator(work.path())) {
      fs::remove_all(entry.path());
    }
    for (const auto& [path, spec] : files) {
      const fs::path at = work.path() / path;
      fs::create_directories(at.parent_path());
      if (spec.starts_with("l:")) {
        fs::create_symlink(spec.substr(2), at);
      } else {
        testing::write_file(at, spec.starts_with("x:") ? spec.substr(2) : spec);
        if (spec.starts_with("x:")) {
          fs::permissions(at, fs::perms::owner_exec, fs::perm_options::add);
        }
      }
    }
  }

  StoreCommit commit(std::vector<CommitId> parents, const Files& files) {
    StoreCommit c =
        ws.write_commit_with_tree(std::move(parents), resolved_tree(ws.store(), files), "parent\n");
    ws.record_operation("parent");
    return c;
  }

  // "<mode> <id> <stage>\t<path>" lines; git ls-tree -r lines turned into the same form.
  std::string ls_files() { return git({"ls-files", "-s"}); }
  std::string ls_tree_as_stage0(const CommitId& id) {
    return git({"ls-tree", "-r", "--format=%(objectmode) %(objectname) 0\t%(path)", id.hex()});
  }

  std::string blob(const CommitId& commit, const std::string& path) {
    return testing::trim_newline(git({"rev-parse", commit.hex() + ":" + path}));
  }

  // The `git ls-files --debug` block of each path.
  std::map<std::string, std::string> debug_blocks() {
    std::map<std::string, std::string> blocks;
    const std::string out = git({"ls-files", "--debug"});
    std::string current;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      start = end + 1;
      if (!line.starts_with("  ")) {
        current = line;
      } else {
        blocks[current] += line + "\n";
      }
    }
    return blocks;
  }

  TestWorkspace ws;
  testing::TempDir work;
  ReadonlyRepoPtr repo;
};

TEST_F(GitIndexTest, ParentTreeBecomesIndexAndNewFilesIntentToAdd) {
  const Files parent_files = {{"README", "hello\n"},
                              {"bin/run", "x:#!/bin/sh\n"},
                              {"dir/sub/deep.txt", "deep\n"},
                              {"link", "l:README"},
                              {"gone", "bye\n"}};
  const StoreCommit parent = commit({}, parent_files);
  Files wc_files = parent_files;
  wc_files.erase("gone");
  wc_files["README"] = "hello, changed\n";
  wc_files["new.txt"] = "new\n";
  wc_files["tool"] = "x:exec\n";
  wc_files["newlink"] = "l:README";
  wc_files["dir/added"] = "added\n";
  reset_to({parent.id}, resolved_tree(ws.store(), wc_files));
  check_out(wc_files);

  // Every file of the parent at stage 0, exactly as git lists the parent's tree; the added files
  // as intent-to-add entries with the empty blob (a link as a plain file).
  const std::string empty = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
  std::string expected = ls_tree_as_stage0(parent.id);
  std::map<std::string, std::string> lines;
  for (std::size_t start = 0; start < expected.size();) {
    const std::size_t end = expected.find('\n', start);
    const std::string line = expected.substr(start, end - start + 1);
    lines[line.substr(line.find('\t') + 1)] = line;
    start = end + 1;
  }
  lines["dir/added\n"] = "100644 " + empty + " 0\tdir/added\n";
  lines["new.txt\n"] = "100644 " + empty + " 0\tnew.txt\n";
  lines["newlink\n"] = "100644 " + empty + " 0\tnewlink\n";
  lines["tool\n"] = "100755 " + empty + " 0\ttool\n";
  expected.clear();
  for (const auto& [path, line] : lines) expected += line;
  EXPECT_EQ(ls_files(), expected);

  const std::map<std::string, std::string> blocks = debug_blocks();
  for (const char* path : {"dir/added", "new.txt", "newlink", "tool"}) {
    EXPECT_NE(blocks.at(path).find("flags: 20004000"), std::string::npos)
        << path << blocks.at(path);
  }
  EXPECT_NE(blocks.at("README").find("flags: 0\n"), std::string::npos) << blocks.at("README");

  // Git sees the working-copy commit's changes as unstaged, its new files as intent-to-add.
  const std::string zero(40, '0');
  const std::string readme = blob(parent.id, "README");
  const std::string gone = blob(parent.id, "gone");
  EXPECT_EQ(git({"status", "--porcelain=v2", "--untracked-files=no"}),
            "1 .M N... 100644 100644 100644 " + readme + " " + readme + " README\n" +
                "1 .A N... 000000 000000 100644 " + zero + " " + zero + " dir/added\n" +
                "1 .D N... 100644 100644 000000 " + gone + " " + gone + " gone\n" +
                "1 .A N... 000000 000000 100644 " + zero + " " + zero + " new.txt\n" +
                "1 .A N... 000000 000000 120000 " + zero + " " + zero + " newlink\n" +
                "1 .A N... 000000 000000 100755 " + zero + " " + zero + " tool\n");
}

TEST_F(GitIndexTest, EmptyParentTreeGivesEmptyIndexWithIntentToAdd) {
  // A stale index entry from an earlier state must go too.
  const StoreCommit earlier = commit({}, {{"old", "old\n"}});
  reset_to({earlier.id}, resolved_tree(ws.store(), {{"old", "old\n"}}));
  ASSERT_NE(ls_files(), "");
  reset_to({ws.store()->root_commit_id()}, resolved_tree(ws.store(), {{"a", "a\n"}}));
  EXPECT_EQ(ls_files(), "100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\ta\n");
}

TEST_F(GitIndexTest, ConflictedParentTreeGoesInWithStages) {
  const std::string placeholder_content =
      "The working copy commit contains conflicts which cannot be resolved using Git.\n";
  // Sides and bases alternate; every path shows one shape of conflict.
  const std::vector<Files> terms = {
      // side 1
      {{"both", "ours\n"},
       {"delmod", "mod\n"},
       {"many", "1\n"},
       {"many2", "1\n"},
       {"fd", "file\n"},
       {"same", "s\n"}},
      // base 1
      {{"both", "base\n"},
       {"delmod", "base\n"},
       {"many", "0\n"},
       {"many2", "0\n"},
       {"same", "s\n"}},
      // side 2
      {{"both", "theirs\n"},
       {"many", "2\n"},
       {"many2", "2\n"},
       {"fd/inner", "dir\n"},
       {"same", "s\n"}},
      // base 2
      {{"both", "theirs\n"},
       {"delmod", "base\n"},
       {"many", "0\n"},
       {"many2", "0\n"},
       {"fd/inner", "dir\n"},
       {"same", "s\n"}},
      // side 3
      {{"both", "theirs\n"},
       {"delmod", "base\n"},
       {"many", "3\n"},
       {"many2", "3\n"},
       {"fd/inner", "dir\n"},
       {"same", "s\n"}},
  };
  const MergedTree tree = conflicted_tree(ws.store(), terms);
  const StoreCommit parent = ws.write_commit_with_tree({}, tree, "conflicted\n");
  ws.record_operation("conflicted");
  reset_to({parent.id}, tree);

  auto blob_id = [](const std::string& content) {
    return hex_encode(GitRepo::hash(GitObjectType::Blob, content));
  };
  // "both": the second base equals the second side, so two sides remain with stages 2, 1, 3.
  // "delmod": deleted on one side, so no stage 3. "fd": a file against a directory keeps the
  // file only. "many", "many2": three sides cannot be shown; the first side at stage 0 and one
  // placeholder for both.
  const std::string expected =
      "100644 " + blob_id(placeholder_content) + " 2\t.qv-do-not-resolve-this-conflict\n" +
      "100644 " + blob_id("base\n") + " 1\tboth\n" + "100644 " + blob_id("ours\n") + " 2\tboth\n" +
      "100644 " + blob_id("theirs\n") + " 3\tboth\n" + "100644 " + blob_id("base\n") +
      " 1\tdelmod\n" + "100644 " + blob_id("mod\n") + " 2\tdelmod\n" + "100644 " +
      blob_id("file\n") + " 2\tfd\n" + "100644 " + blob_id("1\n") + " 0\tmany\n" + "100644 " +
      blob_id("1\n") + " 0\tmany2\n" + "100644 " + blob_id("s\n") + " 0\tsame\n";
  EXPECT_EQ(ls_files(), expected);
  // The placeholder's blob is in the object database with its text.
  EXPECT_EQ(git({"cat-file", "blob", blob_id(placeholder_content)}), placeholder_content);
}

TEST_F(GitIndexTest, IntentToAddEntriesFollowSnapshots) {
  const StoreCommit parent = commit({}, {{"kept", "k\n"}, {"tracked", "t\n"}});
  const Files first = {{"kept", "k\n"}, {"tracked", "t\n"}, {"a", "a\n"}};
  reset_to({parent.id}, resolved_tree(ws.store(), first));
  // Snapshots: "b" (executable) and "c" (a link) appear, then "a", "b" and "tracked" go; the
  // intent-to-add entries of "a" and "b" leave with them, the real entry of "tracked" stays.
  const Files second = {
      {"kept", "k\n"}, {"tracked", "t\n"}, {"a", "a\n"}, {"b", "x:b\n"}, {"c", "l:kept"}};
  const Files third = {{"kept", "k\n"}, {"c", "l:kept"}};
  update_intent_to_add(*ws.load(), resolved_tree(ws.store(), first),
                       resolved_tree(ws.store(), second));
  const std::string empty = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
  const std::string kept =
      "100644 " + hex_encode(GitRepo::hash(GitObjectType::Blob, "k\n")) + " 0\tkept\n";
  const std::string tracked =
      "100644 " + hex_encode(GitRepo::hash(GitObjectType::Blob, "t\n")) + " 0\ttracked\n";
  EXPECT_EQ(ls_files(), "100644 " + empty + " 0\ta\n" + "100755 " + empty + " 0\tb\n" + "100644 " +
                            empty + " 0\tc\n" + kept + tracked);
  update_intent_to_add(*ws.load(), resolved_tree(ws.store(), second),
                       resolved_tree(ws.store(), third));
  EXPECT_EQ(ls_files(), "100644 " + empty + " 0\tc\n" + kept + tracked);
  // The intent-to-add flag survives every rewrite of the file.
  EXPECT_NE(debug_blocks().at("c").find("flags: 20004000"), std::string::npos);
  // A file the index already has is not added again.
  update_intent_to_add(*ws.load(), resolved_tree(ws.store(), {}),
                       resolved_tree(ws.store(), {{"kept", "k\n"}}));
  EXPECT_EQ(ls_files(), "100644 " + empty + " 0\tc\n" + kept + tracked);
}

TEST_F(GitIndexTest, UnchangedEntriesKeepStatData) {
  const Files files = {{"same", "same\n"}, {"changes", "v1\n"}, {"dir/other", "o\n"}};
  const StoreCommit parent = commit({}, files);
  reset_to({parent.id}, resolved_tree(ws.store(), files));
  check_out(files);
  // Older than any index written here: stat data of the current second would be marked.
  for (const auto& [path, spec] : files) {
    fs::last_write_time(work.path() / path,
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  git({"update-index", "--refresh"});
  const std::map<std::string, std::string> refreshed = debug_blocks();
  ASSERT_EQ(refreshed.at("same").find("ctime: 0:0"), std::string::npos) << refreshed.at("same");

  Files next = files;
  next["changes"] = "v2\n";
  const StoreCommit parent2 = commit({parent.id}, next);
  reset_to({parent2.id}, resolved_tree(ws.store(), next));
  const std::map<std::string, std::string> after = debug_blocks();
  EXPECT_EQ(after.at("same"), refreshed.at("same"));
  EXPECT_EQ(after.at("dir/other"), refreshed.at("dir/other"));
  EXPECT_NE(after.at("changes").find("ctime: 0:0\n  mtime: 0:0\n"), std::string::npos)
      << after.at("changes");
}

TEST_F(GitIndexTest, StoreFailureLeavesTheIndexAsItWas) {
  const StoreCommit before = commit({}, {{"a", "a\n"}});
  reset_to({before.id}, resolved_tree(ws.store(), {{"a", "a\n"}}));
  const std::string index_before = testing::read_file(ws.git_dir() / "index");
  // A conflicted parent tree whose directory "dir" (the same in every term) cannot be read.
  const std::vector<Files> terms = {{{"c", "1\n"}, {"dir/f", "d\n"}},
                                    {{"c", "0\n"}, {"dir/f", "d\n"}},
                                    {{"c", "2\n"}, {"dir/f", "d\n"}}};
  const MergedTree tree = conflicted_tree(ws.store(), terms);
  const StoreCommit parent = ws.write_commit_with_tree({}, tree, "conflicted\n");
  ws.record_operation("conflicted");
  const std::string dir_tree =
      testing::trim_newline(git({"rev-parse", tree.tree_ids().first_term().hex() + ":dir"}));
  ASSERT_TRUE(fs::remove(ws.git_dir() / "objects" / dir_tree.substr(0, 2) / dir_tree.substr(2)));

  StoreCommit wc = ws.write_commit_with_tree({parent.id}, tree, "wc\n");
  ws.record_operation("wc");
  // Read back through the loaded repository, whose store has not seen the directory.
  RepoTransaction tx = start_repo_transaction(ws.load());
  try {
    reset_git_head_to_parent(tx.repo(), tx.repo().store()->read_commit(wc.id));
    FAIL() << "the index was written: " << ls_files();
  } catch (const GitResetHeadError& e) {
    EXPECT_EQ(e.kind(), GitResetHeadErrorKind::Backend) << e.debug_string();
    EXPECT_TRUE(e.debug_string().starts_with("Backend(")) << e.debug_string();
  }
  EXPECT_EQ(testing::read_file(ws.git_dir() / "index"), index_before);
}

TEST_F(GitIndexTest, PathsGitRefusesNeverReachTheIndex) {
  // A tree that would let a later `git checkout` write into the Git directory: the index is refused
  // as `git read-tree` refuses it, and the old index stays.
  const StoreCommit before = commit({}, {{"a", "a\n"}});
  reset_to({before.id}, resolved_tree(ws.store(), {{"a", "a\n"}}));
  const std::string index_before = testing::read_file(ws.git_dir() / "index");
  // Our store refuses to write such a tree; git writes it (as a fetch from elsewhere would bring
  // it), and the store reads it.
  const auto mktree = [&](const std::string& line) {
    return testing::trim_newline(git({"mktree"}, line + "\n"));
  };
  const std::string blob = testing::trim_newline(git({"hash-object", "-w", "--stdin"}, "a\n"));
  const std::string hooks =
      mktree("040000 tree " + mktree("100755 blob " + blob + "\tpost-checkout") + "\thooks");
  const std::string root = mktree("040000 tree " + hooks + "\t.git\n100644 blob " + blob + "\ta");
  const MergedTree tree(ws.store(), TermMerge<TreeId>::resolved(TreeId(*full_hex_decode(root))),
                        no_conflict_labels());
  const StoreCommit parent = ws.write_commit_with_tree({}, tree, "parent\n");
  ws.record_operation("parent");
  EXPECT_NE(testing::run_git_unchecked(
                work.path(), {"--git-dir", ws.git_dir().string(), "read-tree", parent.id.hex()})
                .exit_code,
            0);
  StoreCommit wc = ws.write_commit_with_tree({parent.id}, tree, "");
  ws.record_operation("wc");
  RepoTransaction tx = start_repo_transaction(ws.load());
  try {
#if defined(__SANITIZE_ADDRESS__)
    // The Git library leaks a small buffer when it abandons reading a tree on a refused path.
    __lsan::ScopedDisabler library_leak;
#endif
    reset_git_head_to_parent(tx.repo(), wc);
    FAIL() << ls_files();
  } catch (const GitResetHeadError& e) {
    EXPECT_EQ(e.kind(), GitResetHeadErrorKind::Git);
    EXPECT_NE(e.message().find(".git/hooks/post-checkout"), std::string::npos) << e.message();
  }
  EXPECT_EQ(testing::read_file(ws.git_dir() / "index"), index_before);
}

// Failures to write the index say which file and what to do: a lock file left in the way is named
// with what to remove, as for references; a write the Git library fails without a message of its
// own (the file-size limit stands in for a full disk, the index being larger than one buffer of
// the library's) says what was being written, where, and the system's error.
TEST_F(GitIndexTest, FailedIndexWritesNameTheFile) {
  Files files;
  for (int i = 0; i < 300; ++i) files["dir/file-" + std::to_string(i)] = "content\n";
  const StoreCommit parent = commit({}, files);
  const StoreCommit wc =
      ws.write_commit_with_tree({parent.id}, resolved_tree(ws.store(), files), "wc\n");
  ws.record_operation("wc");
  const ReadonlyRepoPtr loaded = ws.load();
  const std::unique_ptr<GitRepo> git_repo = GitRepo::open(ws.git_dir());
  const fs::path index = git_repo->git_dir() / "index";
  const std::string lock = index.string() + ".lock";
  const auto reset_error = [&] {
    return error_text([&] { reset_git_index(*loaded, *git_repo, wc); });
  };

  testing::write_file(lock, "");
  EXPECT_EQ(reset_error(), "Cannot lock the Git index " + index.string() + ": the lock file " +
                               lock +
                               " exists. Another Git process may be updating the index, or be "
                               "stopped (as Ctrl-Z stops it) while it does; if none is running, "
                               "one that was killed left the file behind: remove it to continue "
                               "(`rm -- " +
                               shell_word(lock) + "`)");
  fs::remove(lock);

  std::string message;
  {
    const testing::FileSizeLimit full(100);
    message = reset_error();
  }
  EXPECT_EQ(message, "Could not write the Git index " + index.string() + ": File too large");
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_NO_THROW(reset_git_index(*loaded, *git_repo, wc));
  EXPECT_NE(ls_files().find("\tdir/file-7\n"), std::string::npos);
}

// Stat data kept from the previous index is only as good as the moment it was taken: an entry no
// older than that index may describe a file changed in the same instant. Such entries must reach
// Git marked for a fresh look (size 0), or Git would take the changed file for unchanged. Git is
// told to compare only what it can see here (whole-second mtime and size).
TEST(GitIndexWorkTreeTest, KeptStatDataTooRecentToTrustIsMarkedForGit) {
  testing::GitRepoFixture fixture(testing::GitRepoFixture::Kind::WithWorkTree);
  const fs::path work = fixture.work_dir();
  const std::string parent = fixture.commit_file("aaaa\n");
  const std::string wc_id =
      fixture.commit_tree(fixture.rev_parse(parent + "^{tree}"), {parent}, "wc");
  const ConfigSettings settings = testing::test_repo_settings();
  fs::create_directories(fixture.dir() / "qv");
  ReadonlyRepoPtr repo = create_repo_at(settings, fixture.dir() / "qv",
                                        git_external_backend_initializer(fixture.git_dir()),
                                        nullptr, default_store_initializers());
  auto reset = [&] {
    RepoTransaction tx = start_repo_transaction(repo);
    const StoreCommit wc = tx.repo().store()->read_commit(CommitId(*full_hex_decode(wc_id)));
    tx.repo().record_new_head(wc);
    reset_git_head_to_parent(tx.repo(), wc);
    repo = commit_transaction(std::move(tx), "reset");
  };
  // Reading only: a git status that rewrote the index would mend the entry itself.
  const std::vector<std::string> lax = {"--no-optional-locks", "-c", "core.checkStat=minimal", "-c",
                                        "core.trustctime=false"};
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), lax.begin(), lax.end());
    return testing::run_git(work, args);
  };
  // Every time is an hour back, in one second: the index written by the reset is then newer
  // than that second, whatever the pace of the test, and Git's own check of the index's time
  // cannot notice the change.
  const std::string then = "@" + std::to_string(std::time(nullptr) - 3600);
  auto touch = [&](std::vector<fs::path> paths) {
    std::vector<std::string> argv = {"touch", "-d", then};
    for (const fs::path& p : paths) argv.push_back(p.string());
    testing::run_ok(work, argv);
  };
  const fs::path index_file = fixture.git_dir() / "index";
  reset();
  testing::write_file(work / "file", "aaaa\n");
  touch({work / "file"});
  git({"update-index", "--refresh"});
  // Changed within the same second, and the index written in that second as well.
  testing::write_file(work / "file", "bbbb\n");
  touch({work / "file", index_file});
  const std::string modified = "1 .M N... 100644 100644 100644 " + fixture.blob_id("aaaa\n") +
                               " " + fixture.blob_id("aaaa\n") + " file\n";
  ASSERT_EQ(git({"status", "--porcelain=v2"}), modified);
  reset();
  EXPECT_EQ(git({"status", "--porcelain=v2"}), modified);
  EXPECT_NE(git({"ls-files", "--debug", "file"}).find("size: 0\t"), std::string::npos);

  // An entry older than the index it comes from keeps its size.
  touch({work / "file"});
  testing::write_file(work / "file", "aaaa\n");
  touch({work / "file"});
  git({"update-index", "--refresh"});
  reset();
  EXPECT_EQ(git({"status", "--porcelain=v2"}), "");
  EXPECT_NE(git({"ls-files", "--debug", "file"}).find("size: 5\t"), std::string::npos);
}

}  // namespace
}  // namespace qv
