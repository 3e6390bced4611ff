/*
 * Runs per-commit predicates over small in-memory repositories and compares their answers with
 * hand-written tables. Most cases go through `answers`, which builds a predicate once and asks one
 * callable about each position from the top down, so state kept between questions is exercised
 * too. The laziness test instead makes store reads fail, so a throw shows that a predicate went to
 * the store and a plain answer shows that it did not. Expected vectors are indexed by position,
 * which equals the commit's place in the graph literal.
 */
#include "qv/index/revset_predicates.h"

#include <gtest/gtest.h>

#include "qv/index/revset_test_util.h"

namespace qv {
namespace {

using testing::TestCommitFields;
using Pos = GlobalCommitPosition;
using P = IndexPredicate;
using R = RevsetPredicate;

TEST(DescriptionSubjectTest, FirstLine) {
  // A carriage return is dropped only when a line feed follows it directly, and then only one:
  // "one\r" stays whole, and "x\r\r\n" gives "x\r".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"line\nmore\n", "line"},
      {"crlf\r\nmore", "crlf"},
      {"\nafter", ""},
      {"", ""},
      {"one\r", "one\r"},
      {"x\r\r\n", "x\r"},
      {"no newline", "no newline"},
  };
  for (auto [description, subject] : cases) {
    EXPECT_EQ(description_subject(description), subject) << description;
  }
}

class RevsetPredicatesTest : public ::testing::Test {
 protected:
  // The answers of `predicate` for every position, lowest first.
  std::vector<bool> answers(const testing::TestRepo& repo, const P& predicate) {
    std::unique_ptr<PositionPredicate> built =
        evaluate_predicate_expression(repo.context(), predicate);
    // One callable serves the whole loop, so a predicate that remembers something from a higher
    // position is checked against the lower ones.
    std::unique_ptr<PositionPredicateFn> fn = built->make_predicate_fn();
    std::vector<bool> out(repo.size());
    // Descending, as every user asks.
    for (std::uint32_t pos = repo.size(); pos-- > 0;) out[pos] = fn->test(repo.idx(), Pos{pos});
    return out;
  }
};

TEST_F(RevsetPredicatesTest, CommitFields) {
  // Equals the default times of TestCommitFields, so commit 3, whose author time is left unset,
  // lies exactly on the bound and matches at_or_after(t).
  const MillisSinceEpoch t = 1700000000000;
  std::vector<TestCommitFields> fields(4);
  fields[0].description = "fix";
  fields[0].author_time = t;
  fields[0].tz_offset = 120;
  fields[1].description = "fix\n";
  fields[1].author_name = "Alice";
  fields[1].author_time = t;
  // Commits 0 and 1 share an instant but not an offset; both must fall on the same side of the
  // date bounds below.
  fields[1].tz_offset = -300;
  fields[1].is_signed = true;
  fields[2].description = "Fix it\r\nbody";
  fields[2].author_email = "ALICE@example.com";
  fields[2].author_time = t - 1;
  fields[2].conflicted = true;
  fields[3].committer_time = t + 5;
  // 3 merges 1 and 2; 0 is the root.
  auto repo = testing::make_test_repo({{}, {0}, {0}, {1, 2}}, std::move(fields));

  struct Case {
    const char* name;
    R::Kind predicate;
    std::vector<bool> expected;
  };
  // Parent ranges exclude their end: {0, 1} accepts only a count of 0, so commits 1 and 2, with
  // one parent each, are not roots.
  Case cases[] = {
      {"merges", R::ParentCount{{2, UINT32_MAX}}, {false, false, false, true}},
      {"roots", R::ParentCount{{0, 1}}, {true, false, false, false}},
      {"exact description keeps the trailing newline",
       R::Description{string_expression_pattern(StringPattern::exact("fix"))},
       {true, false, false, false}},
      {"subject without the carriage return",
       R::Subject{string_expression_pattern(StringPattern::exact("Fix it"))},
       {false, false, true, false}},
      {"case-folded subject",
       R::Subject{string_expression_pattern(StringPattern::exact_i("FIX"))},
       {true, true, false, false}},
      {"author name",
       R::AuthorName{string_expression_pattern(StringPattern::exact("Alice"))},
       {false, true, false, false}},
      {"author email",
       R::AuthorEmail{string_expression_pattern(StringPattern::exact_i("alice@example.com"))},
       {false, false, true, false}},
      // The bound itself is at-or-after, whatever the commit's time zone.
      {"at or after", R::AuthorDate{DatePattern::at_or_after(t)}, {true, true, false, true}},
      {"before", R::AuthorDate{DatePattern::before(t)}, {false, false, true, false}},
      {"committer date",
       R::CommitterDate{DatePattern::at_or_after(t + 1)},
       {false, false, false, true}},
      {"committer name",
       R::CommitterName{string_expression_pattern(StringPattern::substring("Commit"))},
       {true, true, true, true}},
      {"conflicts", R::HasConflict{}, {false, false, true, false}},
      {"signed, never verified", R::Signed{}, {false, true, false, false}},
  };
  // Taken by mutable reference because each predicate is moved out of its case; a case can be
  // evaluated only once.
  for (Case& c : cases) {
    EXPECT_EQ(
        answers(*repo, *make_index_predicate(P::Filter{RevsetPredicate{std::move(c.predicate)}})),
        c.expected)
        << c.name;
  }

  struct EvenDescriptions final : RevsetFilterExtension {
    std::string debug_string() const override { return "EvenDescriptions"; }
    bool matches_commit(const Commit& commit) const override {
      return commit.description.size() % 2 == 0;
    }
  };
  // The description lengths are 3, 4, 12 and 0, so only commit 0 is odd; the 12 counts both the
  // carriage return and the line feed.
  EXPECT_EQ(answers(*repo, *make_index_predicate(P::Filter{RevsetPredicate{
                               R::Extension{std::make_shared<EvenDescriptions>()}}})),
            (std::vector<bool>{false, true, true, true}));
}

TEST_F(RevsetPredicatesTest, Divergence) {
  // Change 1: commits 1 (visible) and 2 (hidden). Change 2: 3 and 4 (visible), 5 (hidden).
  std::vector<TestCommitFields> fields(6);
  const std::uint64_t changes[] = {100, 1, 1, 2, 2, 2};
  for (int i = 0; i < 6; ++i) fields[i].change = changes[i];
  // The segment end splits the six commits between a read-only segment and the mutable top, so the
  // lookups by change run over more than one segment.
  auto repo = testing::make_test_repo({{}, {0}, {0}, {1}, {3}, {1}}, std::move(fields), {2});
  const P::Ptr divergent = make_index_predicate(P::Divergent{{repo->ids[4]}});
  // Head 4 makes 4, 3, 1 and 0 visible. Change 1 then has one visible commit and change 2 has two,
  // and hidden commit 5 counts as divergent because the answer belongs to the change, not to the
  // commit's own visibility.
  EXPECT_EQ(answers(*repo, *divergent), (std::vector<bool>{false, false, false, true, true, true}));
  // Without visible heads nothing is divergent.
  EXPECT_EQ(answers(*repo, *make_index_predicate(P::Divergent{{}})), std::vector<bool>(6, false));
  // Every visible head counts: with 2 visible too, change 1 has two visible commits.
  EXPECT_EQ(answers(*repo, *make_index_predicate(P::Divergent{{repo->ids[4], repo->ids[2]}})),
            (std::vector<bool>{false, true, true, true, true, true}));
}

TEST_F(RevsetPredicatesTest, UnionSkipsTheRightSideOnceTheLeftDecides) {
  auto repo = testing::make_test_repo({{}, {0}, {1, 0}}, {});
  repo->memory.backend->fail_reads = true;
  // Without this the store's cache could answer, and the failing backend would never be asked.
  repo->memory.store->clear_caches();
  auto merges = [] {
    return make_index_predicate(P::Filter{RevsetPredicate{R::ParentCount{{2, UINT32_MAX}}}});
  };
  auto reads = [] { return make_index_predicate(P::Filter{RevsetPredicate{R::Signed{}}}); };
  // The built predicate is a temporary that dies at the end of this statement, so the callable
  // must keep alive whatever it needs.
  std::unique_ptr<PositionPredicateFn> either =
      evaluate_predicate_expression(repo->context(),
                                    *make_index_predicate(P::Union{merges(), reads()}))
          ->make_predicate_fn();
  EXPECT_TRUE(either->test(repo->idx(), Pos{2}));
  EXPECT_THROW(either->test(repo->idx(), Pos{1}), RevsetEvaluationError);
  std::unique_ptr<PositionPredicateFn> both =
      evaluate_predicate_expression(repo->context(),
                                    *make_index_predicate(P::Intersection{merges(), reads()}))
          ->make_predicate_fn();
  EXPECT_FALSE(both->test(repo->idx(), Pos{1}));
  EXPECT_THROW(both->test(repo->idx(), Pos{2}), RevsetEvaluationError);
  // Exactly the two throwing tests reached the backend: the union at 1, which is no merge, and the
  // intersection at 2, which is one. Building the predicates and the other two tests read nothing.
  EXPECT_EQ(repo->memory.backend->read_commit_calls, 2);
}

}  // namespace
}  // namespace qv
