/*
 * Checks the commit operations against a store over an in-memory backend and a fake repository.
 * The fixture writes commits whose trees differ in one fill byte, and the tests set the fake's
 * index, change-id table or prepared merge result where they need them. Where several paths could
 * give the same answer, two counters show which one was taken: the merges made and the commit
 * reads that reached the backend.
 */
#include "qv/store/store_commit.h"

#include <gtest/gtest.h>

#include <map>

#include "qv/config/settings.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::make_memory_store;
using testing::MemoryBackend;
using testing::test_commit;

// A repository as the commit operations see it: changed paths per commit (absent: no data), the
// commits of each change id with their hidden flags, and a tree merge that records its calls.
struct FakeIndex {
  std::map<CommitId, std::vector<RepoPath>> changed;
  bool fail = false;
  // An absent entry and an empty list mean different things: absent gives nothing and sends the
  // caller on to compare trees, while an empty list is a definite "no changed path". The failure
  // is a plain Error, not a BackendError, so that the conversion in is_empty_from_changed_paths is
  // exercised.
  std::optional<std::vector<RepoPath>> changed_paths_of_commit(const CommitId& id) const {
    if (fail) throw Error("index broke");
    auto it = changed.find(id);
    if (it == changed.end()) return std::nullopt;
    return it->second;
  }
};

struct FakeRepo {
  FakeIndex index;
  std::map<ChangeId, std::vector<std::pair<CommitId, bool>>> by_change;
  std::shared_ptr<Store> store;
  // The merged tree merge_commit_trees returns, and how often it was asked.
  std::optional<TermMerge<TreeId>> merged;
  // Mutable because the operations take the repository by const reference and the merge still has
  // to count.
  mutable int merges = 0;

  const FakeIndex& commit_index() const { return index; }
  std::optional<std::vector<std::pair<CommitId, bool>>> commits_for_change_id(
      const ChangeId& id) const {
    auto it = by_change.find(id);
    if (it == by_change.end()) return std::nullopt;
    return it->second;
  }
};

// Found by argument-dependent lookup through FakeRepo, so it has to stay in the same namespace as
// that type. One commit yields its own tree; none or several yield the prepared `merged`, and
// value() throws if a test forgot to set it. The count goes up in either case.
MergedTree merge_commit_trees(const FakeRepo& repo, std::vector<StoreCommit> commits) {
  ++repo.merges;
  if (commits.size() == 1) return commit_merged_tree(commits[0]);
  return MergedTree(repo.store, repo.merged.value(), no_conflict_labels());
}

TreeId tree_id(std::uint8_t n) { return TreeId(std::vector<std::uint8_t>(64, n)); }

class StoreCommitTest : public ::testing::Test {
 protected:
  StoreCommitTest() {
    auto made = make_memory_store();
    store = made.store;
    backend = made.backend;
    repo.store = store;
  }

  StoreCommit write(Commit commit) {
    return store->write_commit(std::move(commit), CommitSigningSettings{});
  }
  // Tree id 0 passed to test_commit is replaced by `tree` straight after. A conflicted tree also
  // gets one empty label per term, so three terms get three labels, because the label count has to
  // fit the tree.
  StoreCommit write(std::vector<CommitId> parents, TermMerge<TreeId> tree,
                    std::string description = "") {
    Commit c = test_commit(std::move(parents), tree_id(0), std::move(description));
    c.root_tree = std::move(tree);
    if (!c.root_tree.is_resolved()) {
      c.conflict_labels = TermLabels::from_terms(std::vector<std::string>(c.root_tree.num_terms()));
    }
    return write(std::move(c));
  }

  std::shared_ptr<Store> store;
  MemoryBackend* backend;
  FakeRepo repo;
};

TermMerge<TreeId> resolved(std::uint8_t n) { return TermMerge<TreeId>::resolved(tree_id(n)); }
// The terms are given in stored order, which the labels below name left, base, right.
TermMerge<TreeId> conflict(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return TermMerge<TreeId>::from_terms({tree_id(a), tree_id(b), tree_id(c)});
}

