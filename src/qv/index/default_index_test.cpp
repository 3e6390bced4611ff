/*
 * Tests the in-memory side of the commit index: merging one index into another, querying it, and
 * adding commits together with their changed paths. Helpers make chains of synthetic commits whose
 * ids, parents and paths follow from a number and a family, so that expected counts and positions
 * can be worked out by hand. A mutable index is filled, saved to a temporary directory and
 * reopened as read-only before a new mutation is begun from it. The last group adds commits from a
 * memory store and counts the calls to a process-wide tree comparison, which is swapped in for
 * each test and put back afterwards.
 */
#include "qv/index/default_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/config/settings.h"
#include "qv/core/backend_error.h"
#include "qv/expr/index_expression.h"
#include "qv/index/index_error.h"
#include "qv/index/index_test_util.h"
#include "qv/index/revset.h"
#include "support/memory_backend.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::test_change_id;
using testing::test_id_bytes;

// The family keeps chains apart: the same `n` in two families gives two different ids, as for side
// branches above a common base.
CommitId nth_id(std::uint64_t n, std::uint64_t family = 1) {
  return CommitId(test_id_bytes(n, 20, family));
}

// The path repeats family and number, so commit 119 of family 1 has "f1/119" and a path filed
// under the wrong commit would show.
RepoPath path_of(std::uint64_t n, std::uint64_t family) {
  return repo_path_from_internal_string("f" + std::to_string(family) + "/" + std::to_string(n));
}

// Commits [from, to) of a chain of family `family`: commit i's parent is commit i - 1 of the same
// family, except the first of a family started above `base`, whose parent is `base`'s commit.
void add_chain(CompositeIndex& index, std::uint64_t from, std::uint64_t to,
               std::uint64_t family = 1, std::uint64_t base = 0) {
  for (std::uint64_t i = from; i < to; ++i) {
    // For example, (100, 105, 2, 100) hangs commit 100 of family 2 on commit 99 of family 1, and
    // 101 of family 2 on 100 of family 2. Commit 0 gets no parent.
    std::vector<CommitId> parents;
    if (i > 0)
      parents.push_back(i == from && family != 1 ? nth_id(base - 1) : nth_id(i - 1, family));
    index.index_add_commit_entry(nth_id(i, family), test_change_id(i), parents);
    CompositeChangedPathIndex& paths = index.changed_paths();
    // Without a mutable changed-path segment nothing is recorded, which is how a test gets an
    // index without paths. With one, each commit adds one entry in the order of the commits, so
    // both sides stay in step.
    if (paths.mutable_segment()) paths.changed_path_add_commit({path_of(i, family)});
  }
}

// Saves the mutable top of `index` (commit and changed-path segments) into `dir` and returns the
// read-only result.
DefaultReadonlyIndex save(CompositeIndex index, const std::filesystem::path& dir) {
  // Takes the index apart because commits and paths are saved separately; `index` is moved from
  // and must not be used again.
  auto [segment, paths] = mutable_segment_of_index(std::move(index));
  paths.save_changed_path_segment(dir);
  // Put together from saved parts only, since the constructor stops the program when it is given
  // an index that is still mutable.
  return DefaultReadonlyIndex(CompositeIndex(
      CommitSegments(serialize_mutable_segment(std::move(segment), dir)), std::move(paths)));
}

// Recording from position 0 needs both steps below: the start position, and a mutable segment,
// without which add_chain would skip the paths. The 20 matches the id length made by nth_id.
CompositeIndex empty_recording_index() {
  CompositeIndex index = new_empty_mutable_index(20, 16);
  index.changed_paths() = changed_path_index_starting_at(GlobalCommitPosition{0});
  index.changed_paths().ensure_mutable_changed_path_segment();
  return index;
}

// Keeps two cases apart: a commit outside the coverage gives "<not recorded>", a covered commit
// that changed nothing gives an empty list.
std::vector<std::string> paths_of(const IndexQueries& index, const CommitId& id) {
  std::vector<std::string> out;
  std::optional<ChangedPathsIter> it = index.changed_paths_of_commit(id);
  if (!it) return {"<not recorded>"};
  while (auto p = it->next()) out.emplace_back(p->as_internal_string());
  return out;
}

