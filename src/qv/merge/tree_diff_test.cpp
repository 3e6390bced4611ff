/*
 * Tests of the raw tree diff in its two forms, a sequential walk and a batched one that reads
 * directories concurrently. Small hand-written trees fix the exact entries, their order and the
 * errors, and counted backend reads show which directories a walk opens. Most comparisons run both
 * walks and require the same result. A last test makes random pairs of trees with git and checks
 * the entries against git's own diff.
 */
#include "qv/merge/tree_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "qv/merge/tree_diff_adaptors.h"
#include "qv/merge/tree_test_util.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::conflicted_tree;
using testing::Files;
using testing::resolved_tree;
using testing::rp;

class TreeDiffTest : public testing::MemoryStoreTest {
 protected:
  // Every entry as "path:before>after" ("-" for absent) or "path!" for an error.
  std::vector<std::string> entries(TreeDiffStream& stream) {
    std::vector<std::string> out;
    while (auto entry = stream.next()) {
      out.push_back(std::string(entry->path.as_internal_string()) +
                    describe_sides(entry->path, entry->values));
    }
    // Asking again after the end must give nothing, rather than restart or fail.
    EXPECT_FALSE(stream.next().has_value());
    return out;
  }

  // The raw entries of both walks, which must agree.
  std::vector<std::string> raw(const MergedTree& before, const MergedTree& after,
                               const Matcher& matcher) {
    // The sequential walk sets the expectation, and the batched walk must match it at a low, a
    // slightly higher and a practically unbounded read limit, so the order of entries cannot
    // depend on how reads are grouped.
    auto sequential = new_sequential_tree_diff(before, after, matcher);
    const std::vector<std::string> expected = entries(*sequential);
    for (std::size_t limit : {2, 3, 100}) {
      auto concurrent = new_concurrent_tree_diff(before, after, matcher, limit);
      EXPECT_EQ(entries(*concurrent), expected) << "read limit " << limit;
    }
    return expected;
  }
  std::vector<std::string> raw(const MergedTree& before, const MergedTree& after) {
    return raw(before, after, everything);
  }

  // Clears the caches first, so that directories loaded while the test built its trees are read
  // from the backend again. The backend's list of reads keeps growing, so the count is the
  // difference in its length.
  std::size_t reads_during(const std::function<void()>& f) {
    store->clear_caches();
    const std::size_t before = backend->tree_reads().size();
    f();
    return backend->tree_reads().size() - before;
  }

  const EverythingMatcher everything;
};

