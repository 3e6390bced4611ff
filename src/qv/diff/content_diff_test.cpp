/*
 * Tests the regions a diff is made of: a table of exact expected ranges, a randomized check of the
 * invariants, and direct checks of compaction and of an empty input list. The randomized test
 * draws texts with random_text and mutate, diffs them by lines and by words, and hands both diffs
 * to check_diff. That helper walks the regions first and then the hunks, so a mistake in either
 * view of the diff shows up.
 */
#include "qv/diff/content_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qv/diff/diff_hunks.h"

namespace qv {
namespace {

using K = TokenComparatorKind;
// A region as its range in every input, base first.
using Region = std::vector<ByteRange>;

std::vector<Region> regions_of(const MultiTextDiff& diff) {
  std::vector<Region> out;
  for (const AlignedRegion& r : diff.regions) {
    Region region = {r.base};
    for (const ByteRange& o : r.others) region.push_back(o);
    out.push_back(region);
  }
  return out;
}

// Writes regions as text such as {[0,4)[0,3)}, one brace group per region, so that a failed
// comparison prints the ranges themselves.
std::string show(const std::vector<Region>& regions) {
  std::string out;
  for (const Region& region : regions) {
    out += "{";
    for (const ByteRange& r : region)
      out += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
    out += "}";
  }
  return out;
}

TEST(ContentDiffTest, DocumentedRegions) {
  struct Case {
    std::vector<std::string_view> texts;
    bool by_words;
    // Not used when by_words is set, since word diffs take no rule.
    K kind;
    std::vector<Region> expected;
  };
  // Ranges are byte offsets, base first. In the case with three line texts, b is missing from the
  // second and c from the third, so only the first line, [0,2), is unchanged everywhere and an
  // empty region at 6 closes the diff. For "a,b" against "a;b" the final b already reaches both
  // ends, so no empty region follows it.
  const std::vector<Case> cases = {
      {{"abc\n"}, false, K::CompareExact, {{{0, 4}}}},
      {{""}, false, K::CompareExact, {{{0, 0}}}},
      {{"", "abc"}, false, K::CompareExact, {{{0, 0}, {0, 0}}, {{0, 0}, {3, 3}}}},
      {{"abc", ""}, false, K::CompareExact, {{{0, 0}, {0, 0}}, {{3, 3}, {0, 0}}}},
      {{"", ""}, false, K::CompareExact, {{{0, 0}, {0, 0}}}},
      {{"", "", ""}, true, K::CompareExact, {{{0, 0}, {0, 0}, {0, 0}}}},
      {{"a\nb\n", "a\nb\n"}, false, K::CompareExact, {{{0, 4}, {0, 4}}}},
      {{"a\nb\nc\n", "a\nX\nc\n", "a\nb\nY\n"},
       false,
       K::CompareExact,
       {{{0, 2}, {0, 2}, {0, 2}}, {{6, 6}, {6, 6}, {6, 6}}}},
      {{"a b\n", "ab\n"}, false, K::CompareIgnoreAllSpace, {{{0, 4}, {0, 3}}}},
      {{"a b\n", "ab\n"}, false, K::CompareExact, {{{0, 0}, {0, 0}}, {{4, 4}, {3, 3}}}},
      {{"foo bar", "foo baz"}, false, K::CompareExact, {{{0, 0}, {0, 0}}, {{7, 7}, {7, 7}}}},
      {{"foo bar", "foo baz"}, true, K::CompareExact, {{{0, 4}, {0, 4}}, {{7, 7}, {7, 7}}}},
      {{"a,b", "a;b"}, true, K::CompareExact, {{{0, 1}, {0, 1}}, {{2, 3}, {2, 3}}}},
      // Separators equal on both sides join their words; the changed word stays apart.
      {{"x = 1; y = 2;\n", "x = 10; y = 2;\n"},
       true,
       K::CompareExact,
       {{{0, 4}, {0, 4}}, {{5, 14}, {6, 15}}}},
  };
  for (const Case& c : cases) {
    const MultiTextDiff diff =
        c.by_words ? content_diff_by_words(c.texts) : content_diff_by_lines(c.texts, c.kind);
    EXPECT_EQ(show(regions_of(diff)), show(c.expected)) << c.texts[0];
    EXPECT_EQ(diff.others.size() + 1, c.texts.size());
  }
}

// A random text over a few lines and words, so that inputs share a lot.
std::string random_text(std::mt19937_64& rng) {
  static const std::vector<std::string> pieces = {
      "a", "b", "foo", "bar", " ", "  ", "\t", "\n", "\n", "\n", ",", ";", "x y\n", "\r\n", "é"};
  std::string text;
  // Zero pieces is a possible draw, so empty texts occur among the inputs.
  const std::size_t n = rng() % 30;
  for (std::size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
  return text;
}

// Copies the text byte by byte with random edits: out of 20 rolls, 0 drops the byte, 1 puts "q"
// and a newline before it, 2 puts a space before it, and the other 17 copy it as it is. An edit
// can fall inside a multi-byte character, so the diff also meets invalid UTF-8.
std::string mutate(const std::string& text, std::mt19937_64& rng) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint64_t roll = rng() % 20;
    if (roll == 0) continue;
    if (roll == 1) out += "q\n";
    if (roll == 2) out += ' ';
    out += text[i];
  }
  return out;
}

// Checks the invariants of a constructed diff and that the hunks rebuild every input.
void check_diff(const MultiTextDiff& diff, const std::vector<std::string>& texts, K kind,
                bool exact_regions) {
  const TokenComparator comparator(kind);
  ASSERT_FALSE(diff.regions.empty());
  const std::size_t n = texts.size();
  for (std::size_t r = 0; r < diff.regions.size(); ++r) {
    const AlignedRegion& region = diff.regions[r];
    ASSERT_EQ(region.others.size(), n - 1);
    const auto range = [&](std::size_t i) { return i == 0 ? region.base : region.others[i - 1]; };
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_LE(range(i).start, range(i).end);
      ASSERT_LE(range(i).end, texts[i].size());
      // Together with the check on the last region, this pins the regions to both ends of every
      // input, so that the changed parts are exactly the gaps between them.
      if (r == 0) {
        ASSERT_EQ(range(i).start, 0u);
      }
      if (r + 1 == diff.regions.size()) {
        ASSERT_EQ(range(i).end, texts[i].size());
      }
    }
    if (r > 0) {
      const AlignedRegion& prev = diff.regions[r - 1];
      // A gap in one input is enough. When a line is inserted, the regions around it touch in the
      // base and are apart only in the other text.
      bool some_gap = false;
      for (std::size_t i = 0; i < n; ++i) {
        const ByteRange p = i == 0 ? prev.base : prev.others[i - 1];
        ASSERT_LE(p.end, range(i).start);
        some_gap = some_gap || p.end < range(i).start;
      }
      ASSERT_TRUE(some_gap) << "consecutive regions touch in every input";
    }
    // Region contents are equal: byte for byte, or (for whitespace rules) line for line.
    const std::string_view base =
        std::string_view(texts[0]).substr(region.base.start, region.base.size());
    for (std::size_t i = 1; i < n; ++i) {
      const std::string_view other =
          std::string_view(texts[i]).substr(range(i).start, range(i).size());
      if (exact_regions) {
        ASSERT_EQ(base, other);
      } else {
        // Whitespace rules allow the byte lengths to differ, but a region consists of whole
        // matched lines, so both sides split into equally many lines that pair up by position.
        const auto a = split_line_ranges(base);
        const auto b = split_line_ranges(other);
        // Must hold before the loop, which indexes b with positions taken from a.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t t = 0; t < a.size(); ++t) {
          ASSERT_TRUE(tokens_equal(comparator, base.substr(a[t].start, a[t].end - a[t].start),
                                   other.substr(b[t].start, b[t].end - b[t].start)));
        }
      }
    }
  }
  // Joining each input's parts over all hunks must give that input back, which shows that no byte
  // is lost, repeated or moved.
  std::vector<std::string> rebuilt(n);
  std::optional<TextDiffHunkKind> previous;
  DiffHunkIterator hunks = diff_hunks(diff);
  while (std::optional<TextDiffHunk> hunk = hunks.next()) {
    ASSERT_EQ(hunk->contents.size(), n);
    if (previous) {
      ASSERT_NE(*previous, hunk->kind) << "hunks alternate";
    }
    previous = hunk->kind;
    bool any_bytes = false;
    for (std::size_t i = 0; i < n; ++i) {
      rebuilt[i] += hunk->contents[i];
      any_bytes = any_bytes || !hunk->contents[i].empty();
    }
    // Bytes in a single input suffice, as in a pure insertion; none at all would mean two regions
    // touching everywhere.
    if (hunk->kind == TextDiffHunkKind::Changed) {
      ASSERT_TRUE(any_bytes);
    }
  }
  EXPECT_FALSE(hunks.next());
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(rebuilt[i], texts[i]) << "input " << i;
}

