// Checkout against git: the files we write for a commit must be those of `git archive` of the
// same commit (contents, symbolic links and executable bits), and the edge cases of updating a
// directory that holds untracked files, planted links and conflicts.
#include "qv/working_copy/checkout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv/merge/tree_test_util.h"
#include "qv/working_copy/symlink_support.h"
#include "qv/working_copy/working_copy_error.h"
#include "qv/working_copy/working_copy_fs.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::conflicted_tree;
using testing::Files;
using testing::GitMirror;
using testing::read_file;
using testing::rp;
using testing::run_ok;
using testing::TempDir;
using testing::write_file;

// Every entry below `dir` (".qv" left out): "d" for a directory, "l:target" for a link, "f" or
// "fx" (owner executable) followed by ":" and the content for a file.
std::map<std::string, std::string> disk_listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path rel = fs::relative(it->path(), dir);
    if (rel == ".qv") {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel.string()] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel.string()] = "d";
    } else {
      const bool exec = (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
      out[rel.string()] = std::string(exec ? "fx:" : "f:") + read_file(it->path());
    }
  }
  return out;
}

class CheckoutTest : public ::testing::Test {
 protected:
  CheckoutTest() {
    fs::create_directories(wc() / ".qv");
    fs::create_directories(state_dir());
  }

  fs::path wc() const { return temp / "wc"; }
  fs::path state_dir() const { return temp / "state"; }

  TreeState& state(TreeStateSettings settings = {}) {
    if (!state_) state_.emplace(init_tree_state(git.store(), wc(), state_dir(), settings));
    return *state_;
  }

  MergedTree tree_of(const std::string& commit) {
    return MergedTree(git.store(), TermMerge<TreeId>::resolved(git.tree_id(commit)),
                      no_conflict_labels());
  }
  MergedTree tree(const Files& files) { return testing::resolved_tree(git.store(), files); }

  CheckoutStatistics check_out(const MergedTree& tree) {
    return check_out_tree(state(), tree, notes);
  }

  // What git archive gives for `commit`, compared with the working copy.
  void expect_matches_git(const std::string& commit) {
    const fs::path tar = temp / "archive.tar";
    const fs::path ref = temp / "ref";
    fs::remove_all(ref);
    fs::create_directories(ref);
    git.repo().git({"archive", "-o", tar.string(), commit});
    run_ok(ref, {"tar", "-xf", tar.string()});
    run_ok(temp.path(),
           {"diff", "-r", "--no-dereference", "-x", ".qv", ref.string(), wc().string()});
    EXPECT_EQ(disk_listing(wc()), disk_listing(ref));
  }

  std::optional<FileState> recorded(const std::string& path) {
    return state().file_states().file_state(rp(path));
  }

  TempDir temp;
  GitMirror git;
  std::ostringstream notes;
  std::optional<TreeState> state_;
};

TEST_F(CheckoutTest, WritesWhatGitArchiveWrites) {
  const std::string first = git.commit({{"README", "hello\n"},
                                        {"bin/run", "x:#!/bin/sh\n"},
                                        {"src/a/b.c", "int x;\n"},
                                        {"src/a/c.h", ""},
                                        {"link", "l:src/a/b.c"},
                                        {"dirlink", "l:src"},
                                        {"f", "file"},
                                        {"d/x", "1"}});
  EXPECT_EQ(check_out(tree_of(first)), (CheckoutStatistics{0, 8, 0, 0}));
  expect_matches_git(first);
  EXPECT_EQ(recorded("bin/run")->file_type, FileType::normal(true));
  EXPECT_EQ(recorded("bin/run")->size, 10u);
  EXPECT_EQ(recorded("README")->file_type, FileType::normal(false));
  EXPECT_EQ(recorded("link")->file_type, FileType::symlink());
  EXPECT_EQ(recorded("src/a/c.h")->size, 0u);
  struct stat st {};
  ASSERT_EQ(::lstat((wc() / "README").c_str(), &st), 0);
  EXPECT_EQ(recorded("README")->mtime, *millis_since_epoch(st.st_mtim));
  EXPECT_EQ(state().tree().tree_ids(), tree_of(first).tree_ids());

  // Files become directories and back, an exec bit goes, a link changes target.
  const std::string second = git.commit({{"README", "hello again\n"},
                                         {"bin/run", "#!/bin/sh\n"},
                                         {"src/a/c.h", ""},
                                         {"link", "l:README"},
                                         {"dirlink", "l:src"},
                                         {"f/inner", "now a directory"},
                                         {"d", "now a file"}});
  EXPECT_EQ(check_out(tree_of(second)), (CheckoutStatistics{3, 2, 3, 0}));
  expect_matches_git(second);
  EXPECT_EQ(recorded("bin/run")->file_type, FileType::normal(false));
  for (const char* gone : {"f", "d/x", "src/a/b.c"}) EXPECT_FALSE(recorded(gone)) << gone;
  for (const char* there : {"d", "f/inner"}) EXPECT_TRUE(recorded(there)) << there;

  // Back to nothing: every directory emptied goes, the workspace root stays.
  EXPECT_EQ(check_out(state().store()->empty_merged_tree()), (CheckoutStatistics{0, 0, 7, 0}));
  EXPECT_TRUE(disk_listing(wc()).empty());
  EXPECT_TRUE(fs::is_directory(wc() / ".qv"));
  EXPECT_TRUE(state().file_states().entries().empty());
}

