/*
 * Compiles globs and checks what they match, which literal they reduce to and why bad ones are
 * rejected, mostly from tables whose rows pair a glob with the expected outcome. Three small
 * builders supply the option sets the tables run under. Class ranges are checked another way: a
 * separate encoder turns scalar values into UTF-8, and comparing the plain numbers says whether
 * each should match. The last tests use very large or deeply nested globs, where the regex
 * engine's memory budget matters. The tests share no mutable state, so their order is free.
 */
#include "qv/core/glob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

// With the defaults a backslash escapes, "*" crosses "/", empty alternatives vanish and an
// unclosed "[" is an error. Changing a default in GlobOptions changes what most rows below test.
GlobOptions names() { return GlobOptions{}; }

// Folding also suppresses the literal form of a glob, so is_match runs the regex for every glob
// compiled with these options, even for plain text such as "main".
GlobOptions names_i() {
  GlobOptions o;
  o.case_insensitive = true;
  return o;
}

// With escapes off, a backslash is never a dangling escape; a special character can be made
// literal only by a class such as "[*]".
GlobOptions paths() {
  GlobOptions o;
  o.literal_separator = true;
  o.backslash_escape = false;
  return o;
}

// Both lists hold whole texts, since is_match anchors at both ends: "a?" rejects "abc" although
// "ab" is inside it. An empty list means that side is not checked.
struct MatchCase {
  std::string glob;
  GlobOptions options;
  std::vector<std::string> matches;
  std::vector<std::string> rejects;
};

