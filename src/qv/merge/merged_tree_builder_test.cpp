/*
 * Checks that path overrides on a merged tree reach the right terms and that the written result is
 * simplified, resolved and labelled as it should be. The tests build a base in an in-memory store,
 * set overrides, write once, and compare either the file listing of each term or the merged value
 * at a path. Further cases cover the stop on a root override and a very deep path on a small
 * stack.
 */
#include "qv/merge/merged_tree_builder.h"

#include <gtest/gtest.h>

#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/tree_test_util.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::conflicted_tree;
using testing::Files;
using testing::listing;
using testing::resolved_tree;
using testing::rp;

class MergedTreeBuilderTest : public testing::MemoryStoreTest {
 protected:
  std::optional<TreeValue> file(std::string_view content) {
    return testing::write_value(*store, "f", content);
  }
  TreeValueMerge value(std::vector<std::optional<TreeValue>> terms) {
    return TreeValueMerge::from_terms(std::move(terms));
  }
  TreeValueMerge one(std::string_view content) { return TreeValueMerge::resolved(file(content)); }

  // Listings come in term order, so even positions are added terms and odd positions removed ones.
  std::vector<Files> listings(const MergedTree& tree) {
    std::vector<Files> out;
    for (const TreeId& id : tree.tree_ids().terms()) out.push_back(listing(store, id));
    return out;
  }
};

TEST_F(MergedTreeBuilderTest, WithoutOverridesGivesTheBaseOrItsResolution) {
  const MergedTree base = resolved_tree(store, {{"a", "1"}});
  // Building the base wrote trees too, so the counter is reset to count just the writes made by
  // write().
  backend->write_tree_calls = 0;
  const MergedTree same = MergedTreeOverlay(base).write();
  EXPECT_EQ(same.tree_ids(), base.tree_ids());
  EXPECT_EQ(backend->write_tree_calls, 0);

  // Path by path, a is new - old + old = new and b is absent - absent + b = b. Both resolve, so
  // the whole tree does, and its labels go.
  const MergedTree conflicted =
      conflicted_tree(store, {{{"a", "new"}}, {{"a", "old"}}, {{"a", "old"}, {"b", "b"}}},
                      TermLabels::from_terms({"x", "y", "z"}));
  const MergedTree resolved = MergedTreeOverlay(conflicted).write();
  EXPECT_FALSE(resolved.has_conflict());
  EXPECT_FALSE(conflict_labels_present(resolved.labels()));
  EXPECT_EQ(listing(resolved), (Files{{"a", "new"}, {"b", "b"}}));
}

TEST_F(MergedTreeBuilderTest, OverridesChangeEveryTerm) {
  const MergedTree base = conflicted_tree(store,
                                          {{{"c", "left"}, {"d/e", "e"}, {"p", "p"}},
                                           {{"c", "base"}, {"d/e", "e"}, {"p", "p"}},
                                           {{"c", "right"}, {"d/e", "e"}, {"p", "p"}}},
                                          TermLabels::from_terms({"x", "y", "z"}));

  // c still differs between the terms, which keeps the result at three terms and its labels in
  // place. Of the two values set for p the second wins, and removing d/e, the sole file in d,
  // leaves nothing of d in the listings.
  MergedTreeOverlay builder(base);
  builder.set_path(rp("p"), one("first"));
  builder.set_path(rp("p"), one("second"));
  builder.set_path(rp("d/e"), TreeValueMerge::resolved(std::nullopt));
  builder.set_path(rp("n/new"), one("new"));
  const MergedTree written = std::move(builder).write();
  EXPECT_EQ(written.labels(), TermLabels::from_terms({"x", "y", "z"}));
  EXPECT_EQ(listings(written),
            (std::vector<Files>{{{"c", "left"}, {"n/new", "new"}, {"p", "second"}},
                                {{"c", "base"}, {"n/new", "new"}, {"p", "second"}},
                                {{"c", "right"}, {"n/new", "new"}, {"p", "second"}}}));

  // Overriding the only difference resolves the tree and drops the labels.
  MergedTreeOverlay settle(base);
  // With c equal in all three terms their trees become identical, so an added and the removed one
  // cancel and a single tree is left.
  settle.set_path(rp("c"), one("settled"));
  const MergedTree settled = std::move(settle).write();
  EXPECT_FALSE(settled.has_conflict());
  EXPECT_FALSE(conflict_labels_present(settled.labels()));
  EXPECT_EQ(listing(settled), (Files{{"c", "settled"}, {"d/e", "e"}, {"p", "p"}}));
}

