#include "qv/merge/merge_commit_trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "qv/config/settings.h"
#include "qv/core/log.h"
#include "qv/index/composite.h"
#include "qv/index/index_error.h"
#include "qv/index/index_test_util.h"
#include "qv/index/revset.h"
#include "qv/merge/tree_test_util.h"
#include "qv/store/store_commit.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::Files;
using testing::listing;
using testing::write_files;

// Asks another index and keeps every question with its answer.
class RecordingIndex final : public IndexQueries {
 public:
  // Keeps a reference, so the wrapped index must outlive this object.
  explicit RecordingIndex(const IndexQueries& inner) : inner_(inner) {}

  struct Query {
    // Owned copies: the spans passed to the query refer to the caller's lists, which change as the
    // merge goes on.
    std::vector<CommitId> set1;
    CommitId id;
    std::vector<CommitId> heads;
  };
  std::vector<Query> queries;

  std::size_t shortest_unique_prefix_length(const CommitId& id) const override {
    return inner_.shortest_unique_prefix_length(id);
  }
  IdPrefixMatch<CommitId> lookup_commit_id_prefix(const HexPrefix& prefix) const override {
    return inner_.lookup_commit_id_prefix(prefix);
  }
  bool contains_commit(const CommitId& id) const override { return inner_.contains_commit(id); }
  bool is_ancestor_of(const CommitId& a, const CommitId& d) const override {
    return inner_.is_ancestor_of(a, d);
  }
  std::vector<CommitId> common_ancestor_heads(std::span<const CommitId> set1,
                                              std::span<const CommitId> set2) const override {
    std::vector<CommitId> heads = inner_.common_ancestor_heads(set1, set2);
    // The merge asks about one new commit at a time against those before it; the recorded `id`
    // relies on this.
    EXPECT_EQ(set2.size(), 1u);
    queries_.push_back(Query{{set1.begin(), set1.end()}, set2.front(), heads});
    return heads;
  }
  std::unique_ptr<CommitIdIterator> all_heads_for_gc() const override {
    return inner_.all_heads_for_gc();
  }
  std::vector<CommitId> heads_of(std::span<const CommitId> candidates) const override {
    return inner_.heads_of(candidates);
  }
  std::optional<ChangedPathsIter> changed_paths_of_commit(const CommitId& id) const override {
    return inner_.changed_paths_of_commit(id);
  }
  std::unique_ptr<Revset> evaluate_to_revset(const IndexExpression& expression,
                                             std::shared_ptr<Store> store) const override {
    return inner_.evaluate_to_revset(expression, std::move(store));
  }
  const std::vector<Query>& recorded() const { return queries_; }

 private:
  const IndexQueries& inner_;
  // Mutable because the query methods are const in the interface, yet one of them has to record.
  mutable std::vector<Query> queries_;
};

// Fails every ancestry question.
class FailingIndex final : public IndexQueries {
 public:
  // The lookups that do not throw return fixed answers; what matters to the tests is that
  // common_ancestor_heads throws.
  std::size_t shortest_unique_prefix_length(const CommitId&) const override { return 0; }
  IdPrefixMatch<CommitId> lookup_commit_id_prefix(const HexPrefix&) const override { fail(); }
  bool contains_commit(const CommitId&) const override { return true; }
  bool is_ancestor_of(const CommitId&, const CommitId&) const override { fail(); }
  std::vector<CommitId> common_ancestor_heads(std::span<const CommitId>,
                                              std::span<const CommitId>) const override {
    fail();
  }
  std::unique_ptr<CommitIdIterator> all_heads_for_gc() const override { fail(); }
  std::vector<CommitId> heads_of(std::span<const CommitId>) const override { fail(); }
  std::optional<ChangedPathsIter> changed_paths_of_commit(const CommitId&) const override {
    return std::nullopt;
  }
  std::unique_ptr<Revset> evaluate_to_revset(const IndexExpression&,
                                             std::shared_ptr<Store>) const override {
    fail();
  }