TEST(GlobTest, MatchTable) {
  // These are kept as separate strings and joined with "+" because a hex escape takes in every hex
  // digit after it: "\xA9a" would be read as one oversized escape, not as the byte 0xA9 and an
  // "a".
  const std::string e_acute = "\xC3\xA9";         // é
  const std::string e_acute_cap = "\xC3\x89";     // É
  const std::string u_umlaut = "\xC3\xBC";        // ü
  const std::string three_byte = "\xE2\x82\xAC";  // €
  const std::string four_byte = "\xF0\x9F\x98\x80";
  const std::vector<MatchCase> cases = {
      // "*" and "?" cross "/" and line feeds; "?" is one byte.
      {"a*", names(), {"a", "a/b/c", "a\nb"}, {"ba", ""}},
      {"a?", names(), {"ab", "a/", "a\n"}, {"a", "a" + e_acute, "abc"}},
      {"??", names(), {e_acute, "ab"}, {"a"}},
      {"?", names(), {"\xFF"}, {""}},
      // Recursive forms.
      {"**", names(), {"", "a", "a/b/c", "\n"}, {}},
      {"a/**", names(), {"a/b", "a/b/c", "a/"}, {"a", "ab"}},
      {"**/b", names(), {"b", "x/b", "x/y/b"}, {"xb", "b/c"}},
      {"a/**/b", names(), {"a/b", "a/x/b", "a/x/y/b"}, {"ab", "a/xb"}},
      {"a**b", names(), {"ab", "axb", "a/x/b"}, {"a", "b"}},
      {"**b", names(), {"b", "ab", "a/b"}, {"a"}},
      {"***", names(), {"", "a/b"}, {}},
      {"{**/a,b}", names(), {"a", "x/a", "b"}, {"x/b"}},
      {"{a,b/**}", names(), {"a", "b/c"}, {"b"}},
      // What starts a glob or an alternative is read from the text: "**" after a group, even one
      // that translates to nothing, is not at the start.
      {"{}**", names(), {"abc", "a/b"}, {}},
      {"{,}**", names(), {"abc"}, {}},
      {"{}**", paths(), {"abc"}, {"a/b", "a/"}},
      {"{}**/b", paths(), {"x/b"}, {"b", "x/y/b"}},
      {"{x,{}**}", paths(), {"x", "abc"}, {"a/b"}},
      {"{x,{**/b}}", paths(), {"x", "b", "y/z/b"}, {"yb"}},
      // Classes.
      {"[!a]", names(), {"b", "/", "\n"}, {"a", "", e_acute}},
      {"[^a]", names(), {"b"}, {"a"}},
      {"[]]", names(), {"]"}, {"", "]]"}},
      {"[]a]", names(), {"]", "a"}, {"b"}},
      {"[!]]", names(), {"a"}, {"]"}},
      {"[a-]", names(), {"a", "-"}, {"b"}},
      {"[-a]", names(), {"a", "-"}, {"b"}},
      {"[a-c]x", names(), {"ax", "bx", "cx"}, {"dx", "Bx"}},
      {"[\\]", names(), {"\\"}, {"]"}},
      {"[*?]", names(), {"*", "?"}, {"a"}},
      {"[{]", names(), {"{"}, {}},
      // A class that lists a non-ASCII character matches its whole encoding.
      {"[" + e_acute + "]", names(), {e_acute}, {"\xC3", "\xA9", "e"}},
      {"[a" + e_acute + "]", names(), {"a", e_acute}, {"b"}},
      {"[!" + e_acute + "]", names(), {u_umlaut, "a", three_byte}, {e_acute}},
      {"[a-" + four_byte + "]", names(), {"b", e_acute, three_byte, four_byte}, {"A"}},
      // Groups.
      {"{a,b{c,d}}x", names(), {"ax", "bcx", "bdx"}, {"bx", "x", "abx"}},
      {"{a,b}", names(), {"a", "b"}, {"", "ab", "{a,b}"}},
      // Alternatives sharing a non-ASCII prefix.
      {"{" + e_acute + "a," + e_acute + "b}", names(), {e_acute + "a", e_acute + "b"}, {"a"}},
      {"{x" + e_acute + "a,x" + e_acute + "b}", names(), {"x" + e_acute + "b"}, {"xa"}},
      {"{,a}", names(), {"a"}, {""}},
      // Alternatives that translate to nothing are left out at every depth.
      {"{x,{}}y", names(), {"xy"}, {"y", "x"}},
      {"{{},{,}}a", names(), {"a"}, {"", "{}a"}},
      {"{a,{b,{c,}}}", names(), {"a", "b", "c"}, {"", "bc"}},
      {"{x,{**/a}}", names(), {"x", "a", "q/a"}, {"xa", "q"}},
      {"x/{y,z/**}", names(), {"x/y", "x/z/q"}, {"x/z", "x/"}},
      {"x{}y", names(), {"xy"}, {"x{}y"}},
      {"a,b", names(), {"a,b"}, {"a"}},
      {"{a,b},c", names(), {"a,c", "b,c"}, {"a"}},
      // Escapes and metacharacters of the expression syntax.
      {"a\\*", names(), {"a*"}, {"ab", "a"}},
      {"\\[a]", names(), {"[a]"}, {"a"}},
      {"a.b+(c)|$^", names(), {"a.b+(c)|$^"}, {"axb+(c)|$^"}},
      {"]", names(), {"]"}, {}},
      {"a\\/**", names(), {"a/b"}, {"a"}},
      {e_acute, names(), {e_acute}, {e_acute_cap}},
      // Case folding covers ASCII letters only, also inside UTF-8 sequences.
      {"AB", names_i(), {"ab", "AB", "aB"}, {"abc"}},
      {"[a-c]", names_i(), {"B", "b"}, {"d", "D"}},
      {"[!a]", names_i(), {"b"}, {"a", "A"}},
      {"[A-z]", names_i(), {"a", "_", "Z"}, {"@"}},
      {e_acute, names_i(), {e_acute}, {e_acute_cap, "\xE3\xA9"}},
      {"main", names_i(), {"MAIN", "Main"}, {"mainx"}},
      // Paths: "/" is special for "*" and "?", a backslash stands for "/".
      {"*.txt", paths(), {"a.txt", ".txt"}, {"d/a.txt"}},
      {"a?c", paths(), {"abc"}, {"a/c"}},
      {"**/b", paths(), {"b", "x/y/b"}, {"xb"}},
      {"a/**", paths(), {"a/b/c"}, {"a"}},
      {"a\\b", paths(), {"a/b"}, {"a\\b"}},
      // A backslash standing for "/" is not a separator for the "**" rule.
      {"a\\**", paths(), {"a/b", "a/"}, {"a/b/c", "a"}},
      {"**\\b", paths(), {"x/b", "/b"}, {"b", "x/y/b"}},
      {"a\\/**", paths(), {"a//b/c"}, {"a/b"}},
  };
  for (const MatchCase& c : cases) {
    // A GlobError thrown here ends the whole test, while a failed expectation below only records
    // its row and lets the remaining rows run.
    const Glob glob = Glob::compile(c.glob, c.options);
    // The anchors are checked for literal globs too, where is_match compares strings and never
    // consults the regex.
    EXPECT_TRUE(glob.regex_text().starts_with("^")) << c.glob;
    EXPECT_TRUE(glob.regex_text().ends_with("$")) << c.glob;
    for (const std::string& text : c.matches) {
      EXPECT_TRUE(glob.is_match(text))
          << c.glob << " should match " << text << " via " << glob.regex_text();
    }
    for (const std::string& text : c.rejects) {
      EXPECT_FALSE(glob.is_match(text))
          << c.glob << " should not match " << text << " via " << glob.regex_text();
    }
  }
}

