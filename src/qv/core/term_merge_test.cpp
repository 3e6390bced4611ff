/*
 * Checks term merges, conflict labels and simplification, mostly with short string terms so that
 * expected orders can be read directly. The helper m builds a merge and terms_of unpacks one for
 * comparison. Fixed examples pin exact term orders, while two seeded random tests check that
 * flattening and simplification keep the alternating sum, with net_counts as the shared measure.
 * Death tests match parts of the assertion messages, so rewording a message in the code under test
 * also means changing it here.
 */
#include "qv/core/term_merge.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/core/tree_record.h"

namespace qv {
namespace {

using S = std::vector<std::string>;

// Goes through from_terms, so an even list stops the program, and the spare capacity of the vector
// decides whether a single term is stored inline.
TermMerge<std::string> m(S terms) { return TermMerge<std::string>::from_terms(std::move(terms)); }

// Copies the terms, so the result stays usable after a temporary merge is gone.
S terms_of(const TermMerge<std::string>& merge) {
  return S(merge.terms().begin(), merge.terms().end());
}

// Decides by address: an inline term lies within the bytes of the merge object itself, while terms
// held by a vector lie in its separate buffer. For strings it is the string object that is
// located, not its characters.
template <class T>
bool held_inline(const TermMerge<T>& merge) {
  const auto* begin = reinterpret_cast<const char*>(&merge);
  const auto* term = reinterpret_cast<const char*>(merge.terms().data());
  return term >= begin && term < begin + sizeof(merge);
}

TEST(TermMergeTest, BuildsFromVectorsOfOddLength) {
  // Zero is an even count, so an empty list fails the same assertion as a list of two.
  EXPECT_DEATH(m({}), "must have an odd number of terms");
  EXPECT_DEATH(m({"a", "b"}), "must have an odd number of terms");
  EXPECT_TRUE(m({"a"}).is_resolved());
  const TermMerge<std::string> five = m({"a0", "r0", "a1", "r1", "a2"});
  EXPECT_FALSE(five.is_resolved());
  // Sides are counted as adds: 5 / 2 + 1 = 3.
  EXPECT_EQ(five.num_sides(), 3u);
  EXPECT_EQ(m({"a", "b", "c"}).num_sides(), 2u);
  EXPECT_EQ(m({"a"}).num_sides(), 1u);
  EXPECT_EQ(S(five.adds().begin(), five.adds().end()), (S{"a0", "a1", "a2"}));
  EXPECT_EQ(S(five.removes().begin(), five.removes().end()), (S{"r0", "r1"}));
  EXPECT_EQ(five.removes().size(), 2u);
  // The removes start at offset 1, which is not below the size of 1, so the count is 0 and nothing
  // is subtracted.
  EXPECT_TRUE(m({"a"}).removes().empty());
}

TEST(TermMergeTest, RemovesAndAddsInterleave) {
  using TM = TermMerge<std::string>;
  EXPECT_EQ(terms_of(TM::from_removes_and_adds(S{}, S{"x"})), S{"x"});
  EXPECT_EQ(terms_of(TM::from_removes_and_adds(S{"r1", "r2"}, S{"a0", "a1", "a2"})),
            (S{"a0", "r1", "a1", "r2", "a2"}));
  // The first add is taken before the loop, so a missing one is reported with its own message.
  EXPECT_DEATH(TM::from_removes_and_adds(S{}, S{}), "must have at least one add");
  // The only add is used up before the loop, which then finds a remove with no add to follow it.
  EXPECT_DEATH(TM::from_removes_and_adds(S{"r"}, S{"a"}), "must have one more adds than removes");
  // One round takes "r" and "b"; the next finds "c" without a remove before it.
  EXPECT_DEATH(TM::from_removes_and_adds(S{"r"}, S{"a", "b", "c"}),
               "must have one more adds than removes");
  EXPECT_DEATH(TM::from_removes_and_adds(S{"r1", "r2"}, S{"a"}),
               "must have one more adds than removes");

  // The two-list form gives the same merge back.
  const TM merge = m({"a0", "r0", "a1", "r1", "a2"});
  auto [removes, adds] = merge.to_removes_and_adds();
  EXPECT_EQ(removes, (S{"r0", "r1"}));
  EXPECT_EQ(adds, (S{"a0", "a1", "a2"}));
  // Passing the lists as rvalues lets their strings be moved into the new merge, so neither list
  // is read afterwards.
  EXPECT_EQ(TM::from_removes_and_adds(std::move(removes), std::move(adds)), merge);
  // A view given as a temporary still refers to the caller's terms: they are copied, not taken.
  S removes_kept = {"r"};
  S adds_kept = {"a", "b"};
  EXPECT_EQ(terms_of(TM::from_removes_and_adds(std::span<std::string>(removes_kept),
                                               std::views::all(adds_kept))),
            (S{"a", "r", "b"}));
  EXPECT_EQ(removes_kept, S{"r"});
  EXPECT_EQ(adds_kept, (S{"a", "b"}));
  // Unsized ranges work as well.
  const S base = {"r"};
  const S sides = {"a", "b"};
  // A filter view has no size, so no room is reserved up front and the vector grows as terms
  // arrive.
  EXPECT_EQ(terms_of(TM::from_removes_and_adds(
                base | std::views::filter([](auto&) { return true; }), sides)),
            (S{"a", "r", "b"}));
}

TEST(TermMergeTest, PositionalReads) {
  const TermMerge<std::string> one = m({"x"});
  const TermMerge<std::string> three = m({"a", "b", "c"});
  // Remove 0 is term 1, which a one-term merge does not have.
  EXPECT_EQ(one.remove_at(0), nullptr);
  EXPECT_EQ(*one.add_at(0), "x");
  EXPECT_EQ(*three.add_at(1), "c");
  // Add 2 would be term 4 of a merge whose last term is 2.
  EXPECT_EQ(three.add_at(2), nullptr);
  EXPECT_EQ(*three.remove_at(0), "b");
  EXPECT_EQ(three.remove_at(1), nullptr);
  EXPECT_EQ(three.first_term(), "a");
  EXPECT_EQ(*one.as_resolved(), "x");
  EXPECT_EQ(three.as_resolved(), nullptr);
}

TEST(TermMergeTest, OneTermIsInlineAndVectorsAreAdopted) {
  EXPECT_TRUE(held_inline(TermMerge<std::string>::resolved("x")));
  std::vector<std::string> exact;
  // from_terms stores the term inline only at capacity 1 or less, so the test counts on reserve(1)
  // giving no more than one slot.
  exact.reserve(1);
  exact.push_back("x");
  EXPECT_TRUE(held_inline(m(std::move(exact))));

  // A vector with more room is taken over as it is, also when it holds one term.
  std::vector<std::string> roomy;
  roomy.reserve(8);
  roomy.push_back("x");
  // Taken before the move. Moving a vector hands over its buffer, so finding the same address
  // afterwards shows that no term was copied.
  const std::string* buffer = roomy.data();
  const TermMerge<std::string> one = m(std::move(roomy));
  EXPECT_EQ(one.terms().data(), buffer);
  // Resolved depends on the number of terms, not on the storage: this term sits in a vector.
  EXPECT_TRUE(one.is_resolved());
  EXPECT_EQ(*one.as_resolved(), "x");

  std::vector<std::string> three = {"a", "b", "c"};
  buffer = three.data();
  const TermMerge<std::string> adopted = m(std::move(three));
  EXPECT_EQ(adopted.terms().data(), buffer);
  // Copies and moves keep the terms whatever the storage.
  TermMerge<std::string> copy = one;
  // Equality compares terms only, so it holds even if the copied vector has a different capacity.
  EXPECT_EQ(copy, one);
  TermMerge<std::string> moved = std::move(copy);
  EXPECT_EQ(terms_of(moved), S{"x"});
}

TEST(TermMergeTest, IntoSingleTerm) {
  std::variant<std::string, TermMerge<std::string>> one = m({"x"}).into_single_term();
  ASSERT_EQ(one.index(), 0u);
  EXPECT_EQ(std::get<0>(one), "x");
  std::vector<std::string> roomy;
  // Spare room keeps this single term in a vector, which exercises the branch that moves out the
  // front element instead of the inline term.
  roomy.reserve(4);
  roomy.push_back("y");
  EXPECT_EQ(std::get<0>(m(std::move(roomy)).into_single_term()), "y");
  auto three = m({"a", "b", "c"}).into_single_term();
  // Index 1 marks a merge that is still conflicted and is handed back whole.
  ASSERT_EQ(three.index(), 1u);
  EXPECT_EQ(terms_of(std::get<1>(three)), (S{"a", "b", "c"}));
}

TEST(TermMergeTest, SwapRemovePair) {
  TermMerge<std::string> merge = m({"a0", "r0", "a1", "r1", "a2"});
  // The last add a2 fills slot 0, giving {a2, r0, a1, r1}; then r1, now last, fills slot 1, giving
  // {a2, r1, a1}. Taking the add first is what leaves a remove at the end for the second step.
  EXPECT_EQ(merge.swap_remove_pair(0, 0), (std::pair<std::string, std::string>("r0", "a0")));
  EXPECT_EQ(terms_of(merge), (S{"a2", "r1", "a1"}));
  // Taking out the last add and the last remove leaves the first add.
  EXPECT_EQ(merge.swap_remove_pair(0, 1), (std::pair<std::string, std::string>("r1", "a1")));
  // Both terms were last when their turn came, so no slot had to be refilled.
  EXPECT_EQ(terms_of(merge), S{"a2"});
  EXPECT_TRUE(merge.is_resolved());
}

TEST(TermMergeTest, Flatten) {
  using Outer = TermMerge<TermMerge<std::string>>;
  // Takes the parts by value so that each list can be moved into its inner merge.
  const auto flat = [](std::vector<S> parts) {
    std::vector<TermMerge<std::string>> inner;
    for (S& part : parts) inner.push_back(m(std::move(part)));
    return terms_of(flatten_merge(Outer::from_terms(std::move(inner))));
  };
  EXPECT_EQ(flat({{"a", "b", "c"}}), (S{"a", "b", "c"}));
  EXPECT_EQ(flat({{"a"}, {"x"}, {"b"}}), (S{"a", "x", "b"}));
  // a - (x0 - x1 + x2) + b equals a - x2 + x1 - x0 + b, so the terms of the outer remove change
  // sign and x1 lands in an add position.
  EXPECT_EQ(flat({{"a"}, {"x0", "x1", "x2"}, {"b"}}), (S{"a", "x2", "x1", "x0", "b"}));
  // The inner loop emits (x2, x1), then (x4, x3), and x0 comes last, just before the next outer
  // add.
  EXPECT_EQ(flat({{"a"}, {"x0", "x1", "x2", "x3", "x4"}, {"b"}}),
            (S{"a", "x2", "x1", "x4", "x3", "x0", "b"}));
  // A one-term outer remove such as x skips the inner loop and is appended alone. The total of 3 +
  // 1 + 1 + 3 + 3 = 11 terms stays odd, as from_terms requires.
  EXPECT_EQ(flat({{"a", "b", "c"}, {"x"}, {"d"}, {"y0", "y1", "y2"}, {"e", "f", "g"}}),
            (S{"a", "b", "c", "x", "d", "y2", "y1", "y0", "e", "f", "g"}));
}

// The alternating sum of a merge as value -> net count (adds +1, removes -1), zeros dropped.
std::map<std::string, int> net_counts(const TermMerge<std::string>& merge) {
  std::map<std::string, int> counts;
  for (std::size_t i = 0; i < merge.num_terms(); ++i) {
    // Even positions are adds and odd ones removes; a value seen for the first time starts from 0.
    counts[merge.terms()[i]] += i % 2 == 0 ? 1 : -1;
  }
  // Dropping zeros lets {A, B, B} compare equal to {A}, where B would otherwise remain as an entry
  // with count 0.
  std::erase_if(counts, [](const auto& entry) { return entry.second == 0; });
  return counts;
}

TEST(TermMergeTest, FlattenKeepsTheAlternatingSum) {
  // The fixed seed gives the same merges on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const auto random_merge = [&](std::size_t max_sides) {
    // Gives 1, 3 or 5 terms for max_sides 3; the form 2n + 1 keeps the count odd.
    S terms(2 * (rng() % max_sides) + 1);
    // An alphabet of four letters makes equal terms frequent, so counts really do cancel.
    for (std::string& t : terms) t = std::string(1, static_cast<char>('a' + rng() % 4));
    return m(std::move(terms));
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<TermMerge<std::string>> parts;
    const std::size_t outer_terms = 2 * (rng() % 3) + 1;
    std::map<std::string, int> expected;
    for (std::size_t i = 0; i < outer_terms; ++i) {
      parts.push_back(random_merge(3));
      for (const auto& [value, count] : net_counts(parts.back())) {
        // Signs multiply: a remove inside an outer remove counts +1 in the flattened sum.
        expected[value] += i % 2 == 0 ? count : -count;
      }
    }
    // Each part had its zeros dropped, but counts from different parts can still cancel one
    // another here.
    std::erase_if(expected, [](const auto& entry) { return entry.second == 0; });
    EXPECT_EQ(net_counts(flatten_merge(TermMerge<TermMerge<std::string>>::from_terms(parts))),
              expected);
  }
}

TEST(TermMergeTest, ZipAndUnzip) {
  const TermMerge<std::string> letters = m({"a", "b", "c"});
  const TermMerge<int> numbers = TermMerge<int>::from_terms({1, 2, 3});
  // Both merges are passed as lvalues, so copies are zipped and the originals remain for the
  // comparison after unzipping.
  auto zipped = zip_merges(letters, numbers);
  EXPECT_EQ(zipped.terms()[1], (std::pair<std::string, int>("b", 2)));
  auto [back_letters, back_numbers] = unzip_merge(std::move(zipped));
  EXPECT_EQ(back_letters, letters);
  EXPECT_EQ(back_numbers, numbers);
  // The message names the first argument's count as left. The check runs before any term is moved.
  EXPECT_DEATH(zip_merges(letters, TermMerge<int>::resolved(1)), "left: 3, right: 1");
}

TEST(TermMergeTest, MapsKeepPositionsAndStopEarly) {
  const TermMerge<std::string> merge = m({"a", "bb", "ccc"});
  EXPECT_EQ(merge.map([](const std::string& s) { return static_cast<int>(s.size()); }),
            TermMerge<int>::from_terms({1, 2, 3}));
  const TermMerge<const std::string*> refs = merge.map_refs();
  // The references hold addresses of the terms inside `merge`, not of copies, so `merge` has to
  // outlive them.
  EXPECT_EQ(refs.terms()[2], &merge.terms()[2]);

  int visited = 0;
  const auto to_number = [&](const std::string& s) -> std::optional<int> {
    ++visited;
    if (s == "bb") return std::nullopt;
    return static_cast<int>(s.size());
  };
  EXPECT_FALSE(merge.map_all_or_none(to_number).has_value());
  // "a" and "bb" were visited; "ccc" was not, because "bb" gave nothing.
  EXPECT_EQ(visited, 2);
  // One term takes the path without a vector, and the result is still wrapped in an optional.
  EXPECT_EQ(m({"x"}).map_all_or_none(to_number), TermMerge<int>::resolved(1));

  // A failing function ends the mapping with its failure; later terms are not visited.
  visited = 0;
  EXPECT_THROW(merge.map([&](const std::string& s) {
    ++visited;
    if (s == "bb") throw std::runtime_error("no");
    return s;
  }),
               std::runtime_error);
  // The exception leaves map from the second call, and `merge` itself is untouched because the
  // mapping only reads it.
  EXPECT_EQ(visited, 2);
}

TEST(TermMergeTest, OptionalTerms) {
  using Opt = TermMerge<std::optional<std::string>>;
  const Opt absent = Opt::resolved(std::nullopt);
  const Opt three_absent = Opt::from_terms({std::nullopt, std::nullopt, std::nullopt});
  const Opt present = Opt::resolved("x");
  const Opt conflict = Opt::from_terms({"a", std::nullopt, "b", "r", std::nullopt});
  EXPECT_FALSE(is_present(absent));
  EXPECT_TRUE(merge_is_absent(absent));
  // Absence requires a single term, so three absent terms still make a conflict.
  EXPECT_TRUE(is_present(three_absent));
  EXPECT_FALSE(merge_is_absent(three_absent));
  EXPECT_EQ(*merge_single_present_term(present), "x");
  EXPECT_EQ(merge_single_present_term(absent), nullptr);
  // Equal terms are not simplified here: three terms remain three, so there is no single value to
  // give.
  EXPECT_EQ(merge_single_present_term(Opt::from_terms({"a", "a", "a"})), nullptr);
  const auto removes = merge_present_removes(conflict);
  // The removes are terms 1 and 3, absent and "r". Absent ones are skipped, so a position in this
  // list is not a remove index.
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(*removes[0], "r");
  // Pointer terms are optional references.
  const std::string value = "v";
  const TermMerge<const std::string*> refs = TermMerge<const std::string*>::resolved(&value);
  // For pointer terms the stored pointer itself comes back, hence the comparison of addresses.
  EXPECT_EQ(merge_single_present_term(refs), &value);
  EXPECT_TRUE(merge_is_absent(TermMerge<const std::string*>::resolved(nullptr)));
}

TEST(ConflictLabelsTest, NormalizeAndStoredForm) {
  EXPECT_EQ(normalize_conflict_labels(m({"", "", ""})), no_conflict_labels());
  EXPECT_EQ(normalize_conflict_labels(m({"anything"})), no_conflict_labels());
  // One non-empty label, even on a remove, keeps the whole list, empty labels included, so that
  // each label stays at the position of its term.
  EXPECT_EQ(normalize_conflict_labels(m({"", "base", ""})), m({"", "base", ""}));

  EXPECT_EQ(conflict_labels_from_vec({}), no_conflict_labels());
  EXPECT_EQ(conflict_labels_from_vec({"x"}), no_conflict_labels());
  EXPECT_EQ(conflict_labels_from_vec({"l", "", "r"}), m({"l", "", "r"}));
  EXPECT_EQ(conflict_labels_from_vec({"", "", ""}), no_conflict_labels());
  // The list is not empty, so it reaches from_terms and fails there on the even count.
  EXPECT_DEATH(conflict_labels_from_vec({"a", "b"}), "must have an odd number of terms");
  // The one empty label of the no-labels value becomes an empty list, which
  // conflict_labels_from_vec turns back into the same value.
  EXPECT_EQ(conflict_labels_to_vec(no_conflict_labels()), S{});
  EXPECT_EQ(conflict_labels_to_vec(m({"l", "", "r"})), (S{"l", "", "r"}));

  EXPECT_FALSE(conflict_labels_present(no_conflict_labels()));
  // The merge itself would report one side; the absent result keeps "no labels" distinct from a
  // side count.
  EXPECT_EQ(conflict_labels_num_sides(no_conflict_labels()), std::nullopt);
  EXPECT_EQ(conflict_labels_num_sides(m({"a", "b", "c", "d", "e"})), 3u);
}

TEST(ConflictLabelsTest, LabelsOfSingleTerms) {
  // Adds are terms 0, 2 and 4 ("left", "right", "third"); removes are terms 1 and 3 (empty and
  // "base2").
  const TermLabels labels = m({"left", "", "right", "base2", "third"});
  EXPECT_EQ(conflict_label_of_add(labels, 0), "left");
  EXPECT_EQ(conflict_label_of_add(labels, 2), "third");
  EXPECT_EQ(conflict_label_of_add(labels, 3), std::nullopt);
  EXPECT_EQ(conflict_label_of_remove(labels, 0), std::nullopt);  // empty label
  EXPECT_EQ(conflict_label_of_remove(labels, 1), "base2");
  EXPECT_EQ(conflict_label_of_remove(labels, 2), std::nullopt);
  // Add 0 exists here, but its label is empty, which reads the same as no label.
  EXPECT_EQ(conflict_label_of_add(no_conflict_labels(), 0), std::nullopt);
  // Remove 1 would be term 3, one past the end of three labels.
  EXPECT_EQ(conflict_label_of_remove(m({"a", "b", "c"}), 1), std::nullopt);
}

// One worked simplification: simplified[k] equals input[index_map[k]], so both lists have the same
// odd length.
struct SimplifyCase {
  S input;
  std::vector<std::size_t> index_map;
  S simplified;
};

TEST(TermSimplifyTest, WorkedExamples) {
  // For {X, Y, Z, X, W}, add 0 equals the remove at 3, so the entry after it moves to the front,
  // giving {4, 1, 2, 3, 0}, and entries 3 and 4 are erased, leaving {4, 1, 2}. In the last case
  // the first round leaves {4, 1, 2, 5, 6}; term 4 is Y and cancels with the remove at 1, leaving
  // {2, 5, 6}.
  const std::vector<SimplifyCase> cases = {
      {{"X"}, {0}, {"X"}},
      {{"X", "Y", "Y"}, {0}, {"X"}},
      {{"Y", "Y", "X"}, {2}, {"X"}},
      {{"A", "A", "A"}, {2}, {"A"}},
      {{"X", "Y", "Z", "X", "W"}, {4, 1, 2}, {"W", "Y", "Z"}},
      {{"X", "Y", "Z", "W", "Y"}, {0, 3, 2}, {"X", "W", "Z"}},
      {{"A", "B", "A", "B", "A"}, {0, 1, 2, 3, 4}, {"A", "B", "A", "B", "A"}},
      // No remove equals an add, although adds equal each other.
      {{"A", "B", "A", "C", "A"}, {0, 1, 2, 3, 4}, {"A", "B", "A", "C", "A"}},
      // The lowest remove cancels; then the add moved into place is examined next.
      {{"X", "Y", "Y", "X", "Y", "X", "Z"}, {2, 5, 6}, {"Y", "X", "Z"}},
  };
  for (const SimplifyCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    // The map is checked as well as the terms because equal terms hide which one survived: for {A,
    // A, A} only the map shows that it was the last.
    EXPECT_EQ(cancel_matching_terms_index_map(m(c.input)), c.index_map);
    EXPECT_EQ(terms_of(cancel_matching_terms(m(c.input))), c.simplified);
  }
}

TEST(TermSimplifyTest, RandomMergesKeepTheirSumAndLoseEveryPair) {
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    // Up to nine terms drawn from three letters make several cancellations in one merge common.
    S terms(2 * (rng() % 5) + 1);
    for (std::string& t : terms) t = std::string(1, static_cast<char>('a' + rng() % 3));
    const TermMerge<std::string> full = m(terms);
    const TermMerge<std::string> simple = cancel_matching_terms(full);
    SCOPED_TRACE(::testing::PrintToString(terms));
    // A cancelled pair contributes +1 and -1 for the same value, so the sum must not change.
    EXPECT_EQ(net_counts(simple), net_counts(full));
    // Compares all combinations, not just neighbours, because an add may cancel with a remove
    // anywhere in the merge.
    for (const std::string& add : simple.adds()) {
      for (const std::string& remove : simple.removes()) EXPECT_NE(add, remove);
    }
    // Written back into itself, the merge does not change.
    EXPECT_EQ(unsimplify_with_index_map(full, simple), full);
  }
}