TEST_F(CheckoutTest, OccupiedPathsAreSkippedWithPlaceholders) {
  write_file(wc() / "new.txt", "mine");
  write_file(wc() / "p", "a file where a directory should be");
  const CheckoutStatistics stats =
      check_out(tree({{"new.txt", "theirs"}, {"p/q", "x"}, {"ok", "y"}}));
  EXPECT_EQ(stats, (CheckoutStatistics{0, 3, 0, 2}));
  EXPECT_EQ(read_file(wc() / "new.txt"), "mine");
  EXPECT_EQ(recorded("new.txt"), FileState::placeholder());
  EXPECT_EQ(recorded("p/q"), FileState::placeholder());
  EXPECT_EQ(read_file(wc() / "ok"), "y");

  // A file to be removed whose path is now a directory stays, and is counted as skipped.
  fs::remove(wc() / "ok");
  write_file(wc() / "ok" / "keep", "k");
  EXPECT_EQ(check_out(tree({{"new.txt", "theirs"}, {"p/q", "x"}})),
            (CheckoutStatistics{0, 0, 1, 1}));
  EXPECT_EQ(read_file(wc() / "ok" / "keep"), "k");
  EXPECT_EQ(recorded("ok"), FileState::placeholder());
}

TEST_F(CheckoutTest, PlantedLinksNeverLeadOutside) {
  const fs::path outside = temp / "outside";
  write_file(outside / "f", "precious");
  fs::create_directory_symlink(outside, wc() / "a");
  fs::create_directories(wc() / "b");
  fs::create_directory_symlink(outside, wc() / "b" / "c");
  EXPECT_EQ(check_out(tree({{"a/f", "evil"}, {"a/g", "evil"}, {"b/c/g", "evil"}})),
            (CheckoutStatistics{0, 3, 0, 3}));
  EXPECT_EQ(read_file(outside / "f"), "precious");
  EXPECT_FALSE(fs::exists(outside / "g"));

  // A tracked directory replaced by a link: removing its files must not reach through the link.
  fs::remove(wc() / "a");
  fs::remove(wc() / "b" / "c");
  check_out(tree({{"x/f", "1"}}));
  // Removing files whose directories are gone made the directories only to remove them again.
  EXPECT_FALSE(fs::exists(wc() / "a"));
  EXPECT_FALSE(fs::exists(wc() / "b"));
  fs::remove_all(wc() / "x");
  fs::create_directory_symlink(outside, wc() / "x");
  EXPECT_EQ(check_out(state().store()->empty_merged_tree()), (CheckoutStatistics{0, 0, 1, 1}));
  EXPECT_EQ(read_file(outside / "f"), "precious");
  EXPECT_TRUE(fs::is_symlink(wc() / "x"));
}