class MergeInTest : public ::testing::Test {
 protected:
  // Declared before `base_`, whose initialiser already saves into this directory; members are
  // initialised in the order of declaration.
  testing::TempDir dir_;
  // Commits 0..99 of family 1, with paths recorded from position 0.
  DefaultReadonlyIndex base_ = [this] {
    CompositeIndex index = empty_recording_index();
    add_chain(index, 0, 100);
    return save(std::move(index), dir_.path());
  }();
};

TEST_F(MergeInTest, TheIndexBegunFromAddsNothing) {
  auto mutable_index = base_.begin_mutation();
  mutable_index->merge_in(base_);
  auto& index = dynamic_cast<DefaultMutableIndex&>(*mutable_index).index();
  // Every segment of the merged index is already there, so both counts stay at those of the base.
  EXPECT_EQ(index.index_commit_count(), 100u);
  EXPECT_EQ(index.changed_paths().num_commits(), 100u);
}

TEST_F(MergeInTest, SegmentsOnTopOfTheSharedBaseAreCopiedWithTheirPaths) {
  // other: base + 20 commits of family 1; this: base + 5 commits of family 2.
  CompositeIndex other_top = mutable_index_on_readonly(base_.index());
  // The base is shared as the parent, so only the 20 commits on top of it are new to an index
  // begun from the same base.
  add_chain(other_top, 100, 120);
  const DefaultReadonlyIndex other = save(std::move(other_top), dir_.path());

  auto mutable_index = base_.begin_mutation();
  auto& index = dynamic_cast<DefaultMutableIndex&>(*mutable_index).index();
  // The index merged into has commits of its own at positions 100 to 104. The 20 copied ones
  // therefore get other positions than in `other`, and their paths have to move with them.
  add_chain(index, 100, 105, 2, 100);
  mutable_index->merge_in(other);
  EXPECT_EQ(index.index_commit_count(), 125u);
  EXPECT_TRUE(index.is_ancestor_of(nth_id(99), nth_id(119)));
  EXPECT_EQ(paths_of(index, nth_id(119)), std::vector<std::string>{"f1/119"});
  EXPECT_EQ(paths_of(index, nth_id(104, 2)), std::vector<std::string>{"f2/104"});
  // 100 from the base, 5 of its own and 20 copied: each commit has its entry, so the coverage has
  // no gap.
  EXPECT_EQ(index.changed_paths().num_commits(), 125u);
}

TEST_F(MergeInTest, ASquashedChainIsCopiedOnlyForTheCommitsNotPresent) {
  // other: one segment Z of 150 commits holding the base's 100.
  CompositeIndex z = empty_recording_index();
  add_chain(z, 0, 150);
  const DefaultReadonlyIndex other = save(std::move(z), dir_.path());
  // Makes sure of the setup: with no parent file, the two indexes share no segment, and the common
  // commits can only be recognised by their ids.
  ASSERT_EQ(other.readonly_segment()->parent_file(), nullptr);

  auto mutable_index = base_.begin_mutation();
  mutable_index->merge_in(other);
  const auto& index = dynamic_cast<DefaultMutableIndex&>(*mutable_index).index();
  // Of the 150 commits 100 are found in the base, so only 50 may end up in the new segment. Commit
  // 149 then keeps position 149.
  EXPECT_EQ(index.commits().mutable_segment().local_commit_count(), 50u);
  EXPECT_EQ(index.commit_id_to_pos(nth_id(149)), GlobalCommitPosition{149});
  EXPECT_EQ(paths_of(index, nth_id(149)), std::vector<std::string>{"f1/149"});
}