TEST(TermSimplifyTest, WriteBack) {
  // The index map is {4, 1, 2}: W' goes to position 4, Y' to 1 and Z' to 2, while the cancelled X
  // terms at 0 and 3 stay as they were.
  EXPECT_EQ(
      terms_of(unsimplify_with_index_map(m({"X", "Y", "Z", "X", "W"}), m({"W'", "Y'", "Z'"}))),
      (S{"X", "Y'", "Z'", "X", "W'"}));
  // The survivor of {A, A, A} is position 2, so the new value lands at the end.
  EXPECT_EQ(terms_of(unsimplify_with_index_map(m({"A", "A", "A"}), m({"N"}))), (S{"A", "A", "N"}));
  EXPECT_EQ(terms_of(unsimplify_with_index_map(m({"A"}), m({"N"}))), S{"N"});
  // Nothing cancels in {X, Y, Z}, so the map has three entries and a single replacement term
  // cannot fill them.
  EXPECT_DEATH(unsimplify_with_index_map(m({"X", "Y", "Z"}), m({"N"})), "left: 3, right: 1");
}

TEST(TermSimplifyTest, OptionalTreeValues) {
  using V = std::optional<TreeValue>;
  const auto file = [](std::string id, bool executable, std::string copy) {
    return V(TreeValue::File{
        FileId(ByteView(reinterpret_cast<const std::uint8_t*>(id.data()), id.size())), executable,
        CopyId(ByteView(reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()))});
  };
  const std::vector<std::uint8_t> bytes = {1, 2};
  const V tree = TreeValue::Tree{TreeId(bytes)};
  const V submodule = TreeValue::GitSubmodule{CommitId(bytes)};
  const V x = file("x", false, "");
  using VM = TermMerge<V>;
  // Two absent terms are equal, so an absent add cancels with an absent remove and x remains.
  EXPECT_EQ(cancel_matching_terms(VM::from_terms({std::nullopt, std::nullopt, x})),
            VM::resolved(x));
  // The equal terms are both adds, and only a remove can cancel an add, so all three stay.
  EXPECT_EQ(cancel_matching_terms(VM::from_terms({x, std::nullopt, x})).num_terms(), 3u);
  // The first two terms of each merge are near matches: they differ only in the executable flag,
  // only in the copy id, or only in kind while built from the same bytes. None of them may cancel.
  const std::vector<VM> kept = {
      VM::from_terms({file("f", true, ""), file("f", false, ""), x}),
      VM::from_terms({file("f", false, "c"), file("f", false, ""), x}),
      VM::from_terms({tree, submodule, x}),
  };
  for (const VM& merge : kept) EXPECT_EQ(cancel_matching_terms(merge), merge);
  // References cancel by the values they point at.
  const VM owned = VM::from_terms({x, tree, V(tree)});
  // V(tree) is a separate object, so the remove and the last add have different addresses but
  // equal values. Comparing addresses would leave three terms, though the first would still be x.
  EXPECT_EQ(*cancel_matching_terms(owned.map_refs()).first_term(), x);
}