TEST_F(StoreCommitTest, MergedTreeOfACommit) {
  StoreCommit plain = write({store->root_commit_id()}, resolved(1));
  MergedTree t = commit_merged_tree(plain);
  EXPECT_EQ(t.tree_ids(), resolved(1));
  EXPECT_EQ(t.labels(), no_conflict_labels());
  EXPECT_EQ(t.store().get(), store.get());

  // Labels that are all empty become no labels; real labels are kept.
  StoreCommit unlabelled = write({store->root_commit_id()}, conflict(1, 2, 3));
  EXPECT_EQ(commit_merged_tree(unlabelled).labels(), no_conflict_labels());
  Commit labelled_record = test_commit({store->root_commit_id()}, tree_id(0));
  labelled_record.root_tree = conflict(1, 2, 3);
  labelled_record.conflict_labels = TermLabels::from_terms({"left", "base", "right"});
  MergedTree labelled = commit_merged_tree(write(labelled_record));
  EXPECT_TRUE(labelled.has_conflict());
  EXPECT_EQ(labelled.labels(), TermLabels::from_terms({"left", "base", "right"}));
}

TEST(MergedTreeDeathTest, LabelsMustMatchTheTrees) {
  // Three terms have two sides and five labels have three, which are the two numbers in the
  // expected message. The null store does not matter, since construction itself stops.
  EXPECT_DEATH(
      MergedTree(nullptr, conflict(1, 2, 3), TermLabels::from_terms({"a", "b", "c", "d", "e"})),
      "left: 2, right: 3");
}

TEST_F(StoreCommitTest, ParentsInOrderAndTheirConflictLabel) {
  StoreCommit a = write({store->root_commit_id()}, resolved(1), "first\nmore");
  StoreCommit b = write({store->root_commit_id()}, resolved(2), "  second\tline \r\n");
  // The parents are listed against the order they were written in, so a result sorted by creation
  // would fail.
  StoreCommit merge = write({b.id, a.id}, resolved(3));
  std::vector<StoreCommit> parents = commit_parents(merge);
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(parents[0].id, b.id);
  EXPECT_EQ(parents[1].id, a.id);

  // One prefix serves both expected labels, so the test relies on test_commit giving a and b the
  // same change id; the commit id part tells them apart.
  const std::string change = a.data->change_id.reverse_hex().substr(0, 8);
  const std::string label_a = change + " " + a.id.hex().substr(0, 8) + " \"first\"";
  // Only the first line of a description is shown, with the outer blanks and the tab removed: "
  // second\tline \r\n" becomes "secondline".
  const std::string label_b = change + " " + b.id.hex().substr(0, 8) + " \"secondline\"";
  EXPECT_EQ(commit_parents_conflict_label(merge), label_b + ", " + label_a);
  // The root commit: all-zero ids, no description.
  EXPECT_EQ(commit_parents_conflict_label(a), "zzzzzzzz 00000000");
  EXPECT_EQ(commit_parents_conflict_label(store->root_commit()), "");

  // A parent that cannot be read is the error of the whole call.
  Commit dangling = test_commit({CommitId(std::vector<std::uint8_t>(64, 9))}, tree_id(1));
  // Writing succeeds although the parent does not exist; the error appears when the parents are
  // read.
  StoreCommit orphan = write(dangling);
  EXPECT_THROW(commit_parents(orphan), BackendError);
  EXPECT_THROW(commit_parents_conflict_label(orphan), BackendError);
}

