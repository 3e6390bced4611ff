/*
 * Checks the tree merge from several sides: listings of files are written as trees, merged, and
 * the resulting trees read back as listings. Most tests run on an in-memory store whose backend
 * counts reads and writes, can be told to fail, and reports a chosen concurrency limit. One test
 * builds trees thousands of levels deep and merges them on a small stack. The last generates
 * random merges, stores them in a real Git repository and compares the results with Git's own
 * merge.
 */
#include "qv/merge/tree_merge.h"

#include <gtest/gtest.h>

#include <random>

#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/tree_test_util.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::Files;
using testing::listing;
using testing::rp;
using testing::write_files;

// Turns listings into the merge's input and its output back into listings, keeping term order both
// ways.
class TreeMergeTest : public testing::MemoryStoreTest {
 protected:
  explicit TreeMergeTest(FileMergeSettings settings = {}) : MemoryStoreTest(settings) {}

  // Terms alternate between sides and bases, starting with a side, so a three-way merge is passed
  // as side 1, base, side 2.
  TermMerge<TreeId> ids(const std::vector<Files>& terms) {
    std::vector<TreeId> out;
    for (const Files& files : terms) out.push_back(write_files(store, files));
    return TermMerge<TreeId>::from_terms(std::move(out));
  }

  std::vector<Files> listings(const TermMerge<TreeId>& merged) {
    std::vector<Files> out;
    for (const TreeId& id : merged.terms()) out.push_back(listing(store, id));
    return out;
  }

  // The caches go too, because a tree still cached from building the input could be served without
  // the backend counting a read. The backend's log of read paths is not reset here.
  void reset_counts() {
    store->clear_caches();
    backend->read_tree_calls = 0;
    backend->write_tree_calls = 0;
  }
};

