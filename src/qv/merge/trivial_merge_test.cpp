#include "qv/merge/trivial_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/core/tree_record.h"

namespace qv {
namespace {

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

}  // namespace
}  // namespace qv