 private:
  // Being noreturn lets the overrides with a result type end in this call without a return
  // statement.
  [[noreturn]] static void fail() {
    // The message sits on an inner Error wrapped by the index error, so a test can check that it
    // is still readable after the merge wraps it again.
    throw IndexQueryError::other(std::make_exception_ptr(Error("index broke")));
  }
};

class MergeCommitTreesTest : public testing::MemoryStoreTest {
 protected:
  // The root commit is indexed first, without parents, because commits made without parents are
  // placed on it.
  MergeCommitTreesTest() : index(new_empty_mutable_index(64, 16)) {
    index.index_add_commit_entry(store->root_commit_id(), store->root_change_id(), {});
  }

  // A commit of `tree` (a listing, or a conflicted tree's ids) on `parents`, indexed.
  StoreCommit commit(const std::vector<StoreCommit>& parents, const Files& files,
                     std::string description = "") {
    return commit_with_tree(parents, TermMerge<TreeId>::resolved(write_files(store, files)),
                            no_conflict_labels(), std::move(description));
  }
  // Writes a commit with the given tree terms and labels and indexes it under the same parents.
  // Parents must have been made through this fixture, so that the index knows them too.
  StoreCommit commit_with_tree(const std::vector<StoreCommit>& parents, TermMerge<TreeId> tree,
                               TermLabels labels, std::string description = "") {
    std::vector<CommitId> parent_ids;
    for (const StoreCommit& p : parents) parent_ids.push_back(p.id);
    if (parent_ids.empty()) parent_ids.push_back(store->root_commit_id());
    Commit c =
        testing::test_commit(parent_ids, store->empty_tree_id(),
                             description.empty() ? "c" + std::to_string(++count) : description);
    // Replaces the empty tree that the test commit was created with, so conflicted trees can be
    // stored as well.
    c.root_tree = std::move(tree);
    c.conflict_labels = std::move(labels);
    c.change_id = ChangeId(testing::test_id_bytes(++count, 16, 3));
    StoreCommit written = store->write_commit(std::move(c), CommitSigningSettings{});
    // Indexing follows writing because the commit id comes from the written commit.
    index.index_add_commit_entry(written.id, written.data->change_id, parent_ids);
    return written;
  }

  // Runs only the merge-base step, on the ids in the order given; the order decides the order of
  // the terms.
  TermMerge<CommitId> bases(const std::vector<StoreCommit>& commits) {
    std::vector<CommitId> ids;
    for (const StoreCommit& c : commits) ids.push_back(c.id);
    return merge_commit_trees_recursive(*store, index, ids);
  }

  CompositeIndex index;
  int count = 0;
};

