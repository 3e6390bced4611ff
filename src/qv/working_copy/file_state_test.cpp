/*
 * Builds small tables from hand-written stored entries and checks sorting, range look-ups, type
 * conversion and batch merging, then time truncation on its own. Paths are chosen so that
 * component order and plain byte order disagree. Tables built with `true` are not sorted, so their
 * entries must be listed in component order.
 */
#include "qv/working_copy/file_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace file_state_test {

namespace pb = proto::local_working_copy;

RepoPath rp(const std::string& text) { return repo_path_from_internal_string(text); }

// Size is zero and conflict data absent, so entries differ only in what a test passes in.
pb::FileStateEntry entry(const std::string& path, pb::FileType type = pb::FileType::Normal,
                         int64_t mtime = 1) {
  return {path, pb::FileState{mtime, 0, type, {}}};
}

std::vector<std::string> paths(const FileStates& states) {
  std::vector<std::string> out;
  for (const auto& e : states) out.push_back(e.path);
  return out;
}

TEST(FileStateTableTest, SortsUnsortedEntriesInComponentOrderAndFindsThem) {
  const FileStateTable table({entry("a-b"), entry("ab"), entry("a/x"), entry("a"), entry("a.b")},
                             false);
  // Byte order would put a-b and a.b before a/x, since "-" and "." have lower codes than "/".
  // Component order compares "a" first and keeps a/x next to its parent.
  EXPECT_EQ(paths(table.all()), (std::vector<std::string>{"a", "a/x", "a-b", "a.b", "ab"}));
  for (const char* p : {"a", "a/x", "a-b", "a.b", "ab"}) EXPECT_TRUE(table.has_file_state(rp(p))) << p;
  EXPECT_FALSE(table.has_file_state(rp("a/y")));
  EXPECT_FALSE(table.has_file_state(rp("b")));
}

TEST(FileStateTableTest, EntriesUnderKeepsADirectoryAndItsContents) {
  const FileStateTable table(
      {entry("a"), entry("a/x"), entry("a/y/z"), entry("a-b"), entry("ab"), entry("b")}, true);
  // a-b and ab share the prefix "a" but are not below it.
  EXPECT_EQ(paths(table.entries_under(rp("a"))), (std::vector<std::string>{"a", "a/x", "a/y/z"}));
  // No entry exists for a/y itself; the range starts at its first descendant.
  EXPECT_EQ(paths(table.entries_under(rp("a/y"))), (std::vector<std::string>{"a/y/z"}));
  EXPECT_EQ(paths(table.entries_under(RepoPath())).size(), 6u);
  EXPECT_TRUE(table.entries_under(rp("c")).empty());
  // Look-ups work inside a narrowed range.
  const FileStates under = table.entries_under(rp("a"));
  EXPECT_TRUE(under.has_file_state(rp("a/y/z")));
  // The full table holds a-b, so this shows the search stays within the narrowed run.
  EXPECT_FALSE(under.has_file_state(rp("a-b")));
}

TEST(FileStateTableTest, StoredTypesConvertAndUnknownNumbersStayAsStored) {
  // 9 plays the part of a type number outside the known set. It reads as a plain file, yet the
  // last check finds it unchanged in storage.
  const FileStateTable table({entry("c", pb::FileType::Conflict), entry("e", pb::FileType::Executable),
                              entry("l", pb::FileType::Symlink), entry("n", pb::FileType::Normal),
                              entry("s", pb::FileType::GitSubmodule),
                              entry("u", static_cast<pb::FileType>(9))},
                             true);
  const struct {
    const char* path;
    FileType type;
    std::optional<bool> exec;
  } cases[] = {
      {"c", FileType::normal(false), false}, {"e", FileType::normal(true), true},
      {"l", FileType::symlink(), std::nullopt}, {"n", FileType::normal(false), false},
      {"s", FileType::git_submodule(), std::nullopt}, {"u", FileType::normal(false), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.file_state(rp(c.path))->file_type, c.type) << c.path;
    EXPECT_EQ(table.recorded_exec_bit(rp(c.path)), c.exec) << c.path;
  }
  EXPECT_EQ(table.recorded_exec_bit(rp("zz")), std::nullopt);
  EXPECT_EQ(table.entries()[5].state->file_type, static_cast<pb::FileType>(9));
}

TEST(FileStateTableTest, ApplyFileStateChangesMergesInPathOrder) {
  FileStateTable table({entry("a"), entry("a/x"), entry("b"), entry("c")}, true);
  // Has to be a copy: entries() returns a reference, and comparing the table with itself would
  // prove nothing.
  const std::vector<pb::FileStateEntry> before = table.entries();
  table.apply_file_state_changes({}, {});
  EXPECT_EQ(table.entries(), before);

  const FileState exec{FileType::normal(true), 5, 7, MaterializedConflictData{11}};
  const FileState link{FileType::symlink(), 6, 1, {}};
  // a/x is both changed and deleted, b is only deleted, and zz names no entry. a-b lands between
  // old entries, while d is added after the old ones have run out.
  table.apply_file_state_changes(
      {{rp("a/x"), exec}, {rp("a-b"), link}, {rp("d"), FileState::placeholder()}},
      {rp("a/x"), rp("b"), rp("zz")});
  EXPECT_EQ(paths(table.all()), (std::vector<std::string>{"a", "a/x", "a-b", "c", "d"}));
  EXPECT_EQ(table.file_state(rp("a/x")), exec);  // changed beats deleted
  EXPECT_EQ(table.file_state(rp("a-b")), link);
  // Index 1 is a/x in the merged order; the stored form is checked here as well as the converted
  // one.
  EXPECT_EQ(table.entries()[1].state->file_type, pb::FileType::Executable);
  EXPECT_EQ(table.entries()[1].state->materialized_conflict_data->conflict_marker_len, 11u);
}

TEST(FileStateTest, MillisSinceEpochTruncatesTowardZero) {
  // Rounding down would give -2 here.
  EXPECT_EQ(millis_since_epoch({-1, 998'500'000}), -1);  // -1.5 ms
  EXPECT_EQ(millis_since_epoch({-2, 0}), -2000);
  EXPECT_EQ(millis_since_epoch({1, 999'999'999}), 1999);
  EXPECT_EQ(millis_since_epoch({0, 0}), 0);
  // At either extreme, seconds times 1000 no longer fits 64 bits, so the result is empty instead
  // of wrapped.
  EXPECT_EQ(millis_since_epoch({std::numeric_limits<time_t>::max(), 0}), std::nullopt);
  EXPECT_EQ(millis_since_epoch({std::numeric_limits<time_t>::min(), 0}), std::nullopt);
}

}  // namespace file_state_test
}  // namespace qv
