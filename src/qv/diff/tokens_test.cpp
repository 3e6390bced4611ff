/*
 * Checks the layers a diff is built on: cutting text into tokens, comparing and hashing tokens,
 * and the SipHash beneath. Tables fix the edge cases, while random inputs check general
 * properties, such as full byte coverage and agreement with a simple normalising model. The random
 * engines have constant seeds, so a failure repeats with the same inputs. Comparators draw fresh
 * keys unless given some, so those tests compare hashes with each other and not with fixed
 * numbers.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qv/diff/siphash.h"
#include "qv/diff/token_comparator.h"
#include "qv/diff/tokenizers.h"

namespace qv {
namespace {

using Ranges = std::vector<TokenRange>;

TEST(TokenizersTest, SplitsAsDocumented) {
  struct Case {
    Tokenizer tokenizer;
    std::string text;
    Ranges expected;
  };
  // Ranges count bytes, not characters: "h\xc3\xa9llo" is six bytes long, so its word is [0, 6).
  // Vertical tab and 0x7f belong to no word. Some literals are split in two because a hex escape
  // would otherwise swallow the following letters that are hex digits.
  const std::vector<Case> cases = {
      {split_line_ranges, "", {}},
      {split_line_ranges, "a\nb", {{0, 2}, {2, 3}}},
      {split_line_ranges, "a\n", {{0, 2}}},
      {split_line_ranges, "\n\n", {{0, 1}, {1, 2}}},
      {split_line_ranges, "a\r\nb", {{0, 3}, {3, 4}}},
      {split_word_ranges, "foo_bar baz9", {{0, 7}, {8, 12}}},
      {split_word_ranges, "x+=1", {{0, 1}, {3, 4}}},
      {split_word_ranges, " ,.;\t\n-+ ", {}},
      {split_word_ranges, "h\xc3\xa9llo w\xc3\xb6rld", {{0, 6}, {7, 13}}},
      {split_word_ranges,
       "ab\xc2\xa0"
       "cd",
       {{0, 6}}},
      {split_word_ranges,
       "\x0b"
       "a\x7f",
       {{1, 2}}},
      {split_nonword_ranges, "a+b", {{1, 2}}},
      {split_nonword_ranges, "aZ09_\x80\xff", {}},
      {split_nonword_ranges, " a\x0b", {{0, 1}, {2, 3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tokenizer(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(TokenizersTest, LinesAsSlicesOfTheText) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\nb"), (Lines{"a\n", "b"}));
  EXPECT_EQ(split_lines("\n\nc\n"), (Lines{"\n", "\n", "c\n"}));
  const std::string text = "x\ny";
  // Equal pointers show that the line is a view into the text and not a copy; "y" starts at offset
  // 2.
  EXPECT_EQ(split_lines(text)[1].data(), text.data() + 2);
}

TEST(TokenizersTest, WordsAndNonWordsCoverEveryByteOnce) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text(rng() % 40, '\0');
    // Draws from all 256 byte values, so invalid UTF-8, zero bytes and control bytes can occur.
    for (char& ch : text) ch = static_cast<char>(rng() % 256);
    // Both tokenizers add to the same counters, so a 1 means the byte was taken by exactly one of
    // them; 0 would be a gap and 2 an overlap.
    std::vector<int> covered(text.size(), 0);
    for (const Tokenizer tokenizer : {split_word_ranges, split_nonword_ranges}) {
      for (const TokenRange& r : tokenizer(text)) {
        ASSERT_LT(r.start, r.end);
        for (uint64_t i = r.start; i < r.end; ++i) ++covered[i];
      }
    }
    for (int c : covered) ASSERT_EQ(c, 1) << text;
    // Lines cover the text in order, each but the last ending in a newline.
    uint64_t pos = 0;
    for (const TokenRange& r : split_line_ranges(text)) {
      ASSERT_EQ(r.start, pos);
      ASSERT_GT(r.end, r.start);
      const std::string_view line = std::string_view(text).substr(r.start, r.end - r.start);
      const std::size_t nl = line.find('\n');
      // find returns the first line feed, so requiring it at the last position also rules out one
      // inside the line. The line is known to be non-empty here, so size() - 1 cannot wrap.
      ASSERT_TRUE(nl == line.size() - 1 || (r.end == text.size() && nl == std::string_view::npos));
      pos = r.end;
    }
    // Catches a lost last line; an empty text passes with pos still 0.
    ASSERT_EQ(pos, text.size());
  }
}

TEST(TokenComparatorTest, EqualityUnderEachRule) {
  using K = TokenComparatorKind;
  struct Case {
    K kind;
    std::string left;
    std::string right;
    bool equal;
  };
  // The two whitespace rules part ways on "a b" against "ab": dropping spaces makes them equal,
  // while collapsing runs keeps one 0x20 in the first. "a\n" equals "a \n" when collapsing, since
  // " \n" is a single run. Vertical tab is no space byte under either rule.
  const std::vector<Case> cases = {
      {K::CompareExact, "a", "a", true},
      {K::CompareExact, "a", "a ", false},
      {K::CompareExact, "", "", true},
      {K::CompareIgnoreAllSpace, "a b", "ab", true},
      {K::CompareIgnoreAllSpace, "", "  \t", true},
      {K::CompareIgnoreAllSpace,
       "a\x0b"
       "b",
       "ab", false},
      {K::CompareIgnoreAllSpace, " a\r\n\f", "a", true},
      {K::CompareIgnoreAllSpace, "ab", "ba", false},
      {K::CompareIgnoreAllSpace, "a", "ab ", false},
      {K::CompareIgnoreSpaceChange, "a  b", "a\tb", true},
      {K::CompareIgnoreSpaceChange, "a b", "ab", false},
      {K::CompareIgnoreSpaceChange, " a", "a", false},
      {K::CompareIgnoreSpaceChange, "a\n", "a\r\n", true},
      {K::CompareIgnoreSpaceChange, "a\n", "a \n", true},
      {K::CompareIgnoreSpaceChange, "a", "a ", false},
      {K::CompareIgnoreSpaceChange, "\t", "\n", true},
      {K::CompareIgnoreSpaceChange, "", " ", false},
      {K::CompareIgnoreSpaceChange, "a\x0b", "a ", false},
  };
  for (const Case& c : cases) {
    const TokenComparator comparator(c.kind);
    EXPECT_EQ(tokens_equal(comparator, c.left, c.right), c.equal)
        << static_cast<int>(c.kind) << " '" << c.left << "' '" << c.right << "'";
    EXPECT_EQ(tokens_equal(comparator, c.right, c.left), c.equal);
    // Hashes are compared only for equal tokens, because unequal tokens may collide.
    if (c.equal) {
      EXPECT_EQ(token_hash(comparator, c.left), token_hash(comparator, c.right));
    }
  }
}

// Normalises by building the copy the comparator avoids building.
std::string normalised(std::string_view token, TokenComparatorKind kind) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const auto b = static_cast<unsigned char>(token[i]);
    // When runs are collapsed, a space byte is written only if it starts a run: in "a \tb" the tab
    // follows a space and is dropped, giving "a b". When all space is ignored, neither branch
    // below applies and the byte vanishes.
    if (!is_space_byte(b)) {
      out += token[i];
    } else if (kind == TokenComparatorKind::CompareIgnoreSpaceChange &&
               (i == 0 || !is_space_byte(static_cast<unsigned char>(token[i - 1])))) {
      out += ' ';
    } else if (kind == TokenComparatorKind::CompareExact) {
      out += token[i];
    }
  }
  return out;
}

TEST(TokenComparatorTest, AgreesWithNormalisedCopiesOnRandomTokens) {
  std::mt19937_64 rng(11);
  const std::string alphabet = "ab \t\n\r\f\x0b";
  const auto random_token = [&] {
    // Lengths of 0 to 5 over eight characters, five of them space bytes, make equal pairs under
    // the whitespace rules common enough to exercise the hash check.
    std::string t(rng() % 6, ' ');
    for (char& ch : t) ch = alphabet[rng() % alphabet.size()];
    return t;
  };
  for (const TokenComparatorKind kind :
       {TokenComparatorKind::CompareExact, TokenComparatorKind::CompareIgnoreAllSpace,
        TokenComparatorKind::CompareIgnoreSpaceChange}) {
    const TokenComparator comparator(kind);
    for (int i = 0; i < 3000; ++i) {
      const std::string a = random_token();
      const std::string b = random_token();
      const bool equal = normalised(a, kind) == normalised(b, kind);
      ASSERT_EQ(tokens_equal(comparator, a, b), equal) << "'" << a << "' '" << b << "'";
      if (equal) {
        ASSERT_EQ(token_hash(comparator, a), token_hash(comparator, b));
      }
    }
  }
}

TEST(TokenComparatorTest, KeysDifferBetweenComparatorsAndHashesFollowThem) {
  const TokenComparator a(TokenComparatorKind::CompareExact);
  const TokenComparator b(TokenComparatorKind::CompareExact);
  // One key may coincide by chance; the test fails only if both do.
  EXPECT_FALSE(a.key0() == b.key0() && a.key1() == b.key1());
  EXPECT_NE(token_hash(a, "line\n"), token_hash(b, "line\n"));
  // Same keys, same hashes; lengths are part of the message.
  const TokenComparator c(TokenComparatorKind::CompareExact, 1, 2);
  const TokenComparator d(TokenComparatorKind::CompareExact, 1, 2);
  EXPECT_EQ(token_hash(c, "line\n"), token_hash(d, "line\n"));
  // Eight and nine zero bytes differ in nothing but their length, so the hash must take the length
  // in.
  EXPECT_NE(token_hash(c, std::string(8, '\0')), token_hash(c, std::string(9, '\0')));
}

TEST(TokenComparatorTest, SequenceHashesEveryRangeInOrder) {
  const TokenComparator comparator(TokenComparatorKind::CompareIgnoreSpaceChange);
  const std::string text = "x  y\nx y\nz\n";
  // The ranges need a name of their own because the sequence only borrows them. They are [0, 5),
  // [5, 9) and [9, 11); the first two both normalise to "x y ", the line feed becoming the final
  // 0x20.
  const Ranges ranges = split_line_ranges(text);
  const TokenSequence sequence = new_token_sequence(comparator, text, ranges);
  ASSERT_EQ(sequence.hashes.size(), 3u);
  EXPECT_EQ(sequence.hashes[0], sequence.hashes[1]);
  EXPECT_NE(sequence.hashes[0], sequence.hashes[2]);
  EXPECT_EQ(sequence.hashes[2], token_hash(comparator, "z\n"));
}

TEST(TokenComparatorDeathTest, RangeOutsideTheTextStops) {
  const TokenComparator comparator(TokenComparatorKind::CompareExact);
  // The start lies inside the three-byte text and only the end is outside, so substr alone would
  // quietly return "c".
  const Ranges ranges = {{2, 5}};
  EXPECT_DEATH(hash_tokens_of_text(comparator, "abc", ranges), "token range out of bounds");
}

// Reference vectors of SipHash-2-4 (key 00..0f, message 00..n-1), fed in pieces of every size:
// the incremental feeding shared with the 1-3 variant must match the one-shot definition.
TEST(SipHashTest, MatchesReferenceVectors) {
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  // The key bytes 00 to 0f are read as two little-endian words, which puts 00 in the lowest byte.
  const uint64_t key0 = 0x0706050403020100ULL;
  const uint64_t key1 = 0x0f0e0d0c0b0a0908ULL;
  {
    // With nothing written, finish() compresses a single zero word, the tail and the length both
    // being 0.
    detail::SipHasher<2, 4> h(key0, key1);
    EXPECT_EQ(h.finish(), 0x726fdb47dd0e0e31ULL);
  }
  // Piece size 15 is the one-shot case. Size 7 feeds 7, 7 and 1 bytes: the second piece completes
  // a word with its first byte and leaves six pending.
  for (std::size_t piece = 1; piece <= message.size(); ++piece) {
    detail::SipHasher<2, 4> h(key0, key1);
    for (std::size_t i = 0; i < message.size(); i += piece) {
      h.write(std::string_view(message).substr(i, piece));
    }
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL) << piece;
  }
  detail::SipHasher<2, 4> bytewise(key0, key1);
  for (char ch : message) bytewise.write_byte(static_cast<unsigned char>(ch));
  EXPECT_EQ(bytewise.finish(), 0xa129ca6149be45e5ULL);
  // A u64 written after a partial word is the same as its eight bytes.
  detail::SipHasher<2, 4> mixed(key0, key1);
  mixed.write(message.substr(0, 3));
  // Three bytes are pending, so this takes the bytewise path of write_u64_le. The lowest byte goes
  // first, giving 03 to 0a, and the message continues at index 11.
  mixed.write_u64_le(0x0a09080706050403ULL);
  mixed.write(message.substr(11));
  EXPECT_EQ(mixed.finish(), 0xa129ca6149be45e5ULL);
}

}  // namespace
}  // namespace qv
