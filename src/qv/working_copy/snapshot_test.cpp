// Snapshots against git: the tree we record for a directory must be the tree `git add -A && git
// write-tree` records for the same files (ignore files, links and executable bits included), and
// the walk's own rules (size limit, auto-tracking, reserved names, files that are no files,
// monitor answers, conflict files) on small directories.
#include "qv/working_copy/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/merge/conflict_markers.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/tree_test_util.h"
#include "qv/working_copy/symlink_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace snapshot_test {

namespace fs = std::filesystem;
using testing::Files;
using testing::GitMirror;
using testing::read_file;
using testing::rp;
using testing::TempDir;
using testing::write_file;

// Contents use the prefixes of the test listings: "l:a.txt" makes a symlink to a.txt, "x:run\n" an
// executable file holding "run\n", anything else a plain file. Creating a link throws if the path
// exists, so a test that changes a link removes it first. Link targets are not checked and may
// dangle.
void write_tree_files(const fs::path& root, const Files& files) {
  for (const auto& [path, content] : files) {
    const fs::path p = root / path;
    fs::create_directories(p.parent_path());
    if (content.starts_with("l:")) {
      fs::create_symlink(content.substr(2), p);
    } else if (content.starts_with("x:")) {
      write_file(p, content.substr(2));
      fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
    } else {
      write_file(p, content);
    }
  }
}

class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() {
    fs::create_directories(wc());
    fs::create_directories(state_dir());
  }

  fs::path wc() const { return temp / "wc"; }
  fs::path state_dir() const { return temp / "state"; }

  // The state is created on the first call, and only that call's settings count; later calls
  // return the same object and disregard their argument. Tests that need other settings load a
  // separate TreeState from the saved file.
  TreeState& state(TreeStateSettings settings = {}) {
    if (!state_) state_.emplace(init_tree_state(git.store(), wc(), state_dir(), settings));
    return *state_;
  }

  std::pair<bool, SnapshotSummary> snap(const SnapshotOptions& options = {}) {
    return snapshot(state(), options);
  }

  // Only for a tree without conflicts: as_resolved() has no tree id to give for a conflicted one.
  std::string tree_hex() { return state().tree().tree_ids().as_resolved()->hex(); }

  // What git records for the working copy as it is now.
  std::string git_tree() {
    // The working copy has no ".git" of its own, so both places are given explicitly. Git's index
    // lives in the mirror repository and survives between calls, so a later `add -A` also stages
    // deletions and keeps files tracked that have since become ignored, the same rules the
    // snapshot follows.
    const std::vector<std::string> where = {"--git-dir=" + git.repo().git_dir().string(),
                                            "--work-tree=" + wc().string()};
    auto args = [&](std::vector<std::string> rest) {
      std::vector<std::string> all = where;
      all.insert(all.end(), rest.begin(), rest.end());
      return all;
    };
    testing::run_git(wc(), args({"add", "-A"}));
    return testing::trim_newline(testing::run_git(wc(), args({"write-tree"})));
  }

  // The order of the recorded states is kept, and tests compare whole lists, so order and extra
  // paths count as much as missing ones.
  std::vector<std::string> tracked_paths() {
    std::vector<std::string> out;
    for (const auto& entry : state().file_states().entries()) {
      out.emplace_back(FileStates::path_of(entry).as_internal_string());
    }
    return out;
  }

  // Makes every recorded time older than the state file, as after a save some time ago.
  void age_state_file() {
    // The order matters: save() writes the file with the current time, utimes() then moves that
    // time far into the future, and the refresh makes the in-memory state learn it. Without this,
    // files written moments ago would not be older than the state file and would be read again
    // instead of being trusted.
    const fs::path file = state_dir() / "tree_state";
    state().save();
    const struct timeval later[2] = {{4000000000, 0}, {4000000000, 0}};
    ASSERT_EQ(::utimes(file.c_str(), later), 0);
    state().refresh_state_file_mtime();
  }

  TempDir temp;
  GitMirror git;
  // Optional so that a test can drop the in-memory state after save() and go on from what is on
  // disk.
  std::optional<TreeState> state_;
};

