/*
 * Checks ids together with the hex coding and prefix lookup they rely on. Most tests compare
 * against fixed tables of bytes and text; one draws random ids and takes plain text search over
 * their hex forms as the model that prefix matching, lookup and shared digit counts must agree
 * with. The last tests cover the id types themselves: order, hashing, display and debug forms, and
 * the invariants that end the process.
 */
#include "qv/core/object_id.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "qv/core/content_hash.h"
#include "qv/core/hex_prefix.h"
#include "qv/core/prefix_lookup.h"

namespace qv {
namespace {

// Takes ints so that tables can write 0xFF without a cast; only the low eight bits of each value
// are kept.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(HexTest, EncodeBothAlphabets) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string forward;
    std::string reverse;
  };
  // The reverse alphabet runs backwards from "z" for 0 to "k" for 15, so the two digits of 0x12
  // become "y" and "x". No letter belongs to both alphabets.
  const Case cases[] = {
      {{}, "", ""},
      {bytes_of({0x12}), "12", "yx"},
      {bytes_of({0x00}), "00", "zz"},
      {bytes_of({0xFF}), "ff", "kk"},
      {bytes_of({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}), "0123456789abcdef",
       "zyxwvutsrqponmlk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_encode(c.bytes), c.forward);
    EXPECT_EQ(encode_reverse_hex(c.bytes), c.reverse);
    // Empty text must decode to an empty byte string, which is a different result from a failed
    // decode.
    EXPECT_EQ(full_hex_decode(c.forward), c.bytes);
  }
}

// The bad digit appears in the first and in the second place of a pair, since each is decoded
// separately. "zz" is valid in reverse hex only, and a "0x" prefix or a space is not skipped.
TEST(HexTest, FullDecodeRefusesOddLengthsAndNonDigits) {
  for (std::string_view bad : {"a", "abc", "g1", "1g", "zz", "0x", " 0"}) {
    EXPECT_FALSE(full_hex_decode(bad)) << bad;
  }
  EXPECT_EQ(full_hex_decode("aB"), full_hex_decode("Ab"));
  EXPECT_EQ(*full_hex_decode("aB"), bytes_of({0xAB}));
}

// With an odd number of digits the last one fills the high half of the final byte and the flag is
// set: "abc" gives AB C0, and reverse "k", digit 15, gives F0. Both alphabets accept either case.
// Reverse text refuses "j" and below as well as decimal digits, and one bad digit refuses the
// whole text.
TEST(HexPrefixTest, DecodeForwardAndReverse) {
  struct Case {
    std::string_view text;
    bool reverse;
    std::optional<HexPrefix> expected;
  };
  const Case cases[] = {
      {"", false, HexPrefix()},
      {"", true, HexPrefix()},
      {"aB", false, HexPrefix(bytes_of({0xAB}), false)},
      {"Ab", false, HexPrefix(bytes_of({0xAB}), false)},
      {"abc", false, HexPrefix(bytes_of({0xAB, 0xC0}), true)},
      {"g1", false, std::nullopt},
      {"1g", false, std::nullopt},
      {"ab ", false, std::nullopt},
      {"ZY", true, HexPrefix(bytes_of({0x01}), false)},
      {"zz", true, HexPrefix(bytes_of({0x00}), false)},
      {"kk", true, HexPrefix(bytes_of({0xFF}), false)},
      {"zk", true, HexPrefix(bytes_of({0x0F}), false)},
      {"k", true, HexPrefix(bytes_of({0xF0}), true)},
      {"a", true, std::nullopt},
      {"j", true, std::nullopt},
      {"0", true, std::nullopt},
      {"zzj", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = c.reverse ? reverse_hex_prefix_decode(c.text) : hex_prefix_decode(c.text);
    EXPECT_EQ(got, c.expected) << c.text << (c.reverse ? " (reverse)" : "");
  }
}

TEST(HexPrefixTest, TextsKeepTheDigitCount) {
  auto abc = *hex_prefix_decode("abc");
  EXPECT_EQ(hex_prefix_to_hex_string(abc), "abc");
  EXPECT_EQ(abc.digit_count(), 3u);
  auto k = *reverse_hex_prefix_decode("k");
  EXPECT_EQ(hex_prefix_to_reverse_hex_string(k), "k");
  // A prefix holds digits, not the alphabet it was typed in, so one read as reverse hex can be
  // written as forward hex. The debug form uses forward hex.
  EXPECT_EQ(hex_prefix_to_hex_string(k), "f");
  EXPECT_EQ(debug_string(k), "HexPrefix(\"f\")");
  auto rev = *reverse_hex_prefix_decode("ZYXwv");
  // The case of the typed text is not kept; output is lowercase.
  EXPECT_EQ(hex_prefix_to_reverse_hex_string(rev), "zyxwv");
  EXPECT_EQ(hex_prefix_to_hex_string(rev), "01234");

  // The half digit is returned in its place in the high half of a byte, C0 for "c", apart from the
  // whole bytes before it. A prefix made from complete id bytes has no half digit.
  auto [half, whole] = hex_prefix_split_half_byte(abc);
  EXPECT_EQ(half, std::optional<std::uint8_t>(0xC0));
  EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.end()), bytes_of({0xAB}));
  auto [no_half, all] = hex_prefix_split_half_byte(hex_prefix_from_id_bytes(bytes_of({1, 2})));
  EXPECT_FALSE(no_half);
  EXPECT_EQ(all.size(), 2u);
}

