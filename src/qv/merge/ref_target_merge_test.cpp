#include "qv/merge/ref_target_merge.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

CommitId id(char name) {
  return CommitId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(name)});
}

// A commit graph given as child -> parents over one-letter commit names. A commit is an ancestor of
// itself. Queries about `failing` throw.
class FakeIndex : public IndexQueries {
 public:
  explicit FakeIndex(std::map<char, std::string> parents, char failing = 0)
      : parents_(std::move(parents)), failing_(failing) {}

  bool is_ancestor_of(const CommitId& ancestor, const CommitId& descendant) const override {
    const char a = static_cast<char>(ancestor.bytes()[0]);
    const char d = static_cast<char>(descendant.bytes()[0]);
    if (a == failing_ || d == failing_) throw std::runtime_error("index failure");
    ++queries;
    std::vector<char> todo = {d};
    std::set<char> seen;
    while (!todo.empty()) {
      const char c = todo.back();
      todo.pop_back();
      if (c == a) return true;
      if (!seen.insert(c).second) continue;
      if (auto it = parents_.find(c); it != parents_.end()) {
        for (char p : it->second) todo.push_back(p);
      }
    }
    return false;
  }

  mutable int queries = 0;

  // Ref-target merges ask only about ancestry.
  std::size_t shortest_unique_prefix_length(const CommitId&) const override { unused(); }
  IdPrefixMatch<CommitId> lookup_commit_id_prefix(const HexPrefix&) const override { unused(); }
  bool contains_commit(const CommitId&) const override { unused(); }
  std::vector<CommitId> common_ancestor_heads(std::span<const CommitId>,
                                              std::span<const CommitId>) const override {
    unused();
  }
  std::unique_ptr<CommitIdIterator> all_heads_for_gc() const override { unused(); }
  std::vector<CommitId> heads_of(std::span<const CommitId>) const override { unused(); }
  std::optional<ChangedPathsIter> changed_paths_of_commit(const CommitId&) const override {
    unused();
  }
  std::unique_ptr<Revset> evaluate_to_revset(const IndexExpression&,
                                             std::shared_ptr<Store>) const override {
    unused();
  }

 private:
  [[noreturn]] static void unused() { throw std::logic_error("not asked by ref-target merges"); }

  std::map<char, std::string> parents_;
  char failing_;
};

// A target written as its terms, '-' for an absent term.
RefTarget target(std::string_view terms) {
  std::vector<std::optional<CommitId>> out;
  for (char c : terms) out.push_back(c == '-' ? std::nullopt : std::optional(id(c)));
  return RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(out)));
}

std::string show(const RefTarget& t) {
  std::string out;
  for (const std::optional<CommitId>& term : t.as_merge().terms()) {
    out += term ? static_cast<char>(term->bytes()[0]) : '-';
  }
  return out;
}

TEST(RefTargetMergeTest, Table) {
  // A - B - C, and A - D (D unrelated to B and C), E a child of both C and D.
  const FakeIndex index({{'B', "A"}, {'C', "B"}, {'D', "A"}, {'E', "CD"}});
  struct Case {
    std::string left, base, right, want;
  };
  const std::vector<Case> cases = {
      {"B", "A", "B", "B"},
      {"C", "A", "A", "C"},
      {"A", "A", "C", "C"},
      {"C", "A", "B", "C"},
      {"B", "A", "C", "C"},
      {"-", "A", "B", "-AB"},
      {"B", "A", "D", "BAD"},
      {"-", "A", "-", "-"},
      {"-", "-", "B", "B"},
      // A conflicted side resolves through flattening: [A - C + B] + A - B.
      {"ACB", "B", "A", "A"},
      // Both sides already conflicted the same way: taken as it is.
      {"BAD", "A", "BAD", "BAD"},
      // Moving forward from a conflict to a merge commit of both sides.
      {"CBD", "CBD", "E", "E"},
      // A side that merely moved the base forward resolves against a conflict on the other side.
      {"CBD", "B", "C", "CBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " " + c.base + " " + c.right);
    EXPECT_EQ(
        show(three_way_merge_ref_target(index, target(c.left), target(c.base), target(c.right))),
        c.want);
  }
}

TEST(RefTargetMergeTest, DescendantsOfAConflictCollapse) {
  // Left moved the bookmark from A to B while right moved it to E, a descendant of B: the move
  // to B is explained by the graph.
  const FakeIndex index({{'B', "A"}, {'C', "B"}, {'D', "A"}, {'E', "CD"}});
  EXPECT_EQ(show(three_way_merge_ref_target(index, target("B"), target("A"), target("E"))), "E");
  // Same with the sides swapped: the result does not depend on the order here.
  EXPECT_EQ(show(three_way_merge_ref_target(index, target("E"), target("A"), target("B"))), "E");
}

TEST(RefTargetMergeTest, IndexFailurePassesThrough) {
  const FakeIndex index({{'B', "A"}, {'C', "A"}}, 'C');
  EXPECT_THROW(three_way_merge_ref_target(index, target("B"), target("A"), target("C")),
               std::runtime_error);
  // A trivially resolved merge asks the index nothing.
  const FakeIndex quiet({{'B', "A"}});
  EXPECT_EQ(show(three_way_merge_ref_target(quiet, target("B"), target("A"), target("A"))), "B");
  EXPECT_EQ(quiet.queries, 0);
}

TEST(RefTargetMergeTest, RemoteRefs) {
  const FakeIndex index({{'B', "A"}});
  const RemoteRef base{target("A"), RemoteRefState::New};
  const RemoteRef left{target("A"), RemoteRefState::Tracked};
  const RemoteRef right{target("B"), RemoteRefState::New};
  const RemoteRef merged = three_way_merge_remote_ref(index, left, base, right);
  EXPECT_EQ(merged.state, RemoteRefState::Tracked);
  EXPECT_EQ(show(merged.target), "B");
  const RemoteRef untracked = three_way_merge_remote_ref(
      index, RemoteRef{target("A"), RemoteRefState::Tracked},
      RemoteRef{target("A"), RemoteRefState::Tracked}, RemoteRef{target("A"), RemoteRefState::New});
  EXPECT_EQ(untracked.state, RemoteRefState::New);
}

TEST(RefTargetTest, SharedAbsentValuesAndSingleId) {
  EXPECT_TRUE(absent_ref_target_shared().is_absent());
  EXPECT_EQ(&absent_ref_target_shared(), &absent_ref_target_shared());
  EXPECT_EQ(absent_remote_ref_shared().state, RemoteRefState::New);
  EXPECT_TRUE(absent_remote_ref_shared().target.is_absent());
  const RemoteRef tracked{target("A"), RemoteRefState::Tracked};
  const RemoteRef fresh{target("A"), RemoteRefState::New};
  EXPECT_EQ(&remote_ref_tracked_target(tracked), &tracked.target);
  EXPECT_EQ(&remote_ref_tracked_target(fresh), &absent_ref_target_shared());
  EXPECT_EQ(*ref_target_single_id(target("A")), id('A'));
  EXPECT_EQ(ref_target_single_id(target("-")), nullptr);
  EXPECT_EQ(ref_target_single_id(target("BAC")), nullptr);
  EXPECT_TRUE(target("---").is_present());
  EXPECT_TRUE(target("---").has_conflict());
}

}  // namespace
}  // namespace qv