// Both sides have 110 commits, so comparing lengths can't tell which one has more to give. Their
// top segments differ, and the ten commits of family 3 must still be copied: 110 + 10 = 120.
TEST_F(MergeInTest, DifferentSegmentsEndingTogetherTakeTheOtherOne) {
  CompositeIndex left = mutable_index_on_readonly(base_.index());
  add_chain(left, 100, 110, 2, 100);
  const DefaultReadonlyIndex left_saved = save(std::move(left), dir_.path());
  CompositeIndex right = mutable_index_on_readonly(base_.index());
  add_chain(right, 100, 110, 3, 100);
  const DefaultReadonlyIndex right_saved = save(std::move(right), dir_.path());

  auto mutable_index = left_saved.begin_mutation();
  mutable_index->merge_in(right_saved);
  const auto& index = dynamic_cast<DefaultMutableIndex&>(*mutable_index).index();
  EXPECT_EQ(index.index_commit_count(), 120u);
  EXPECT_TRUE(index.contains_commit(nth_id(109, 3)));
  EXPECT_EQ(paths_of(index, nth_id(109, 3)), std::vector<std::string>{"f3/109"});
}

TEST_F(MergeInTest, PathsStopWhereEitherSideStopsRecording) {
  // other records nothing: its commits join without paths, and coverage stops.
  CompositeIndex plain = new_empty_mutable_index(20, 16);
  // No changed-path segment was started, so add_chain stores these 120 commits without paths.
  add_chain(plain, 0, 120);
  const DefaultReadonlyIndex other = save(std::move(plain), dir_.path());
  auto mutable_index = base_.begin_mutation();
  mutable_index->merge_in(other);
  const auto& index = dynamic_cast<DefaultMutableIndex&>(*mutable_index).index();
  EXPECT_EQ(index.index_commit_count(), 120u);
  // 20 commits are added, but the coverage stays at the base's 100. It is one unbroken range, so
  // it can't go on past a commit whose paths are unknown.
  EXPECT_EQ(index.changed_paths().num_commits(), 100u);
  EXPECT_EQ(paths_of(index, nth_id(110)), std::vector<std::string>{"<not recorded>"});
}

// Exists only to be of the wrong type. The abort has no message, so had merge_in got as far as
// asking for the queries, the text expected in the death test would not match.
class OtherReadonlyIndex final : public ReadonlyIndex {
 public:
  const IndexQueries& as_index_queries() const override { std::abort(); }
  std::unique_ptr<ChangeIdLookup> change_id_lookup(std::span<const CommitId>) const override {
    return nullptr;
  }
  std::unique_ptr<MutableIndex> begin_mutation() const override { return nullptr; }
  std::string debug_string() const override { return "Other"; }
};

TEST(DefaultIndexDeathTest, MisuseStopsTheProgram) {
  DefaultMutableIndex index(new_empty_mutable_index(20, 16));
  // EXPECT_DEATH runs the statement in a child process and matches its error output, so `index` in
  // this process is not affected.
  EXPECT_DEATH(index.merge_in(OtherReadonlyIndex()),
               "index to merge in must be a DefaultReadonlyIndex");
  EXPECT_DEATH(DefaultReadonlyIndex(new_empty_mutable_index(20, 16)), "must have readonly");
}

// A set handed out by a shared read-only index keeps working after every handle of that index is
// gone (the sanitizer build turns a set still borrowing it into a use-after-free).
TEST(DefaultIndexTest, AnOwningRevsetOutlivesItsIndex) {
  testing::TempDir dir;
  CompositeIndex index = new_empty_mutable_index(20, 16);
  add_chain(index, 0, 4);
  // Held by pointer so that the index can be destroyed in the middle of the test, while the set
  // made from it is still in use.
  auto readonly = std::make_unique<DefaultReadonlyIndex>(save(std::move(index), dir.path()));
  // The ancestors of commit 2, itself included, with no limit on generations: commits 2, 1 and 0.
  // Commit 3 is indexed too but lies outside.
  const IndexExpression::Ptr expression = make_index_expression(
      IndexExpression::Ancestors{make_index_expression(IndexExpression::Commits{{nth_id(2)}}),
                                 kUnboundedGenerations, kAllParents});
  std::unique_ptr<Revset> revset = readonly->evaluate_to_owning_revset(*expression, nullptr);
  readonly.reset();
  std::vector<CommitId> ids;
  auto it = revset->iter_commit_ids();
  while (std::optional<CommitId> id = it->next()) ids.push_back(*id);
  // Newest first, so a commit comes before its parents.
  EXPECT_EQ(ids, (std::vector<CommitId>{nth_id(2), nth_id(1), nth_id(0)}));
  EXPECT_TRUE(revset->containment_fn()(nth_id(1)));
  EXPECT_FALSE(revset->containment_fn()(nth_id(3)));
}

