/*
 * Runs loads and saves against real files in a temporary directory, with a store kept in memory.
 * Most tests put a file in place, either encoded from a message or damaged on purpose, then load
 * it and look at the state or at the error and its cause. What a save wrote is read back with the
 * project's own decoder, and where field names or absent fields matter, as protoc's text. The
 * failure tests also check that removing the offending entry lets the next load start afresh.
 */
#include "qv/working_copy/tree_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/proto/local_working_copy.h"
#include "qv/proto/proto_test_util.h"
#include "qv/store/store.h"
#include "qv/working_copy/symlink_support.h"
#include "support/memory_backend.h"
#include "support/temp_dir.h"

namespace qv {
namespace tree_state_test {

namespace fs = std::filesystem;
namespace pb = proto::local_working_copy;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

RepoPath rp(const std::string& text) { return repo_path_from_internal_string(text); }

// Gives each test its own directory and store. The state directory is made up front because save()
// creates its temporary file inside it, while the tree_state file is left for the test to make.
class TreeStateTest : public ::testing::Test {
 protected:
  TreeStateTest() : store(testing::make_memory_store().store) {
    fs::create_directories(state_dir());
  }

  fs::path state_dir() const { return temp / "state"; }
  fs::path file() const { return state_dir() / "tree_state"; }
  // Uses the default settings, so the executable-bit rule is Auto and depends on the file system
  // of the temporary directory.
  TreeState load() { return load_tree_state(store, temp.path(), state_dir(), {}); }
  // Goes around TreeState::save, so a test can store messages that save would not produce.
  void write_stored(const pb::TreeState& stored) { write_file(file(), proto::encode(stored)); }
  pb::TreeState read_stored() const { return proto::decode<pb::TreeState>(read_file(file())); }
  // Shows the file by the schema's field names, which makes a field that was left out visible as
  // missing text.
  std::string protoc_text() const {
    return proto::testing::protoc_decode("local_working_copy.proto", "qv.working_copy.TreeState",
                                         read_file(file()));
  }
  std::string empty_tree() const { return std::string(store->empty_tree_id().byte_string()); }