TEST_F(MergedTreeBuilderTest, ConflictedOverrideWidensAResolvedBase) {
  const MergedTree base = resolved_tree(store, {{"keep", "k"}, {"p", "old"}});
  MergedTreeOverlay builder(base);
  // Three terms on a one-term base pad it with two empty trees. p differs in all of them and stays
  // conflicted, while keep is k - absent + absent and resolves to k.
  builder.set_path(rp("p"), value({file("x"), file("y"), file("z")}));
  builder.set_path(rp("o"), one("o"));
  const MergedTree written = std::move(builder).write();
  // The base tree holds x and every resolved override; the two added terms were built on the
  // empty tree, and the tree merger put `keep` into them as well.
  EXPECT_EQ(listings(written), (std::vector<Files>{{{"keep", "k"}, {"o", "o"}, {"p", "x"}},
                                                   {{"keep", "k"}, {"o", "o"}, {"p", "y"}},
                                                   {{"keep", "k"}, {"o", "o"}, {"p", "z"}}}));
  EXPECT_FALSE(conflict_labels_present(written.labels()));
}

TEST_F(MergedTreeBuilderTest, LabelsStayOnlyWhileTheSidesMatch) {
  const MergedTree base = conflicted_tree(store, {{{"c", "1"}}, {{"c", "0"}}, {{"c", "2"}}},
                                          TermLabels::from_terms({"x", "y", "z"}));
  MergedTreeOverlay builder(base);
  // Five terms are three sides, but the base's labels cover two, so they cannot be matched to the
  // new terms and are dropped.
  builder.set_path(rp("p"), value({file("a"), file("b"), file("c"), file("d"), file("e")}));
  const MergedTree written = std::move(builder).write();
  EXPECT_EQ(written.tree_ids().num_terms(), 5u);
  EXPECT_FALSE(conflict_labels_present(written.labels()));
}

// A conflict narrower than the base reaches only the first terms: the base's extra terms keep the
// path as they hold it, so where they agree there they cancel, and where they differ the value is
// a mix of the override and what they hold.
TEST_F(MergedTreeBuilderTest, NarrowOverrideLeavesTheExtraTermsAsTheBaseHasThem) {
  struct Case {
    std::vector<std::string> base_p;
    TreeValueMerge expected;
  };
  // The override covers terms 0 to 2, and terms 3 (removed) and 4 (added) keep the base's p. In
  // the first case they hold 3 and 4, so p becomes x, y, z, 3, 4. In the second both hold 3 and
  // cancel, leaving x, y, z.
  const std::vector<Case> cases = {
      {{"0", "1", "2", "3", "4"}, value({file("x"), file("y"), file("z"), file("3"), file("4")})},
      {{"0", "1", "2", "3", "3"}, value({file("x"), file("y"), file("z")})},
  };
  for (const Case& c : cases) {
    // q has a different value in each term, so no two trees are equal and all five terms survive
    // the simplification in write().
    const std::vector<std::string> q = {"a", "b", "c", "d", "e"};
    std::vector<Files> terms;
    for (std::size_t i = 0; i < q.size(); ++i) terms.push_back({{"p", c.base_p[i]}, {"q", q[i]}});
    MergedTreeOverlay builder(conflicted_tree(store, terms));
    builder.set_path(rp("p"), value({file("x"), file("y"), file("z")}));
    const MergedTree written = std::move(builder).write();
    // The path value is not simplified unless it resolves to one term, so the second case would
    // still show x, y, z, 3, 3 without this cancelling.
    EXPECT_EQ(cancel_matching_terms(merged_tree_path_value(written, rp("p"))), c.expected)
        << c.base_p[4];
    EXPECT_EQ(merged_tree_path_value(written, rp("q")),
              value({file("a"), file("b"), file("c"), file("d"), file("e")}));
  }
}

TEST_F(MergedTreeBuilderTest, OverrideAtTheRootStopsTheProgram) {
  EXPECT_DEATH(
      {
        MergedTreeOverlay builder(resolved_tree(store, {}));
        builder.set_path(RepoPath(), one("x"));
        std::move(builder).write();
      },
      "assertion failed: !path.is_root\\(\\)");
}

// Depth comes from the repository's content: a path 5,000 directories deep is written by the
// builder and looked up on a stack of 256 KiB, which recursion over the levels would overflow.
// (The tree merger at that depth: tree_merge_test.cpp.)
TEST_F(MergedTreeBuilderTest, HandlesVeryDeepPaths) {
  // The read log would otherwise keep a path for each directory read, the longest being 5,000
  // names and 4,999 slashes, or 9,999 characters.
  backend->record_tree_reads = false;
  std::string dir;
  for (int i = 0; i < 5000; ++i) dir += i == 0 ? "d" : "/d";
  const TreeValueMerge g = one("g");
  std::optional<MergedTree> written;
  std::optional<TreeValueMerge> found;
  // The write and the look-up run on the small stack, and their results are carried out through
  // the optionals so that the checks run after it.
  testing::on_small_stack(256 * 1024, [&] {
    MergedTreeOverlay builder(store->empty_merged_tree());
    builder.set_path(rp(dir + "/g"), g);
    written = std::move(builder).write();
    found = merged_tree_path_value(*written, rp(dir + "/g"));
  });
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->tree_ids().is_resolved());
  EXPECT_TRUE(tree_value_slices_equal(*found, g));
}

}  // namespace
}  // namespace qv