TEST_F(TreeDiffTest, RawEntriesInPathOrder) {
  struct Case {
    std::string name;
    Files before, after;
    std::vector<std::string> expected;
  };
  // Paths are ordered by component: a comes before a-b, so a/b does too, although '-' (45) sorts
  // before '/' (47) as a character. The root's path is empty, hence the entries that start with a
  // colon. In the last case "x:content>x:content" is path x going from plain content to the
  // executable "x:content".
  const std::vector<Case> cases = {
      {"a/b comes before a-b, a directory before its contents",
       {{"a/b", "1"}, {"a-b", "1"}, {"a.txt", "1"}, {"z", "z"}},
       {{"a/b", "2"}, {"a-b", "2"}, {"a.txt", "1"}, {"z", "z"}},
       {":tree>tree", "a:tree>tree", "a/b:1>2", "a-b:1>2"}},
      {"a file replaced by a directory",
       {{"a", "file"}},
       {{"a/x", "x"}},
       {":tree>tree", "a:file>tree", "a/x:->x"}},
      {"a directory replaced by a file",
       {{"a/x", "x"}},
       {{"a", "file"}},
       {":tree>tree", "a:tree>file", "a/x:x>-"}},
      {"added and removed directories",
       {{"gone/deep/f", "f"}},
       {{"new/g", "g"}},
       {":tree>tree", "gone:tree>-", "gone/deep:tree>-", "gone/deep/f:f>-", "new:->tree",
        "new/g:->g"}},
      {"symlinks and executable bits",
       {{"l", "l:one"}, {"x", "content"}},
       {{"l", "l:two"}, {"x", "x:content"}},
       {":tree>tree", "l:l:one>l:two", "x:content>x:content"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw(resolved_tree(store, c.before), resolved_tree(store, c.after)), c.expected);
  }
}

TEST_F(TreeDiffTest, EqualTreesGiveNothing) {
  const MergedTree tree = resolved_tree(store, {{"a/b", "1"}});
  std::vector<std::string> out;
  // Equal trees are recognised without opening a single directory.
  EXPECT_EQ(reads_during([&] { out = entries(*new_sequential_tree_diff(tree, tree, everything)); }),
            0u);
  EXPECT_TRUE(out.empty());
  // The batched walk reads the root directory in every case.
  EXPECT_EQ(
      reads_during([&] { out = entries(*new_concurrent_tree_diff(tree, tree, everything, 4)); }),
      1u);
  EXPECT_TRUE(out.empty());

  // The stream takes the batched walk when the backend serves reads concurrently.
  backend->concurrency = 4;
  // Both walks give an empty result here, so the number of reads is what tells them apart: 1 for
  // the batched walk, 0 for the sequential one.
  EXPECT_EQ(reads_during([&] { out = entries(*new_tree_diff_stream(tree, tree, everything)); }),
            1u);
  backend->concurrency = 1;
  EXPECT_EQ(reads_during([&] { out = entries(*new_tree_diff_stream(tree, tree, everything)); }),
            0u);
}

TEST_F(TreeDiffTest, MatchersLimitEntriesAndReads) {
  const MergedTree before = resolved_tree(store, {{"a/x", "1"}, {"a/y", "1"}, {"b/z", "1"}});
  const MergedTree after = resolved_tree(store, {{"a/x", "2"}, {"a/y", "2"}, {"b/z", "2"}});

  // The root and a are walked through to reach a/x, but the matcher does not accept them as paths,
  // so they have no entries of their own.
  FilesMatcher only_ax(std::vector<RepoPath>{rp("a/x")});
  EXPECT_EQ(raw(before, after, only_ax), (std::vector<std::string>{"a/x:1>2"}));
  // A full walk would open three directories on each side, 6 in all; b is left out because nothing
  // below it can match.
  std::size_t reads =
      reads_during([&] { entries(*new_sequential_tree_diff(before, after, only_ax)); });
  EXPECT_EQ(reads, 4u);  // the root and a, on both sides

  // A matcher that accepts nothing keeps even the root from being read.
  NothingMatcher nothing;
  EXPECT_EQ(reads_during([&] {
              EXPECT_TRUE(entries(*new_sequential_tree_diff(before, after, nothing)).empty());
            }),
            0u);

  // A side the matcher excludes is absent: only the file a is matched, not the directory a.
  const MergedTree file_a = resolved_tree(store, {{"a", "file"}});
  FilesMatcher only_a(std::vector<RepoPath>{rp("a")});
  // With everything matched, a would show as tree>file, followed by the removal of its contents.
  EXPECT_EQ(raw(before, file_a, only_a), (std::vector<std::string>{"a:->file"}));
}

TEST_F(TreeDiffTest, ConflictedSides) {
  // d is conflicted on the left, but its entries resolve to what the right holds.
  const MergedTree left = conflicted_tree(store, {{{"d/x", "1"}, {"d/y", "0"}, {"e", "e"}},
                                                  {{"d/x", "0"}, {"d/y", "0"}, {"e", "e"}},
                                                  {{"d/x", "0"}, {"d/y", "2"}, {"e", "e"}}});
  // The terms alternate between added and removed, so d/x is 1 - 0 + 0, which leaves 1, and d/y is
  // 0 - 0 + 2, which leaves 2. Both equal the right side, so d itself is reported as a conflict
  // but neither of its files is.
  const MergedTree right = resolved_tree(store, {{"d/x", "1"}, {"d/y", "2"}, {"e", "E"}});
  EXPECT_EQ(raw(left, right),
            (std::vector<std::string>{":conflict>tree", "d:conflict>tree", "e:e>E"}));

  // A file against a tree is file-like: never read as a directory, and an empty directory beside
  // the tree on the other side.
  const MergedTree mixed =
      conflicted_tree(store, {{{"p", "file"}}, {{"p/q", "0"}}, {{"p/q", "1"}}});
  const MergedTree tree_p = resolved_tree(store, {{"p/q", "1"}});
  // One term of the conflict holds p/q with the same content as the right side, yet p/q is
  // reported as added, since the conflicted p is not opened.
  EXPECT_EQ(raw(mixed, tree_p),
            (std::vector<std::string>{":conflict>tree", "p:conflict>tree", "p/q:->1"}));
}

TEST_F(TreeDiffTest, UnreadableDirectoriesGiveOneErrorEntry) {
  const MergedTree before = resolved_tree(store, {{"a/f", "1"}, {"b/c/f", "1"}, {"d", "1"}});
  const MergedTree after = resolved_tree(store, {{"a/f", "2"}, {"b/c/f", "2"}, {"d", "2"}});
  const StoreTree root = store->read_tree(RepoPath(), after.tree_ids().terms()[0]);
  backend->fail_tree(root.value("b")->as_tree()->id);
  // Reading the root above and building the trees may have filled the caches, which would hide the
  // failure.
  store->clear_caches();
  // The error stands in for b's own entry and for everything below it, so b/c and b/c/f do not
  // appear. The walk then goes on to d.
  EXPECT_EQ(entries(*new_sequential_tree_diff(before, after, everything)),
            (std::vector<std::string>{":tree>tree", "a:tree>tree", "a/f:1>2", "b!", "d:1>2"}));
  // Reading one directory per pass, the batched walk gives b's own entry before it reads b; the
  // error follows.
  store->clear_caches();
  EXPECT_EQ(entries(*new_concurrent_tree_diff(before, after, everything, 1)),
            (std::vector<std::string>{":tree>tree", "a:tree>tree", "a/f:1>2", "b:tree>tree", "b!",
                                      "d:1>2"}));
}

TEST_F(TreeDiffTest, TreesOfTwoStoresStopTheProgram) {
  auto other = testing::make_memory_store();
  // No entry is asked for, so the stores must be compared when the stream is created. The
  // parentheses are escaped because the expected text is a regular expression.
  EXPECT_DEATH(new_tree_diff_stream(store->empty_merged_tree(), other.store->empty_merged_tree(),
                                    everything),
               "assertion failed: Arc::ptr_eq\\(tree1.store\\(\\), tree2.store\\(\\)\\)");
}

// Random pairs of trees made by git, with files turning into directories and back, diffed by us
// through the Git backend: both walks agree with each other under several matchers, and the raw
// entries agree with `git diff-tree -r -t --no-renames` (as sets of paths with the modes and ids of
// both sides).
TEST(TreeDiffGitTest, AgreesWithGitDiffTree) {
  // The fixed seed gives the same trees on each run.
  std::mt19937 rng(12);
  // A plain remainder is used because the generator's sequence is fixed by the C++ standard, while
  // the results of its distribution classes may differ between libraries.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Directories a, a-b and a/b next to files such as a.txt and a-b.c exercise the order of '/',
  // '-' and '.'. No file name equals a directory name, so the first tree of a pair cannot hold
  // both at one path.
  const std::vector<std::string> dirs = {"", "a/", "a-b/", "a/b/", "c/"};
  const std::vector<std::string> names = {"f", "a.txt", "a-b.c", "g"};
  testing::GitMirror git;
  std::vector<std::pair<Files, std::vector<std::string>>> commits;
  for (int n = 0; n < 30; ++n) {
    Files before;
    // Twelve draws from 5 * 4 = 20 possible paths. A path drawn twice keeps the later content, so
    // a tree may have fewer than twelve files.
    for (int k = 0; k < 12; ++k) {
      const std::string path = dirs[pick(dirs.size())] + names[pick(names.size())];
      before[path] = pick(6) == 0 ? "l:" + path : "v" + std::to_string(pick(3));
    }
    Files after;
    for (const auto& [path, content] : before) {
      // Of six equal draws, 0 drops the file, 1 changes its content, 2 turns it into a directory,
      // 3 makes it executable, and 4 and 5 leave it alone.
      switch (pick(6)) {
        case 0:
          break;
        case 1:
          after[path] = content + "!";
          break;
        case 2:
          after[path + "/inner"] = content;  // the file becomes a directory
          break;
        case 3:
          after[path] = "x:" + content;
          break;
        default:
          after[path] = content;
      }
    }
    if (pick(3) == 0) {
      // A directory becomes a file.
      for (auto it = after.begin(); it != after.end();) {
        // Everything below a has to go before a can be a file, including paths such as a/f/inner
        // made above. The slash in the prefix spares a-b/ and a.txt. erase() returns the next
        // position, as the erased iterator is no longer valid.
        it = it->first.starts_with("a/") ? after.erase(it) : std::next(it);
      }
      after["a"] = "now a file";
    }
    // The two trees of pair i end up at positions 2 * i and 2 * i + 1, which the comparison loop
    // below depends on.
    commits.push_back({before, {}});
    commits.push_back({after, {}});
  }
  const std::vector<std::string> ids = git.commit_all(commits);
  const std::shared_ptr<Store>& store = git.store();
  const auto tree = [&](const std::string& commit) {
    return MergedTree(store, TermMerge<TreeId>::resolved(git.tree_id(commit)),
                      no_conflict_labels());
  };

  const EverythingMatcher everything;
  PrefixMatcher prefix_a(std::vector<RepoPath>{rp("a")});
  FilesMatcher some_files(std::vector<RepoPath>{rp("a.txt"), rp("a/b/f"), rp("c/g")});
  // Writes a value as git's raw diff does, mode then id, so that both sides can be compared as
  // text. An absent value becomes six zeros and forty zeros, git's form for a missing side.
  const auto describe = [](const TreeValueMerge& value) -> std::string {
    const std::optional<TreeValue>* one = value.as_resolved();
    if (one == nullptr) return "conflict";
    if (!*one) return "000000 " + std::string(40, '0');
    return std::visit(
        [](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, TreeValue::File>) {
            return (v.executable ? "100755 " : "100644 ") + v.id.hex();
          } else if constexpr (std::is_same_v<V, TreeValue::Symlink>) {
            return "120000 " + v.id.hex();
          } else if constexpr (std::is_same_v<V, TreeValue::Tree>) {
            return "040000 " + v.id.hex();
          } else {
            // 160000 is git's mode for a submodule.
            return "160000 " + v.id.hex();
          }
        },
        (*one)->variant());
  };
  for (std::size_t i = 0; i < commits.size() / 2; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    const MergedTree before = tree(ids[2 * i]);
    const MergedTree after = tree(ids[2 * i + 1]);
    // These two matchers only check the walks against each other; the comparison with git further
    // down needs the whole tree and uses the sequential walk.
    for (const Matcher* matcher : std::initializer_list<const Matcher*>{&prefix_a, &some_files}) {
      const auto collect = [&](std::unique_ptr<TreeDiffStream> stream) {
        std::vector<std::string> out;
        while (auto entry = stream->next()) {
          // Throws if the entry is an error, so a failed read cannot pass unnoticed.
          const auto& values = std::get<TreeDiffValues>(entry->values);
          out.push_back(std::string(entry->path.as_internal_string()) + " " +
                        describe(values.before) + " " + describe(values.after));
        }
        return out;
      };
      EXPECT_EQ(collect(new_sequential_tree_diff(before, after, *matcher)),
                collect(new_concurrent_tree_diff(before, after, *matcher, 2)));
    }

    std::map<std::string, std::pair<std::string, std::string>> ours;
    auto stream = new_sequential_tree_diff(before, after, everything);
    while (auto entry = stream->next()) {
      // git diff-tree does not list the root directory, while our walk does.
      if (entry->path.is_root()) continue;
      const auto& values = std::get<TreeDiffValues>(entry->values);
      ours[std::string(entry->path.as_internal_string())] = {describe(values.before),
                                                             describe(values.after)};
    }
    std::map<std::string, std::pair<std::string, std::string>> theirs;
    const std::string none = "000000 " + std::string(40, '0');
    // -t adds the directories themselves, which the raw entries contain too, and --no-renames
    // keeps a removal and an addition as two separate changes.
    const std::string out =
        git.repo().git({"diff-tree", "-r", "-t", "--no-renames", ids[2 * i], ids[2 * i + 1]});
    std::size_t pos = 0;
    while (pos < out.size()) {
      const std::size_t end = out.find('\n', pos);
      const std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      // ":<old mode> <new mode> <old id> <new id> <status>\t<path>"
      const std::string path = line.substr(line.find('\t') + 1);
      // After the colon at 0, the old mode fills 1 to 6 and the new mode 8 to 13; the old id fills
      // 15 to 54 and the new id 56 to 95. This needs full 40-digit ids.
      const std::string old_side = line.substr(1, 6) + " " + line.substr(15, 40);
      const std::string new_side = line.substr(8, 6) + " " + line.substr(56, 40);
      // When a file and a directory swap places, git writes two lines for the path, one removal
      // and one addition, where our walk gives one entry. Lines "100644 to none" and "none to
      // 040000" for a are joined into the pair 100644 and 040000, because a missing side never
      // overwrites a known one.
      auto& [before_side, after_side] = theirs.try_emplace(path, none, none).first->second;
      if (old_side != none) before_side = old_side;
      if (new_side != none) after_side = new_side;
    }
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
}  // namespace qv