// The Git store writes no tree holding ".git"; a tree read from elsewhere may hold one, as the
// memory store's trees do here.
TEST_F(CheckoutTest, ReservedNamesAreRefused) {
  testing::MemoryStore memory = testing::make_memory_store();
  TreeState local = init_tree_state(memory.store, wc(), state_dir(), {});
  fs::create_directories(wc() / ".git");
  try {
    check_out_tree(local,
                   testing::resolved_tree(memory.store, {{".git/hooks/post-checkout", "x:evil"}}),
                   notes);
    ADD_FAILURE() << "wrote into .git";
  } catch (const CheckoutError& e) {
    EXPECT_EQ(e.kind(), CheckoutErrorKind::ReservedPathComponent);
    EXPECT_EQ(e.message(), "Reserved path component .git in " + (wc() / ".git").string());
  }
  EXPECT_FALSE(fs::exists(wc() / ".git" / "hooks"));
  // Without a .git directory the one made for the write is recognised and removed again.
  fs::remove_all(wc() / ".git");
  EXPECT_THROW(
      check_out_tree(local, testing::resolved_tree(memory.store, {{".git/config", "evil"}}), notes),
      CheckoutError);
  EXPECT_FALSE(fs::exists(wc() / ".git"));
}

// A file that the checkout would create under a reserved name is refused and gone again, whatever
// kind of entry it is written as.
TEST_F(CheckoutTest, ReservedFileNamesAreRefusedAndRemoved) {
  const struct {
    Files files;
    std::string reserved;
  } cases[] = {
      {{{"sub/.git", "gitdir: /elsewhere\n"}}, "sub/.git"},
      {{{"a", "1"}, {".qv", "x:evil"}}, ".qv"},
      {{{"sub/.git", "l:/elsewhere"}}, "sub/.git"},
  };
  testing::MemoryStore memory = testing::make_memory_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reserved);
    fs::remove_all(wc());
    fs::create_directories(wc());
    TreeState local = init_tree_state(memory.store, wc(), state_dir(), {});
    try {
      check_out_tree(local, testing::resolved_tree(memory.store, c.files), notes);
      ADD_FAILURE() << "wrote " << c.reserved;
    } catch (const CheckoutError& e) {
      EXPECT_EQ(e.kind(), CheckoutErrorKind::ReservedPathComponent);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(wc() / c.reserved)));
    EXPECT_TRUE(local.file_states().entries().empty());
  }
}

