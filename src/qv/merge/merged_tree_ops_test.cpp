/*
 * Checks path look-ups, labels, flattening, entry walks, subtrees and value comparison on small
 * trees in an in-memory store. Expected values follow from the term order, in which added and
 * removed terms alternate and the first is added. Tests that count reads clear the store's caches
 * first and then look at how far the backend's read log has grown. One walk is also set against
 * the order that Git itself lists.
 */
#include "qv/merge/merged_tree_ops.h"

#include <gtest/gtest.h>

#include "qv/merge/tree_test_util.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::conflicted_tree;
using testing::Files;
using testing::resolved_tree;
using testing::rp;
using testing::write_files;

class MergedTreeOpsTest : public testing::MemoryStoreTest {
 protected:
  std::optional<TreeValue> file(std::string_view content) {
    return testing::write_value(*store, "f", content);
  }
  std::optional<TreeValue> tree(const Files& files) {
    return TreeValue::Tree{write_files(store, files)};
  }
  TreeValueMerge value(std::vector<std::optional<TreeValue>> terms) {
    // A single term goes through resolved(), so the tables can write one-term and conflicted
    // values in the same way.
    if (terms.size() == 1) return TreeValueMerge::resolved(std::move(terms[0]));
    return TreeValueMerge::from_terms(std::move(terms));
  }