// The graph has b1 and b2 on c, p1 and p2 each merging both of them, p3 on b1 alone, and lone
// directly on the root commit.
TEST_F(MergeCommitTreesTest, MergeBasesOfWorkedShapes) {
  const StoreCommit c = commit({}, {{"f", "c"}});
  const StoreCommit b1 = commit({c}, {{"f", "b1"}});
  const StoreCommit b2 = commit({c}, {{"f", "b2"}});
  const StoreCommit p1 = commit({b1, b2}, {{"f", "p1"}});
  const StoreCommit p2 = commit({b2, b1}, {{"f", "p2"}});
  const StoreCommit p3 = commit({b1}, {{"f", "p3"}});
  const StoreCommit lone = commit({}, {{"f", "lone"}});
  const CommitId& root = store->root_commit_id();
  const auto m = [](std::vector<CommitId> ids) {
    return TermMerge<CommitId>::from_terms(std::move(ids));
  };

  EXPECT_EQ(bases({}), m({root}));
  EXPECT_EQ(bases({p1}), m({p1.id}));
  // b1 is an ancestor of p3 and so is itself the base. The equal terms b1 - b1 stay in the result,
  // as this step does not cancel them.
  EXPECT_EQ(bases({b1, p3}), m({b1.id, b1.id, p3.id}));
  // The two histories share nothing but the root commit, which therefore is the base.
  EXPECT_EQ(bases({p3, lone}), m({p3.id, root, lone.id}));
  // The base of b1 and b2 is c. For p3 the question covers both earlier commits, and b1 is the
  // best ancestor it shares with either, giving b1 - c + b2 - b1 + p3.
  EXPECT_EQ(bases({b1, b2, p3}), m({b1.id, c.id, b2.id, b1.id, p3.id}));

  // Criss-cross: two bases, whose own base is c.
  const TermMerge<CommitId> criss = bases({p1, p2});
  ASSERT_EQ(criss.num_terms(), 5u);
  EXPECT_EQ(criss.terms()[0], p1.id);
  EXPECT_EQ(criss.terms()[2], c.id);
  EXPECT_EQ(criss.terms()[4], p2.id);
  // The index may return the two heads in either order, so their places are compared as a set.
  EXPECT_EQ((std::set<CommitId>{criss.terms()[1], criss.terms()[3]}),
            (std::set<CommitId>{b1.id, b2.id}));
}

// Every question the recursion asks is answered as `git merge-base --all` answers it: the best
// common ancestors of the asked commit and any of the commits before it.
TEST_F(MergeCommitTreesTest, MergeBasesAgreeWithGit) {
  const testing::TestGraph graph = testing::random_test_graph(120, 7);
  testing::TempDir dir;
  const std::vector<CommitId> ids = testing::write_git_graph(dir / "repo", graph);
  CompositeIndex git_index = new_empty_mutable_index(20, 16);
  std::vector<std::uint64_t> changes(graph.size());
  // Gives every commit a change number of its own.
  for (std::size_t i = 0; i < changes.size(); ++i) changes[i] = i;
  testing::add_test_commits(git_index, graph, ids, changes, 0, graph.size());

  // A fixed seed keeps the picks the same from run to run.
  std::mt19937 rng(3);
  int multiple = 0;
  for (int n = 0; n < 40; ++n) {
    std::vector<CommitId> picked;
    const std::size_t count = 2 + rng() % 2;
    // Two or three commits are picked from positions 60 to 119, the later half of the graph, where
    // there is more shared history below them. The same commit may be picked twice.
    for (std::size_t k = 0; k < count; ++k) picked.push_back(ids[60 + rng() % 60]);
    RecordingIndex recording(git_index);
    const TermMerge<CommitId> merge = merge_commit_trees_recursive(*store, recording, picked);
    // A merge starts with one term, and each step adds an odd number of base terms and one more
    // commit, so the count stays odd.
    EXPECT_EQ(merge.num_terms() % 2, 1u);
    for (const RecordingIndex::Query& q : recording.recorded()) {
      // With several commits after the first, git treats them as one hypothetical merge. That is
      // the same question as the best ancestors shared by `id` and any commit of `set1`.
      std::vector<std::string> argv = {"git", "merge-base", "--all", q.id.hex()};
      for (const CommitId& id : q.set1) argv.push_back(id.hex());
      ProcessSpec spec;
      spec.argv = argv;
      spec.cwd = dir / "repo";
      const ProcessOutput out = run_process(spec);
      std::set<std::string> expected;
      std::size_t pos = 0;
      // Git prints one hash per line, each ended by a newline, so `pos` reaches the end of the
      // output after the last one. No output leaves the set empty.
      while (pos < out.stdout_data.size()) {
        const std::size_t end = out.stdout_data.find('\n', pos);
        expected.insert(out.stdout_data.substr(pos, end - pos));
        pos = end + 1;
      }
      // Both answers are compared as sets because their order carries no meaning.
      std::set<std::string> got;
      for (const CommitId& id : q.heads) got.insert(id.hex());
      EXPECT_EQ(got, expected);
      if (q.heads.size() > 1) ++multiple;
    }
  }
  // Makes sure the random picks reached the case of several heads, without which the recursion
  // would go untested here.
  EXPECT_GT(multiple, 0);
}