// Only these names get the lookups of the reserved entries after their file is created: a file
// system that folds case, drops trailing dots, makes short names or ignores code points may turn
// them into ".git" or ".qv". Plain names skip the lookups, so none of them may pass for one.
TEST(ReservedNameTest, NamesThatMayNameAReservedEntry) {
  const struct {
    std::string name;
    bool may;
  } cases[] = {
      {".git", true},
      {".GIT", true},
      {".Qv", true},
      {".git.", true},
      {"GIT~1", true},
      {"QV~1", true},
      {".g\u200cit", true},
      {"\xc4\xb1git", true},
      {"file.txt", false},
      {"git", false},
      {"a.git", false},
      {"Makefile", false},
      {"x-y_z 1.tar.gz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_name_reserved_entry(c.name), c.may) << c.name;
  }
}

// A bad name after a good file of the same directory, whose directory is reused, is refused as
// well, with its whole path.
TEST_F(CheckoutTest, BadNameBesideAWrittenFileIsRefused) {
  testing::MemoryStore memory = testing::make_memory_store();
  TreeState local = init_tree_state(memory.store, wc(), state_dir(), {});
  const MergedTree bad = testing::resolved_tree(memory.store, {{"z/!", "1"}, {"z/..", "x"}});
  try {
    check_out_tree(local, bad, notes);
    ADD_FAILURE() << "checked out a file named ..";
  } catch (const CheckoutError& e) {
    EXPECT_EQ(e.kind(), CheckoutErrorKind::InvalidRepoPath);
    EXPECT_EQ(e.message(), "Invalid repository path \"z/..\"");
  }
  EXPECT_EQ(read_file(wc() / "z" / "!"), "1");
  EXPECT_TRUE(local.file_states().entries().empty());
}

TEST_F(CheckoutTest, FailureKeepsRecordedStatesAndTree) {
  testing::MemoryStore memory = testing::make_memory_store();
  TreeState local = init_tree_state(memory.store, wc(), state_dir(), {});
  const MergedTree bad = testing::resolved_tree(memory.store, {{"a", "1"}, {"z/../e", "x"}});
  try {
    check_out_tree(local, bad, notes);
    ADD_FAILURE() << "checked out a path with ..";
  } catch (const CheckoutError& e) {
    EXPECT_EQ(e.kind(), CheckoutErrorKind::InvalidRepoPath);
    EXPECT_EQ(e.message(), "Invalid repository path \"z/../e\"");
  }
  EXPECT_EQ(read_file(wc() / "a"), "1");
  EXPECT_FALSE(fs::exists(wc() / "e"));
  EXPECT_TRUE(local.file_states().entries().empty());
  EXPECT_EQ(local.tree().tree_ids(), memory.store->empty_merged_tree_id());

  // A store failure reads as an internal backend error caused by the store's own.
  const MergedTree good = testing::resolved_tree(memory.store, {{"b", "2"}});
  memory.store->clear_caches();
  memory.backend->fail_reads = true;
  try {
    check_out_tree(local, good, notes);
    ADD_FAILURE() << "read a failing store";
  } catch (const CheckoutError& e) {
    EXPECT_EQ(e.kind(), CheckoutErrorKind::InternalBackendError);
    EXPECT_EQ(e.message(), "Internal backend error");
    EXPECT_NE(dynamic_cast<const BackendError*>(e.cause()), nullptr);
  }
}

// A write that fails part-way (the file-size limit stands in for a full disk) leaves no
// half-written file behind: none for a snapshot to take as the user's edit, none to make the next
// update skip the path as occupied. What was written whole before the failure stays.
TEST_F(CheckoutTest, FailedWriteLeavesNoHalfWrittenFile) {
  const std::string big(64 * 1024, 'x');
  const struct {
    const char* what;
    MergedTree tree;
    std::string failed;
  } cases[] = {
      {"file", tree({{"a", "small"}, {"d/big", big}, {"d/later", "later"}}),
       "Failed to write the content to the file " + (wc() / "d" / "big").string()},
      {"conflict",
       conflicted_tree(git.store(), {{{"a", "small"}, {"d/big", big + "1"}}, {}, {{"d/big", big}}},
                       conflict_labels_from_vec({"one", "base", "two"})),
       "Failed to write conflict to file " + (wc() / "d" / "big").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_.reset();
    fs::remove_all(wc());
    fs::create_directories(wc() / ".qv");
    std::string message;
    {
      const testing::FileSizeLimit full(4096);
      try {
        check_out(c.tree);
        ADD_FAILURE() << "no error";
      } catch (const CheckoutError& e) {
        message = e.message();
      }
    }
    EXPECT_EQ(message, c.failed);
    EXPECT_EQ(disk_listing(wc()),
              (std::map<std::string, std::string>{{"a", "f:small"}, {"d", "d"}}));
    EXPECT_TRUE(state().file_states().entries().empty());

    const CheckoutStatistics stats = check_out(c.tree);
    EXPECT_EQ(stats.skipped_count, 1u);
    EXPECT_EQ(recorded("a"), FileState::placeholder());
    const std::optional<FileState> written = recorded("d/big");
    ASSERT_TRUE(written);
    EXPECT_NE(*written, FileState::placeholder());
    EXPECT_EQ(written->size, fs::file_size(wc() / "d" / "big"));
    EXPECT_GE(written->size, big.size());
  }
}

TEST_F(CheckoutTest, WithoutLinkSupportLinksAreFilesAndLineEndingsConvert) {
  const ScopedSymlinkSupport off(false);
  state({.eol_conversion_mode = EolConversionMode::InputOutput});
  EXPECT_FALSE(state().symlinks_supported());
  check_out(tree({{"l", "l:../x\ny"}, {"t", "a\nb\r\nc"}, {"bin", std::string("\0\n", 2)}}));
  EXPECT_EQ(disk_listing(wc()),
            (std::map<std::string, std::string>{
                {"bin", std::string("f:\0\n", 4)}, {"l", "f:../x\ny"}, {"t", "f:a\r\nb\r\nc"}}));
  EXPECT_EQ(recorded("l")->file_type, FileType::normal(false));
  EXPECT_EQ(recorded("l")->size, 6u);
  EXPECT_EQ(recorded("t")->size, 7u);
}

TEST_F(CheckoutTest, ConflictsAreMaterialisedAndRewrittenWhenLabelsChange) {
  state({.eol_conversion_mode = EolConversionMode::InputOutput});
  const std::vector<Files> terms = {{{"f", "left\n"}, {"g", "same\n"}, {"o", "l:t"}},
                                    {{"f", "base\n"}, {"g", "same\n"}, {"o", "base\n"}},
                                    {{"f", "right\n"}, {"g", "same\n"}, {"o", "right\n"}}};
  const MergedTree first = conflicted_tree(
      git.store(), terms, conflict_labels_from_vec({"left side", "base", "right side"}));
  EXPECT_EQ(check_out(first), (CheckoutStatistics{0, 3, 0, 0}));
  const std::string f = read_file(wc() / "f");
  EXPECT_TRUE(f.starts_with("<<<<<<< conflict 1 of 1\r\n")) << f;
  EXPECT_NE(f.find("left side"), std::string::npos) << f;
  EXPECT_EQ(f.find("\r\r"), std::string::npos);
  EXPECT_EQ(recorded("f")->materialized_conflict_data, MaterializedConflictData{7});
  EXPECT_EQ(recorded("f")->size, f.size());
  EXPECT_EQ(read_file(wc() / "g"), "same\r\n");
  EXPECT_TRUE(read_file(wc() / "o").starts_with("Conflict:\r\n")) << read_file(wc() / "o");
  EXPECT_FALSE(recorded("o")->materialized_conflict_data);

  // Same trees, new labels: only the conflicted files are written again.
  const MergedTree relabelled =
      conflicted_tree(git.store(), terms, conflict_labels_from_vec({"mine", "base", "theirs"}));
  EXPECT_EQ(check_out(relabelled), (CheckoutStatistics{2, 0, 0, 0}));
  EXPECT_NE(read_file(wc() / "f").find("mine"), std::string::npos);
  EXPECT_EQ(state().tree().labels(), relabelled.labels());
}

TEST_F(CheckoutTest, SubmodulesAreNotedNotWritten) {
  const auto with_submodule = [&](char fill) {
    TreeBuilder builder(git.store(), git.store()->empty_tree_id());
    builder.set(rp("s"), TreeValue::GitSubmodule{CommitId(std::vector<uint8_t>(20, fill))});
    return MergedTree(git.store(), TermMerge<TreeId>::resolved(std::move(builder).write_tree()),
                      no_conflict_labels());
  };
  EXPECT_EQ(check_out(with_submodule(1)), (CheckoutStatistics{0, 1, 0, 0}));
  EXPECT_EQ(notes.str(), "ignoring git submodule at \"s\"\n");
  EXPECT_EQ(recorded("s"), FileState::placeholder(FileType::git_submodule()));
  EXPECT_TRUE(disk_listing(wc()).empty());
  const auto entries = state().file_states().entries();
  EXPECT_EQ(check_out(with_submodule(2)), (CheckoutStatistics{1, 0, 0, 0}));
  EXPECT_EQ(notes.str(), "ignoring git submodule at \"s\"\nignoring git submodule at \"s\"\n");
  EXPECT_EQ(state().file_states().entries(), entries);
}

TEST_F(CheckoutTest, SparsePatternsRemoveAndRestoreFiles) {
  check_out(tree({{"a/1", "1"}, {"a/2", "2"}, {"b/1", "3"}, {"c", "4"}}));
  EXPECT_EQ(apply_sparse_patterns(state(), {rp("a")}, notes), (CheckoutStatistics{0, 0, 2, 0}));
  EXPECT_EQ(disk_listing(wc()),
            (std::map<std::string, std::string>{{"a", "d"}, {"a/1", "f:1"}, {"a/2", "f:2"}}));
  EXPECT_EQ(state().sparse_patterns(), std::vector<RepoPath>{rp("a")});
  EXPECT_EQ(state().file_states().entries().size(), 2u);
  EXPECT_EQ(apply_sparse_patterns(state(), {RepoPath()}, notes), (CheckoutStatistics{0, 2, 0, 0}));
  EXPECT_EQ(disk_listing(wc()).size(), 6u);
  EXPECT_EQ(state().file_states().entries().size(), 4u);

  // Outside the sparse set, a checkout writes nothing.
  apply_sparse_patterns(state(), {rp("b")}, notes);
  EXPECT_EQ(check_out(tree({{"a/1", "changed"}, {"b/1", "3"}})), (CheckoutStatistics{0, 0, 0, 0}));
  EXPECT_EQ(disk_listing(wc()), (std::map<std::string, std::string>{{"b", "d"}, {"b/1", "f:3"}}));
}

}  // namespace
}  // namespace qv