TEST(TermSimplifyTest, WithLabels) {
  const auto tree_ids = [](S names) {
    return m(std::move(names)).map([](const std::string& s) {
      return TreeId(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    });
  };
  const auto names_of = [](const TermMerge<TreeId>& ids) {
    S out;
    for (const TreeId& id : ids.terms()) out.emplace_back(id.byte_string());
    return out;
  };
  struct Case {
    S labels;
    S ids;
    S want_labels;  // empty for no labels
    S want_ids;
  };
  // In the first case the labels follow the index map {4, 1, 2}. In the second only "c" is left,
  // and one label is dropped. In the third "a" and "b" belonged to the cancelled X pair, so the
  // remaining labels are all empty and disappear. The "only" cases hold a single label, which is
  // never paired with the ids.
  const std::vector<Case> cases = {
      {{"a", "b", "c", "d", "e"}, {"X", "Y", "Z", "X", "W"}, {"e", "b", "c"}, {"W", "Y", "Z"}},
      {{"a", "b", "c"}, {"T", "T", "U"}, {}, {"U"}},
      {{"a", "", "", "b", ""}, {"X", "Y", "Z", "X", "W"}, {}, {"W", "Y", "Z"}},
      {{"only"}, {"X", "Y", "Z"}, {}, {"X", "Y", "Z"}},
      {{"only"}, {"X", "X", "Z"}, {}, {"Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    auto [labels, ids] = cancel_matching_tree_terms_with_labels(m(c.labels), tree_ids(c.ids));
    // Compared in the stored form, where the no-labels value is the empty list used in the table.
    EXPECT_EQ(conflict_labels_to_vec(labels), c.want_labels);
    EXPECT_EQ(names_of(ids), c.want_ids);
  }
  // Five labels are not resolved, so they are zipped with the ids and the differing counts stop
  // the program.
  EXPECT_DEATH(cancel_matching_tree_terms_with_labels(m({"a", "b", "c", "d", "e"}),
                                                      tree_ids({"X", "Y", "Z"})),
               "left: 5, right: 3");

  // File ids: an absent id is a value like any other, and labels follow their terms.
  using F = std::optional<FileId>;
  const std::vector<std::uint8_t> one = {1};
  const std::vector<std::uint8_t> two = {2};
  // The absent remove equals the absent last add; both go, leaving the first id with the label
  // "l".
  auto [labels, ids] = cancel_matching_file_terms_with_labels(
      m({"l", "base", "r"}),
      TermMerge<F>::from_terms({F(FileId(one)), std::nullopt, std::nullopt}));
  EXPECT_EQ(ids, TermMerge<F>::resolved(F(FileId(one))));
  // A single label left over is dropped by normalisation, although "l" is not empty.
  EXPECT_EQ(labels, no_conflict_labels());
  // The absent remove now equals neither add, so nothing cancels and the labels come back
  // unchanged.
  auto [labels3, ids3] = cancel_matching_file_terms_with_labels(
      m({"l", "base", "r"}),
      TermMerge<F>::from_terms({F(FileId(one)), std::nullopt, F(FileId(two))}));
  EXPECT_EQ(ids3.num_terms(), 3u);
  EXPECT_EQ(labels3, m({"l", "base", "r"}));
}

}  // namespace
}  // namespace qv
