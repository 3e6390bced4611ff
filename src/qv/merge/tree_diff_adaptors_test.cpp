/*
 * Tests of the reshaped diff streams against trees built in an in-memory store. Each test drains a
 * stream into a list of short strings and compares the whole list, so the order of entries is
 * checked along with their values. Read failures are set up by marking one directory's id as
 * failing in the backend and then clearing the store's caches. The copy tests also build record
 * sets, both through add() and with positions written by hand.
 */
#include "qv/merge/tree_diff_adaptors.h"

#include <gtest/gtest.h>

#include "qv/merge/tree_test_util.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::conflicted_tree;
using testing::Files;
using testing::resolved_tree;
using testing::rp;

class TreeDiffAdaptorsTest : public testing::MemoryStoreTest {
 protected:
  std::vector<std::string> entries(std::unique_ptr<TreeDiffStream> stream) {
    std::vector<std::string> out;
    while (auto entry = stream->next()) {
      out.push_back(std::string(entry->path.as_internal_string()) +
                    describe_sides(entry->path, entry->values));
    }
    // A drained stream must stay drained. This matters for the working-copy stream, which may give
    // out a held file after its raw stream has already ended.
    EXPECT_FALSE(stream->next().has_value());
    return out;
  }

  // "target<source(kind):before>after"; the before side is described at the source path.
  std::vector<std::string> copies(std::unique_ptr<CopyAwareDiffStream> stream) {
    std::vector<std::string> out;
    while (auto entry = stream->next()) {
      std::string line(entry->path.target.as_internal_string());
      if (entry->path.source) {
        line += "<" + std::string(entry->path.source->path.as_internal_string()) +
                (entry->path.source->kind == CopyKind::Renamed ? "(renamed)" : "(copied)");
      }
      out.push_back(line + describe_sides(diff_entry_source_path(entry->path), entry->values));
    }
    EXPECT_FALSE(stream->next().has_value());
    return out;
  }

  CopyRecordSet records(const std::vector<std::pair<std::string, std::string>>& pairs) {
    CopyRecordSet set;
    for (const auto& [source, target] : pairs) {
      // The pairs are written source first, but CopyRecord takes the target first. The ids are
      // left at their defaults, as the adaptor uses only the two paths.
      set.add(CopyRecord{rp(target), CommitId(), rp(source), FileId(), CommitId()});
    }
    return set;
  }

  // A member, so that it outlives the streams that borrow it.
  const EverythingMatcher everything;
};