TEST(DefaultIndexTest, ChangeIdLookupsAndDebugForm) {
  testing::TempDir dir;
  CompositeIndex index = new_empty_mutable_index(20, 16);
  add_chain(index, 0, 3);
  // A second commit of change 1 on a side branch, not reachable from commit 2.
  index.index_add_commit_entry(nth_id(7, 2), test_change_id(1), std::vector{nth_id(0)});
  const DefaultReadonlyIndex readonly = save(std::move(index), dir.path());
  const std::vector<CommitId> heads{nth_id(2)};
  auto owning = readonly.change_id_lookup(heads);
  // Kept in a variable because the lookup made from it on the next line is used in the loop below
  // and may refer to this index.
  auto mutable_index = readonly.begin_mutation();
  auto borrowing = mutable_index->change_id_lookup(heads);
  for (const ChangeIdLookup* lookup : {owning.get(), borrowing.get()}) {
    // A whole change id serves as the prefix here. The match is unique because it counts changes,
    // even though two commits carry this one.
    auto match = lookup->resolve_change_prefix(hex_prefix_from_id_bytes(test_change_id(1).bytes()));
    ASSERT_TRUE(match.is_unique());
    // The flag tells whether the commit is hidden: commit 1 is an ancestor of the head, the one on
    // the side branch is not.
    std::vector<ChangeCommit> expected{{nth_id(1), false}, {nth_id(7, 2), true}};
    std::vector<ChangeCommit> got = match.value();
    // The order of the two commits is not part of what is tested. Exactly one is hidden, so
    // sorting by the flag gives a fixed order.
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.hidden < b.hidden; });
    EXPECT_EQ(got, expected);
  }
  // `rfind` with start position 0 can match only at the beginning, so this checks the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(readonly.debug_string().rfind("DefaultReadonlyIndex(CompositeIndex {", 0), 0u)
      << readonly.debug_string();
}

// ---- adding commits ----

class AddCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback keeps a pointer to this fixture for its call counter, so it must not stay
    // installed once the test object is gone; TearDown takes it out.
    install_commit_tree_diff(testing::ListingTreeDiff::make(
        [this](const CompositeIndex& index, const StoreCommit& commit,
               std::span<const StoreCommit> parents) {
          ++collector_calls_;
          // Runs inside the add: by the time paths are computed, the commit already has its entry
          // in the index.
          EXPECT_TRUE(index.contains_commit(commit.id));
          if (commit.data->description == "fail") {
            throw BackendError::read_object("tree", "00",
                                            std::make_exception_ptr(Error("disk gone")));
          }
          // The number of parents becomes part of the path, so "m/2" shows that a merge was
          // compared against both parents.
          return std::vector<RepoPath>{repo_path_from_internal_string(
              commit.data->description + "/" + std::to_string(parents.size()))};
        }));
  }
  // The comparison is process-wide: later tests find the one they started with.
  void TearDown() override { install_commit_tree_diff(previous_diff_); }

  // Read at construction, before SetUp installs the counting comparison.
  std::shared_ptr<const CommitTreeDiff> previous_diff_ = installed_commit_tree_diff();

  // `tree` fills the tree id, so equal numbers mean equal trees. A child given its parent's number
  // has changed nothing.
  StoreCommit write(std::vector<CommitId> parents, std::uint8_t tree, std::string description) {
    Commit c = testing::test_commit(std::move(parents), TreeId(std::vector<std::uint8_t>(64, tree)),
                                    std::move(description));
    return mem_.store->write_commit(std::move(c), CommitSigningSettings{});
  }

  DefaultMutableIndex recording_index() {
    CompositeIndex index = new_empty_mutable_index(64, 16);
    index.index_add_commit_entry(mem_.store->root_commit_id(), mem_.store->root_change_id(), {});
    // The root is at position 0 and is left out; coverage begins at 1, exactly where the next
    // commit is added. The coverage thus reaches the end of the index, which recording depends on.
    index.changed_paths() = changed_path_index_starting_at(GlobalCommitPosition{1});
    index.changed_paths().ensure_mutable_changed_path_segment();
    return DefaultMutableIndex(std::move(index));
  }

  testing::MemoryStore mem_ = testing::make_memory_store();
  int collector_calls_ = 0;
};