// Emptiness: the index's changed paths first; without them, the tree terms of the one parent, or
// of the parents merged. Labels never count.
TEST_F(StoreCommitTest, Emptiness) {
  StoreCommit parent = write({store->root_commit_id()}, resolved(1));
  StoreCommit conflicted_parent = write({store->root_commit_id()}, conflict(1, 2, 3));

  struct Case {
    std::string name;
    StoreCommit commit;
    bool empty;
  };
  // Built by hand because the write helper would give the conflicted tree empty labels, and this
  // case needs labels that are present and different.
  Commit relabelled = test_commit({conflicted_parent.id}, tree_id(0));
  relabelled.root_tree = conflict(1, 2, 3);
  relabelled.conflict_labels = TermLabels::from_terms({"x", "y", "z"});
  const std::vector<Case> cases = {
      {"same tree as the parent", write({parent.id}, resolved(1)), true},
      {"another tree", write({parent.id}, resolved(2)), false},
      {"same terms, other labels", write(relabelled), true},
      {"resolved on a conflicted parent with the same first term",
       write({conflicted_parent.id}, resolved(1)), false},
  };
  for (const Case& c : cases) {
    // The index has no entries yet, so this call falls through to the tree comparison and must
    // agree with the direct call after it. In the last case the term lists are {1} and {1, 2, 3},
    // which differ in length although they start alike.
    EXPECT_EQ(commit_is_empty(c.commit, repo), c.empty) << c.name;
    EXPECT_EQ(is_empty_by_parent_trees(repo, *store, *c.commit.data), c.empty) << c.name;
  }
  // With a single parent the trees are compared directly, so no merge was asked for.
  EXPECT_EQ(repo.merges, 0);

  // The index answers without any commit read.
  StoreCommit changed = write({parent.id}, resolved(1));
  StoreCommit unchanged = write({parent.id}, resolved(2));
  repo.index.changed[changed.id] = {repo_path_from_internal_string("f")};
  repo.index.changed[unchanged.id] = {};
  // Writing left the commits in the store's cache; without clearing it, a stray read would be a
  // cache hit and the counter would miss it.
  store->clear_caches();
  backend->read_commit_calls = 0;
  EXPECT_FALSE(commit_is_empty(changed, repo));
  EXPECT_TRUE(commit_is_empty(unchanged, repo));
  EXPECT_EQ(is_empty_from_changed_paths(repo, parent.id), std::nullopt);
  EXPECT_EQ(backend->read_commit_calls, 0);

  // Merge commits and the root compare with the parents' trees merged.
  StoreCommit other = write({store->root_commit_id()}, resolved(2));
  StoreCommit merge = write({parent.id, other.id}, resolved(4));
  repo.merged = resolved(4);
  EXPECT_TRUE(commit_is_empty(merge, repo));
  repo.merged = resolved(5);
  EXPECT_FALSE(commit_is_empty(merge, repo));
  // The root has no parents, so it takes the merge path with an empty list, and its tree is not
  // tree 0.
  repo.merged = resolved(0);
  EXPECT_FALSE(commit_is_empty(store->root_commit(), repo));
  // Two merges for `merge` and one for the root.
  EXPECT_EQ(repo.merges, 3);

  // An index failure is a backend error holding it.
  repo.index.fail = true;
  try {
    commit_is_empty(parent, repo);
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Other);
    EXPECT_EQ(e.message(), "index broke");
  }
}

TEST_F(StoreCommitTest, DiscardableAndParentTree) {
  StoreCommit parent = write({store->root_commit_id()}, resolved(1));
  StoreCommit empty = write({parent.id}, resolved(1));
  // Has its parent's tree, so the description is the one thing that keeps it from being
  // discardable.
  StoreCommit described = write({parent.id}, resolved(1), "keep me");
  StoreCommit changed = write({parent.id}, resolved(2));
  EXPECT_TRUE(commit_is_discardable(empty, repo));
  EXPECT_FALSE(commit_is_discardable(changed, repo));
  backend->read_commit_calls = 0;
  // With the caches empty, a parent read would reach the backend and be counted.
  store->clear_caches();
  EXPECT_FALSE(commit_is_discardable(described, repo));
  EXPECT_EQ(backend->read_commit_calls, 0);

  // Known empty: the commit's own tree without merging; otherwise the parents' trees merged.
  repo.index.changed[empty.id] = {};
  // The parent's tree is also tree 1, so the value alone does not show which path ran; the merge
  // count does.
  EXPECT_EQ(commit_parent_tree(empty, repo).tree_ids(), resolved(1));
  EXPECT_EQ(repo.merges, 0);
  // The index knows nothing of `changed`, so its parents are merged: the result is the parent's
  // tree 1, not its own tree 2.
  EXPECT_EQ(commit_parent_tree(changed, repo).tree_ids(), resolved(1));
  EXPECT_EQ(repo.merges, 1);
}

TEST_F(StoreCommitTest, Hidden) {
  StoreCommit c = write({store->root_commit_id()}, resolved(1));
  const CommitId other(std::vector<std::uint8_t>(64, 3));
  struct Case {
    std::string name;
    std::optional<std::vector<std::pair<CommitId, bool>>> listed;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {"unknown change", std::nullopt, true},
      {"listed visible", std::vector<std::pair<CommitId, bool>>{{other, false}, {c.id, false}},
       false},
      {"listed hidden", std::vector<std::pair<CommitId, bool>>{{c.id, true}}, true},
      {"not listed", std::vector<std::pair<CommitId, bool>>{{other, false}}, true},
  };
  for (const Case& k : cases) {
    repo.by_change.clear();
    // An unset list leaves the change id out of the map, which the lookup reports as nothing. In
    // the second case a visible entry for another commit comes first, so the search has to go on
    // past it.
    if (k.listed) repo.by_change[c.data->change_id] = *k.listed;
    EXPECT_EQ(commit_is_hidden(c, repo), k.hidden) << k.name;
  }
}

}  // namespace
}  // namespace qv