  TempDir temp;
  std::shared_ptr<Store> store;
};

TEST_F(TreeStateTest, MissingFileIsCreatedEmpty) {
  const TreeState state = load();
  EXPECT_EQ(state.tree().tree_ids(), store->empty_merged_tree_id());
  EXPECT_TRUE(state.file_states().entries().empty());
  EXPECT_EQ(state.sparse_patterns(), std::vector<RepoPath>{RepoPath()});
  // The save inside the load looked for the old file's time before there was a file, which gives
  // 0.
  EXPECT_EQ(state.state_file_mtime(), 0);
  EXPECT_TRUE(state.symlinks_supported());
  // Auto finds that the temporary directory keeps an executable bit, so this test needs a file
  // system that does.
  EXPECT_TRUE(state.respect_exec_bit());
  const pb::TreeState stored = read_stored();
  EXPECT_EQ(stored.tree_ids, std::vector<std::string>{empty_tree()});
  EXPECT_TRUE(stored.is_file_states_sorted);
  const std::string text = protoc_text();
  // The root prefix is written out, although a file without the field would load the same way.
  EXPECT_NE(text.find("sparse_patterns {\n  prefixes: \"\"\n}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("is_file_states_sorted: true"), std::string::npos) << text;
  EXPECT_EQ(text.find("legacy_tree_id"), std::string::npos) << text;
  // A clock that was never set leaves no field behind.
  EXPECT_EQ(text.find("watchman_clock"), std::string::npos) << text;
}

TEST_F(TreeStateTest, SymlinkProbeCanBeTurnedOff) {
  // Must exist before the load, because the answer is copied into the state when the state is
  // built. It goes back to its former value at the end of the test.
  const ScopedSymlinkSupport off(false);
  EXPECT_FALSE(load().symlinks_supported());
}

TEST_F(TreeStateTest, LegacyTreeIdLoadsAndIsWrittenBackAsTreeIds) {
  pb::TreeState stored;
  // With no tree ids in the message, the loader falls back to this one.
  stored.legacy_tree_id = empty_tree();
  write_stored(stored);
  TreeState state = load();
  EXPECT_EQ(state.tree().tree_ids(), store->empty_merged_tree_id());
  EXPECT_FALSE(conflict_labels_present(state.tree().labels()));
  // Absent sparse patterns mean the root.
  EXPECT_EQ(state.sparse_patterns(), std::vector<RepoPath>{RepoPath()});
  // Saving writes the ids of the tree in memory, so the file changes to the newer field without a
  // separate conversion step.
  state.save();
  const pb::TreeState saved = read_stored();
  EXPECT_TRUE(saved.legacy_tree_id.empty());
  EXPECT_EQ(saved.tree_ids, std::vector<std::string>{empty_tree()});
}

TEST_F(TreeStateTest, UnsortedEntriesAreSortedAndUnknownTypesSurvive) {
  pb::TreeState stored;
  stored.tree_ids = {empty_tree()};
  // Listed out of order without claiming to be sorted, so the loader has to sort them. Type 9 is
  // not one the program knows.
  stored.file_states = {{"a-b", pb::FileState{1, 2, static_cast<pb::FileType>(9), {}}},
                        {"a/b", pb::FileState{3, 4, pb::FileType::Conflict, {}}},
                        {"a", pb::FileState{5, 6, pb::FileType::Executable, {}}}};
  stored.sparse_patterns = pb::SparsePatterns{};
  write_stored(stored);
  TreeState state = load();
  // A list that is present but empty replaces the default root prefix with nothing.
  EXPECT_TRUE(state.sparse_patterns().empty());
  // The unknown type reads as a plain file that is not executable, yet the stored entry keeps its
  // number, which the saved text shows further down.
  EXPECT_EQ(state.file_states().file_state(rp("a-b"))->file_type, FileType::normal(false));
  EXPECT_EQ(state.file_states().file_state(rp("a/b"))->mtime, 3);
  EXPECT_EQ(state.file_states().file_state(rp("a"))->file_type, FileType::normal(true));
  state.save();
  const std::string text = protoc_text();
  // The closing quote keeps this search from matching the longer paths. The expected order is a,
  // a/b, a-b: paths compare by component, so what is inside a comes before its sibling a-b,
  // although '-' sorts before '/' as a byte.
  const std::size_t a = text.find("path: \"a\"");
  const std::size_t ab = text.find("path: \"a/b\"");
  const std::size_t a_b = text.find("path: \"a-b\"");
  EXPECT_TRUE(a < ab && ab < a_b) << text;
  EXPECT_NE(text.find("file_type: 9"), std::string::npos) << text;
  EXPECT_NE(text.find("file_type: Conflict"), std::string::npos) << text;
  EXPECT_NE(text.find("is_file_states_sorted: true"), std::string::npos) << text;
  // An empty list of prefixes is still written.
  EXPECT_NE(text.find("sparse_patterns {\n}"), std::string::npos) << text;
}

TEST_F(TreeStateTest, ConflictLabelsRoundTrip) {
  const TreeId t = store->empty_tree_id();
  pb::TreeState stored;
  // Three ids make a conflict of two sides and one base; all three may be the same tree.
  stored.tree_ids = {empty_tree(), empty_tree(), empty_tree()};
  stored.conflict_labels = {"left", "base", "right"};
  // This clock is a number; the truncation test stores one made of text.
  stored.watchman_clock = proto::WatchmanClock{int64_t{42}};
  write_stored(stored);
  TreeState state = load();
  EXPECT_EQ(state.tree().tree_ids(), TermMerge<TreeId>::from_terms({t, t, t}));
  EXPECT_EQ(conflict_labels_to_vec(state.tree().labels()),
            (std::vector<std::string>{"left", "base", "right"}));
  EXPECT_EQ(state.watchman_clock(), stored.watchman_clock);
  state.save();
  EXPECT_EQ(read_stored().conflict_labels, stored.conflict_labels);
  EXPECT_EQ(read_stored().watchman_clock, stored.watchman_clock);

  // A single label, or labels that are all empty, mean no labels; a resolved tree writes none.
  for (const std::vector<std::string>& labels :
       {std::vector<std::string>{"only"}, std::vector<std::string>{"", "", ""}}) {
    // The message still has three tree ids. One label passes the count check and is then ignored;
    // three empty ones match the count and are dropped when the labels are normalized.
    stored.conflict_labels = labels;
    write_stored(stored);
    EXPECT_FALSE(conflict_labels_present(load().tree().labels()));
  }
  // The state still holds the labels of the first load. Setting a tree replaces them too, because
  // they are part of the tree.
  state.set_tree(store->empty_merged_tree());
  state.save();
  EXPECT_EQ(protoc_text().find("conflict_labels"), std::string::npos);
}

TEST_F(TreeStateTest, DamagedFilesAreDecodeErrors) {
  const std::string t = empty_tree();
  // Starts from a message that would load, so that each case breaks just the rule it is named
  // after.
  const auto with = [&](auto change) {
    pb::TreeState stored;
    stored.tree_ids = {t};
    stored.is_file_states_sorted = true;
    change(stored);
    return proto::encode(stored);
  };
  // The state is present with default values, so only the path or the order can be at fault.
  const auto entry = [](std::string path) {
    return pb::FileStateEntry{std::move(path), pb::FileState{}};
  };
  // The first case is raw bytes that end in the middle of a number and fail in the decoder. The
  // others decode well and fail in the checks that follow.
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"bad varint", std::string("\x30\xff", 2)},
      {"no tree id", with([](pb::TreeState& s) { s.tree_ids.clear(); })},
      {"even tree ids", with([&](pb::TreeState& s) {
         s.tree_ids = {t, t};
       })},
      {"two labels for three ids", with([&](pb::TreeState& s) {
         s.tree_ids = {t, t, t}, s.conflict_labels = {"a", "b"};
       })},
      {"three labels for one id", with([&](pb::TreeState& s) {
         // The single tree id from the base message stays, so three labels face one term.
         s.conflict_labels = {"a", "b", "c"};
       })},
      {"empty path", with([&](pb::TreeState& s) { s.file_states = {entry("")}; })},
      {"leading slash", with([&](pb::TreeState& s) { s.file_states = {entry("/a")}; })},
      {"double slash", with([&](pb::TreeState& s) { s.file_states = {entry("a//b")}; })},
      {"no state", with([&](pb::TreeState& s) {
         // Written out in full because the helper above always supplies a state.
         s.file_states = {{"a", std::nullopt}};
       })},
      {"out of order", with([&](pb::TreeState& s) {
         // This is byte order but not path order, and the message claims to be sorted.
         s.file_states = {entry("a-b"), entry("a/b")};
       })},
      {"twice", with([&](pb::TreeState& s) {
         s.file_states = {entry("a"), entry("a")};
       })},
      {"twice unsorted", with([&](pb::TreeState& s) {
         // Sorting gives a, b, b, so the repeated path is found although its entries were not
         // neighbours in the file.
         s.is_file_states_sorted = false;
         s.file_states = {entry("b"), entry("a"), entry("b")};
       })},
      {"sparse prefix",
       with([&](pb::TreeState& s) { s.sparse_patterns = pb::SparsePatterns{{"a/"}}; })},
  };
  for (const auto& c : cases) {
    write_file(file(), c.bytes);
    try {
      (void)load();
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const TreeStateFileError& e) {
      EXPECT_EQ(e.kind(), TreeStateFileErrorKind::DecodeTreeState) << c.name;
      EXPECT_EQ(e.message(), "Decoding tree state from " + file().string()) << c.name;
      // Adding the advice must keep the type of the cause, not only its text.
      EXPECT_NE(dynamic_cast<const proto::DecodeError*>(e.cause()), nullptr) << c.name;
      // Each says what to do about the file it names.
      EXPECT_TRUE(std::string_view(e.cause()->what())
                      .ends_with("; remove the file to start the working copy's record afresh "
                                 "(the next snapshot then reads every file again)"))
          << c.name << ": " << e.cause()->what();
    }
  }
}

// A tree id of another length than the store's names no tree the store can hold: the file is
// refused as damaged, saying how to recover, and a new one is made once it is removed.
TEST_F(TreeStateTest, TreeIdsOfTheWrongLengthAreRefused) {
  const std::string t = empty_tree();
  // Taken from the store, so the expected texts hold for any id length.
  const std::string len = std::to_string(t.size());
  // In the second case only the middle id is too long, which shows that the ids after the first
  // are checked too; three of them keep the count odd, so the length is what fails. The third has
  // no tree ids, so the legacy id, one byte short, is measured instead.
  const struct {
    std::string name;
    std::vector<std::string> tree_ids;
    std::string legacy_tree_id;
    std::string what;
  } cases[] = {
      {"cut", {t.substr(0, 3)}, "", "tree id of 3 bytes, where the store's have " + len},
      {"long",
       {t, t + "x", t},
       "",
       "tree id of " + std::to_string(t.size() + 1) + " bytes, where the store's have " + len},
      {"legacy",
       {},
       t.substr(1),
       "tree id of " + std::to_string(t.size() - 1) + " bytes, where the store's have " + len},
      {"none", {}, "", "no tree id"},
  };
  for (const auto& c : cases) {
    pb::TreeState stored;
    stored.tree_ids = c.tree_ids;
    stored.legacy_tree_id = c.legacy_tree_id;
    write_file(file(), proto::encode(stored));
    try {
      (void)load();
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const TreeStateFileError& e) {
      // Compares the whole chain, so an extra or missing link between the two messages fails as
      // well.
      EXPECT_EQ(error_chain(e),
                (std::vector<std::string>{
                    "Decoding tree state from " + file().string(),
                    "failed to decode Protobuf message: invalid tree state: " + c.what +
                        "; remove the file to start the working copy's record afresh (the next "
                        "snapshot then reads every file again)"}))
          << c.name;
    }
  }
  // The last refused file is still there, since a failed load leaves it alone.
  fs::remove(file());
  EXPECT_EQ(load().tree().tree_ids(), store->empty_merged_tree_id());
}

TEST_F(TreeStateTest, EveryTruncationLoadsOrFailsCleanly) {
  pb::TreeState stored;
  stored.tree_ids = {empty_tree()};
  // A negative time and the nested conflict data give the cuts more kinds of places to fall in.
  stored.file_states = {
      {"a/b", pb::FileState{-5, 10, pb::FileType::Executable, pb::MaterializedConflictData{7}}}};
  stored.sparse_patterns = pb::SparsePatterns{{"a"}};
  stored.watchman_clock = proto::WatchmanClock{std::string("c:1")};
  stored.is_file_states_sorted = true;
  const std::string bytes = proto::encode(stored);
  // Runs from an empty file, which decodes but has no tree id, up to the whole message. A cut
  // between two fields can leave a shorter message that still loads, so both results are accepted.
  // An exception of another type is not caught and fails the test.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    write_file(file(), bytes.substr(0, cut));
    try {
      (void)load();
    } catch (const TreeStateFileError& e) {
      EXPECT_EQ(e.kind(), TreeStateFileErrorKind::DecodeTreeState) << cut;
    }
  }
}

// A file that cannot be read names itself, and its cause says what to do about it; once it is
// removed, a new one is made.
TEST_F(TreeStateTest, UnreadableFilesSayWhatToDoAboutThem) {
  const std::string afresh =
      " to start the working copy's record afresh (the next snapshot then reads every file again)";
  // The link points at nothing. If it were followed, the open would report a missing file and the
  // load would make a new one instead of failing.
  const struct {
    const char* name;
    std::function<void()> make;
    std::string cause;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(temp / "elsewhere", file()); },
       "The file is a symbolic link, which is not followed; remove the link" + afresh},
      {"a directory", [&] { fs::create_directory(file()); },
       "Is a directory; remove the directory" + afresh},
      {"no permission",
       [&] {
         // There must be a file to take the permissions from. Its message has no tree id and would
         // be refused as damaged, so the expected read error also shows that the open failed
         // first.
         write_stored(pb::TreeState{});
         fs::permissions(file(), fs::perms::none);
       },
       "Permission denied; make the file readable and writable for you again, or remove it" +
           afresh},
  };
  for (const auto& c : cases) {
    // Permissions do not keep root out.
    if (std::string_view(c.name) == "no permission" && ::geteuid() == 0) continue;
    SCOPED_TRACE(c.name);
    c.make();
    try {
      (void)load();
      ADD_FAILURE() << "loaded";
    } catch (const TreeStateFileError& e) {
      EXPECT_EQ(e.kind(), TreeStateFileErrorKind::ReadTreeState);
      EXPECT_EQ(error_chain(e),
                (std::vector<std::string>{"Reading tree state from " + file().string(), c.cause}));
    }
    // Removes the link itself, the empty directory or the unreadable file; the last needs rights
    // on the directory, not on the file.
    fs::remove(file());
    EXPECT_EQ(load().tree().tree_ids(), store->empty_merged_tree_id());
    // The load just made a new file, and the next case needs the place empty.
    fs::remove(file());
  }
}

