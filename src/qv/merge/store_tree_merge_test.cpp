/*
 * Checks how a directory's value, a term merge of tree entries, becomes one stored tree per term,
 * and what that costs in store reads. The fixture writes real trees into an in-memory store, and
 * its read helper boils a result down to short ids plus a read count, so an expectation states
 * both shape and cost. Later tests cover the child tree of one term, writing a tree back, and
 * look-ups by name under the default settings and under SameChange::Keep.
 */
#include "qv/merge/store_tree_merge.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "qv/merge/tree_test_util.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::Files;
using testing::rp;
using testing::write_files;

class StoreTreeMergeTest : public testing::MemoryStoreTest {
 protected:
  // The settings go through to the store fixture, so a derived fixture can run look-ups under
  // another same-change rule.
  explicit StoreTreeMergeTest(FileMergeSettings settings = {}) : MemoryStoreTest(settings) {}

  // The pointer stays usable for the rest of the test, because the value behind it lives in
  // `values`.
  const TreeValue* tree(const Files& files) {
    values.push_back(TreeValue::Tree{write_files(store, files)});
    return &values.back();
  }
  const TreeValue* file(std::string_view content) {
    values.push_back(testing::write_value(*store, "f", content));
    return &values.back();
  }

  // The trees' ids, with "empty" for the empty tree, and the reads they cost.
  std::pair<std::vector<std::string>, std::size_t> read(
      const std::function<std::optional<StoreTreeMerge>()>& f) {
    // Trees cached by earlier writes or reads would lower the count, so each measurement starts
    // with cold caches.
    store->clear_caches();
    // The backend's list keeps growing during a test, so the cost is the difference between two
    // sizes.
    const std::size_t before = backend->tree_reads().size();
    const std::optional<StoreTreeMerge> trees = f();
    std::vector<std::string> ids;
    if (trees) {
      for (const StoreTree& t : trees->terms()) {
        // The empty tree of an absent term must carry the directory too, not just the trees read
        // from the store.
        EXPECT_EQ(t.dir, rp("d"));
        ids.push_back(t.id == store->empty_tree_id() ? "empty" : t.id.hex().substr(0, 6));
      }
    } else {
      // A marker of its own keeps "no tree merge at all" apart from a merge of empty trees.
      ids.push_back("none");
    }
    return {ids, backend->tree_reads().size() - before};
  }

  // A deque keeps references to its elements valid on push_back; with a vector, a later `tree` or
  // `file` call could move the values and leave earlier term pointers dangling.
  std::deque<TreeValue> values;
};

TEST_F(StoreTreeMergeTest, TreesOfADirectoryValue) {
  const TreeValue* t1 = tree({{"x", "1"}});
  const TreeValue* t2 = tree({{"x", "2"}});
  const TreeValue* f = file("f");
  const std::string h1 = t1->as_tree()->id.hex().substr(0, 6);
  const std::string h2 = t2->as_tree()->id.hex().substr(0, 6);
  const RepoPath d = rp("d");
  const auto merge = [](std::vector<const TreeValue*> terms) {
    return terms.size() == 1 ? TreeValueRefMerge::resolved(terms[0])
                             : TreeValueRefMerge::from_terms(std::move(terms));
  };
  using Result = std::pair<std::vector<std::string>, std::size_t>;

  // As the merged-tree walks and the tree merger read them.
  EXPECT_EQ(read([&] {
              // Three terms cost two reads, since the absent one in the middle is filled in
              // without the store.
              return value_merge_to_tree_merge(store, d, merge({t1, nullptr, t2}));
            }),
            (Result{{h1, "empty", h2}, 2}));
  EXPECT_EQ(read([&] {
              // The file among the terms rules out the whole value before the first read, so even
              // t1 is not fetched.
              return value_merge_to_tree_merge(store, d, merge({t1, f, t2}));
            }),
            (Result{{"none"}, 0}));
  EXPECT_EQ(read([&] { return value_merge_to_tree_merge(store, d, merge({nullptr})); }),
            (Result{{"empty"}, 0}));

  // As the tree diff reads them: anything file-like is one empty tree.
  EXPECT_EQ(read([&] {
              // The same kind of mixture gives one empty tree here, where
              // value_merge_to_tree_merge gives nothing.
              return read_tree_terms_at_dir(store, d, merge({t1, nullptr, f}));
            }),
            (Result{{"empty"}, 0}));
  EXPECT_EQ(read([&] {
              return read_tree_terms_at_dir(store, d, merge({t1, nullptr, t2}));
            }),
            (Result{{h1, "empty", h2}, 2}));
  EXPECT_EQ(read([&] { return read_tree_terms_at_dir(store, d, merge({nullptr})); }),
            (Result{{"empty"}, 0}));

  backend->fail_tree(t2->as_tree()->id);
  // Without this, t2 could be answered from the cache left by the reads above and the failure
  // would not show.
  store->clear_caches();
  EXPECT_THROW(value_merge_to_tree_merge(store, d, merge({t1, nullptr, t2})), BackendError);
}