// A long chain of criss-cross merges: the bases of the last pair recurse through every level, on
// an explicit stack. Each commit of the chain keeps the sign its level gives it.
TEST_F(MergeCommitTreesTest, MergeBasesOfLongCrissCrossChains) {
  // Level k has two commits, a[k] and b[k], which both merge the two commits of level k - 1. The
  // merge of a pair is therefore a[k] - (merge of the pair below) + b[k], nested 2000 levels deep.
  const std::size_t levels = 2000;
  CompositeIndex chain = new_empty_mutable_index(20, 16);
  // Both columns start from the same commit 0, the root of the chain.
  std::vector<CommitId> a{testing::test_commit_id(0)};
  std::vector<CommitId> b{testing::test_commit_id(0)};
  chain.index_add_commit_entry(a[0], testing::test_change_id(0), {});
  for (std::size_t k = 1; k <= levels; ++k) {
    // Level k uses the numbers 2k and 2k + 1, so level 1 has 2 and 3, and no number is shared
    // between levels.
    a.push_back(testing::test_commit_id(2 * k));
    b.push_back(testing::test_commit_id(2 * k + 1));
    // At level 1 both columns hold commit 0, so it is listed once instead of as two equal parents.
    const std::vector<CommitId> parents =
        k == 1 ? std::vector<CommitId>{a[0]} : std::vector<CommitId>{a[k - 1], b[k - 1]};
    chain.index_add_commit_entry(a[k], testing::test_change_id(2 * k), parents);
    chain.index_add_commit_entry(b[k], testing::test_change_id(2 * k + 1), parents);
  }
  std::optional<TermMerge<CommitId>> merge;
  // 256 KiB shared by 2000 levels is about 131 bytes a level, too little for one function call per
  // level with its lists.
  testing::on_small_stack(256 * 1024, [&] {
    merge = merge_commit_trees_recursive(*store, chain, {a.back(), b.back()});
  });
  ASSERT_TRUE(merge.has_value());
  // Level 1 gives three terms, a[1] - a[0] + b[1], and every further level adds two, so n levels
  // give 2n + 1: here 4001.
  ASSERT_EQ(merge->num_terms(), 2 * levels + 1);
  // Adds up the sign of each commit: terms at even positions are added, those at odd positions
  // subtracted. Summing by commit leaves out the order of the two heads within a level, which the
  // index decides.
  std::map<CommitId, int> signs;
  for (std::size_t i = 0; i < merge->num_terms(); ++i)
    signs[merge->terms()[i]] += i % 2 == 0 ? 1 : -1;
  std::map<CommitId, int> expected;
  for (std::size_t k = 1; k <= levels; ++k) {
    // The sign flips with each level of nesting: the last pair, level 2000, is added, level 1999
    // subtracted, level 1998 added again.
    const int sign = (levels - k) % 2 == 0 ? 1 : -1;
    expected[a[k]] = sign;
    expected[b[k]] = sign;
  }
  // The shared root lies one level below level 1 and has the opposite sign, which for 2000 levels
  // is an addition.
  expected[a[0]] = levels % 2 == 0 ? 1 : -1;
  EXPECT_EQ(signs, expected);
}

