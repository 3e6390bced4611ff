/*
 * Checks the region search, the anchor chain and the occurrence histogram, first on small cases
 * with known results and then on random input against simpler reference versions. The search
 * helper turns token lists into line texts and runs them through tokenizer, hashing and search.
 * The quadratic chain is itself checked against the fixed table and then serves twice: as the
 * reference for the chain function and as a building block of the recursive reference search.
 * Random generators have fixed seeds, and the round number is printed on failure to help find the
 * failing input.
 */
#include "qv/diff/unchanged_region_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qv/diff/anchor_chain.h"

namespace qv {
namespace {

using Pairs = std::vector<TokenPair>;

// Splits at whitespace, so tokens that contain blanks have to be written out as vectors, as the
// whitespace test does.
std::vector<std::string> words_of(std::string_view spaced) {
  std::vector<std::string> words;
  std::istringstream in{std::string(spaced)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> repeated(const std::string& token, int n) {
  return std::vector<std::string>(n, token);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each token becomes one line of a text, searched through the real tokenizer and hashing.
Pairs search(const std::vector<std::string>& left, const std::vector<std::string>& right,
             TokenComparatorKind kind = TokenComparatorKind::CompareExact) {
  std::string left_text;
  std::string right_text;
  // The newline ends each token's line, so a token must not contain one itself; otherwise line
  // indices would no longer equal vector indices.
  for (const std::string& t : left) left_text += t + "\n";
  for (const std::string& t : right) right_text += t + "\n";
  const std::vector<TokenRange> left_ranges = split_line_ranges(left_text);
  const std::vector<TokenRange> right_ranges = split_line_ranges(right_text);
  const TokenComparator comparator(kind);
  const TokenSequence l = new_token_sequence(comparator, left_text, left_ranges);
  const TokenSequence r = new_token_sequence(comparator, right_text, right_ranges);
  // The result holds indices only, so it stays valid after the local texts and sequences are gone.
  Pairs found;
  find_unchanged_regions(found, whole_window(l), whole_window(r), comparator);
  return found;
}

// Comparing this text instead of the pairs makes a failed expectation print readable indices.
std::string show(const Pairs& pairs) {
  std::string out;
  for (const TokenPair& p : pairs)
    out += "(" + std::to_string(p.left) + "," + std::to_string(p.right) + ")";
  return out;
}

// "a a b" against "a b" shows two stages: b occurs once on each side and anchors (2,1), then the
// gap "a a" against "a" has no anchor, as the counts are 2 and 1, and its common prefix adds
// (0,0).
TEST(UnchangedRegionSearchTest, DocumentedCases) {
  Pairs identity;
  for (uint64_t i = 0; i < 150; ++i) identity.push_back({i, i});
  // For the case where only the left side starts with an extra token: the copy at left i + 1
  // belongs to right i.
  Pairs shifted;
  for (uint64_t i = 0; i < 120; ++i) shifted.push_back({i + 1, i});
  struct Case {
    std::vector<std::string> left;
    std::vector<std::string> right;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {{}, words_of("a b"), {}},
      {words_of("a b"), {}, {}},
      {words_of("a b c d"), words_of("a b c d"), {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {words_of("a b c"), words_of("a x c"), {{0, 0}, {2, 2}}},
      {words_of("a b"), words_of("b a"), {{1, 0}}},
      {words_of("a a b"), words_of("a b"), {{0, 0}, {2, 1}}},
      // Every left count is above the limit: only the common ends are matched.
      {repeated("x", 150), repeated("x", 150), identity},
      {concat(repeated("x", 150), {"y"}), concat({"y"}, repeated("x", 150)), {{150, 0}}},
      // Group 101 anchors the first 101 copies; the tail window pairs the other 19.
      {concat({"a"}, repeated("x", 120)), repeated("x", 120), shifted},
      // Without any anchor the common ends are matched from both sides, never overlapping.
      {words_of("p q p"), words_of("p p"), {{0, 0}, {2, 1}}},
      {words_of("p p p"), words_of("p p"), {{0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(search(c.left, c.right)), show(c.expected));
  }
}

TEST(UnchangedRegionSearchTest, WhitespaceRuleAppliesToCountingAnchoringAndEnds) {
  // Only the amount of whitespace differs: all lines match under the rule, and "k  k" counts as
  // a second copy of "k k" (so it is no anchor) while anchoring the rest.
  const std::vector<std::string> left = {"a  b", "k k", "c", "k  k"};
  const std::vector<std::string> right = {"a b", "k\tk", "c", "k k"};
  EXPECT_EQ(show(search(left, right, TokenComparatorKind::CompareIgnoreSpaceChange)),
            show({{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  // Compared exactly, "k k" and "c" each occur once on both sides but cross over, at (1,3) and
  // (2,2). The chain can keep one of them and takes "c", which comes first on the right. Nothing
  // in the remaining gaps matches.
  EXPECT_EQ(show(search(left, right, TokenComparatorKind::CompareExact)), show({{2, 2}}));
}

TEST(UnchangedRegionSearchTest, AppendsAfterExistingPairsAndRespectsWindowOffsets) {
  const std::string text = "z\na\nb\nc\n";
  const std::string other = "a\nq\nc\n";
  const std::vector<TokenRange> lr = split_line_ranges(text);
  const std::vector<TokenRange> rr = split_line_ranges(other);
  const TokenComparator comparator(TokenComparatorKind::CompareExact);
  const TokenSequence l = new_token_sequence(comparator, text, lr);
  const TokenSequence r = new_token_sequence(comparator, other, rr);
  // This pair comes from no search; it must survive, which shows that results are appended and the
  // vector is not cleared.
  Pairs found = {{99, 99}};
  // The window holds a, b, c from sequence index 1 on, so the local matches (0,0) and (2,2) must
  // come back as (1,0) and (3,2).
  find_unchanged_regions(found, narrow_window(whole_window(l), 1, 4), whole_window(r), comparator);
  EXPECT_EQ(show(found), show({{99, 99}, {1, 0}, {3, 2}}));

  const TokenWindow middle = narrow_window(whole_window(l), 1, 3);
  EXPECT_EQ(middle.first_index, 1u);
  // A token includes its line's newline, so the expected hashes are taken over "a\n" and "b\n".
  EXPECT_EQ(hashed_tokens(middle), (std::vector<HashedToken>{
                                       {token_hash(comparator, "a\n"), "a\n"},
                                       {token_hash(comparator, "b\n"), "b\n"},
                                   }));
  // An empty range is a valid window and yields no tokens.
  EXPECT_EQ(hashed_tokens(narrow_window(middle, 1, 1)), std::vector<HashedToken>{});
}

// The chain search written the straightforward quadratic way.
std::vector<AnchorLink> quadratic_anchor_chain(const std::vector<uint64_t>& p) {
  const std::size_t n = p.size();
  if (n == 0) return {};
  // len[j] is the length of the longest chain found that ends at j, and prev[j] is the element
  // before j in it, or empty where a chain starts.
  std::vector<std::size_t> len(n);
  std::vector<std::optional<std::size_t>> prev(n);
  // best stays 0 until some element has a predecessor. A decreasing input such as {2, 1, 0}
  // therefore keeps best_at at 0 and gives the single link (2, 0).
  std::size_t best = 0;
  std::size_t best_at = 0;
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t cur = 1;
    std::optional<std::size_t> cur_prev;
    for (std::size_t i = j; i-- > 0;) {
      if (p[i] < p[j]) {
        const std::size_t cand = len[i] + 1;
        // The strict comparison while walking backwards makes the nearest predecessor win a tie.
        // In {0, 1, 4, 3, 2, 5, 6} the values 4, 3 and 2 all end chains of length 3, and 5
        // continues from 2.
        if (cand > cur) {
          cur = cand;
          cur_prev = i;
          // No earlier chain is longer than cand - 1 here, so further scanning cannot improve on
          // it. Being strict, the test also leaves best_at at the first element to reach the
          // greatest length: {2, 3, 0, 1} ends at 3, not at 1.
          if (cand > best) {
            best = cand;
            best_at = j;
            break;
          }
        }
      }
    }
    len[j] = cur;
    prev[j] = cur_prev;
  }
  std::vector<AnchorLink> chain;
  // Follows the predecessors from the end of the chain, hence the reversal afterwards. The value
  // p[*k] is the left rank and the index *k the right rank.
  for (std::optional<std::size_t> k = best_at; k; k = prev[*k]) chain.push_back({p[*k], *k});
  std::reverse(chain.begin(), chain.end());
  return chain;
}

TEST(AnchorChainTest, DocumentedCases) {
  struct Case {
    std::vector<uint64_t> permutation;
    std::vector<AnchorLink> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{0}, {{0, 0}}},
      {{0, 1, 2}, {{0, 0}, {1, 1}, {2, 2}}},
      {{2, 1, 0}, {{2, 0}}},
      {{0, 1, 4, 2, 3, 5, 6}, {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {5, 5}, {6, 6}}},
      {{0, 1, 4, 3, 2, 5, 6}, {{0, 0}, {1, 1}, {2, 4}, {5, 5}, {6, 6}}},
      // The chain ends at the first element reaching the maximal length.
      {{1, 2, 0, 3, 4}, {{1, 0}, {2, 1}, {3, 3}, {4, 4}}},
      {{2, 3, 0, 1}, {{2, 0}, {3, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_anchor_chain(c.permutation), c.expected);
    EXPECT_EQ(quadratic_anchor_chain(c.permutation), c.expected);
  }
}

TEST(AnchorChainTest, EqualsTheQuadraticFormOnRandomPermutations) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 3000; ++round) {
    // The first 2000 rounds use 0 to 11 elements, which covers empty and single-element input
    // often; later rounds go up to 299.
    const std::size_t n = rng() % (round < 2000 ? 12 : 300);
    std::vector<uint64_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = i;
    switch (round % 4) {
      case 0:
        std::shuffle(p.begin(), p.end(), rng);
        break;
      case 1:  // mostly increasing, a few swaps
        // The n > 1 test also prevents a modulo by zero when n is 0.
        for (std::size_t s = 0; n > 1 && s < n / 10 + 1; ++s) std::swap(p[rng() % n], p[rng() % n]);
        break;
      case 2:  // mostly decreasing
        std::reverse(p.begin(), p.end());
        for (std::size_t s = 0; n > 1 && s < n / 10 + 1; ++s) std::swap(p[rng() % n], p[rng() % n]);
        break;
      default:  // blocks
        // Reverses runs of five, the last one possibly shorter: 7 elements become 4 3 2 1 0 6 5.
        // The first half is then shuffled on top.
        for (std::size_t b = 0; b < n; b += 5) {
          std::reverse(p.begin() + b, p.begin() + std::min(n, b + 5));
        }
        std::shuffle(p.begin(), p.begin() + n / 2, rng);
        break;
    }
    // The chains must agree link by link and not just in length, so the choice among equally long
    // chains is checked too.
    ASSERT_EQ(find_anchor_chain(p), quadratic_anchor_chain(p)) << round;
  }
}

// The search as a plain recursion over ordered maps, for comparison with the real one.
void reference_search(Pairs& found, const std::vector<std::string>& left, uint64_t ls, uint64_t le,
                      const std::vector<std::string>& right, uint64_t rs, uint64_t re) {
  if (ls == le || rs == re) return;
  const std::size_t before = found.size();
  const auto histogram = [](const std::vector<std::string>& tokens, uint64_t s, uint64_t e) {
    std::map<std::string, std::vector<uint64_t>> h;
    for (uint64_t i = s; i < e; ++i) {
      std::vector<uint64_t>& list = h[tokens[i]];
      // Stops at 101 positions, the same cap the real histogram uses. Positions are relative to
      // the window's start s.
      if (list.size() <= 100) list.push_back(i - s);
    }
    return h;
  };
  const auto hl = histogram(left, ls, le);
  // The start value only has to lie above the cap of 101, so that the first list replaces it.
  std::size_t smallest = 1000;
  for (const auto& [token, list] : hl) smallest = std::min(smallest, list.size());
  if (smallest <= 100) {
    const auto hr = histogram(right, rs, re);
    std::vector<std::string> anchors;
    // Goes up to 101 because a capped token may still be an anchor, provided that some rarer token
    // let the window past the check above.
    for (std::size_t c = 1; c <= 101 && anchors.empty(); ++c) {
      for (const auto& [token, list] : hl) {
        if (list.size() == c && hr.count(token) && hr.at(token).size() == c)
          anchors.push_back(token);
      }
    }
    if (!anchors.empty()) {
      std::vector<std::pair<uint64_t, uint64_t>> l;
      std::vector<std::pair<uint64_t, uint64_t>> r;
      // The map yields tokens in alphabetical order, while the real search numbers anchors by
      // first occurrence. This makes no difference, as a serial merely ties a left occurrence to
      // its right partner and drops out of the permutation.
      for (const std::string& token : anchors) {
        for (std::size_t k = 0; k < hl.at(token).size(); ++k) {
          l.push_back({hl.at(token)[k], l.size()});
          r.push_back({hr.at(token)[k], r.size()});
        }
      }
      // Sorts by position, since position is the first member; the serial travels along as the
      // second.
      std::sort(l.begin(), l.end());
      std::sort(r.begin(), r.end());
      std::vector<uint64_t> rank_of(l.size());
      for (std::size_t i = 0; i < l.size(); ++i) rank_of[l[i].second] = i;
      std::vector<uint64_t> p(r.size());
      for (std::size_t j = 0; j < r.size(); ++j) p[j] = rank_of[r[j].second];
      uint64_t prev_l = 0;
      uint64_t prev_r = 0;
      // Recurses into the gap before each link, then appends the link itself, which is the order
      // the real search has to reproduce with its stack.
      for (const AnchorLink& link : quadratic_anchor_chain(p)) {
        const uint64_t pl = l[link.left_rank].first;
        const uint64_t pr = r[link.right_rank].first;
        reference_search(found, left, ls + prev_l, ls + pl, right, rs + prev_r, rs + pr);
        found.push_back({ls + pl, rs + pr});
        prev_l = pl + 1;
        prev_r = pr + 1;
      }
      reference_search(found, left, ls + prev_l, le, right, rs + prev_r, re);
    }
  }
  // An anchor always adds at least one pair, so reaching the code below means that this window had
  // none and only its common ends can match.
  if (found.size() > before) return;
  uint64_t p = 0;
  while (ls + p < le && rs + p < re && left[ls + p] == right[rs + p]) ++p;
  uint64_t s = 0;
  while (s < le - ls - p && s < re - rs - p && left[le - 1 - s] == right[re - 1 - s]) ++s;
  for (uint64_t i = 0; i < p; ++i) found.push_back({ls + i, rs + i});
  for (uint64_t t = s; t >= 1; --t) found.push_back({le - t, re - t});
}

TEST(UnchangedRegionSearchTest, EqualsAPlainRecursionOnRandomInputs) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 400; ++round) {
    // Small alphabets give heavy repetition and large ones mostly unique tokens. Together with
    // lengths up to 399 in every tenth round, one to three distinct tokens can push counts over
    // the limit.
    const std::size_t alphabet = std::vector<std::size_t>{1, 2, 3, 6, 30, 500}[rng() % 6];
    const std::size_t length = rng() % (round % 10 == 0 ? 400 : 40);
    std::vector<std::string> left(length);
    for (std::string& t : left) t = "t" + std::to_string(rng() % alphabet);
    // The right side is an edited copy, so that it shares a lot with the left side.
    std::vector<std::string> right;
    for (const std::string& t : left) {
      // Out of ten rolls, 0 deletes the token, 1 puts a random token in front of it and the rest
      // copy it unchanged.
      const uint64_t roll = rng() % 10;
      if (roll == 0) continue;
      if (roll == 1) right.push_back("t" + std::to_string(rng() % alphabet));
      right.push_back(t);
    }
    // Shuffling destroys the common order, so anchors cross and the chain has to drop many of
    // them.
    if (round % 7 == 0) std::shuffle(right.begin(), right.end(), rng);
    Pairs expected;
    reference_search(expected, left, 0, left.size(), right, 0, right.size());
    const Pairs found = search(left, right);
    ASSERT_EQ(show(found), show(expected)) << round;
    // Checks the properties of a valid result directly, independent of the reference: paired
    // tokens are equal and both indices strictly increase.
    for (std::size_t i = 0; i < found.size(); ++i) {
      ASSERT_EQ(left[found[i].left], right[found[i].right]);
      if (i > 0) {
        ASSERT_LT(found[i - 1].left, found[i].left);
        ASSERT_LT(found[i - 1].right, found[i].right);
      }
    }
  }
}

// The tokens are a at 0 and 2, b at 1, 130 copies of x at 3 to 132, and c at 133. With the cap, x
// keeps 101 positions, 3 to 103.
TEST(UnchangedRegionSearchTest, HistogramCapsOccurrencesAndGroupsByCount) {
  const std::vector<std::string> tokens =
      concat(concat(words_of("a b a"), repeated("x", 130)), words_of("c"));
  std::string text;
  for (const std::string& t : tokens) text += t + "\n";
  const std::vector<TokenRange> ranges = split_line_ranges(text);
  const TokenComparator comparator(TokenComparatorKind::CompareExact);
  const TokenSequence sequence = new_token_sequence(comparator, text, ranges);
  const OccurrenceHistogram h = build_occurrence_histogram(whole_window(sequence), comparator);
  const auto x = histogram_lookup(h, token_hash(comparator, "x\n"), "x\n", comparator);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->size(), 101u);
  EXPECT_EQ(x->front(), 3u);
  EXPECT_EQ(x->back(), 103u);
  const auto a = histogram_lookup(h, token_hash(comparator, "a\n"), "a\n", comparator);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::vector<uint64_t>(a->begin(), a->end()), (std::vector<uint64_t>{0, 2}));
  // A token the window lacks gives an empty optional rather than an empty list.
  EXPECT_FALSE(histogram_lookup(h, token_hash(comparator, "q\n"), "q\n", comparator));
  const CountGroups groups = group_by_occurrence_count(h);
  // The counts present are 1 for b and c, 2 for a and the capped 101 for x; counts that no entry
  // has get no group.
  ASSERT_EQ(groups.groups.size(), 3u);
  EXPECT_EQ(groups.groups[0].count, 1u);
  EXPECT_EQ(groups.groups[0].entries.size(), 2u);  // b and c
  EXPECT_EQ(groups.groups[1].count, 2u);
  EXPECT_EQ(groups.groups[2].count, 101u);
}

}  // namespace
}  // namespace qv