TEST_F(SnapshotTest, TreeEqualsGitWriteTreeAcrossEdits) {
  // "*.o" hides src/obj.o but "!keep.o" brings src/keep.o back; "/build/" holds only at the top;
  // "*.tmp" in src hides src/x.tmp and not the top x.tmp. src/b-c and src/b/c test tree order: Git
  // sorts a directory as if its name ended in "/", so "b-c" comes before the directory "b", though
  // the bare name "b" would sort first.
  write_tree_files(wc(), {{"a.txt", "alpha\n"},
                          {"bin/run.sh", "x:#!/bin/sh\n"},
                          {"link", "l:a.txt"},
                          {"dir/link-to-dir", "l:../bin"},
                          {"src/deep/er/file.c", "int x;\n"},
                          {"src/b-c", "dash\n"},
                          {"src/b/c", "slash\n"},
                          {".gitignore", "*.o\n/build/\n!keep.o\n"},
                          {"src/obj.o", "object\n"},
                          {"src/keep.o", "kept\n"},
                          {"build/out", "built\n"},
                          {"src/.gitignore", "*.tmp\n"},
                          {"src/x.tmp", "temp\n"},
                          {"x.tmp", "top temp\n"}});
  // Git trees have no empty directories, so these must leave no trace in ours.
  fs::create_directories(wc() / "empty/dir");
  auto [changed, summary] = snap();
  EXPECT_TRUE(changed);
  // Ignored files are left out silently; only files refused for another reason are reported.
  EXPECT_TRUE(summary.untracked_paths.empty());
  EXPECT_EQ(tree_hex(), git_tree());

  // Second snapshot of the same files: nothing changes.
  age_state_file();
  const std::string before = tree_hex();
  std::tie(changed, summary) = snap();
  EXPECT_FALSE(changed);
  EXPECT_EQ(tree_hex(), before);

  // Edit, delete, add, change a link, turn a file into a directory and a directory into a file.
  write_file(wc() / "a.txt", "alpha, longer\n");
  fs::remove(wc() / "src/b-c");
  write_tree_files(wc(), {{"new/file", "new\n"}});
  fs::remove(wc() / "link");
  fs::create_symlink("elsewhere", wc() / "link");
  // From directory to file: the state of src/b/c must go while src/b itself becomes a tracked
  // path.
  fs::remove_all(wc() / "src/b");
  write_file(wc() / "src/b", "now a file\n");
  // The opposite turn: the tracked path src/deep/er/file.c becomes a directory, so its own state
  // must go and the one of the file inside must appear.
  fs::remove(wc() / "src/deep/er/file.c");
  fs::create_directories(wc() / "src/deep/er/file.c");
  write_file(wc() / "src/deep/er/file.c/inside", "inside\n");
  std::tie(changed, summary) = snap();
  EXPECT_TRUE(changed);
  EXPECT_EQ(tree_hex(), git_tree());
  EXPECT_EQ(tracked_paths(),
            (std::vector<std::string>{".gitignore", "a.txt", "bin/run.sh", "dir/link-to-dir",
                                      "link", "new/file", "src/.gitignore", "src/b",
                                      "src/deep/er/file.c/inside", "src/keep.o", "x.tmp"}));
}

