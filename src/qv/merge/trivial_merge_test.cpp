#include "qv/merge/trivial_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/core/tree_record.h"
#include "qv/op/ref_target.h"

// Every value of this type hashes alike, so only equality can tell them apart.
struct CollidingTerm {
  int value;
  friend bool operator==(const CollidingTerm&, const CollidingTerm&) = default;
};

template <>
struct std::hash<CollidingTerm> {
  std::size_t operator()(const CollidingTerm&) const noexcept { return 7; }
};

namespace qv {
namespace trivial_merge_test {

constexpr int kNone = -1;

struct Case {
  std::vector<std::string> terms;
  int accept;  // index of the term resolved to under Accept, or kNone
  int keep;    // the same under Keep
};

TEST(TrivialMergeTest, ResolvesToAFixedTerm) {
  const std::vector<Case> cases = {
      {{"X"}, 0, 0},
      {{"A", "A", "B"}, 2, 2},
      {{"B", "A", "A"}, 0, 0},
      {{"B", "A", "C"}, kNone, kNone},
      {{"B", "A", "B"}, 0, kNone},
      {{"A", "A", "A"}, 0, 2},
      {{"C", "A", "A", "B", "B"}, 0, 0},
      {{"B", "A", "B", "A", "B"}, 0, kNone},
      {{"B", "A", "C", "C", "D"}, kNone, kNone},
      {{"B", "A", "C", "A", "C"}, kNone, kNone},
      // The value left is named by its first term, wherever that is.
      {{"A", "A", "B", "C", "C"}, 2, 2},
      {{"A", "B", "C", "A", "B", "D", "C"}, 2, kNone},
      {{"A", "B", "C", "C", "B", "B", "A"}, 0, kNone},
      // Seven terms: every side made the same change.
      {{"B", "A", "B", "A", "B", "A", "B"}, 0, kNone},
      // Two values left whose counts are not 1 and 0 after cancelling: A +2, B -1.
      {{"A", "B", "A", "C", "C"}, 0, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terms));
    const TermMerge<std::string> merge = TermMerge<std::string>::from_terms(c.terms);
    for (const auto& [rule, want] :
         {std::pair{SameChange::Accept, c.accept}, std::pair{SameChange::Keep, c.keep}}) {
      const std::string* got = trivial_merge(merge, rule);
      if (want == kNone) {
        EXPECT_EQ(got, nullptr);
      } else {
        EXPECT_EQ(got, &merge.terms()[want]);
      }
    }
  }
}

TEST(TrivialMergeTest, EvenCountStops) {
  const std::vector<std::string> two = {"a", "b"};
  EXPECT_DEATH(trivial_merge(std::span<const std::string>(two), SameChange::Accept),
               "trivial_merge\\(\\) requires an odd number of terms");
}

TEST(TrivialMergeTest, AbsentTermsAndFileValues) {
  using V = std::optional<TreeValue>;
  const auto file = [](std::uint8_t id, bool executable, std::uint8_t copy) {
    return V(TreeValue::File{FileId(std::vector<std::uint8_t>{id}), executable,
                             CopyId(std::vector<std::uint8_t>{copy})});
  };
  using VM = TermMerge<V>;
  const V a = file(1, false, 0);
  // A deletion on one side.
  const VM deleted = VM::from_terms({std::nullopt, a, a});
  EXPECT_EQ(trivial_merge(deleted, SameChange::Accept), &deleted.terms()[0]);
  // Values that differ only in the executable flag or only in the copy id are different values.
  EXPECT_EQ(
      trivial_merge(VM::from_terms({file(1, true, 0), a, file(1, false, 9)}), SameChange::Accept),
      nullptr);
  // References resolve to the reference, compared by value.
  const V b = file(2, false, 0);
  const V a_again = a;
  const TermMerge<const TreeValue*> refs =
      TermMerge<const TreeValue*>::from_terms({&*b, &*a, &*a_again});
  EXPECT_EQ(trivial_merge(refs, SameChange::Keep), &refs.terms()[0]);
  const TermMerge<const TreeValue*> absent_refs =
      TermMerge<const TreeValue*>::from_terms({nullptr, &*a, &*a_again, nullptr, nullptr});
  EXPECT_EQ(trivial_merge(absent_refs, SameChange::Keep), &absent_refs.terms()[0]);
}

// Stored merges may hold any number of terms; each value cancels against its own copies only.
TEST(TrivialMergeTest, ManyDistinctTermsCancelPairwise) {
  // B, A, B, then 16,000 distinct values each removed and added again: B counts 2, A -1.
  std::vector<std::string> terms = {"B", "A", "B"};
  for (int i = 0; i < 16'000; ++i) {
    terms.push_back("v" + std::to_string(i));
    terms.push_back("v" + std::to_string(i));
  }
  ASSERT_EQ(terms.size(), 32'003u);
  const std::span<const std::string> all(terms);
  EXPECT_EQ(trivial_merge(all, SameChange::Accept), &terms[0]);
  EXPECT_EQ(trivial_merge(all, SameChange::Keep), nullptr);
  // From the second B on, the values cancel pairwise and B is left.
  EXPECT_EQ(trivial_merge(all.subspan(2), SameChange::Keep), &terms[2]);
  // One value that does not cancel among the distinct ones leaves three values.
  terms[terms.size() - 2] = "w";
  EXPECT_EQ(trivial_merge(std::span<const std::string>(terms), SameChange::Accept), nullptr);
}

TEST(TrivialMergeTest, TermsAreToldApartByEqualityNotByHash) {
  const std::vector<CollidingTerm> terms = {{1}, {2}, {3}, {3}, {2}, {4}, {4}};
  EXPECT_EQ(trivial_merge(std::span<const CollidingTerm>(terms), SameChange::Keep), &terms[0]);
}

// Equal values held in different objects share a tally entry, for every stored term type.
TEST(TrivialMergeTest, StoredTermTypesTallyByValue) {
  const auto id = [](std::uint8_t b) { return std::vector<std::uint8_t>{b}; };
  const auto file = [&](std::uint8_t b, bool executable, std::uint8_t copy) {
    return TreeValue(TreeValue::File{FileId(id(b)), executable, CopyId(id(copy))});
  };
  // Values differing in one field each, then a copy of each (other objects, same values).
  const std::vector<TreeValue> values = {file(1, false, 0),
                                         file(1, true, 0),
                                         file(1, false, 9),
                                         TreeValue(TreeValue::Tree{TreeId(id(1))}),
                                         TreeValue(TreeValue::Symlink{SymlinkId(id(1))}),
                                         TreeValue(TreeValue::GitSubmodule{CommitId(id(1))})};
  const std::vector<TreeValue> copies = values;
  for (std::size_t kept = 0; kept < values.size(); ++kept) {
    // kept, then every other value removed (original) and added back (copy).
    std::vector<const TreeValue*> terms = {&values[kept]};
    for (std::size_t j = 0; j < values.size(); ++j) {
      if (j == kept) continue;
      terms.push_back(&values[j]);
      terms.push_back(&copies[j]);
    }
    EXPECT_EQ(trivial_merge(std::span<const TreeValue* const>(terms), SameChange::Keep), &terms[0])
        << kept;
  }

  const auto target = [&](std::vector<std::optional<std::uint8_t>> ids) {
    std::vector<std::optional<CommitId>> out;
    for (const auto& b : ids) out.push_back(b ? std::optional(CommitId(id(*b))) : std::nullopt);
    return RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(out)));
  };
  const std::vector<RefTarget> targets = {target({1}), target({std::nullopt}), target({1, 2, 3}),
                                          target({1, 3, 2}), target({2})};
  const std::vector<RefTarget> target_copies = targets;
  const std::vector<const RefTarget*> target_terms = {&targets[0], &targets[2], &target_copies[2],
                                                      &targets[3], &target_copies[3]};
  EXPECT_EQ(trivial_merge(std::span<const RefTarget* const>(target_terms), SameChange::Keep),
            &target_terms[0]);
  const std::vector<const RefTarget*> absent_terms = {&targets[1], &targets[4], &target_copies[4],
                                                      &targets[0], &target_copies[0]};
  EXPECT_EQ(trivial_merge(std::span<const RefTarget* const>(absent_terms), SameChange::Keep),
            &absent_terms[0]);
}

TEST(ResolveExecutableBitTest, Table) {
  using F = std::optional<bool>;
  struct BitCase {
    std::vector<F> flags;
    F want;
  };
  const std::vector<BitCase> cases = {
      {{true}, true},
      {{std::nullopt}, std::nullopt},
      {{true, false, true}, true},
      {{true, false, false}, true},
      {{false, true, true}, false},
      {{true, false, std::nullopt}, std::nullopt},
      {{std::nullopt, true, std::nullopt}, true},
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {{std::nullopt, true, std::nullopt, true, std::nullopt}, true},
      {{std::nullopt, true, std::nullopt, false, std::nullopt}, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}, false},
      {{true, true, false, false, true}, true},
  };
  for (const BitCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    EXPECT_EQ(resolve_executable_bit(TermMerge<F>::from_terms(c.flags)), c.want);
  }
}

}  // namespace trivial_merge_test
}  // namespace qv