// An odd prefix compares its whole bytes first and then only the high half of the next id byte:
// "123" matches 12 34 and 12 3F alike. The empty prefix matches every id, even an empty one.
TEST(HexPrefixTest, Matches) {
  struct Case {
    std::string_view prefix;
    std::vector<std::uint8_t> id;
    bool matches;
  };
  const Case cases[] = {
      {"", {}, true},
      {"", bytes_of({0x12}), true},
      {"12", bytes_of({0x12}), true},
      {"12", bytes_of({0x12, 0x34}), true},
      {"1234", bytes_of({0x12}), false},  // id shorter than the prefix
      {"123", bytes_of({0x12, 0x34}), true},
      {"123", bytes_of({0x12, 0x3F}), true},
      {"124", bytes_of({0x12, 0x34}), false},
      {"123", bytes_of({0x12}), false},  // the half digit needs one more byte
      {"1", bytes_of({0x1F}), true},
      {"1", bytes_of({0x21}), false},
      {"13", bytes_of({0x12, 0x34}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_prefix_matches(*hex_prefix_decode(c.prefix), c.id), c.matches)
        << c.prefix << " vs " << hex_encode(c.id);
  }
}

// Counting stops at the first digit that differs: 12 34 and 12 35 share three, while 12 and 22
// share none although their second digits agree. A shorter id limits the count to its own length.
TEST(HexPrefixTest, SharedHexDigitCount) {
  struct Case {
    std::vector<std::uint8_t> a, b;
    std::size_t count;
  };
  const Case cases[] = {
      {bytes_of({0x12, 0x34}), bytes_of({0x12, 0x35}), 3},
      {bytes_of({0x12}), bytes_of({0x13}), 1},
      {bytes_of({0x12}), bytes_of({0x22}), 0},
      {bytes_of({0x12, 0x34}), bytes_of({0x12, 0x34}), 4},
      {bytes_of({0x12, 0x34}), bytes_of({0x12}), 2},
      {{}, bytes_of({0x12}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shared_hex_digit_count(c.a, c.b), c.count)
        << hex_encode(c.a) << " " << hex_encode(c.b);
    // The count must not depend on the order of the arguments.
    EXPECT_EQ(shared_hex_digit_count(c.b, c.a), c.count);
  }
}

// Random ids over a small alphabet of bytes so that long shared prefixes are common; prefix
// resolution and shared digit counts are checked against the plain text forms.
TEST(HexPrefixTest, ResolutionAgreesWithTextSearch) {
  // A fixed seed, with remainders instead of library distributions, makes the sequence repeatable.
  std::mt19937 rng(7);
  const std::uint8_t pool[] = {0x00, 0x01, 0x10, 0x11, 0xF0, 0xFF};
  std::set<CommitId> id_set;
  // Duplicates do not grow the set, so this draws until there are 200 different ids. Six byte
  // values in lengths of one to four give 1554 possible ids, enough for the loop to end.
  while (id_set.size() < 200) {
    std::vector<std::uint8_t> bytes(1 + rng() % 4);
    for (auto& b : bytes) b = pool[rng() % std::size(pool)];
    id_set.insert(CommitId(bytes));
  }
  // Copying out of the ordered set leaves the ids sorted by their bytes, as the lookup below
  // requires; the hex texts share their indexes.
  std::vector<CommitId> ids(id_set.begin(), id_set.end());
  std::vector<std::string> hexes;
  for (const auto& id : ids) hexes.push_back(id.hex());

  for (int round = 0; round < 2000; ++round) {
    std::size_t base = rng() % ids.size();
    // The length runs from zero to the full text, both included, so empty and complete prefixes
    // occur too.
    std::string text = hexes[base].substr(0, rng() % (hexes[base].size() + 1));
    // About a quarter of the prefixes get a random last digit, so that some match no id at all.
    if (rng() % 4 == 0 && !text.empty()) text.back() = kHexAlphabet[rng() % 16];
    HexPrefix prefix = *hex_prefix_decode(text);

    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      bool expected = hexes[i].starts_with(text);
      ASSERT_EQ(hex_prefix_matches(prefix, ids[i].bytes()), expected) << text << " " << hexes[i];
      if (expected) matching.push_back(i);
    }
    // The number of ids found by text search decides which result is due: none, a unique one at
    // that very position, or ambiguous. An empty prefix matches all 200 and is ambiguous.
    auto result = resolve_prefix_in_sorted_ids(ids.begin(), ids.end(), prefix);
    switch (matching.size()) {
      case 0:
        EXPECT_TRUE(result.is_absent()) << text;
        break;
      case 1:
        // Fatal, because the position is read only from a unique result.
        ASSERT_TRUE(result.is_unique()) << text;
        EXPECT_EQ(result.value() - ids.begin(), static_cast<std::ptrdiff_t>(matching[0]));
        break;
      default:
        EXPECT_TRUE(result.is_ambiguous()) << text;
    }

    // This may pick the same id again, in which case the count is its full number of digits.
    std::size_t other = rng() % ids.size();
    const std::string& ha = hexes[base];
    const std::string& hb = hexes[other];
    std::size_t common = 0;
    while (common < ha.size() && common < hb.size() && ha[common] == hb[common]) ++common;
    EXPECT_EQ(shared_hex_digit_count(ids[base].bytes(), ids[other].bytes()), common);
  }
}

TEST(PrefixLookupTest, RunScans) {
  auto prefix = *hex_prefix_decode("ab");
  // The ids are deliberately out of order, with a repeated one at indexes 1 and 3, to tell the
  // scan of an unsorted run from the walk over ascending ids.
  std::vector<CommitId> run = {CommitId(bytes_of({0x01})), CommitId(bytes_of({0xAB, 0x01})),
                               CommitId(bytes_of({0xCD})), CommitId(bytes_of({0xAB, 0x01})),
                               CommitId(bytes_of({0xAB, 0x02}))};
  auto found = find_first_id_with_prefix(run.begin(), run.end(), prefix);
  ASSERT_EQ(found - run.begin(), 1);
  // Equal ids are skipped; a differing matching id after a non-matching one counts in a run.
  EXPECT_TRUE(run_has_other_id_with_prefix(found + 1, run.end(), prefix, found->bytes()));
  EXPECT_FALSE(run_has_other_id_with_prefix(found + 1, run.end() - 1, prefix, found->bytes()));
  // In an ascending walk, the first non-matching id ends the search.
  EXPECT_FALSE(find_other_id_with_prefix(found + 1, run.end(), prefix, found->bytes()));
  // Starting at index 3 the walk skips the equal id and finds AB 02. Without that last id, only
  // the equal one is left and the answer is false.
  EXPECT_TRUE(find_other_id_with_prefix(run.begin() + 3, run.end(), prefix, found->bytes()));
  EXPECT_FALSE(find_other_id_with_prefix(run.begin() + 3, run.end() - 1, prefix, found->bytes()));
  EXPECT_EQ(find_first_id_with_prefix(run.begin(), run.end(), *hex_prefix_decode("ff")), run.end());
}

TEST(PrefixLookupTest, CombiningResults) {
  using R = PrefixLookupResult<int>;
  EXPECT_EQ(R::absent().plus(R::absent()), R::absent());
  EXPECT_EQ(R::absent().plus(R::unique(1)), R::unique(1));
  EXPECT_EQ(R::unique(1).plus(R::absent()), R::unique(1));
  // Values are not compared: two unique results are ambiguous even when they hold the same value.
  // Absent changes nothing, and ambiguous stays ambiguous.
  EXPECT_EQ(R::unique(1).plus(R::unique(1)), R::ambiguous());
  EXPECT_EQ(R::ambiguous().plus(R::absent()), R::ambiguous());
  EXPECT_EQ(R::absent().plus(R::ambiguous()), R::ambiguous());
  EXPECT_EQ(R::unique(2).map([](int v) { return v * 10; }), PrefixLookupResult<int>::unique(20));
}

TEST(ObjectIdTest, OrderEqualityAndHashAreThoseOfTheBytes) {
  CommitId a(bytes_of({0x01})), ab(bytes_of({0x01, 0x00})), b(bytes_of({0x02})),
      high(bytes_of({0xFF}));
  EXPECT_LT(a, ab);  // a proper prefix first
  EXPECT_LT(ab, b);
  EXPECT_LT(b, high);  // bytes compare unsigned
  EXPECT_EQ(a, CommitId(bytes_of({0x01})));
  // The repeated id collapses through equal bytes and equal hash, while the one with a trailing
  // zero byte remains separate.
  std::unordered_set<CommitId> set = {a, ab, CommitId(bytes_of({0x01}))};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(object_id_from_hex<TreeId>("4b825dc642cb6eb9a060e54bf8d69288fbee4904").size(), 20u);
  EXPECT_EQ(object_id_from_bytes<FileId>(bytes_of({0xAB})).hex(), "ab");
  // Each kind compares only with itself, so mixing two kinds is refused at compile time.
  static_assert(!std::equality_comparable_with<CommitId, TreeId>);
}

TEST(ObjectIdTest, ContentHashWritesTheBytesAsAByteString) {
  std::vector<std::uint8_t> bytes = bytes_of({0x01, 0x02});
  EXPECT_EQ(content_hash_digest(CommitId(bytes)), content_hash_digest(bytes));
  // Ids inside a list, an empty one included, must hash just as byte strings in a list do.
  std::vector<ChangeId> list = {ChangeId(bytes), ChangeId()};
  EXPECT_EQ(content_hash_digest(list),
            content_hash_digest(std::vector<std::vector<std::uint8_t>>{bytes, {}}));
}

TEST(ObjectIdTest, DisplayAndDebugForms) {
  auto commit = object_id_from_hex<CommitId>("0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(fmt::format("{}", commit), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(fmt::format("{:.12}", commit), "0123456789ab");
  // Width pads on the right: 40 digits followed by five spaces.
  std::string padded = fmt::format("{:45}", commit);
  EXPECT_EQ(padded.size(), 45u);
  EXPECT_TRUE(padded.starts_with(commit.hex()));
  EXPECT_EQ(debug_string(commit), "CommitId(\"0123456789abcdef0123456789abcdef01234567\")");

  // A change id is displayed in reverse hex, and precision cuts that text, but its debug form
  // stays in forward hex.
  auto change = object_id_from_hex<ChangeId>("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(fmt::format("{}", change), "zyxwvutsrqponmlkzyxwvutsrqponmlk");
  EXPECT_EQ(fmt::format("{:.4}", change), "zyxw");
  EXPECT_EQ(debug_string(change), "ChangeId(\"0123456789abcdef0123456789abcdef\")");
  EXPECT_EQ(debug_string(ViewId(bytes_of({0xFF}))), "ViewId(\"ff\")");
  EXPECT_EQ(debug_string(OperationId(bytes_of({0xFF}))), "OperationId(\"ff\")");
}

TEST(ObjectIdDeathTest, InvalidHexConstantIsABrokenInvariant) {
  // The first text has an odd length; the second has digits of the reverse alphabet only.
  EXPECT_DEATH(object_id_from_hex<CommitId>("abc"), "object id constant must be valid hex");
  EXPECT_DEATH(object_id_from_hex<CommitId>("zz"), "object id constant must be valid hex");
  // An odd prefix needs a last byte whose low half is zero. AB uses that half, and an empty byte
  // string has no last byte to hold the digit.
  EXPECT_DEATH(HexPrefix(bytes_of({0xAB}), true), "odd hex prefix");
  EXPECT_DEATH(HexPrefix({}, true), "odd hex prefix");
}

}  // namespace
}  // namespace qv