TEST_F(TreeDiffAdaptorsTest, EntriesAndWorkingCopyOrder) {
  struct Case {
    std::string name;
    Files before, after;
    std::vector<std::string> entries;
    std::vector<std::string> working_copy;
  };
  // The last case has a-b follow the removed directory a. It shares the leading letter but is not
  // below a, so it must release the held file: the comparison goes by path components, not by
  // characters.
  const std::vector<Case> cases = {
      {"directories disappear",
       {{"d/e/f", "1"}, {"g", "1"}},
       {{"d/e/f", "2"}, {"g", "2"}},
       {"d/e/f:1>2", "g:1>2"},
       {"d/e/f:1>2", "g:1>2"}},
      {"a file replaced by a directory",
       {{"a", "file"}},
       {{"a/x", "x"}},
       {"a:file>-", "a/x:->x"},
       {"a:file>-", "a/x:->x"}},
      {"a directory replaced by a file, at the end",
       {{"a/x", "x"}},
       {{"a", "file"}},
       {"a:->file", "a/x:x>-"},
       {"a/x:x>-", "a:->file"}},
      {"a directory replaced by a file, before later paths",
       {{"a/x", "x"}, {"a/y/z", "z"}, {"a-b", "1"}, {"b", "1"}},
       {{"a", "file"}, {"a-b", "2"}, {"b", "2"}},
       {"a:->file", "a/x:x>-", "a/y/z:z>-", "a-b:1>2", "b:1>2"},
       {"a/x:x>-", "a/y/z:z>-", "a:->file", "a-b:1>2", "b:1>2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MergedTree before = resolved_tree(store, c.before);
    const MergedTree after = resolved_tree(store, c.after);
    EXPECT_EQ(entries(tree_diff_entries_stream(before, after, everything)), c.entries);
    EXPECT_EQ(entries(working_copy_tree_diff_stream(before, after, everything)), c.working_copy);
  }

  // A conflict of a file and a tree is file-like and passes whole, tree terms included.
  const MergedTree mixed =
      conflicted_tree(store, {{{"p", "file"}}, {{"p/q", "0"}}, {{"p/q", "1"}}});
  const MergedTree plain = resolved_tree(store, {{"p", "file"}});
  EXPECT_EQ(entries(tree_diff_entries_stream(mixed, plain, everything)),
            (std::vector<std::string>{"p:conflict>file"}));
  EXPECT_EQ(entries(working_copy_tree_diff_stream(mixed, plain, everything)),
            (std::vector<std::string>{"p:conflict>file"}));
}

TEST_F(TreeDiffAdaptorsTest, WorkingCopyOrderPassesErrorsAfterTheHeldFile) {
  // The held file a and the unreadable directory b are neighbours, so the error is what forces a
  // out of its hold.
  const MergedTree before = resolved_tree(store, {{"a/x", "x"}, {"b/f", "1"}});
  const MergedTree after = resolved_tree(store, {{"a", "file"}, {"b/f", "2"}});
  const StoreTree root = store->read_tree(RepoPath(), after.tree_ids().terms()[0]);
  // Only the second tree's b fails; its id differs from the first tree's because b/f has other
  // content.
  backend->fail_tree(root.value("b")->as_tree()->id);
  // Without this, b could be served from the cache and the failure would not show.
  store->clear_caches();
  EXPECT_EQ(entries(working_copy_tree_diff_stream(before, after, everything)),
            (std::vector<std::string>{"a/x:x>-", "a:->file", "b!"}));
  store->clear_caches();
  // The entries stream holds nothing back, so a comes before a/x here while the error keeps its
  // place at the end.
  EXPECT_EQ(entries(tree_diff_entries_stream(before, after, everything)),
            (std::vector<std::string>{"a:->file", "a/x:x>-", "b!"}));
}

TEST_F(TreeDiffAdaptorsTest, CopiesAndRenames) {
  struct Case {
    std::string name;
    Files before, after;
    std::vector<std::pair<std::string, std::string>> records;  // (source, target)
    std::vector<std::string> expected;
  };
  // In the third case a changes from a file to a directory. The entries stream shows that as a
  // removal, which is dropped in favour of the target, and since a directory is not file-like the
  // kind is a rename.
  const std::vector<Case> cases = {
      {"a rename reports the target only",
       {{"a", "content"}, {"z", "1"}},
       {{"b", "content"}, {"z", "2"}},
       {{"a", "b"}},
       {"b<a(renamed):content>content", "z:1>2"}},
      {"a copy keeps the source's own change",
       {{"a", "content"}},
       {{"a", "changed"}, {"b", "content"}},
       {{"a", "b"}},
       {"a:content>changed", "b<a(copied):content>content"}},
      {"a source that became a directory was renamed",
       {{"a", "content"}},
       {{"a/inner", "x"}, {"b", "content"}},
       {{"a", "b"}},
       {"a/inner:->x", "b<a(renamed):content>content"}},
      {"a record position past the list is no record",
       {{"a", "content"}},
       {{"b", "content"}},
       {},
       {"a:content>-", "b:->content"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Named because the stream keeps a pointer to the set and must not outlive it.
    const CopyRecordSet set = records(c.records);
    EXPECT_EQ(copies(tree_diff_stream_with_copies(resolved_tree(store, c.before),
                                                  resolved_tree(store, c.after), everything, set)),
              c.expected);
  }

  // The list is empty, so position 0 is just past its end and 5 is well past it. Both lookups find
  // a position yet yield no record, and the removal and the addition are reported separately.
  CopyRecordSet dangling;
  dangling.by_target.emplace(rp("b"), 0);
  dangling.by_source.emplace(rp("a"), 5);
  EXPECT_EQ(copies(tree_diff_stream_with_copies(resolved_tree(store, {{"a", "content"}}),
                                                resolved_tree(store, {{"b", "content"}}),
                                                everything, dangling)),
            (std::vector<std::string>{"a:content>-", "b:->content"}));
}

// A deleted copy source is reported through its target only while the target is matched;
// otherwise the deletion would be lost.
TEST_F(TreeDiffAdaptorsTest, SourceDeletionStaysWhenTheTargetIsNotMatched) {
  const MergedTree before = resolved_tree(store, {{"a", "content"}});
  const MergedTree after = resolved_tree(store, {{"b", "content"}});
  const CopyRecordSet set = records({{"a", "b"}});
  // The record for a is found, but its target b is not matched and will have no entry, so the
  // removal of a has to stay.
  FilesMatcher only_a(std::vector<RepoPath>{rp("a")});
  EXPECT_EQ(copies(tree_diff_stream_with_copies(before, after, only_a, set)),
            (std::vector<std::string>{"a:content>-"}));
  // With b matched as well, the same removal is folded into b's entry.
  FilesMatcher both(std::vector<RepoPath>{rp("a"), rp("b")});
  EXPECT_EQ(copies(tree_diff_stream_with_copies(before, after, both, set)),
            (std::vector<std::string>{"b<a(renamed):content>content"}));
}

TEST_F(TreeDiffAdaptorsTest, CopyTargetsKeepTheirSourceOnErrors) {
  const MergedTree before = resolved_tree(store, {{"src/a", "content"}, {"t/b", "old"}});
  const MergedTree after = resolved_tree(store, {{"t/b", "content"}});
  // t/b exists on both sides, so its own diff entry is readable; only the lookup of src/a goes
  // through the failing directory.
  const CopyRecordSet set = records({{"src/a", "t/b"}});
  // The source's directory cannot be read: the target's entry carries the error.
  const StoreTree root = store->read_tree(RepoPath(), before.tree_ids().terms()[0]);
  backend->fail_tree(root.value("src")->as_tree()->id);
  store->clear_caches();
  // One failing directory gives two errors: src from the diff's own walk, and t/b from the source
  // lookup. The kind reads as copied because the lookup failed before a rename could be
  // recognised.
  EXPECT_EQ(copies(tree_diff_stream_with_copies(before, after, everything, set)),
            (std::vector<std::string>{"src!", "t/b<src/a(copied)!"}));
}

}  // namespace
}  // namespace qv