TEST_F(SnapshotTest, ExecutableBitFollowsTheDisk) {
  write_tree_files(wc(), {{"tool", "x:run\n"}, {"plain", "text\n"}});
  snap();
  // chmod changes neither content, size nor modification time, so the new tree depends on the mode
  // being compared too.
  fs::permissions(wc() / "tool",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  fs::permissions(wc() / "plain", fs::perms::owner_exec, fs::perm_options::add);
  snap();
  EXPECT_EQ(tree_hex(), git_tree());
}

// The limit is inclusive: "exact" is tracked, one byte more is not. Forcing lifts the size limit,
// as forced-big shows, and the ignore rules: ignored-forced is reported, while ignored-plain is
// passed over silently. It does not replace auto-tracking, so ignored-forced, which is left out of
// that matcher, ends up as NotAutoTracked.
TEST_F(SnapshotTest, NewFileLimitsAndTracking) {
  write_file(wc() / "exact", std::string(kDefaultMaxNewFileSize, 'a'));
  write_file(wc() / "big", std::string(kDefaultMaxNewFileSize + 1, 'b'));
  write_file(wc() / "forced-big", std::string(kDefaultMaxNewFileSize + 1, 'c'));
  write_file(wc() / ".gitignore", "ignored*\n");
  write_file(wc() / "ignored-plain", "i\n");
  write_file(wc() / "ignored-forced", "f\n");
  write_file(wc() / "not-auto", "n\n");
  const FilesMatcher force(std::vector<RepoPath>{rp("forced-big"), rp("ignored-forced")});
  const FilesMatcher not_auto(std::vector<RepoPath>{rp("not-auto"), rp("ignored-forced")});
  // Matches everything except the two paths in not_auto. That matcher is only borrowed, so it has
  // to outlive this one.
  const DifferenceMatcher auto_track(std::make_unique<EverythingMatcher>(),
                                     MatcherInput::borrowed(not_auto));
  SnapshotOptions options;
  // The options hold plain pointers, so both matchers must live until the snapshot is done.
  options.force_track_matcher = &force;
  options.auto_track_matcher = &auto_track;
  const auto [changed, summary] = snap(options);
  EXPECT_TRUE(changed);
  using R = UntrackedReason;
  EXPECT_EQ(summary.untracked_paths,
            (std::map<RepoPath, R>{
                {rp("big"), R{R::TooLarge{kDefaultMaxNewFileSize + 1, kDefaultMaxNewFileSize}}},
                {rp("ignored-forced"), R{R::NotAutoTracked{}}},
                {rp("not-auto"), R{R::NotAutoTracked{}}}}));
  EXPECT_EQ(tracked_paths(), (std::vector<std::string>{".gitignore", "exact", "forced-big"}));

  // No limit: the big file is tracked on the next snapshot.
  SnapshotOptions unlimited;
  unlimited.max_new_file_size = max_new_file_size_from_config(0);
  EXPECT_TRUE(snap(unlimited).second.untracked_paths.count(rp("not-auto")) == 0);
  EXPECT_TRUE(state().file_states().has_file_state(rp("big")));
}

TEST_F(SnapshotTest, TrackedFilesStayTrackedWhenIgnored) {
  write_tree_files(wc(), {{"t/kept", "1\n"}, {"t/gone", "2\n"}, {"file", "3\n"}});
  snap();
  // Written after the first snapshot, so "t/kept", "t/gone" and "file" are already tracked when
  // the patterns begin to cover them. The walk may not simply skip the ignored directory: it has
  // to notice the edit and the deletion in it, yet leave the new t/untracked out without reporting
  // it.
  write_file(wc() / ".gitignore", "/t/\nfile\n");
  write_file(wc() / "t/kept", "changed\n");
  write_file(wc() / "file", "changed too\n");
  fs::remove(wc() / "t/gone");
  write_file(wc() / "t/untracked", "u\n");
  const auto [changed, summary] = snap();
  EXPECT_TRUE(changed);
  EXPECT_TRUE(summary.untracked_paths.empty());
  EXPECT_EQ(tracked_paths(), (std::vector<std::string>{".gitignore", "file", "t/kept"}));
  const Store& store = *state().store();
  // Read back through the store, because a tracked path alone would not show whether the new
  // content was recorded.
  EXPECT_EQ(testing::describe_value(store, rp("t/kept"),
                                    merged_tree_path_value(state().tree(), rp("t/kept"))),
            "changed\n");
  EXPECT_EQ(testing::describe_value(store, rp("file"),
                                    merged_tree_path_value(state().tree(), rp("file"))),
            "changed too\n");
}

TEST_F(SnapshotTest, ReservedNamesAndNestedRepositories) {
  write_tree_files(wc(), {{"a", "a\n"}, {"sub/inner", "i\n"}, {"sub/more/x", "x\n"}});
  snap();
  // Any ".qv" or ".git" entry, whether a file or a directory, is reserved. A directory that holds
  // ".git" counts as another repository: d/f is never tracked, and sub loses sub/inner and
  // sub/more/x, which were tracked before its ".git" appeared. Those losses are the only change to
  // the recorded paths.
  write_tree_files(wc(), {{".qv", "not a dir\n"},
                          {"d/.git/config", "c\n"},
                          {"d/f", "f\n"},
                          {"e/.qv", "e\n"},
                          {"sub/.git", "gitdir: elsewhere\n"}});
  const auto [changed, summary] = snap();
  EXPECT_TRUE(changed);
  EXPECT_EQ(tracked_paths(), (std::vector<std::string>{"a"}));
}

TEST_F(SnapshotTest, FifosAreNeverOpenedAndReplaceTrackedFilesAsDeleted) {
  write_tree_files(wc(), {{"kept", "k\n"}, {"was-file", "w\n"}, {"ign/tracked", "t\n"}});
  snap();
  write_file(wc() / ".gitignore", "/ign/\n");
  // Opening a FIFO for reading blocks until a writer comes, so a walk that opened one would hang
  // here rather than fail. The three cover a new path, a tracked file, and a tracked file below a
  // directory that is now ignored.
  ASSERT_EQ(::mkfifo((wc() / "new-fifo").c_str(), 0644), 0);
  fs::remove(wc() / "was-file");
  ASSERT_EQ(::mkfifo((wc() / "was-file").c_str(), 0644), 0);
  fs::remove(wc() / "ign/tracked");
  ASSERT_EQ(::mkfifo((wc() / "ign/tracked").c_str(), 0644), 0);
  const auto [changed, summary] = snap();
  EXPECT_TRUE(changed);
  // The new FIFO is not reported as untracked either, since it is nothing that could be tracked.
  EXPECT_TRUE(summary.untracked_paths.empty());
  EXPECT_EQ(tracked_paths(), (std::vector<std::string>{".gitignore", "kept"}));
}

// A file that goes between the walk's look at it and its reading (an editor's temporary file) is
// taken as deleted, not as a failure of the snapshot.
TEST_F(SnapshotTest, FilesVanishingBeforeTheyAreReadCountAsDeleted) {
  write_tree_files(wc(), {{"edited", "e\n"}, {"link", "l:a"}, {"stays", "s\n"}});
  snap();
  // The longer texts and the new link target make these paths differ from their recorded states,
  // so the snapshot has to read them again and comes through the callback.
  write_file(wc() / "edited", "edited, longer\n");
  fs::remove(wc() / "link");
  fs::create_symlink("b", wc() / "link");
  write_file(wc() / "stays", "stays, longer\n");
  write_file(wc() / "fresh", "new\n");
  SnapshotOptions options;
  // The callback serves as the gap between look and read: it is told a path before the content is
  // read and deletes it there. Only "stays" survives, as proof that the snapshot carries on after
  // the losses.
  options.progress = [&](RepoPathView path) {
    if (path.as_internal_string() != "stays") fs::remove(wc() / path.as_internal_string());
  };
  const auto [changed, summary] = snap(options);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(summary.untracked_paths.empty());
  EXPECT_EQ(tracked_paths(), (std::vector<std::string>{"stays"}));
  // Git runs after the deletions, so it sees the directory as the snapshot should have recorded
  // it.
  EXPECT_EQ(tree_hex(), git_tree());
}

TEST_F(SnapshotTest, RacyFilesAreReadAgainOnlyWhenNotOlderThanTheState) {
  write_file(wc() / "f", "one\n");
  snap();
  // A copy, because the next snapshots may replace the recorded state.
  const FileState recorded = *state().file_states().file_state(rp("f"));
  // Same size and time, other content: trusted when the state file is newer...
  write_file(wc() / "f", "two\n");
  // The recorded time is in milliseconds and is split into seconds and nanoseconds: 5123 becomes 5
  // s and 123000000 ns. With it, and "two\n" being as long as "one\n", nothing but the content
  // tells the files apart.
  const struct timespec times[2] = {{recorded.mtime / 1000, (recorded.mtime % 1000) * 1000000},
                                    {recorded.mtime / 1000, (recorded.mtime % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (wc() / "f").c_str(), times, 0), 0);
  age_state_file();
  const std::string before = tree_hex();
  // The edit goes unnoticed here on purpose: a file older than the state file with the recorded
  // size and time is not read.
  EXPECT_FALSE(snap().first);
  EXPECT_EQ(tree_hex(), before);
  // ...and read again when the state file is not newer than the file.
  const struct timespec same[2] = {times[0], times[1]};
  // Equal times already count as not older, since a write in the same instant as the save could
  // not be told from the recorded one.
  ASSERT_EQ(::utimensat(AT_FDCWD, (state_dir() / "tree_state").c_str(), same, 0), 0);
  state().refresh_state_file_mtime();
  EXPECT_TRUE(snap().first);
  EXPECT_EQ(tree_hex(), git_tree());
}

TEST_F(SnapshotTest, MonitorAnswersLimitTheWalk) {
  write_tree_files(wc(), {{"a", "a\n"}, {"b", "b\n"}, {"sub/c", "c\n"}, {"sub/d", "d\n"}});
  snap();
  // The state is saved before the edits, and both monitor cases load that same file, so the second
  // does not depend on what the first did.
  state().save();
  state_.reset();
  write_file(wc() / "a", "a changed\n");
  write_file(wc() / "b", "b changed\n");
  write_file(wc() / "sub/c", "c changed\n");
  write_file(wc() / "sub/.gitignore", "d\n");
  const MergedTree old = load_tree_state(git.store(), wc(), state_dir(), {}).tree();
  // Loads a new state whose monitor answers with exactly these paths, relative to the working
  // copy.
  auto with_monitor = [&](std::vector<fs::path> reported) {
    TreeStateSettings settings;
    settings.fsmonitor_kind = fsmonitor::TestFsmonitor{std::move(reported)};
    return load_tree_state(git.store(), wc(), state_dir(), settings);
  };
  // Nothing reported: no walk, but the state counts as changed.
  TreeState quiet = with_monitor({});
  auto [changed, summary] = snapshot(quiet, {});
  // True although the tree ids stay the same, so a caller cannot take this flag to mean that the
  // tree differs.
  EXPECT_TRUE(changed);
  EXPECT_EQ(quiet.tree().tree_ids(), old.tree_ids());
  // "a" and a changed ".gitignore" in "sub" reported: "b" stays as recorded, "sub" is walked.
  TreeState some = with_monitor({"a", "sub/.gitignore"});
  std::tie(changed, summary) = snapshot(some, {});
  EXPECT_TRUE(changed);
  const Store& store = *some.store();
  auto content = [&](const char* path) {
    return testing::describe_value(store, rp(path), merged_tree_path_value(some.tree(), rp(path)));
  };
  EXPECT_EQ(content("a"), "a changed\n");
  EXPECT_EQ(content("sub/c"), "c changed\n");
  EXPECT_EQ(content("sub/.gitignore"), "d\n");
  // Changed on disk but not reported, so the old content must remain; a full walk would have found
  // the new one.
  EXPECT_EQ(content("b"), "b\n");
}

TEST_F(SnapshotTest, FailedTreeWriteLeavesTheStateAlone) {
  // The recorded tree is written past the store, so that its first read through the store is the
  // overlay's, after the walk.
  testing::MemoryStore memory = testing::make_memory_store();
  // Filled in name order, as Tree::from_sorted_entries() needs.
  std::vector<TreeEntry> entries;
  for (const char* name : {"a", "b"}) {
    StringReader content{std::string(name) + "\n"};
    entries.push_back({RepoPathComponent(name),
                       TreeValue::File{memory.backend->write_file(rp(name), content), false, {}}});
    write_file(wc() / name, std::string(name) + "\n");
  }
  const TreeId recorded =
      memory.backend->write_tree(RepoPath(), Tree::from_sorted_entries(entries));
  TreeState memory_state = init_tree_state(memory.store, wc(), state_dir(), {});
  memory_state.set_tree(
      MergedTree(memory.store, TermMerge<TreeId>::resolved(recorded), no_conflict_labels()));
  std::vector<std::pair<RepoPath, FileState>> states;
  for (const char* name : {"a", "b"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((wc() / name).c_str(), &st), 0);
    // Built from the real time and size on disk, so that the walk finds "a" and "b" unchanged and
    // the later removal of "b" is the only difference.
    states.emplace_back(rp(name), FileState{FileType::normal(false),
                                            *millis_since_epoch(st.st_mtim),
                                            static_cast<std::uint64_t>(st.st_size),
                                            {}});
  }
  memory_state.mutable_file_states().apply_file_state_changes(states, {});
  memory_state.save();
  // The same ageing as age_state_file(), which works on the fixture's own state and not on this
  // one.
  const struct timeval later[2] = {{4000000000, 0}, {4000000000, 0}};
  ASSERT_EQ(::utimes((state_dir() / "tree_state").c_str(), later), 0);
  memory_state.refresh_state_file_mtime();

  // Dropping "b" forces a new root tree, which means reading the recorded one, and that read is
  // made to fail.
  fs::remove(wc() / "b");
  const auto states_before = memory_state.file_states().entries();
  memory.backend->fail_tree(recorded);
  try {
    snapshot(memory_state, {});
    FAIL() << "expected an error";
  } catch (const SnapshotError& e) {
    EXPECT_EQ(e.kind(), SnapshotErrorKind::BackendError);
  }
  // States and tree must stay in step. If the state of "b" were dropped while the tree kept its
  // entry, the next snapshot would see no deletion and "b" would remain in the tree.
  EXPECT_EQ(memory_state.file_states().entries(), states_before);
  EXPECT_EQ(memory_state.tree().tree_ids(), TermMerge<TreeId>::resolved(recorded));
}

TEST_F(SnapshotTest, SymlinksWithoutLinkSupportAreReadFromRegularFiles) {
  write_tree_files(wc(), {{"link", "l:target"}});
  snap();
  const std::string with_links = tree_hex();
  state().save();
  state_.reset();
  fs::remove(wc() / "link");
  // Without link support the whole content of the file is the link target, so it has no newline:
  // "target\n" would be a different link.
  write_file(wc() / "link", "target");
  {
    // In force for both the load and the snapshot, and undone at the end of the block.
    const ScopedSymlinkSupport off(false);
    TreeState no_links = load_tree_state(git.store(), wc(), state_dir(), {});
    snapshot(no_links, {});
    // An equal tree id means the entry is still a symlink and has not become a regular file with
    // the same bytes.
    EXPECT_EQ(no_links.tree().tree_ids().as_resolved()->hex(), with_links);
  }
}

TEST_F(SnapshotTest, InvalidUtf8NamesFailTheSnapshot) {
  write_file(wc() / "ok", "ok\n");
  // The byte 0xff occurs in no valid UTF-8 text, so this name cannot become a repository path.
  write_file(wc() / std::string("bad\xff"), "bad\n");
  try {
    snap();
    FAIL() << "expected an error";
  } catch (const SnapshotError& e) {
    EXPECT_EQ(e.kind(), SnapshotErrorKind::InvalidUtf8Path);
  }
  // The valid "ok" is not tracked either: a failed snapshot records nothing.
  EXPECT_TRUE(tracked_paths().empty());
}

// A materialised conflict written as checkout writes it, then edited.
class SnapshotConflictTest : public SnapshotTest {
 protected:
  void SetUp() override {
    // The three terms are left, base and right, with the removed one in the middle. Only "f"
    // differs between them; "g" is the same in all three and so is no conflict.
    tree.emplace(testing::conflicted_tree(git.store(), {{{"f", "left\n"}, {"g", "x\n"}},
                                                        {{"f", "base\n"}, {"g", "x\n"}},
                                                        {{"f", "right\n"}, {"g", "x\n"}}}));
    value = merged_tree_path_value(*tree, rp("f"));
    ConflictMaterializeSettings settings;
    // Deliberately longer than the default, so the tests can tell whether the recorded length is
    // passed on and kept.
    settings.marker_len = 11;
    text = materialize_file_merge_bytes(
        TermMerge<std::string>::from_terms({"left\n", "base\n", "right\n"}), no_conflict_labels(),
        settings);
    state().set_tree(*tree);
    write_file(wc() / "f", text);
  }
  // Writes the file and hands it straight to the step that stores changed content, without a walk.
  // `data` is what checkout would have recorded about the markers; std::nullopt stands for a file
  // without such a record.
  TreeValueMerge write(const std::string& content,
                       std::optional<MaterializedConflictData> data = MaterializedConflictData{
                           11}) {
    write_file(wc() / "f", content);
    return write_changed_file_to_store(state(), rp("f"), wc() / "f", value, false, data);
  }
  // Terms count as in SetUp(): 0 is left, 1 is base, 2 is right. The one term is wrapped as a
  // resolved value so that it can be described like a normal file.
  std::string side(const TreeValueMerge& v, std::size_t term) {
    const auto& t = v.terms()[term];
    return testing::describe_value(*state().store(), rp("f"), TreeValueMerge::resolved(t));
  }

  std::optional<MergedTree> tree;
  // Only a starting value, an absent file; SetUp() puts the three-term conflict here.
  TreeValueMerge value = TreeValueMerge::resolved(std::nullopt);
  std::string text;
};

TEST_F(SnapshotConflictTest, UntouchedConflictKeepsItsValue) {
  // The markers are parsed back into the three terms. Equal values mean that the conflict survives
  // and the marked-up text is not stored as an ordinary file.
  EXPECT_EQ(write(text), value);
  // With the default length the 11-character markers still parse (markers may be longer).
  EXPECT_EQ(write(text, std::nullopt), value);
}

TEST_F(SnapshotConflictTest, EditingOneSideChangesOnlyThatSide) {
  std::string edited = text;
  // The 6 is the length of "right\n". Were the text missing, find() would return npos and
  // replace() would throw, so the test cannot pass without an edit.
  edited.replace(edited.find("right\n"), 6, "RIGHT\n");
  const TreeValueMerge v = write(edited);
  ASSERT_EQ(v.num_terms(), 3u);
  EXPECT_EQ(side(v, 0), "left\n");
  EXPECT_EQ(side(v, 1), "base\n");
  EXPECT_EQ(side(v, 2), "RIGHT\n");
}

TEST_F(SnapshotConflictTest, RemovingTheMarkersResolves) {
  // No markers are left to parse, so the whole content becomes the single term of a resolved
  // value, and side(v, 0) reads that term.
  const TreeValueMerge v = write("merged\n");
  ASSERT_TRUE(v.is_resolved());
  EXPECT_EQ(side(v, 0), "merged\n");
}

TEST_F(SnapshotConflictTest, WalkKeepsTheConflictAndItsMarkerLength) {
  // Recorded as checkout records it, then untouched and snapshotted.
  std::vector<std::pair<RepoPath, FileState>> changes;
  // A placeholder describes no real file, so the walk has to read "f" again, knowing only the
  // marker length recorded with it.
  FileState recorded = FileState::placeholder();
  recorded.materialized_conflict_data = MaterializedConflictData{11};
  changes.emplace_back(rp("f"), recorded);
  // SetUp() writes only "f"; "g" must be on disk with its recorded content for the tree ids to
  // come out equal.
  write_file(wc() / "g", "x\n");
  state().mutable_file_states().apply_file_state_changes(changes, {});
  const auto [changed, summary] = snap();
  // The tree stays the same, yet the placeholder gives way to a real state, and that counts as a
  // change.
  EXPECT_TRUE(changed);
  EXPECT_EQ(state().tree().tree_ids(), tree->tree_ids());
  // The length has to survive the new state, or later snapshots would parse the same file without
  // it.
  EXPECT_EQ(state().file_states().file_state(rp("f"))->materialized_conflict_data,
            MaterializedConflictData{11});
}

}  // namespace snapshot_test
}  // namespace qv