TEST_F(MergeCommitTreesTest, MergesCommitTrees) {
  const StoreCommit base = commit({}, {{"f", "1\n2\n3\n"}, {"g", "g"}});
  const StoreCommit left = commit({base}, {{"f", "X\n2\n3\n"}, {"g", "g"}}, "left side\nmore");
  const StoreCommit right = commit({base}, {{"f", "1\n2\nY\n"}, {"g", "G"}});
  const MergedTree clean = merge_commit_trees(store, index, {left, right});
  EXPECT_FALSE(clean.has_conflict());
  EXPECT_EQ(listing(clean), (Files{{"f", "X\n2\nY\n"}, {"g", "G"}}));

  const StoreCommit other = commit({base}, {{"f", "Z\n2\n3\n"}, {"g", "g"}});
  const MergedTree conflicted = merge_commit_trees(store, index, {left, other});
  ASSERT_EQ(conflicted.tree_ids().num_terms(), 3u);
  EXPECT_EQ(conflicted.labels(),
            TermLabels::from_terms({format_commit_label(left), format_commit_label(base),
                                    format_commit_label(other)}));
  // Only the first line of the description, "left side", goes into the label.
  EXPECT_TRUE(format_commit_label(left).ends_with(" \"left side\""));

  // The same tree on both sides, whatever the base holds.
  const StoreCommit twin = commit({base}, {{"f", "X\n2\n3\n"}, {"g", "g"}});
  // Both sides hold the same tree, so the merge comes down to that tree and its labels are
  // dropped.
  const MergedTree same = merge_commit_trees(store, index, {left, twin});
  EXPECT_EQ(same.tree_ids(), left.data->root_tree);
  EXPECT_FALSE(conflict_labels_present(same.labels()));

  // No commits stand for the root commit, whose tree is empty.
  const MergedTree none = merge_commit_trees(store, index, {});
  EXPECT_EQ(none.tree_ids(), store->empty_merged_tree_id());
  EXPECT_FALSE(conflict_labels_present(none.labels()));
}

TEST_F(MergeCommitTreesTest, OneCommitGivesItsTreeAsStored) {
  // The first and third terms are the same tree, so resolving would have something to simplify.
  // Getting these ids back unchanged shows that the stored tree was not put through the merger.
  const TermMerge<TreeId> ids = TermMerge<TreeId>::from_terms({write_files(store, {{"f", "1"}}),
                                                               write_files(store, {{"f", "0"}}),
                                                               write_files(store, {{"f", "1"}})});
  const StoreCommit conflicted = commit_with_tree({}, ids, TermLabels::from_terms({"a", "b", "c"}));
  // Reset after the trees are written, so the count covers the merge alone.
  backend->read_tree_calls = 0;
  // The index throws on any question about common ancestors, so a result at all means that none
  // was asked.
  const MergedTree tree = merge_commit_trees(store, FailingIndex(), {conflicted});
  EXPECT_EQ(tree.tree_ids(), ids);
  EXPECT_EQ(tree.labels(), TermLabels::from_terms({"a", "b", "c"}));
  EXPECT_EQ(backend->read_tree_calls, 0);

  // The path without resolving also avoids the index here, since a single id is its own merge.
  const MergedTree unresolved =
      merge_commit_trees_no_resolve_without_repo(store, FailingIndex(), {conflicted});
  EXPECT_EQ(unresolved.tree_ids(), ids);
}

TEST_F(MergeCommitTreesTest, ConflictedParentsKeepTheirLabels) {
  const StoreCommit base = commit({}, {{"f", "0"}, {"g", "0"}});
  // The conflict is in f (1 - 0 + 2), while g is equal in all three terms.
  const TermMerge<TreeId> ids = TermMerge<TreeId>::from_terms(
      {write_files(store, {{"f", "1"}, {"g", "0"}}), write_files(store, {{"f", "0"}, {"g", "0"}}),
       write_files(store, {{"f", "2"}, {"g", "0"}})});
  const StoreCommit labelled =
      commit_with_tree({base}, ids, TermLabels::from_terms({"a", "b", "c"}));
  const StoreCommit unlabelled = commit_with_tree({base}, ids, no_conflict_labels());
  const StoreCommit other = commit({base}, {{"f", "0"}, {"g", "G"}});

  const MergedTree with_labels =
      merge_commit_trees_no_resolve_without_repo(store, index, {labelled, other});
  // Flattening puts the commit's own three terms in place of the commit, so they keep the labels
  // a, b and c instead of getting the commit's label. The base and the other side add the last
  // two.
  EXPECT_EQ(with_labels.labels(), TermLabels::from_terms({"a", "b", "c", format_commit_label(base),
                                                          format_commit_label(other)}));
  const MergedTree without_labels =
      merge_commit_trees_no_resolve_without_repo(store, index, {unlabelled, other});
  // The three unlabelled terms still take up three places, which keeps the labels of the base and
  // the other side lined up with their trees.
  EXPECT_EQ(without_labels.labels(), TermLabels::from_terms({"", "", "", format_commit_label(base),
                                                             format_commit_label(other)}));
}