TEST(ContentDiffTest, HunksRebuildEveryInputAndRegionsKeepTheirInvariants) {
  // The fixed seed draws the same texts on every run, so a failing round can be repeated.
  std::mt19937_64 rng(17);
  for (int round = 0; round < 1500; ++round) {
    // One to four inputs, so a diff of the base alone is covered too.
    const std::size_t count = 1 + rng() % 4;
    std::vector<std::string> texts = {random_text(rng)};
    for (std::size_t i = 1; i < count; ++i) {
      // About a quarter of the other texts are unrelated to the base; the rest are edits of it and
      // share long stretches.
      texts.push_back(rng() % 4 == 0 ? random_text(rng) : mutate(texts[0], rng));
    }
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const K kind = static_cast<K>(rng() % 3);
    SCOPED_TRACE(round);
    // Equal bytes can be demanded of a line diff only under CompareExact; the word diff is exact
    // whatever kind was drawn.
    check_diff(content_diff_by_lines(views, kind), texts, kind, kind == K::CompareExact);
    check_diff(content_diff_by_words(views), texts, K::CompareExact, true);
  }
}

TEST(ContentDiffTest, CompactionJoinsOnlyRegionsTouchingInEveryInput) {
  MultiTextDiff diff;
  diff.base = "abcdef";
  diff.others = {"abcdef"};
  // The first two regions touch at 1 in both inputs and merge. The third starts at 2 in the base
  // but at 3 in the other text, so it stays apart from them, and the fourth continues it at 3 and
  // 4.
  diff.regions = {{{0, 1}, {{0, 1}}}, {{1, 2}, {{1, 2}}}, {{2, 3}, {{3, 4}}}, {{3, 6}, {{4, 6}}}};
  compact_regions(diff);
  EXPECT_EQ(show(regions_of(diff)), show({{{0, 2}, {0, 2}}, {{2, 6}, {3, 6}}}));
}

TEST(ContentDiffDeathTest, NoInputStops) {
  // The span holds no text at all, unlike a list with one empty text, which is ordinary input:
  // here there is no base.
  EXPECT_DEATH(content_diff_by_lines(std::span<const std::string_view>(), K::CompareExact),
               "inputs must not be empty");
}

}  // namespace
}  // namespace qv
