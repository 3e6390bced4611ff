/*
 * Exercises lookups and walks on stored trees against an in-memory backend whose call counter and
 * read log show which directories were fetched. The fixture builds a small tree through
 * TreeBuilder, reads back its root, then clears the store's caches and the counter, so that what
 * is measured later comes from the test body. The tests go from single names through subtrees and
 * paths to the walk under a matcher, and end with a walk whose read fails.
 */
#include "qv/store/store_tree.h"

#include <gtest/gtest.h>

#include "qv/store/store.h"
#include "qv/store/tree_builder.h"
#include "support/memory_backend.h"

namespace qv {
namespace store_tree_test {

using testing::make_memory_store;
using testing::MemoryBackend;

RepoPath p(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }
RepoPathComponent c(std::string_view text) { return repo_path_component_new(std::string(text)); }

// The content serves directly as the file id, so no file has to be written to the store and
// different contents give unequal values.
TreeValue file(std::string_view content) {
  return TreeValue::File{FileId(as_byte_view(content)), false, CopyId()};
}

class StoreTreeTest : public ::testing::Test {
 protected:
  StoreTreeTest() {
    auto made = make_memory_store();
    store = made.store;
    backend = made.backend;
    TreeBuilder builder(store, store->empty_tree_id());
    // The directories a, a/b and b are not set themselves; the builder creates them as missing
    // parents.
    for (std::string_view path : {"a/b/c", "a/d", "b/e", "f"}) builder.set(p(path), file(path));
    builder.set(p("l"), TreeValue::Symlink{SymlinkId(as_byte_view("target"))});
    root = store->read_tree(RepoPath(), std::move(builder).write_tree());
    // `root` holds its own shared record, so the root needs no further read, while subtrees must
    // come from the backend again.
    store->clear_caches();
    backend->read_tree_calls = 0;
  }

  std::shared_ptr<Store> store;
  MemoryBackend* backend;
  StoreTree root;
};

TEST_F(StoreTreeTest, ValueLooksUpOneName) {
  struct Case {
    std::string_view name;
    bool found;
  };
  // "c" exists further down and "a/b" is a path rather than a name, so neither is found; "0" sorts
  // before all entries and "z" after them, which covers both ends of a search.
  for (const Case& k : {Case{"a", true}, Case{"f", true}, Case{"0", false}, Case{"c", false},
                        Case{"z", false}, Case{"a/b", false}}) {
    EXPECT_EQ(root.value(k.name) != nullptr, k.found) << k.name;
  }
  EXPECT_EQ(*root.value("f"), file("f"));
  EXPECT_EQ(empty_tree_at_dir(store, p("x")).value("a"), nullptr);
  EXPECT_EQ(backend->read_tree_calls, 0);
}

TEST_F(StoreTreeTest, SubTrees) {
  std::optional<StoreTree> a = root.sub_tree(c("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->dir, p("a"));
  std::optional<StoreTree> ab = a->sub_tree(c("b"));
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->dir, p("a/b"));
  EXPECT_FALSE(root.sub_tree(c("f")));  // a file
  EXPECT_FALSE(root.sub_tree(c("l")));  // a symlink
  EXPECT_FALSE(root.sub_tree(c("missing")));

  struct Case {
    std::string_view path;
    std::optional<std::string_view> dir;
  };
  // A nullopt `dir` means that no tree is expected: a/b/c ends at a file, a/x/y breaks off at a
  // missing entry and f/g tries to pass through a file.
  for (const Case& k :
       {Case{"", ""}, Case{"a", "a"}, Case{"a/b", "a/b"}, Case{"a/b/c", std::nullopt},
        Case{"a/x/y", std::nullopt}, Case{"f/g", std::nullopt}}) {
    std::optional<StoreTree> found = root.sub_tree_recursive(p(k.path));
    ASSERT_EQ(found.has_value(), k.dir.has_value()) << k.path;
    if (found) {
      EXPECT_EQ(found->dir, p(*k.dir)) << k.path;
    }
  }
}

TEST_F(StoreTreeTest, PathValues) {
  // No parent entry holds the root's value, so it is made from the root's own id.
  EXPECT_EQ(root.path_value(RepoPath()), TreeValue(TreeValue::Tree{root.id}));
  EXPECT_EQ(root.path_value(p("a/b/c")), file("a/b/c"));
  EXPECT_EQ(root.path_value(p("a")), TreeValue(TreeValue::Tree{root.sub_tree(c("a"))->id}));
  EXPECT_EQ(root.path_value(p("f/g")), std::nullopt);  // below a file
  EXPECT_EQ(root.path_value(p("a/zz")), std::nullopt);
  EXPECT_EQ(root.path_value(p("q/r")), std::nullopt);
}

TEST_F(StoreTreeTest, PathValueOnlyOnARootTree) {
  StoreTree a = *root.sub_tree(c("a"));
  EXPECT_DEATH(a.path_value(p("b")), "assertion failed: self.dir.is_root\\(\\)");
}

// The walk yields non-tree entries in path order and reads only the directories the matcher
// leaves open.
TEST_F(StoreTreeTest, EntriesMatching) {
  struct Case {
    std::string name;
    std::shared_ptr<Matcher> matcher;
    std::vector<std::string> paths;
    std::vector<std::string> reads;
  };
  // The root never appears among the reads because its record is already in hand. In the "files"
  // case f therefore costs nothing and b is the one directory fetched.
  const std::vector<Case> cases = {
      {"everything",
       std::make_shared<EverythingMatcher>(),
       {"a/b/c", "a/d", "b/e", "f", "l"},
       {"a", "a/b", "b"}},
      {"a prefix",
       std::make_shared<PrefixMatcher>(std::vector<RepoPath>{p("a/b")}),
       {"a/b/c"},
       {"a", "a/b"}},
      {"files",
       std::make_shared<FilesMatcher>(std::vector<RepoPath>{p("f"), p("b/e")}),
       {"b/e", "f"},
       {"b"}},
      {"nothing", std::make_shared<NothingMatcher>(), {}, {}},
  };
  for (const Case& k : cases) {
    store->clear_caches();
    // The read log keeps growing from case to case, so a case compares just the part appended
    // after this index.
    const std::size_t reads_before = backend->tree_reads().size();
    std::vector<std::string> paths;
    TreeEntriesMatching walk = root.entries_matching(*k.matcher);
    while (auto entry = walk.next()) paths.emplace_back(entry->first.as_internal_string());
    EXPECT_EQ(paths, k.paths) << k.name;
    const std::vector<std::string> all = backend->tree_reads();
    EXPECT_EQ(std::vector<std::string>(all.begin() + reads_before, all.end()), k.reads) << k.name;
  }
}

TEST_F(StoreTreeTest, WalkReportsAFailedRead) {
  EverythingMatcher everything;
  TreeEntriesMatching walk = root.entries_matching(everything);
  // Creating the walk has read no subtree yet; the failure strikes when next() opens the first
  // one, a.
  backend->fail_reads = true;
  EXPECT_THROW(walk.next(), BackendError);
  // The walk does not resume at b after the throw, it reports its end.
  EXPECT_EQ(walk.next(), std::nullopt);
}

}  // namespace store_tree_test
}  // namespace qv