TEST(GlobTest, OptionalDialectSettings) {
  GlobOptions empty_alternates;
  empty_alternates.empty_alternates = true;
  // The comma finishes an alternative without output, which this option keeps, so the result is
  // "^(?:|a)$". Without the option the "(?:" would wait for the "a" and "" would be rejected.
  const Glob alt = Glob::compile("{,a}", empty_alternates);
  EXPECT_TRUE(alt.is_match(""));
  EXPECT_TRUE(alt.is_match("a"));
  // This becomes "^(?:|(?:a|))b(?:)$": empty alternatives survive at both depths, and the trailing
  // "{}" turns into an empty group instead of disappearing. At most one "a" can precede the "b".
  const Glob nested = Glob::compile("{,{a,}}b{}", empty_alternates);
  EXPECT_TRUE(nested.is_match("b"));
  EXPECT_TRUE(nested.is_match("ab"));
  EXPECT_FALSE(nested.is_match("aab"));

  GlobOptions unclosed;
  unclosed.allow_unclosed_class = true;
  // The scan for "]" reaches the end, so "[" is written as a literal and reading resumes right
  // after it. The "ab" is then plain text and the "*" still a wildcard, giving "^x\[ab.*$".
  const Glob cls = Glob::compile("x[ab*", unclosed);
  EXPECT_TRUE(cls.is_match("x[ab"));
  EXPECT_TRUE(cls.is_match("x[abcd"));
  EXPECT_FALSE(cls.is_match("xa"));
}

TEST(GlobTest, RejectedGlobsGiveTheirReasons) {
  // A "]" in first place is a member, also after "!", so "[]" and "[!]" are still open at the end.
  // In "{a}}" the second "}" finds no open group, while in "{a,{b}" the only "}" closes the inner
  // group and leaves the outer one. Range ends compare as scalar values: 0xE9 is above 0x61.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[abc", "unclosed character class; missing ']'"},
      {"[]", "unclosed character class; missing ']'"},
      {"[!]", "unclosed character class; missing ']'"},
      {"a[b-", "unclosed character class; missing ']'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"[\xC3\xA9-a]", "invalid range; '\xC3\xA9' > 'a'"},
      {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a}}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"{a,{b}", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a\\", "dangling '\\'"},
  };
  for (const auto& [text, reason] : cases) {
    try {
      Glob::compile(text, names());
      // Reached only when compile returns without throwing; the failure is not fatal, so later
      // rows still run.
      ADD_FAILURE() << text << " was accepted";
    } catch (const GlobError& e) {
      EXPECT_EQ(e.glob(), text);
      EXPECT_EQ(e.reason(), reason) << text;
      EXPECT_EQ(e.message(), "error parsing glob '" + text + "': " + reason);
    }
  }
}

TEST(GlobTest, LiteralGlobsAreRecognised) {
  EXPECT_EQ(Glob::compile("abc", names()).literal(), "abc");
  EXPECT_EQ(Glob::compile("a\\*b", names()).literal(), "a*b");
  EXPECT_EQ(Glob::compile("a,b", names()).literal(), "a,b");
  EXPECT_EQ(Glob::compile("a\\b", paths()).literal(), "a/b");
  EXPECT_EQ(Glob::compile("a*", names()).literal(), std::nullopt);
  // A group rules out a literal even when it has a single alternative and could match only one
  // text.
  EXPECT_EQ(Glob::compile("{a}", names()).literal(), std::nullopt);
  EXPECT_EQ(Glob::compile("abc", names_i()).literal(), std::nullopt);
}

