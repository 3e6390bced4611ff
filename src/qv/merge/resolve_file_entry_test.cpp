#include "qv/merge/resolve_file_entry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_file_store.h"

namespace qv {
namespace {

using testing::file_id;

TreeValue file(std::uint8_t id, bool executable = false, std::uint8_t copy = 0) {
  return TreeValue::File{file_id(id), executable, CopyId(std::vector<std::uint8_t>{copy})};
}

TermMerge<const TreeValue*> refs(std::vector<const TreeValue*> terms) {
  return TermMerge<const TreeValue*>::from_terms(std::move(terms));
}

class ResolveFileEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.contents = {{1, "a\nb\nc\n"}, {2, "A\nb\nc\n"}, {3, "a\nb\nC\n"}, {4, "X\nb\nc\n"}};
  }
  std::optional<TreeValue> resolve(const TermMerge<const TreeValue*>& entry,
                                   FileMergeSettings settings = {}) {
    return resolve_file_entry_by_content(store, path, entry, settings);
  }

  testing::FakeFileStore store;
  const RepoPath path = repo_path_from_internal_string("dir/f");
};

TEST_F(ResolveFileEntryTest, MergesContentsAndWritesTheResult) {
  const TreeValue base = file(1, true, 7), left = file(2, true, 7), right = file(3, true, 7);
  const std::optional<TreeValue> merged = resolve(refs({&left, &base, &right}));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, file(100, true, 7));
  EXPECT_EQ(store.contents.at(100), "A\nb\nC\n");
  EXPECT_EQ(store.last_path, "dir/f");
  EXPECT_EQ(store.reads, (std::vector<std::uint8_t>{2, 1, 3}));
}

TEST_F(ResolveFileEntryTest, TrivialIdsReadNothing) {
  // Only the flag changed on one side and only the id on the other.
  const TreeValue base = file(1), left = file(1, true), right = file(2);
  EXPECT_EQ(resolve(refs({&left, &base, &right})), file(2, true));
  // Both sides made the same change of content (one also set the flag).
  const TreeValue same_exec = file(2, true), same = file(2);
  EXPECT_EQ(resolve(refs({&same_exec, &base, &same})), file(2, true));
  EXPECT_TRUE(store.reads.empty());
  EXPECT_TRUE(store.written.empty());
  // Under Keep the same change is merged by content, where it stays a conflict.
  EXPECT_EQ(resolve(refs({&same, &base, &same}), {FileMergeHunkLevel::Line, SameChange::Keep}),
            std::nullopt);
  EXPECT_EQ(store.reads.size(), 3u);
}

TEST_F(ResolveFileEntryTest, NoResolution) {
  const TreeValue base = file(1), left = file(2), right = file(3), other = file(4);
  const TreeValue link = TreeValue::Symlink{SymlinkId(std::vector<std::uint8_t>{9})};
  const TreeValue tree = TreeValue::Tree{TreeId(std::vector<std::uint8_t>{9})};
  const TreeValue copy_left = file(2, false, 5), copy_right = file(3, false, 6);
  const TreeValue copy_third = file(3, false, 8);
  struct Case {
    const char* name;
    TermMerge<const TreeValue*> entry;
  };
  const std::vector<Case> cases = {
      {"absent term", refs({&left, &base, nullptr})},
      {"symlink term", refs({&left, &base, &link})},
      {"tree term", refs({&tree, &base, &right})},
      {"contents conflict", refs({&left, &base, &other})},
      // The contents would merge, the copy ids do not.
      {"copy ids conflict", refs({&copy_left, &base, &copy_right})},
      {"five terms, copy ids conflict", refs({&copy_left, &base, &copy_right, &base, &copy_third})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve(c.entry), std::nullopt);
  }
  EXPECT_TRUE(store.written.empty());
}

TEST_F(ResolveFileEntryTest, CancelledTermsAreNotRead) {
  // [left - base + right - right + base]: the second side cancels out.
  const TreeValue base = file(1), left = file(2), right = file(3);
  EXPECT_EQ(resolve(refs({&left, &base, &right, &right, &base})), file(2));
  EXPECT_TRUE(store.reads.empty());
  // Entries that differ in the flag do not cancel, but their ids cancel before any read:
  // ids [2, 1, 3, 2, 4] simplify to [4, 1, 3].
  const TreeValue left_exec = file(2, true), other = file(4);
  EXPECT_EQ(resolve(refs({&left, &base, &right, &left_exec, &other})), file(100));
  EXPECT_EQ(store.reads, (std::vector<std::uint8_t>{4, 1, 3}));
  EXPECT_EQ(store.contents.at(100), "X\nb\nC\n");
}

TEST_F(ResolveFileEntryTest, ReadFailurePassesThroughAndWritesNothing) {
  const TreeValue base = file(1), left = file(2), right = file(3);
  store.open_failures[3] = std::make_exception_ptr(std::runtime_error("read failed"));
  EXPECT_THROW(resolve(refs({&left, &base, &right})), std::runtime_error);
  EXPECT_TRUE(store.written.empty());
}

}  // namespace
}  // namespace qv
