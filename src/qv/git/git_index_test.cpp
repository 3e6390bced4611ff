// The Git index of a colocated workspace, read back by git itself: `git ls-files -s` against
// `git ls-tree -r` of the parent, `git ls-files --debug` for flags and stat data, and
// `git status --porcelain=v2` over a working tree holding the working-copy commit's files.
#include "qv/git/git_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/git/git_head.h"
#include "qv/git/git_test_util.h"
#include "qv/repo/transaction.h"
#include "qv/store/tree_builder.h"
#include "support/error_text.h"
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
[[maybe_unused]] MergedTree conflicted_tree(const std::shared_ptr<Store>& store, const std::vector<Files>& terms) {
  std::vector<TreeId> ids;
  for (const Files& files : terms) ids.push_back(write_tree(store, files));
  return MergedTree(store, TermMerge<TreeId>::from_terms(std::move(ids)), no_conflict_labels());
}

class GitIndexTest : public ::testing::Test {
 protected:
  GitIndexTest() { std::filesystem::create_directories(work.path()); }

  std::string git(std::vector<std::string> args) {
    args.insert(args.begin(), {"--work-tree", work.path().string()});
    return testing::workspace_git(ws, std::move(args));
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
    StoreCommit c = ws.write_commit_with_tree(std::move(parents), resolved_tree(ws.store(), files),
                                              "parent\n");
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
    EXPECT_NE(blocks.at(path).find("flags: 20004000"), std::string::npos) << path << blocks.at(path);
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

}  // namespace
}  // namespace qv