// Encodes a scalar value as UTF-8, independently of the translator.
std::string utf8(std::uint32_t cp) {
  // The caller must pass a scalar value: surrogates and values above 0x10FFFF are not checked for
  // and would give bytes that are not valid UTF-8.
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For 0xE9 the upper bits are 3 and the lower six 0x29, giving 0xC3 0xA9.
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Class ranges over non-ASCII characters are split into byte sequences; check the split against
// plain arithmetic on scalar values at every encoding boundary and around the range ends.
TEST(GlobTest, NonAsciiClassRangesMatchExactlyTheirCharacters) {
  // Each range reaches past 0x7F, which puts its class in character space. The range 0xFFF to
  // 0x1041 needs three sequences: E0 BF BF, then E1 80 with 80 to BF, then E1 81 with 80 to 81.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
      {0xE0, 0xFF},    {0x7F, 0x800},    {0x3B1, 0x3C9},      {0x7FF, 0x10000},
      {0xFFF, 0x1041}, {0x61, 0x10FFFF}, {0x10000, 0x10FFFF}, {0x1F600, 0x1F64F}};
  std::vector<std::uint32_t> probes = {
      0x00,   0x41,    0x60,    0x61,    0x7E,    0x7F,    0x80,    0xBF,    0xC0,   0xDF,
      0xE0,   0xFF,    0x100,   0x3B0,   0x3B1,   0x3C9,   0x3CA,   0x7FE,   0x7FF,  0x800,
      0x801,  0xFFE,   0xFFF,   0x1000,  0x1040,  0x1041,  0x1042,  0xD7FF,  0xE000, 0xFFFD,
      0xFFFF, 0x10000, 0x10001, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F650, 0x10FFFF};
  // Growing by about half each step (128, 199, 305) covers every encoded length with few probes.
  // The product stays far below 32 bits because cp is under 0x10FFFF.
  for (std::uint32_t cp = 0x80; cp < 0x10FFFF; cp = cp * 3 / 2 + 7) {
    // Surrogates are not scalar values, and neither a class nor its negation matches them, so the
    // arithmetic below would not hold for them.
    if (cp < 0xD800 || cp > 0xDFFF) probes.push_back(cp);
  }
  for (const auto& [lo, hi] : ranges) {
    const Glob positive = Glob::compile("[" + utf8(lo) + "-" + utf8(hi) + "]", names());
    // Negation is taken over characters here, so the negated class must accept the whole sequence
    // of every outside probe. An ASCII-only class would negate over single bytes and reject any
    // multi-byte probe.
    const Glob negative = Glob::compile("[!" + utf8(lo) + "-" + utf8(hi) + "]", names());
    for (std::uint32_t cp : probes) {
      const bool inside = cp >= lo && cp <= hi;
      EXPECT_EQ(positive.is_match(utf8(cp)), inside) << std::hex << lo << "-" << hi << " " << cp;
      EXPECT_EQ(negative.is_match(utf8(cp)), !inside) << std::hex << lo << "-" << hi << " " << cp;
    }
  }
}

TEST(GlobTest, GlobTooLargeForTheEngineIsAnError) {
  // One instruction per "?": more than the engine's default budget holds.
  try {
    // Every "?" becomes ".", so the expression is well formed and 720,002 bytes long with its
    // anchors; size is the only ground for refusing it.
    Glob::compile(std::string(720'000, '?'), names());
    ADD_FAILURE() << "accepted";
  } catch (const GlobError& e) {
    // Only the prefix is compared because the number after it comes from the engine's options.
    EXPECT_TRUE(e.reason().starts_with("Compiled regex exceeds size limit of ")) << e.reason();
  }
}

// The engine's own budget decides, not the length of the expression text: each "\xC3\xA9" below
// is 16 bytes of expression but two instructions.
TEST(GlobTest, LongExpressionWithinTheEngineBudgetCompiles) {
  std::string text;
  for (int i = 0; i < 40'000; ++i) text += "\xC3\xA9";
  // The "*" prevents a literal form, so the matches below exercise the compiled regex and not a
  // string comparison.
  const Glob glob = Glob::compile(text + "*", names());
  // Each byte is written in seven characters, as in "\xc3{1}", so 80,000 bytes give 560,000
  // characters, above 524,288.
  EXPECT_GT(glob.regex_text().size(), size_t{1} << 19);
  EXPECT_TRUE(glob.is_match(text + "x"));
  // Dropping one byte leaves the text starting with 0xA9, where the expression demands 0xC3.
  EXPECT_FALSE(glob.is_match(text.substr(1)));
}

TEST(GlobTest, DeeplyNestedGroupsDoNotExhaustTheStack) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "{a,";
  text += "b";
  for (int i = 0; i < 3000; ++i) text += "}";
  // Either outcome passes: a working glob or the size error. What must hold is that translation
  // and compilation come back without exhausting the call stack, and that no other reason is
  // given.
  try {
    const Glob glob = Glob::compile(text, names());
    EXPECT_TRUE(glob.is_match("a"));
    EXPECT_TRUE(glob.is_match("b"));
  } catch (const GlobError& e) {
    EXPECT_TRUE(e.reason().starts_with("Compiled regex exceeds size limit of ")) << e.reason();
  }
}

}  // namespace
}  // namespace qv