TEST_F(AddCommitTest, RecordsPathsWhileCoverageReachesTheEnd) {
  const CommitId root = mem_.store->root_commit_id();
  const StoreCommit a = write({root}, 1, "a");
  const StoreCommit same_tree = write({a.id}, 1, "same");
  const StoreCommit merge = write({a.id, same_tree.id}, 2, "m");
  DefaultMutableIndex index = recording_index();
  index.add_commit(a);
  index.add_commit(same_tree);
  index.add_commit(merge);
  index.add_commit(a);  // already indexed: nothing happens
  // One call for `a` and one for `merge`. `same_tree` has the tree of its parent, so its empty
  // list is recorded without a comparison, and adding `a` again returns early.
  EXPECT_EQ(collector_calls_, 2);
  EXPECT_EQ(paths_of(index.as_index_queries(), a.id), std::vector<std::string>{"a/1"});
  EXPECT_EQ(paths_of(index.as_index_queries(), same_tree.id), std::vector<std::string>{});
  EXPECT_EQ(paths_of(index.as_index_queries(), merge.id), std::vector<std::string>{"m/2"});
  // Three entries, the empty one of `same_tree` included; without it, the entry of `merge` would
  // be filed under the wrong position.
  EXPECT_EQ(index.index().changed_paths().num_commits(), 3u);
}

TEST_F(AddCommitTest, AFailedComputationLeavesTheCommitIndexedAndEndsRecording) {
  const CommitId root = mem_.store->root_commit_id();
  const StoreCommit bad = write({root}, 1, "fail");
  const StoreCommit after = write({bad.id}, 2, "after");
  DefaultMutableIndex index = recording_index();
  try {
    index.add_commit(bad);
    FAIL() << "no error";
  } catch (const IndexQueryError& e) {
    EXPECT_EQ(format_error_chain(e, " / "),
              "Error when reading object 00 of type tree / disk gone");
    // The original error is still held with its own type, so a caller can look at the backend's
    // failure and not just at the text.
    EXPECT_NE(dynamic_cast<const BackendError*>(e.held()), nullptr);
  }
  // The failure does not take the commit back out: it was indexed before its paths were computed.
  EXPECT_TRUE(index.as_index_queries().contains_commit(bad.id));
  // `bad` left a gap in the coverage, so the next commit is indexed without asking for its paths,
  // and the counter stays at 1.
  index.add_commit(after);
  EXPECT_EQ(collector_calls_, 1);
  EXPECT_EQ(paths_of(index.as_index_queries(), after.id),
            std::vector<std::string>{"<not recorded>"});
}

TEST_F(AddCommitTest, NothingIsComputedWithoutAChangedPathIndex) {
  const StoreCommit a = write({mem_.store->root_commit_id()}, 1, "a");
  DefaultMutableIndex index(new_empty_mutable_index(64, 16));
  // Only the root is entered by hand, as the parent that `a` refers to. No start position is set,
  // so there is no coverage to extend.
  index.index().index_add_commit_entry(mem_.store->root_commit_id(), mem_.store->root_change_id(),
                                       {});
  index.add_commit(a);
  EXPECT_EQ(collector_calls_, 0);
  EXPECT_TRUE(index.as_index_queries().contains_commit(a.id));
}

TEST_F(AddCommitTest, WithoutATreeComparisonRecordingFailsAsUnsupported) {
  // Takes out the comparison installed by SetUp; TearDown puts the earlier one back regardless.
  install_commit_tree_diff(nullptr);
  const StoreCommit a = write({mem_.store->root_commit_id()}, 1, "a");
  DefaultMutableIndex index = recording_index();
  try {
    index.add_commit(a);
    FAIL() << "no error";
  } catch (const IndexQueryError& e) {
    const auto* backend = dynamic_cast<const BackendError*>(e.held());
    // Stops the test here if the held error is of another type, since the next line would
    // dereference a null pointer.
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->kind(), BackendError::Kind::Unsupported);
  }
}

}  // namespace
}  // namespace qv
