#include "qv/store/tree_builder.h"

#include <gtest/gtest.h>

#include <map>

#include "qv/store/store.h"
#include "qv/store/store_tree.h"
#include "support/memory_backend.h"

namespace qv {
namespace tree_builder_test {

using testing::make_memory_store;
using testing::MemoryBackend;

RepoPath p(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }

TreeValue file(std::string_view content) {
  return TreeValue::File{FileId(as_byte_view(content)), false, CopyId()};
}

// Every non-tree entry below `tree` as "path=content" (a symlink as "path->target").
std::vector<std::string> listing(const StoreTree& tree) {
  EverythingMatcher everything;
  std::vector<std::string> out;
  TreeEntriesMatching walk = tree.entries_matching(everything);
  while (auto entry = walk.next()) {
    const auto& [path, value] = *entry;
    std::string text(path.as_internal_string());
    if (const auto* f = value.as_file()) text += "=" + std::string(as_string_view(f->id.bytes()));
    if (const auto* s = value.as_symlink())
      text += "->" + std::string(as_string_view(s->id.bytes()));
    out.push_back(text);
  }
  return out;
}

class TreeBuilderTest : public ::testing::Test {
 protected:
  TreeBuilderTest() {
    auto made = make_memory_store();
    store = made.store;
    backend = made.backend;
  }

  // A tree holding the files of `files` (path -> content).
  TreeId make_tree(const std::map<std::string, std::string>& files) {
    TreeBuilder builder(store, store->empty_tree_id());
    for (const auto& [path, content] : files) builder.set(p(path), file(content));
    return std::move(builder).write_tree();
  }

  std::vector<std::string> list(const TreeId& id) {
    return listing(store->read_tree(RepoPath(), id));
  }

  // Counters from here on.
  void reset_counts() {
    store->clear_caches();
    backend->read_tree_calls = 0;
    backend->write_tree_calls = 0;
  }

  std::shared_ptr<Store> store;
  MemoryBackend* backend;
};

struct Edit {
  std::string path;
  // The new file content; nothing removes the path.
  std::optional<std::string> content;
};

// Each case applies its edits to one base tree and lists the result.
TEST_F(TreeBuilderTest, EditsGiveTheExpectedTrees) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> base;
    std::vector<Edit> edits;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"removing the only file of a directory removes the directory",
       {{"a/b/c", "1"}, {"x", "2"}},
       {{"a/b/c", std::nullopt}},
       {"x=2"}},
      {"removing the only entry of the root leaves an empty root",
       {{"x", "2"}},
       {{"x", std::nullopt}},
       {}},
      {"missing parent directories are created",
       {{"x", "2"}},
       {{"a/b/c", "1"}},
       {"a/b/c=1", "x=2"}},
      {"a file replaces a directory", {{"a/b", "1"}, {"a/c", "2"}}, {{"a", "3"}}, {"a=3"}},
      {"a file below a file turns it into a directory", {{"a", "1"}}, {{"a/b", "2"}}, {"a/b=2"}},
      {"a directory set below a file that replaces it wins",
       {{"a/b", "1"}},
       {{"a", "3"}, {"a/x", "4"}},
       {"a/b=1", "a/x=4"}},
      {"a later edit of the same path replaces the earlier",
       {{"a", "1"}},
       {{"a", "2"}, {"b", "5"}, {"b", std::nullopt}, {"a", "3"}},
       {"a=3"}},
      {"component order: a/b before a-b, names in byte order",
       {{"a-b", "1"}, {"a/c", "2"}},
       {{"a/B", "3"}, {"a0", "4"}},
       {"a/B=3", "a/c=2", "a-b=1", "a0=4"}},
  };
  for (const Case& c : cases) {
    const TreeId base = make_tree(c.base);
    TreeBuilder builder(store, base);
    for (const Edit& e : c.edits) {
      builder.set_or_remove(p(e.path), e.content ? std::optional(file(*e.content)) : std::nullopt);
    }
    const TreeId result = std::move(builder).write_tree();
    EXPECT_EQ(list(result), c.expected) << c.name;
  }
}

// Removing the last file of the root writes the empty tree; the written record is the backend's
// empty tree.
TEST_F(TreeBuilderTest, EmptyRootIsWritten) {
  const TreeId base = make_tree({{"x", "1"}});
  reset_counts();
  TreeBuilder builder(store, base);
  builder.remove(p("x"));
  EXPECT_EQ(std::move(builder).write_tree(), store->empty_tree_id());
  EXPECT_EQ(backend->write_tree_calls, 1);
}

TEST_F(TreeBuilderTest, NothingToDoCostsNothing) {
  const TreeId base = make_tree({{"a/b", "1"}});
  reset_counts();
  EXPECT_EQ(TreeBuilder(store, base).write_tree(), base);
  EXPECT_EQ(backend->read_tree_calls, 0);
  EXPECT_EQ(backend->write_tree_calls, 0);

  // Removing a path that does not exist rewrites the root unchanged: the same id.
  TreeBuilder builder(store, base);
  builder.remove(p("nope/deeper"));
  EXPECT_EQ(std::move(builder).write_tree(), base);
}

// Only the directories on changed paths are read and written, each of them even when its own
// entries did not change; a directory replaced by a file is not read.
TEST_F(TreeBuilderTest, OnlyDirectoriesOnChangedPathsAreTouched) {
  const TreeId base = make_tree({{"a/b/c", "1"}, {"a/d/e", "2"}, {"f/g", "3"}});
  reset_counts();
  const std::size_t reads_before = backend->tree_reads().size();
  TreeBuilder builder(store, base);
  builder.set(p("a/b/new"), file("4"));
  builder.set(p("f"), file("5"));
  const TreeId result = std::move(builder).write_tree();
  std::vector<std::string> reads = backend->tree_reads();
  reads.erase(reads.begin(), reads.begin() + reads_before);
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads, (std::vector<std::string>{"", "a", "a/b"}));
  EXPECT_EQ(backend->write_tree_calls, 3);  // a/b, a, root
  EXPECT_EQ(list(result), (std::vector<std::string>{"a/b/c=1", "a/b/new=4", "a/d/e=2", "f=5"}));
}

TEST_F(TreeBuilderTest, FailedReadsAreReported) {
  const TreeId base = make_tree({{"a/b", "1"}});
  reset_counts();
  backend->fail_reads = true;
  TreeBuilder builder(store, base);
  builder.set(p("a/c"), file("2"));
  EXPECT_THROW(std::move(builder).write_tree(), BackendError);
}

TEST(TreeBuilderDeathTest, TheRootCannotBeSet) {
  auto [store, backend] = make_memory_store();
  TreeBuilder builder(store, store->empty_tree_id());
  EXPECT_DEATH(builder.set(RepoPath(), file("1")), "assertion failed: !path.is_root\\(\\)");
  EXPECT_DEATH(builder.remove(RepoPath()), "assertion failed: !path.is_root\\(\\)");
}

// Deep paths are built and read without recursion on the call stack.
TEST_F(TreeBuilderTest, DeepPaths) {
  std::string deep = "d";
  for (int i = 0; i < 1000; ++i) deep += "/d";
  const TreeId id = make_tree({{deep + "/f", "1"}});
  EXPECT_EQ(list(id), std::vector<std::string>{deep + "/f=1"});
  StoreTree root = store->read_tree(RepoPath(), id);
  ASSERT_TRUE(root.path_value(p(deep + "/f")).has_value());
}

}  // namespace tree_builder_test
}  // namespace qv