TEST_F(TreeStateTest, ReadWriteAndPersistFailures) {
  // A link at the file's place is not followed.
  fs::create_symlink(temp / "elsewhere", file());
  try {
    (void)load();
    ADD_FAILURE() << "loaded through a link";
  } catch (const TreeStateFileError& e) {
    EXPECT_EQ(e.kind(), TreeStateFileErrorKind::ReadTreeState);
    EXPECT_EQ(e.message(), "Reading tree state from " + file().string());
  }
  fs::remove(file());

  TreeState state = load();
  // The target is a directory: the move fails, the old entry stays and no temporary file is left.
  fs::remove(file());
  fs::create_directory(file());
  // Lets the end of this step show that the directory's content was left alone.
  write_file(file() / "keep", "x");
  try {
    state.save();
    ADD_FAILURE() << "saved onto a directory";
  } catch (const TreeStateFileError& e) {
    EXPECT_EQ(e.kind(), TreeStateFileErrorKind::PersistTreeState);
    EXPECT_EQ(e.message(), "Persisting tree state to file " + file().string());
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(state_dir()))
    names.push_back(entry.path().filename().string());
  // The directory is the only entry left, so the temporary file went away when the move failed.
  EXPECT_EQ(names, std::vector<std::string>{"tree_state"});
  EXPECT_TRUE(fs::exists(file() / "keep"));

  // The state in memory still points at this directory. With no place for a temporary file, the
  // save fails in its first step, and the error names the directory instead of the file.
  fs::remove_all(state_dir());
  try {
    state.save();
    ADD_FAILURE() << "saved without a state directory";
  } catch (const TreeStateFileError& e) {
    EXPECT_EQ(e.kind(), TreeStateFileErrorKind::WriteTreeState);
    EXPECT_EQ(e.message(), "Writing tree state to temporary file " + state_dir().string());
  }
}

TEST_F(TreeStateTest, StateFileMtimeIsTheReplacedFilesTime) {
  TreeState state = init_tree_state(store, temp.path(), state_dir(), {});
  // There was no file to look at when the first save read the time.
  EXPECT_EQ(state.state_file_mtime(), 0);
  // Give the file a known time before the epoch; the next save observes it before replacing it.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {-2, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  state.save();
  EXPECT_EQ(state.state_file_mtime(), -1500);
  // The load sees the file that the save put in place, whose time is the present one.
  EXPECT_EQ(load().state_file_mtime() > 0, true);
}

}  // namespace tree_state_test
}  // namespace qv