// Three-term merges [side 1, base, side 2] and what each term's written tree lists afterwards (one
// listing when the merge resolved).
TEST_F(TreeMergeTest, MergesThreeTermsDirectoryByDirectory) {
  // Seven lines keep an edit of the first line and one appended after the last well apart, so the
  // two do not touch.
  const std::string lines = "1\n2\n3\n4\n5\n6\n7\n";
  struct Case {
    std::string name;
    Files side1, base, side2;
    std::vector<Files> expected;
  };
  // In the case of a change against a deletion, f is [changed, f, absent] and stays open, while h
  // is [H, h, h] and resolves to H. That is why H appears in all three expected listings and the
  // third has no f. In the content case the executable flag is set by side 1 alone and survives,
  // next to the line added by side 2.
  const std::vector<Case> cases = {
      {"changes in different files and directories resolve",
       {{"a/f", "A"}, {"a/g", "g"}, {"b/h", "h"}},
       {{"a/f", "a"}, {"a/g", "g"}, {"b/h", "h"}},
       {{"a/f", "a"}, {"a/g", "g"}, {"b/h", "H"}, {"c", "new"}},
       {{{"a/f", "A"}, {"a/g", "g"}, {"b/h", "H"}, {"c", "new"}}}},
      {"a directory emptied on one side disappears",
       {{"d/e/f", "f"}, {"keep", "k"}},
       {{"d/e/f", "f"}, {"keep", "k"}},
       {{"keep", "k"}},
       {{{"keep", "k"}}}},
      {"different lines of one file merge by content, flags trivially",
       {{"f", "x:0\n" + lines}},
       {{"f", lines}},
       {{"f", lines + "8\n"}},
       {{{"f", "x:0\n" + lines + "8\n"}}}},
      {"a change on one side and a deletion on the other stay conflicted",
       {{"f", "changed"}, {"g", "g"}, {"h", "H"}},
       {{"f", "f"}, {"g", "g"}, {"h", "h"}},
       {{"g", "g"}, {"h", "h"}},
       {{{"f", "changed"}, {"g", "g"}, {"h", "H"}},
        {{"f", "f"}, {"g", "g"}, {"h", "H"}},
        {{"g", "g"}, {"h", "H"}}}},
      {"the same lines changed differently keep the three file values",
       {{"d/f", "1\nX\n3\n"}, {"d/g", "g"}},
       {{"d/f", "1\n2\n3\n"}, {"d/g", "g"}},
       {{"d/f", "1\nY\n3\n"}, {"d/g", "G"}},
       {{{"d/f", "1\nX\n3\n"}, {"d/g", "G"}},
        {{"d/f", "1\n2\n3\n"}, {"d/g", "G"}},
        {{"d/f", "1\nY\n3\n"}, {"d/g", "G"}}}},
      {"a file against a directory is not descended",
       {{"d", "file"}},
       {{"d/f", "1"}},
       {{"d/f", "2"}},
       {{{"d", "file"}}, {{"d/f", "1"}}, {{"d/f", "2"}}}},
      {"a conflicted directory empty in one term is absent there",
       {{"d/f", "changed"}},
       {{"d/f", "f"}},
       {},
       {{{"d/f", "changed"}}, {{"d/f", "f"}}, {}}},
      {"everything deleted leaves the empty root",
       {{"d/f", "f"}},
       {{"d/f", "f"}, {"g", "g"}},
       {{"g", "g"}},
       {{}}},
      {"symlinks merge only trivially",
       {{"l", "l:one"}, {"m", "l:same"}},
       {{"l", "l:base"}, {"m", "l:base"}},
       {{"l", "l:two"}, {"m", "l:same"}},
       {{{"l", "l:one"}, {"m", "l:same"}},
        {{"l", "l:base"}, {"m", "l:same"}},
        {{"l", "l:two"}, {"m", "l:same"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TermMerge<TreeId> merged = run_tree_merger(store, ids({c.side1, c.base, c.side2}));
    EXPECT_EQ(listings(merged), c.expected);
  }
}

// The zero counts show that the id comes straight back, not from a merge that happens to give the
// same tree.
TEST_F(TreeMergeTest, OneTermIsReturnedWithoutReading) {
  const TreeId id = write_files(store, {{"f", "f"}});
  reset_counts();
  EXPECT_EQ(run_tree_merger(store, TermMerge<TreeId>::resolved(id)).terms()[0], id);
  EXPECT_EQ(backend->read_tree_calls, 0);
  EXPECT_EQ(backend->write_tree_calls, 0);
}

// Unresolved directories are read once per term and written again, even where the result equals
// an input tree; resolved directories are neither read nor written.
TEST_F(TreeMergeTest, ReadsAndWritesOnlyUnresolvedDirectories) {
  // Here d/f is [1, 1, 2] and resolves to 2, and d/g is [x, g, g] and resolves to x. The d trees
  // differ in all three terms, so d must be read, while "same" has one id throughout and resolves
  // without being opened.
  const TermMerge<TreeId> input = ids({{{"d/f", "1"}, {"d/g", "x"}, {"same/s", "s"}},
                                       {{"d/f", "1"}, {"d/g", "g"}, {"same/s", "s"}},
                                       {{"d/f", "2"}, {"d/g", "g"}, {"same/s", "s"}}});
  reset_counts();
  // The log still holds reads from before the merge, so its length is noted here and that prefix
  // is cut off below.
  const std::size_t earlier_reads = backend->tree_reads().size();
  const TermMerge<TreeId> merged = run_tree_merger(store, input);
  std::vector<std::string> reads = backend->tree_reads();
  reads.erase(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(earlier_reads));
  // Sorting keeps the check independent of the order in which terms are read.
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads, (std::vector<std::string>{"", "", "", "d", "d", "d"}));
  // One write for d and one for the root, since both resolved to a single tree.
  EXPECT_EQ(backend->write_tree_calls, 2);
  ASSERT_TRUE(merged.is_resolved());
  EXPECT_EQ(listing(store, merged.terms()[0]),
            (Files{{"d/f", "2"}, {"d/g", "x"}, {"same/s", "s"}}));

  // A file against a directory: the written trees are the input trees again.
  const TermMerge<TreeId> kept = ids({{{"d", "file"}}, {{"d/f", "1"}}, {{"d/f", "2"}}});
  // Comparing ids is enough: d stays [file, tree, tree], and each root is written again with the
  // same content.
  EXPECT_EQ(run_tree_merger(store, kept), kept);
}

TEST_F(TreeMergeTest, FiveTermsKeepFiveTermsInEveryConflictedDirectory) {
  // The bases are the second and fourth terms. For d/g the four equal values cancel in pairs and
  // leave G, so G is expected in all five trees, while d/f has three different sides and stays
  // open.
  const TermMerge<TreeId> input = ids({{{"d/f", "a1"}, {"d/g", "g"}, {"r", "r"}},
                                       {{"d/f", "base"}, {"d/g", "g"}, {"r", "r"}},
                                       {{"d/f", "a2"}, {"d/g", "g"}, {"r", "r"}},
                                       {{"d/f", "base"}, {"d/g", "g"}, {"r", "r"}},
                                       {{"d/f", "a3"}, {"d/g", "G"}, {"r", "r"}}});
  const TermMerge<TreeId> merged = run_tree_merger(store, input);
  std::vector<Files> expected;
  for (const char* f : {"a1", "base", "a2", "base", "a3"}) {
    expected.push_back({{"d/f", f}, {"d/g", "G"}, {"r", "r"}});
  }
  EXPECT_EQ(listings(merged), expected);
}

TEST_F(TreeMergeTest, FirstReadFailureEndsTheMerge) {
  const TermMerge<TreeId> input = ids(
      {{{"a/f", "1"}, {"b/g", "1"}}, {{"a/f", "0"}, {"b/g", "0"}}, {{"a/f", "0"}, {"b/g", "2"}}});
  // Reading the base's root gives the id of its b directory, whose reads are then made to fail.
  // The merge has to open b, as it differs in all three terms; a is [1, 0, 0] and resolves without
  // a read.
  const StoreTree base = store->read_tree(RepoPath(), input.terms()[1]);
  backend->fail_tree(base.value("b")->as_tree()->id);
  // Without this, a cached copy of b could hide the failure.
  store->clear_caches();
  try {
    run_tree_merger(store, input);
    FAIL() << "the merge should fail";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendErrorKind::ReadObject);
  }
}

// A backend answering 0 would park every read; the limit counts as 1.
TEST_F(TreeMergeTest, ConcurrencyLimitIsAtLeastOne) {
  // Both a and b change on both sides and must be read. With a limit of 1, reading the root starts
  // a and parks b, which starts after a has been read and written; with 3, both start at once. The
  // result has to be the same.
  for (std::size_t limit : {0, 1, 3}) {
    backend->concurrency = limit;
    const TermMerge<TreeId> merged = run_tree_merger(
        store, ids({{{"a/f", "1"}, {"a/g", "0"}, {"b/f", "1"}, {"b/g", "0"}, {"c", "x"}},
                    {{"a/f", "0"}, {"a/g", "0"}, {"b/f", "0"}, {"b/g", "0"}, {"c", "c"}},
                    {{"a/f", "0"}, {"a/g", "2"}, {"b/f", "0"}, {"b/g", "2"}, {"c", "c"}}}));
    ASSERT_TRUE(merged.is_resolved()) << limit;
    EXPECT_EQ(listing(store, merged.terms()[0]),
              (Files{{"a/f", "1"}, {"a/g", "2"}, {"b/f", "1"}, {"b/g", "2"}, {"c", "x"}}));
  }
}

// The same fixture, but with a store that does not treat identical changes on both sides as
// resolved.
class TreeMergeKeepTest : public TreeMergeTest {
 protected:
  TreeMergeKeepTest()
      : TreeMergeTest(FileMergeSettings{FileMergeHunkLevel::Line, SameChange::Keep}) {}
};

TEST_F(TreeMergeKeepTest, SameChangesFollowTheStoreSetting) {
  const TermMerge<TreeId> merged =
      run_tree_merger(store, ids({{{"f", "new"}}, {{"f", "old"}}, {{"f", "new"}}}));
  // Both sides changed f to the same text, yet all three terms remain. Under the default settings
  // the like case resolves, as symlink m shows in the table above.
  EXPECT_EQ(merged.num_terms(), 3u);
}

TEST_F(TreeMergeTest, ResolvesOneValueWithoutDescending) {
  const auto file = [&](std::string_view content) {
    return std::optional<TreeValue>(testing::write_value(*store, "f", content));
  };
  const auto tree = [&](const Files& files) {
    return std::optional<TreeValue>(TreeValue::Tree{write_files(store, files)});
  };
  const RepoPath path = rp("f");

  // Side 2 equals the base, so side 1 wins without looking at the content.
  const TreeValueMerge trivial = TreeValueMerge::from_terms({file("b"), file("a"), file("a")});
  EXPECT_EQ(resolve_merged_value(*store, path, trivial), TreeValueMerge::resolved(file("b")));

  const TreeValueMerge by_content =
      TreeValueMerge::from_terms({file("X\n2\n3\n"), file("1\n2\n3\n"), file("1\n2\nY\n")});
  EXPECT_EQ(resolve_merged_value(*store, path, by_content),
            TreeValueMerge::resolved(file("X\n2\nY\n")));

  // Three different directories: the trivial merge fails and the content merge takes files only,
  // so the value comes back as it was. The zero read count confirms that no directory was opened.
  const TreeValueMerge dirs =
      TreeValueMerge::from_terms({tree({{"x", "1"}}), tree({{"x", "0"}}), tree({{"y", "2"}})});
  reset_counts();
  EXPECT_EQ(resolve_merged_value(*store, path, dirs), dirs);
  EXPECT_EQ(backend->read_tree_calls, 0);
}

// Depth comes from the repository's content: a file conflict 5,000 directories deep is pushed
// down by the tree merger on a stack of 256 KiB, which recursion over the levels would overflow
// (about 50 bytes per level). The trees are written and read back level by level straight
// through the store. (Every level holds its full path, so the cost grows with the square of the
// depth; this depth keeps the test quick under the sanitizers.)
TEST_F(TreeMergeTest, HandlesVeryDeepTrees) {
  constexpr int kDepth = 5000;
  // The log would otherwise keep a full path for each read, thousands of them up to about 10,000
  // bytes long.
  backend->record_tree_reads = false;
  const std::vector<std::string> contents = {"1\nX\n3\n", "1\n2\n3\n", "1\nY\n3\n"};
  std::vector<TreeId> input;
  std::vector<TreeValue> leaves;
  for (const std::string& content : contents) {
    leaves.push_back(testing::write_value(*store, "f", content));
    Tree tree = Tree::from_sorted_entries({{RepoPathComponent("f"), leaves.back()}});
    // Built from the bottom up: each round writes the current tree and wraps it in a new one under
    // the name "d". The outermost tree is written after the loop, which makes kDepth + 1 trees per
    // term.
    for (int i = 0; i < kDepth; ++i) {
      TreeValue d = TreeValue::Tree{store->write_tree(RepoPath(), std::move(tree)).id};
      tree = Tree::from_sorted_entries({{RepoPathComponent("d"), std::move(d)}});
    }
    input.push_back(store->write_tree(RepoPath(), std::move(tree)).id);
  }
  // Filled in on the other thread, which is joined before the helper returns.
  std::optional<TermMerge<TreeId>> merged;
  testing::on_small_stack(
      256 * 1024, [&] { merged = run_tree_merger(store, TermMerge<TreeId>::from_terms(input)); });
  // A failed assertion inside on_small_stack leaves that helper alone, not this test, so an
  // unfilled result has to be caught here.
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->num_terms(), 3u);
  // Each term's tree keeps its own file at the bottom, the only entry on every level.
  for (std::size_t term = 0; term < 3; ++term) {
    SCOPED_TRACE(term);
    TreeId id = merged->terms()[term];
    int depth = 0;
    // A loop, not recursion, so the check itself copes with the depth.
    for (;;) {
      const StoreTree tree = store->read_tree(RepoPath(), id);
      ASSERT_EQ(tree.data->entries().size(), 1u);
      const TreeEntry& entry = tree.data->entries().front();
      if (entry.name.as_string() == "f") {
        EXPECT_EQ(entry.value, leaves[term]);
        break;
      }
      ASSERT_EQ(entry.name.as_string(), "d");
      id = entry.value.as_tree()->id;
      ++depth;
    }
    // Counts the "d" steps above the file, so a lost or added level would show.
    EXPECT_EQ(depth, kDepth);
  }
}

// Random three-way merges of small trees made by git, merged by us through the Git backend and
// by `git merge-tree --write-tree` with the base as the merge base: the same merges are clean,
// clean merges give the same tree id, and what we wrote passes `git fsck --strict`. Names "a" (a
// directory), "a-b" and "a.txt" sort differently as paths, as names and in Git's trees.
TEST(TreeMergeGitTest, AgreesWithGitMergeTree) {
  // The seed is fixed, so a failing case comes up again on the next run and its number in the
  // trace can be used to find it.
  std::mt19937 rng(24);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The tag is part of all eight lines, so files made from different paths share no line.
  const auto text = [](const std::string& tag) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += "line " + std::to_string(i) + " " + tag + "\n";
    return out;
  };
  const auto change_line = [](std::string content, int line, const std::string& tag) {
    std::size_t pos = 0;
    for (int i = 0; i < line; ++i) pos = content.find('\n', pos) + 1;
    content.insert(pos, tag + " ");
    return content;
  };
  // None of the file names is also a directory name, so a path cannot be both a file and a
  // directory in one listing.
  const std::vector<std::string> dirs = {"", "a/", "a-b/", "a/b/", "b/"};
  const std::vector<std::string> names = {"f", "g", "a.txt", "a-b.c"};

  struct Case {
    Files base, left, right;
  };
  std::vector<Case> cases;
  for (int n = 0; n < 40; ++n) {
    Case c;
    // Ten draws from 20 possible paths; a repeated path overwrites the earlier one, so a base has
    // at most ten files.
    for (int k = 0; k < 10; ++k) {
      const std::string path = dirs[pick(dirs.size())] + names[pick(names.size())];
      c.base[path] = pick(8) == 0 ? "l:target-" + path : text(path);
    }
    c.left = c.base;
    c.right = c.base;
    // Walks the base while editing just the two copies, so erasing a path does not disturb the
    // loop.
    for (const auto& [path, content] : c.base) {
      const bool link = content.starts_with("l:");
      for (int side = 0; side < 2; ++side) {
        Files& files = side == 0 ? c.left : c.right;
        const std::string tag = side == 0 ? "left" : "right";
        // Each side draws separately for each file: 1 in 12 deletes it, 2 in 12 edit a line of the
        // side's own, 1 in 12 each for the executable flag, the same edit and a clashing edit, and
        // half leave it alone.
        switch (pick(12)) {
          case 0:
            files.erase(path);
            break;
          case 1:
          case 2:
            files[path] = link ? "l:" + tag : change_line(content, side == 0 ? 1 : 6, tag);
            break;
          case 3:
            // Links are skipped, as the flag applies to regular files.
            if (!link) files[path] = "x:" + content;
            break;
          case 4:
            // When both sides draw this, they make an identical change, which should resolve.
            files[path] = link ? "l:same" : change_line(content, 3, "same");
            break;
          case 5:
            files[path] = link ? "l:" + tag : change_line(content, 4, tag);
            break;
          default:
            break;
        }
      }
    }
    for (int side = 0; side < 2; ++side) {
      Files& files = side == 0 ? c.left : c.right;
      // Both sides add the same text here, so a shared name is an identical addition.
      if (pick(3) == 0) files["new/" + names[pick(names.size())]] = text("added");
      // The text differs by side, so if both add this file they conflict without any base.
      if (pick(4) == 0) files["b/added"] = text(side == 0 ? "left" : "right");
    }
    cases.push_back(std::move(c));
  }

  testing::GitMirror git;
  std::vector<std::pair<Files, std::vector<std::string>>> commits;
  // Case i takes commits 3i (base), 3i + 1 (left) and 3i + 2 (right); for case 2 these are 6, 7
  // and 8, and "#6" names the base as parent of the other two.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string base = "#" + std::to_string(3 * i);
    commits.push_back({cases[i].base, {}});
    commits.push_back({cases[i].left, {base}});
    commits.push_back({cases[i].right, {base}});
  }
  const std::vector<std::string> ids = git.commit_all(commits);
  const std::shared_ptr<Store>& store = git.store();

  int clean = 0;
  int conflicted = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Our terms go left, base, right, hence the index order + 1, + 0, + 2.
    const TermMerge<TreeId> merged = run_tree_merger(
        store, TermMerge<TreeId>::from_terms({git.tree_id(ids[3 * i + 1]), git.tree_id(ids[3 * i]),
                                              git.tree_id(ids[3 * i + 2])}));
    // Git is given just the two sides and finds the base itself: it is their single common parent.
    const auto [git_clean, git_tree] = git.merge_tree(ids[3 * i + 1], ids[3 * i + 2]);
    EXPECT_EQ(merged.is_resolved(), git_clean);
    // Tree ids are comparable only when both merges are clean. A disagreement also lands in the
    // other branch, but the check above has already reported it.
    if (merged.is_resolved() && git_clean) {
      EXPECT_EQ(merged.terms()[0].hex(), git_tree);
      ++clean;
    } else {
      ++conflicted;
    }
  }
  // Guards the generator: if nearly all cases were clean, or nearly all conflicted, the comparison
  // would prove little.
  EXPECT_GT(clean, 5);
  EXPECT_GT(conflicted, 5);
  // Runs after all merges, so the trees written for conflicted ones are checked as well.
  git.repo().expect_fsck_strict();
}

}  // namespace
}  // namespace qv