TEST_F(StoreTreeMergeTest, SubtreeTermsAndWrites) {
  const StoreTreeMerge roots =
      StoreTreeMerge::resolved(store->read_tree(RepoPath(), write_files(store, {{"d/x", "1"}})));
  const TreeValue* sub = tree({{"x", "1"}});
  const StoreTree child = read_subtree_term(roots, RepoPathComponentView("d"), sub);
  EXPECT_EQ(child.dir, rp("d"));
  EXPECT_EQ(child.id, sub->as_tree()->id);
  EXPECT_EQ(read_subtree_term(roots, RepoPathComponentView("d"), nullptr).id,
            store->empty_tree_id());
  // The death test runs the call in a child process, so the checks below still run.
  EXPECT_DEATH(read_subtree_term(roots, RepoPathComponentView("d"), file("f")),
               "internal error: entered unreachable code");

  // Writing the child's unchanged contents must give back the id they were read under.
  const StoreTree written = write_tree_term(*store, rp("d"), *child.data);
  EXPECT_EQ(written.id, sub->as_tree()->id);
  EXPECT_EQ(written.dir, rp("d"));
}

class StoreTreeMergeKeepTest : public StoreTreeMergeTest {
 protected:
  StoreTreeMergeKeepTest()
      : StoreTreeMergeTest(FileMergeSettings{FileMergeHunkLevel::Line, SameChange::Keep}) {}
};

// Look-ups and joined walks resolve under the same-change rule of the trees' store.
TEST_F(StoreTreeMergeTest, LookUpsFollowTheStoreSetting) {
  // Entry "a" is new - old + new, the same change on both sides, which this setting resolves to
  // new. Entry "b" is absent - absent + 2 and resolves to 2 under either rule.
  const StoreTreeMerge trees = StoreTreeMerge::from_terms(
      {store->read_tree(RepoPath(), write_files(store, {{"a", "new"}, {"c", "1"}})),
       store->read_tree(RepoPath(), write_files(store, {{"a", "old"}})),
       store->read_tree(RepoPath(), write_files(store, {{"a", "new"}, {"b", "2"}}))});
  EXPECT_EQ(merged_trees_dir(trees), RepoPath());
  EXPECT_TRUE(merged_trees_entry_by_name(trees, "a").is_resolved());
  EXPECT_EQ(merged_trees_entry_by_name(trees, "b").num_terms(), 1u);
  MergedTreesEntriesJoined walk = merged_trees_entries_joined(trees);
  std::vector<std::string> names;
  while (auto item = walk.next()) names.emplace_back(item->first);
  // The walk joins the names of all three trees in order: "a" is in each of them but comes out
  // once, while "b" and "c" are each in a single tree.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StoreTreeMergeKeepTest, LookUpsFollowTheStoreSetting) {
  const StoreTreeMerge trees = StoreTreeMerge::from_terms(
      {store->read_tree(RepoPath(), write_files(store, {{"a", "new"}})),
       store->read_tree(RepoPath(), write_files(store, {{"a", "old"}})),
       store->read_tree(RepoPath(), write_files(store, {{"a", "new"}}))});
  // The terms are again new - old + new, but Keep leaves the equal changes as a conflict of three
  // terms.
  EXPECT_EQ(merged_trees_entry_by_name(trees, "a").num_terms(), 3u);
  MergedTreesEntriesJoined walk = merged_trees_entries_joined(trees);
  EXPECT_EQ(walk.next()->second.num_terms(), 3u);
}

}  // namespace
}  // namespace qv