  // Every item of a walk: the path, then "=" and the value's listing form or "!" and the error.
  std::vector<std::string> walk(MergedTreeEntries entries) {
    // The walk is taken by value because next() uses it up; errors become lines too, so a failure
    // shows at its place in the order.
    std::vector<std::string> out;
    while (auto entry = entries.next()) {
      std::string line(entry->path.as_internal_string());
      if (const auto* value = std::get_if<TreeValueMerge>(&entry->value)) {
        line += "=" + testing::describe_value(*store, entry->path, *value);
      } else {
        line += "!" + std::string(std::get<BackendError>(entry->value).message());
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(MergedTreeOpsTest, PathValues) {
  const TreeValueMerge absent = value({std::nullopt});
  struct Case {
    std::string name;
    std::vector<Files> terms;
    std::string path;
    TreeValueMerge expected;
  };
  // In the first three cases a is not a directory in all terms that have it, so the way down ends
  // and the value is one absent term. In the fourth, d/x is 1 - 0 + 2 and keeps d conflicted, yet
  // d/f is new - absent + new and resolves because both sides made the same change. In the last, d
  // is equal everywhere and resolves to one tree, so d/f has one term although x keeps the root
  // conflicted.
  const std::vector<Case> cases = {
      {"below a file in every term", {{{"a", "1"}}, {{"a", "2"}}, {{"a", "3"}}}, "a/b", absent},
      {"below a path absent everywhere", {{{"x", "1"}}, {{"x", "2"}}, {{"x", "3"}}}, "a/b", absent},
      {"below a directory in two terms and a file in the third",
       {{{"a/b", "1"}}, {{"a/b", "2"}}, {{"a", "3"}}},
       "a/b",
       absent},
      {"added alike on both sides below a changed directory",
       {{{"d/f", "new"}, {"d/x", "1"}}, {{"d/x", "0"}}, {{"d/f", "new"}, {"d/x", "2"}}},
       "d/f",
       value({file("new")})},
      {"a directory absent in the removed term reads as empty there",
       {{{"d/f", "1"}}, {}, {{"d/f", "2"}}},
       "d/f",
       value({file("1"), std::nullopt, file("2")})},
      {"a resolved directory",
       {{{"d/f", "same"}, {"x", "1"}},
        {{"d/f", "same"}, {"x", "0"}},
        {{"d/f", "same"}, {"x", "2"}}},
       "d/f",
       value({file("same")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merged_tree_path_value(conflicted_tree(store, c.terms), rp(c.path)), c.expected);
  }

  const MergedTree three = conflicted_tree(store, {{{"a", "1"}}, {{"a", "2"}}, {{"a", "3"}}});
  // The root path has no last component to look up, so its value is built straight from the three
  // tree ids.
  EXPECT_EQ(merged_tree_path_value(three, RepoPath()), three.tree_ids().map([](const TreeId& id) {
    return std::optional<TreeValue>(TreeValue::Tree{id});
  }));
}

TEST_F(MergedTreeOpsTest, PathValueReadsOnlyTheWay) {
  const MergedTree tree = resolved_tree(store, {{"a/b/c", "1"}, {"a/x/y", "2"}, {"b/c", "3"}});
  // Writing the tree may have left it in the caches, where a look-up would not reach the backend's
  // log.
  store->clear_caches();
  const std::size_t before = backend->tree_reads().size();
  EXPECT_EQ(merged_tree_path_value(tree, rp("a/b/c")), value({file("1")}));
  const std::vector<std::string> reads = backend->tree_reads();
  // The log from `before` onwards must hold the root, a and a/b, in that order; the siblings a/x
  // and b are not touched.
  EXPECT_EQ(
      std::vector<std::string>(reads.begin() + static_cast<std::ptrdiff_t>(before), reads.end()),
      (std::vector<std::string>{"", "a", "a/b"}));
}

TEST_F(MergedTreeOpsTest, NewMergedTreeChecksTheLabels) {
  const TermMerge<TreeId> three = TermMerge<TreeId>::from_terms(
      {store->empty_tree_id(), store->empty_tree_id(), store->empty_tree_id()});
  EXPECT_NO_FATAL_FAILURE(new_merged_tree(store, three, no_conflict_labels()));
  // Three ids make 2 sides and five labels make 3, which are the two numbers in the message.
  EXPECT_DEATH(new_merged_tree(store, three, TermLabels::from_terms({"a", "b", "c", "d", "e"})),
               "left: 2, right: 3");
  // The default label passed to term_labels() is used for a resolved tree. A conflicted tree gives
  // its own labels, or an empty one per term when it has none.
  const MergedTree resolved = store->empty_merged_tree();
  EXPECT_EQ(resolved.term_labels("dflt"), TermMerge<std::string_view>::resolved("dflt"));
  EXPECT_EQ(new_merged_tree(store, three, no_conflict_labels()).term_labels("dflt"),
            TermMerge<std::string_view>::from_terms({"", "", ""}));
  EXPECT_EQ(
      new_merged_tree(store, three, TermLabels::from_terms({"a", "b", "c"})).term_labels("dflt"),
      TermMerge<std::string_view>::from_terms({"a", "b", "c"}));
  EXPECT_EQ(empty_merged_tree(*store).tree_ids(), store->empty_merged_tree_id());
}

TEST_F(MergedTreeOpsTest, FlattensLabelledTerms) {
  const MergedTree a = resolved_tree(store, {{"f", "a"}});
  const MergedTree b = resolved_tree(store, {{"f", "b"}});
  const MergedTree c = resolved_tree(store, {{"f", "c"}});
  const MergedTree x = conflicted_tree(store, {{{"f", "x0"}}, {{"f", "x1"}}, {{"f", "x2"}}},
                                       TermLabels::from_terms({"l0", "l1", "l2"}));
  const MergedTree unlabelled =
      conflicted_tree(store, {{{"f", "x0"}}, {{"f", "x1"}}, {{"f", "x2"}}});
  // Picks the id of one term, the first by default, which for the resolved trees is their sole id.
  const auto id = [](const MergedTree& t, std::size_t i = 0) { return t.tree_ids().terms()[i]; };
  const auto labelled = [](std::vector<std::pair<MergedTree, std::string>> terms) {
    return TermMerge<LabelledMergedTree>::from_terms(std::move(terms));
  };

  // One term is no conflict, so its label x is not kept.
  const MergedTree single = flatten_merged_trees(TermMerge<LabelledMergedTree>::resolved({a, "x"}));
  EXPECT_EQ(single.tree_ids(), a.tree_ids());
  EXPECT_FALSE(conflict_labels_present(single.labels()));

  const MergedTree abc = flatten_merged_trees(labelled({{a, "a"}, {b, "b"}, {c, "c"}}));
  EXPECT_EQ(abc.tree_ids(), TermMerge<TreeId>::from_terms({id(a), id(b), id(c)}));
  EXPECT_EQ(abc.labels(), TermLabels::from_terms({"a", "b", "c"}));

  // Cancelling goes by tree id: the added a and the removed a disappear together although their
  // labels are a and b. That leaves c alone, resolved and so without labels.
  const MergedTree cancelled = flatten_merged_trees(labelled({{a, "a"}, {a, "b"}, {c, "c"}}));
  EXPECT_EQ(cancelled.tree_ids(), c.tree_ids());
  EXPECT_FALSE(conflict_labels_present(cancelled.labels()));

  // x is conflicted and has labels of its own, so l0, l1 and l2 take the place of the outer label
  // x. Its 3 terms and the other 2 make 5.
  const MergedTree nested = flatten_merged_trees(labelled({{x, "x"}, {b, "b"}, {c, "y"}}));
  EXPECT_EQ(nested.tree_ids(),
            TermMerge<TreeId>::from_terms({id(x, 0), id(x, 1), id(x, 2), id(b), id(c)}));
  EXPECT_EQ(nested.labels(), TermLabels::from_terms({"l0", "l1", "l2", "b", "y"}));

  const MergedTree nested_unlabelled =
      flatten_merged_trees(labelled({{unlabelled, "x"}, {b, "b"}, {c, "y"}}));
  // The outer label x does not stand in for the missing inner ones; the three terms get empty
  // labels, which keeps b and y at their right positions.
  EXPECT_EQ(nested_unlabelled.labels(), TermLabels::from_terms({"", "", "", "b", "y"}));

  // A removed conflicted term contributes its terms with adds and removes exchanged.
  const MergedTree removed = flatten_merged_trees(labelled({{a, "a"}, {x, "x"}, {c, "c"}}));
  // a - (x0 - x1 + x2) + c is a - x0 + x1 - x2 + c. Writing the inner terms backwards puts x2 and
  // x0 at the removed positions 1 and 3 and x1 at the added position 2.
  EXPECT_EQ(removed.tree_ids(),
            TermMerge<TreeId>::from_terms({id(a), id(x, 2), id(x, 1), id(x, 0), id(c)}));
  EXPECT_EQ(removed.labels(), TermLabels::from_terms({"a", "l2", "l1", "l0", "c"}));
}

TEST_F(MergedTreeOpsTest, EntryWalksInPathOrder) {
  // "a" is a directory: as paths a/x sorts before a-b and a.txt; as names "a" sorts first too;
  // Git's trees order the directory as "a/", after both.
  const Files files = {{"a/x", "1"}, {"a-b", "2"}, {"a.txt", "3"}, {"b/c/d", "4"}, {"l", "l:t"}};
  const MergedTree tree = resolved_tree(store, files);
  EXPECT_EQ(walk(merged_tree_entries(tree)),
            (std::vector<std::string>{"a/x=1", "a-b=2", "a.txt=3", "b/c/d=4", "l=l:t"}));

  // Git compares the directory as a/, and the bytes of "-", "." and "/" are 45, 46 and 47, so a-b
  // and a.txt come before a/x here. The walk above compares the bare name a, which is a prefix of
  // both and sorts first.
  testing::GitMirror git;
  EXPECT_EQ(
      testing::trim_newline(git.repo().git({"ls-tree", "-r", "--name-only", git.commit(files)})),
      "a-b\na.txt\na/x\nb/c/d\nl");

  // The matcher rules out the directory a, so a is skipped without being read.
  PrefixMatcher only_b(std::vector<RepoPath>{rp("b")});
  store->clear_caches();
  const std::size_t before = backend->tree_reads().size();
  EXPECT_EQ(walk(merged_tree_entries_matching(tree, only_b)),
            (std::vector<std::string>{"b/c/d=4"}));
  EXPECT_EQ(backend->tree_reads().size() - before, 3u);  // the root, b and b/c

  NothingMatcher nothing;
  store->clear_caches();
  const std::size_t before_nothing = backend->tree_reads().size();
  EXPECT_TRUE(walk(merged_tree_entries_matching(tree, nothing)).empty());
  // The one read is the root, which is expanded before the matcher is first asked; its children
  // are then all rejected.
  EXPECT_EQ(backend->tree_reads().size() - before_nothing, 1u);
}

TEST_F(MergedTreeOpsTest, EntryWalkOfAConflictedTree) {
  // e/f is 1 - 0 + 0 = 1 and g is g - g + G = G, so both come out resolved. d is a file in the
  // added first term and two different directories in the others, so it stays conflicted.
  const MergedTree tree = conflicted_tree(store, {{{"d", "file"}, {"e/f", "1"}, {"g", "g"}},
                                                  {{"d/x", "x"}, {"e/f", "0"}, {"g", "g"}},
                                                  {{"d/x", "y"}, {"e/f", "0"}, {"g", "G"}}});
  // d is a file in one term: given out whole, not descended.
  EXPECT_EQ(walk(merged_tree_entries(tree)),
            (std::vector<std::string>{"d=conflict", "e/f=1", "g=G"}));

  const EverythingMatcher everything;
  EXPECT_EQ(walk(merged_tree_conflicts_matching(tree, everything)),
            (std::vector<std::string>{"d=conflict"}));
  FilesMatcher only_g(std::vector<RepoPath>{rp("g")});
  // d is conflicted but not matched, and g is matched but resolves to G, so nothing passes both
  // tests.
  EXPECT_TRUE(walk(merged_tree_conflicts_matching(tree, only_g)).empty());

  // a and a/b differ in all three terms and are entered as conflicted directories. Inside, a/b/d
  // is d - d + D = D and is left out, while a/b/c is 1 - 0 + 2 and stays.
  const MergedTree nested = conflicted_tree(store, {{{"a/b/c", "1"}, {"a/b/d", "d"}},
                                                    {{"a/b/c", "0"}, {"a/b/d", "d"}},
                                                    {{"a/b/c", "2"}, {"a/b/d", "D"}}});
  EXPECT_EQ(walk(merged_tree_conflicts_matching(nested, everything)),
            (std::vector<std::string>{"a/b/c=conflict"}));

  // A resolved tree is not entered at all.
  const MergedTree resolved = resolved_tree(store, {{"a", "1"}});
  store->clear_caches();
  const std::size_t before = backend->tree_reads().size();
  EXPECT_TRUE(walk(merged_tree_conflicts_matching(resolved, everything)).empty());
  EXPECT_EQ(backend->tree_reads().size(), before);
}

TEST_F(MergedTreeOpsTest, EntryWalkReportsAnUnreadableDirectoryAndGoesOn) {
  const MergedTree tree = resolved_tree(store, {{"a/f", "1"}, {"b/f", "2"}, {"c", "3"}});
  // The id of b is read from the root tree, so that the failure can be set on that one directory.
  const TreeId b =
      store->read_tree(RepoPath(), tree.tree_ids().terms()[0]).value("b")->as_tree()->id;
  backend->fail_tree(b);
  // Without this the walk could be served from the caches and never meet the failing read.
  store->clear_caches();
  const std::vector<std::string> items = walk(merged_tree_entries(tree));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], "a/f=1");
  // The error item carries the path of the directory, b, and stands where b/f would have been; c
  // still follows it.
  EXPECT_TRUE(items[1].starts_with("b!Error when reading object")) << items[1];
  EXPECT_EQ(items[2], "c=3");
}

TEST_F(MergedTreeOpsTest, SubtreesOfConflictedDirectories) {
  // The removed term has no d, so d is 1 - absent + 2 below and stays conflicted, while e is the
  // same file in all terms and resolves.
  const MergedTree tree = conflicted_tree(
      store, {{{"d/f", "1"}, {"e", "e"}}, {{"e", "e"}}, {{"d/f", "2"}, {"e", "e"}}});
  const StoreTreeMerge roots = merged_tree_read_trees(tree);
  const std::optional<StoreTreeMerge> d = merged_trees_subtree(roots, RepoPathComponentView("d"));
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->num_terms(), 3u);
  EXPECT_EQ(merged_trees_dir(*d), rp("d"));
  // The absent term is read as an empty tree, which keeps three terms and their positions.
  EXPECT_EQ(d->terms()[1].id, store->empty_tree_id());
  EXPECT_FALSE(merged_trees_subtree(roots, RepoPathComponentView("e")).has_value());
  // d itself is reached, but f in it is a file in the two terms that have it, so the last step
  // finds no tree.
  EXPECT_FALSE(merged_trees_subtree_at_path(roots, rp("d/f")).has_value());
  EXPECT_EQ(merged_trees_subtree_at_path(roots, RepoPath())->num_terms(), 3u);
}

TEST_F(MergedTreeOpsTest, ValueSlicesCompareEveryField) {
  // The variants below differ from this file in one field each, so a comparison that left out that
  // field would wrongly call them equal.
  const TreeValue::File plain{FileId(std::vector<std::uint8_t>(64, 1)), false, CopyId()};
  TreeValue::File executable = plain;
  executable.executable = true;
  TreeValue::File copied = plain;
  copied.copy_id = CopyId(std::vector<std::uint8_t>{7});
  // The absent middle term lets the comparison run over absent and present terms alike.
  const auto v = [&](std::optional<TreeValue> t) { return value({t, std::nullopt, t}); };
  EXPECT_TRUE(tree_value_slices_equal(v(plain), v(plain)));
  EXPECT_FALSE(tree_value_slices_equal(v(plain), v(executable)));
  EXPECT_FALSE(tree_value_slices_equal(v(plain), v(copied)));
  // The three terms t - absent + t would merge to t, but slices are compared as they stand, so
  // three terms are not equal to one.
  EXPECT_FALSE(tree_value_slices_equal(v(plain), value({plain})));
  // The two sides are made from separate copies, so they compare equal by value and not by
  // address.
  EXPECT_TRUE(tree_value_slices_equal(tree_value_refs(v(plain)), tree_value_refs(v(plain))));
  EXPECT_FALSE(tree_value_slices_equal(tree_value_refs(v(plain)), tree_value_refs(v(copied))));
}

}  // namespace
}  // namespace qv