TEST_F(MergeCommitTreesTest, FailuresEndTheMerge) {
  const StoreCommit base = commit({}, {{"f", "0"}});
  const StoreCommit left = commit({base}, {{"f", "1"}});
  const StoreCommit right = commit({base}, {{"f", "2"}});
  // An index error is not a BackendError, so catching one here shows the conversion, with kind
  // Other and the innermost message kept.
  try {
    merge_commit_trees(store, FailingIndex(), {left, right});
    FAIL() << "an index failure should end the merge";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendErrorKind::Other);
    EXPECT_EQ(e.message(), "index broke");
  }
  // Drops what writing the commits may have left in the caches, so the merge has to go to the
  // backend, whose reads then fail.
  store->clear_caches();
  backend->fail_reads = true;
  EXPECT_THROW(merge_commit_trees(store, index, {left, right}), BackendError);
}

TEST_F(MergeCommitTreesTest, RunsInNamedSpans) {
  const StoreCommit base = commit({}, {{"f", "0"}});
  const StoreCommit left = commit({base}, {{"f", "1"}});
  auto capture = std::make_shared<LogCapture>();
  // The sink is installed after the commits are made, so it captures records of the merge and not
  // of the setup.
  ScopedLogSink sink(capture);
  // Two commits are needed: with one, merge_commit_trees returns before it calls the function that
  // opens the inner span. That one is an ancestor of the other does not matter.
  merge_commit_trees(store, index, {left, base});
  std::vector<std::string> spans;
  for (const LogRecord& record : capture->records()) {
    if (record.kind != LogRecord::Kind::SpanEnter) continue;
    EXPECT_EQ(record.target, "qv_lib::rewrite");
    ASSERT_NE(record.field("commits"), nullptr);
    EXPECT_NE(record.field("commits")->find(left.id.hex()), std::string::npos);
    spans.push_back(record.message);
  }
  // The outer span is entered first, then the one of the call nested within it.
  EXPECT_EQ(spans, (std::vector<std::string>{"merge_commit_trees",
                                             "merge_commit_trees_no_resolve_without_repo"}));
}

// The templates over repositories find the merge through the repository's store and index.
struct FakeRepo {
  std::shared_ptr<Store> store_;
  const IndexQueries* index_;
  // Together these two accessors meet the constraint on the repository overload; it uses nothing
  // else of a repository.
  const std::shared_ptr<Store>& store() const { return store_; }
  const IndexQueries& commit_index() const { return *index_; }
};

TEST_F(MergeCommitTreesTest, RepositoriesMergeThroughTheirStoreAndIndex) {
  const StoreCommit base = commit({}, {{"f", "0"}, {"g", "0"}});
  const StoreCommit left = commit({base}, {{"f", "1"}, {"g", "0"}});
  const StoreCommit right = commit({base}, {{"f", "0"}, {"g", "2"}});
  const FakeRepo repo{store, &index};
  // The sides change different files, f and g, so the merge takes one change from each and leaves
  // no conflict.
  EXPECT_EQ(listing(merge_commit_trees(repo, {left, right})), (Files{{"f", "1"}, {"g", "2"}}));
}

}  // namespace
}  // namespace qv
