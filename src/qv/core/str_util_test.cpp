/*
 * Follows string patterns from parsing to use. A kind name and a text become a StringPattern,
 * which is then turned into a matcher, a regular expression or a glob, and expressions join
 * patterns by negation, union and intersection into one matcher. The last tests pass matchers to a
 * filter over an ordered map and check which entries come out and, through a key that counts its
 * reads, whether the filter looked up or scanned. Many cases sit in tables, so a new case is
 * usually a new row. The read counter is shared global state and has to be zeroed before each
 * measured call.
 */
#include "qv/core/str_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qv {
namespace {

using Kind = StringPattern::Kind;
using MatcherKind = StringPatternMatcher::Kind;

// Throws StringPatternParseError for an unknown kind or a text the kind cannot compile, so callers
// outside ParseErrors must pass valid input or the test fails on the exception.
StringPattern parse(std::string_view kind, std::string_view text) {
  return parse_string_pattern_kind(kind, text);
}

// Builds a new matcher on each call, which keeps table rows independent of each other.
bool matches(const StringPattern& pattern, std::string_view text) {
  return string_pattern_to_matcher(pattern).is_match(text);
}

// The text "a*" is valid in all eight kinds. Its star also matters for "glob": a text without
// metacharacters would come back as Exact and the kind check would fail.
TEST(StringPatternTest, KindNamesSelectTheirVariant) {
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"exact", Kind::Exact},         {"exact-i", Kind::ExactI},
      {"substring", Kind::Substring}, {"substring-i", Kind::SubstringI},
      {"glob", Kind::Glob},           {"glob-i", Kind::GlobI},
      {"regex", Kind::Regex},         {"regex-i", Kind::RegexI},
  };
  for (const auto& [name, kind] : cases) {
    const StringPattern p = parse(name, "a*");
    EXPECT_EQ(p.kind(), kind) << name;
    EXPECT_EQ(p.text(), "a*");
    EXPECT_EQ(string_pattern_kind_name(kind), name);
  }
}

// Kind names are case-sensitive, so "Glob" is rejected. Glob failures quote the whole pattern in
// the message, while regex failures carry RE2's own error text, such as "missing ): (abc".
TEST(StringPatternTest, ParseErrors) {
  struct Case {
    std::string kind;
    std::string text;
    StringPatternParseError::Kind error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Glob", "x", StringPatternParseError::Kind::InvalidKind,
       "Invalid string pattern kind `Glob:`"},
      {"", "x", StringPatternParseError::Kind::InvalidKind, "Invalid string pattern kind `:`"},
      {"glob", "[abc", StringPatternParseError::Kind::GlobPattern,
       "error parsing glob '[abc': unclosed character class; missing ']'"},
      {"glob-i", "a}", StringPatternParseError::Kind::GlobPattern,
       "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with "
       "'[}]'?)"},
      {"glob", "ab\\", StringPatternParseError::Kind::GlobPattern,
       "error parsing glob 'ab\\': dangling '\\'"},
      {"regex", "(abc", StringPatternParseError::Kind::Regex, "missing ): (abc"},
      {"regex-i", "a**", StringPatternParseError::Kind::Regex, "bad repetition operator: **"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.kind, c.text);
      // Reached only when parse returns normally, so a bad pattern that is accepted cannot pass
      // unnoticed.
      ADD_FAILURE() << c.kind << ":" << c.text << " accepted";
    } catch (const StringPatternParseError& e) {
      EXPECT_EQ(e.kind(), c.error) << c.kind << ":" << c.text;
      EXPECT_EQ(e.message(), c.message);
      // A glob failure is described by glob_error(), which keeps the full pattern text, and leaves
      // cause() null.
      if (c.error == StringPatternParseError::Kind::GlobPattern) {
        EXPECT_EQ(e.glob_error()->glob(), c.text);
        EXPECT_EQ(e.cause(), nullptr);
      }
      // kind_name() gives the rejected name alone; the colon after it appears only in the message.
      if (c.error == StringPatternParseError::Kind::InvalidKind) {
        EXPECT_EQ(e.kind_name(), c.kind);
      }
      // Checked for every row, so glob_error() must also be null for kind and regex failures.
      EXPECT_EQ(e.glob_error() != nullptr, c.error == StringPatternParseError::Kind::GlobPattern);
    }
  }
}

// A case-sensitive glob with nothing to expand is reduced to Exact when it is built, which later
// lets the map filter use a lookup. Code that inspects kind() must therefore not expect Glob for
// every pattern made by string_pattern_glob.
TEST(StringPatternTest, GlobWithoutMetacharactersIsExact) {
  const StringPattern main = string_pattern_glob("main");
  EXPECT_EQ(main.kind(), Kind::Exact);
  EXPECT_EQ(main.glob(), nullptr);
  const StringPatternMatcher m = string_pattern_to_matcher(main);
  EXPECT_EQ(m.kind(), MatcherKind::Exact);
  EXPECT_EQ(m.exact_text(), "main");

  // A backslash alone makes it a glob.
  EXPECT_EQ(string_pattern_glob("a\\b").kind(), Kind::Glob);
  // The pattern is the three bytes a, backslash, b. The backslash escapes the b, so the text
  // matched is "ab".
  EXPECT_TRUE(matches(string_pattern_glob("a\\b"), "ab"));

  // The case-insensitive form is not reduced, even for a plain word, and still matches "MAIN".
  const StringPattern main_i = string_pattern_glob_i("main");
  EXPECT_EQ(main_i.kind(), Kind::GlobI);
  EXPECT_TRUE(matches(main_i, "MAIN"));
}

// Match-all detection goes by the form of the pattern, not by what it would match, and a detected
// pattern gets the cheap All matcher.
TEST(StringPatternTest, MatchAllPatterns) {
  const std::vector<StringPattern> all = {
      parse("glob", "*"),       parse("glob-i", "*"), parse("substring", ""),
      parse("substring-i", ""), parse("regex", ""),   parse("regex-i", ""),
  };
  for (const StringPattern& p : all) {
    EXPECT_TRUE(string_pattern_is_all(p)) << p.debug_string();
    EXPECT_EQ(string_pattern_to_matcher(p).kind(), MatcherKind::All) << p.debug_string();
  }
  // The regex ".*" also finds a match in any text, since the search is unanchored, yet it is not
  // recognised as match-all. It only loses the shortcut; its results stay correct.
  for (const StringPattern& p :
       {parse("exact", ""), parse("exact-i", ""), parse("glob", "**"), parse("regex", ".*")}) {
    EXPECT_FALSE(string_pattern_is_all(p)) << p.debug_string();
    EXPECT_NE(string_pattern_to_matcher(p).kind(), MatcherKind::All) << p.debug_string();
  }
  for (const char* kind : {"exact", "exact-i"}) {
    EXPECT_TRUE(matches(parse(kind, ""), ""));
    EXPECT_FALSE(matches(parse(kind, ""), "a"));
  }
}

// Pins down where the kinds differ. Exact, substring and glob matching work on bytes and fold only
// ASCII letters, while regexes work on code points and fold by Unicode. The letter é is the two
// bytes C3 A9, so the glob "a?" rejects "a" followed by é because ? takes one byte, but the regex
// "^.$" accepts é as one character. A glob star crosses both "/" and line feeds; a regex dot does
// not match a line feed.
TEST(StringPatternTest, MatchTable) {
  const std::string e_acute = "\xC3\xA9";
  const std::string e_acute_cap = "\xC3\x89";
  struct Case {
    std::string kind;
    std::string pattern;
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"exact", "main", "main", true},
      {"exact", "main", "mai", false},
      {"exact", "main", "Main", false},
      {"exact-i", "STRASSE", "strasse", true},
      {"exact-i", "STRASSE", "strass", false},
      {"exact-i", "a", "ab", false},
      {"exact-i", e_acute_cap, e_acute, false},
      {"substring", "ai", "main", true},
      {"substring", "ai", "MAIN", false},
      {"substring-i", "aI", "MAIN", true},
      {"substring-i", "xy", "MAIN", false},
      {"substring-i", e_acute_cap, "a" + e_acute, false},
      {"glob", "a*", "a/b/c", true},
      {"glob", "a*", "a\nb", true},
      {"glob", "a*", "ba", false},
      {"glob", "a?", "a" + e_acute, false},
      {"glob-i", "AB", "ab", true},
      {"glob-i", e_acute_cap, e_acute, false},
      {"regex", "ab", "xaby", true},
      {"regex", "^ab$", "xaby", false},
      {"regex", "a.b", "a\nb", false},
      {"regex", "^.$", e_acute, true},
      {"regex", "AB", "ab", false},
      {"regex-i", "AB", "xaby", true},
      {"regex-i", e_acute_cap, e_acute, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(parse(c.kind, c.pattern), c.text), c.expected)
        << c.kind << ":" << c.pattern << " on " << c.text;
  }
}

// The expressions are run with PartialMatch, which is unanchored, so those for exact and glob
// patterns must carry their own anchors. Without them "a.b" would be found inside "xa.b" and "a*"
// inside "ba".
TEST(StringPatternTest, ToRegexMatchesTheSameTexts) {
  const std::string e_acute = "\xC3\xA9";
  const std::string e_acute_cap = "\xC3\x89";
  struct Case {
    StringPattern pattern;
    std::vector<std::string> matches;
    std::vector<std::string> rejects;
  };
  // The literals with \xFF are split in two because a hex escape takes every hex digit after it,
  // so "\xFFa" would be read as one oversized escape. The byte 0xDF differs from 0xFF only by
  // 0x20, the distance between ASCII cases, so rejecting it shows that case folding leaves such
  // bytes alone.
  const std::vector<Case> cases = {
      {StringPattern::exact("a.b"), {"a.b"}, {"axb", "a.bc", "xa.b"}},
      // Unlike the matcher, the expressions of the -i kinds fold case the Unicode way.
      {StringPattern::exact_i(e_acute_cap + "X"), {e_acute + "x", e_acute_cap + "X"}, {"ex"}},
      {StringPattern::substring("+"), {"a+b", "+"}, {"ab"}},
      {StringPattern::substring_i("Ab"), {"xaBy"}, {"a"}},
      {string_pattern_glob("a*"), {"a", "a/b"}, {"ba"}},
      {string_pattern_glob_i("a?"), {"AB"}, {"a"}},
      {string_pattern_regex("b+"), {"abbc"}, {"ac"}},
      {string_pattern_regex_i("B+"), {"abbc"}, {"ac"}},
      // Text that is not UTF-8 is matched byte for byte.
      {StringPattern::exact("\xFF"
                            "a"),
       {"\xFF"
        "a"},
       {"\xFF", "a"}},
      {StringPattern::exact_i("\xFF"
                              "a"),
       {"\xFF"
        "A"},
       {"\xDF"
        "a"}},
  };
  for (const Case& c : cases) {
    const auto regex = string_pattern_to_regex(c.pattern);
    // An assertion rather than an expectation, because the loops below dereference the expression
    // and must not run on a null one.
    ASSERT_TRUE(regex && regex->ok()) << c.pattern.debug_string();
    for (const std::string& t : c.matches) {
      EXPECT_TRUE(RE2::PartialMatch(t, *regex)) << c.pattern.debug_string() << " on " << t;
    }
    for (const std::string& t : c.rejects) {
      EXPECT_FALSE(RE2::PartialMatch(t, *regex)) << c.pattern.debug_string() << " on " << t;
    }
  }
  // The compiled expression of a regex pattern is shared, not recompiled.
  const StringPattern r = string_pattern_regex("x");
  EXPECT_EQ(string_pattern_to_regex(r), r.regex());
}

// Only case-sensitive exact, substring and glob patterns have a glob form; the -i kinds and
// regexes give nullopt. Metacharacters are escaped as one-character classes, so "a*b" becomes
// "a[*]b", and substrings gain a star on both sides.
TEST(StringPatternTest, ToGlob) {
  const std::vector<std::pair<StringPattern, std::optional<std::string>>> cases = {
      {StringPattern::exact("a*b"), "a[*]b"},
      {StringPattern::exact("?[]{}\\x"), "[?][[][]][{][}]\\x"},
      {StringPattern::substring(""), "*"},
      {StringPattern::substring("x"), "*x*"},
      {StringPattern::substring("a?"), "*a[?]*"},
      {string_pattern_glob("a{b,c}*"), "a{b,c}*"},
      {string_pattern_glob("main"), "main"},
      {StringPattern::exact_i("x"), std::nullopt},
      {StringPattern::substring_i("x"), std::nullopt},
      {string_pattern_glob_i("x*"), std::nullopt},
      {string_pattern_regex("x"), std::nullopt},
      {string_pattern_regex_i("x"), std::nullopt},
  };
  for (const auto& [pattern, glob] : cases) {
    EXPECT_EQ(string_pattern_to_glob(pattern), glob) << pattern.debug_string();
  }
  // An escaped exact name, read back as a glob, matches the name itself.
  const std::string name = "we{i}rd*[name]?";
  const StringPattern back =
      string_pattern_glob(*string_pattern_to_glob(StringPattern::exact(name)));
  EXPECT_TRUE(matches(back, name));
  // Tells real escaping from none. Read unescaped, the name would match "weird-name": {i} gives
  // "i", the star takes "-na", [name] takes "m" and ? takes "e".
  EXPECT_FALSE(matches(back, "weird-name"));
}

// Wraps one parsed pattern as a leaf expression, the building block of the combined expressions
// below.
StringExpression pat(std::string_view kind, std::string_view text) {
  return string_expression_pattern(parse(kind, text));
}

// Each row builds one matcher and tries all its texts on it, so a matcher must be reusable and
// keep no state from one text to the next. A union over an empty list matches nothing, like
// string_expression_none.
TEST(StringExpressionTest, Combinations) {
  struct Case {
    StringExpression expression;
    std::vector<std::string> matches;
    std::vector<std::string> rejects;
  };
  const std::vector<Case> cases = {
      {string_expression_not(pat("exact", "a")), {"b", ""}, {"a"}},
      {string_expression_union(pat("exact", "a"), pat("glob", "b*")), {"a", "bc"}, {"c"}},
      {string_expression_intersection(pat("glob", "a*"), pat("substring", "z")),
       {"az", "aaz"},
       {"a", "z"}},
      {string_expression_intersection(pat("glob", "*"), string_expression_not(pat("regex", "^x"))),
       {"a"},
       {"xa"}},
      {string_expression_all(), {"", "a"}, {}},
      {string_expression_none(), {}, {"", "a"}},
      {string_expression_union_all({}), {}, {"", "a"}},
      {string_expression_union_all({pat("exact", "a"), pat("exact", "b"), pat("exact", "c")}),
       {"a", "b", "c"},
       {"d"}},
  };
  for (const Case& c : cases) {
    const StringPatternMatcher m = string_expression_to_matcher(c.expression);
    for (const std::string& t : c.matches) {
      EXPECT_TRUE(m.is_match(t)) << c.expression.debug_string() << " on " << t;
    }
    for (const std::string& t : c.rejects) {
      EXPECT_FALSE(m.is_match(t)) << c.expression.debug_string() << " on " << t;
    }
  }
}

// The debug strings fix the tree shape, so changing how unions are split or simplified breaks this
// test even when the matching results stay the same.
TEST(StringExpressionTest, StructureOfBuiltExpressions) {
  // A lone pattern keeps its own matcher kind; combinations are predicates, never simplified.
  EXPECT_EQ(string_expression_to_matcher(pat("exact", "a")).kind(), MatcherKind::Exact);
  // The glob "*" alone would give an All matcher, but inside a union it is not folded away, and
  // the result is still a Predicate.
  EXPECT_EQ(
      string_expression_to_matcher(string_expression_union(pat("glob", "*"), pat("exact", "a")))
          .kind(),
      MatcherKind::Predicate);

  EXPECT_EQ(string_expression_union_all({pat("exact", "a")}).debug_string(),
            "Pattern(Exact(\"a\"))");
  // union_all halves the list and gives the extra element to the right side, so three patterns
  // split as 1 + 2. Halving keeps the nesting shallow for long lists.
  EXPECT_EQ(string_expression_union_all({pat("exact", "a"), pat("exact", "b"), pat("exact", "c")})
                .debug_string(),
            "Union(Pattern(Exact(\"a\")), Union(Pattern(Exact(\"b\")), Pattern(Exact(\"c\"))))");
  std::vector<StringExpression> five;
  for (const char* n : {"a", "b", "c", "d", "e"}) five.push_back(pat("exact", n));
  // Five patterns split as 2 + 3, and the right-hand three split again as 1 + 2.
  EXPECT_EQ(string_expression_union_all(std::move(five)).debug_string(),
            "Union(Union(Pattern(Exact(\"a\")), Pattern(Exact(\"b\"))), "
            "Union(Pattern(Exact(\"c\")), Union(Pattern(Exact(\"d\")), Pattern(Exact(\"e\")))))");
  EXPECT_EQ(string_expression_none().debug_string(), "NotIn(Pattern(Substring(\"\")))");

  // Copies are deep: the copy outlives the original.
  std::optional<StringExpression> original = string_expression_not(pat("glob", "x*"));
  const StringExpression copy = *original;
  // Destroys the source before the copy is used, so a child merely borrowed from it would be left
  // dangling.
  original.reset();
  EXPECT_EQ(copy.debug_string(), "NotIn(Pattern(Glob(\"x*\")))");
  EXPECT_TRUE(string_expression_to_matcher(copy).is_match("y"));
  EXPECT_FALSE(string_expression_to_matcher(copy).is_match("xy"));
}

// A key that counts how often the filter reads it, to tell a lookup from a scan.
int g_key_reads = 0;
// Only as_str() counts. Ordering compares the names directly, so the comparisons the map makes
// while inserting or searching leave the counter unchanged. The counter is a global because map
// keys are const and as_str() is a const method.
struct CountingKey {
  std::string name;
  std::string_view as_str() const {
    ++g_key_reads;
    return name;
  }
  explicit CountingKey(std::string n) : name(std::move(n)) {}
  friend bool operator<(const CountingKey& a, const CountingKey& b) { return a.name < b.name; }
};

TEST(PatternFilterTest, SelectsEntriesInKeyOrder) {
  std::map<CountingKey, int> map;
  for (const char* name : {"main", "a", "a/b", "ab", "feature", "main2"}) {
    map.emplace(CountingKey(name), 0);
  }
  // Collects names through key.name rather than as_str(), so gathering the results does not
  // disturb the read count.
  auto keys = [&](const StringPatternMatcher& m) {
    std::vector<std::string> out;
    for (const auto& [key, value] : pattern_filter_btree_map(m, map)) out.push_back(key.name);
    return out;
  };

  // Zeroed before the measured call, since the counter keeps its value between calls and tests.
  g_key_reads = 0;
  // The glob "main" was reduced to Exact, which the filter answers by searching the map instead of
  // reading each key.
  EXPECT_EQ(keys(string_pattern_to_matcher(string_pattern_glob("main"))),
            std::vector<std::string>{"main"});
  EXPECT_EQ(g_key_reads, 0);  // a lookup
  EXPECT_EQ(keys(string_pattern_to_matcher(StringPattern::exact("nope"))),
            std::vector<std::string>{});

  g_key_reads = 0;
  // Output follows key order, not insertion order: "a/b" comes before "ab" because "/" is 0x2F and
  // "b" is 0x62. Everything matches, so no key has to be read.
  EXPECT_EQ(keys(StringPatternMatcher::all()),
            (std::vector<std::string>{"a", "a/b", "ab", "feature", "main", "main2"}));
  EXPECT_EQ(g_key_reads, 0);

  g_key_reads = 0;
  // A negated pattern is a Predicate, which offers no single key to search for, so all six keys
  // are read once each.
  EXPECT_EQ(keys(string_expression_to_matcher(string_expression_not(pat("exact", "main")))),
            (std::vector<std::string>{"a", "a/b", "ab", "feature", "main2"}));
  EXPECT_EQ(g_key_reads, static_cast<int>(map.size()));  // the negation tests every key

  EXPECT_EQ(keys(string_pattern_to_matcher(string_pattern_glob("a*"))),
            (std::vector<std::string>{"a", "a/b", "ab"}));
  EXPECT_EQ(keys(string_pattern_to_matcher(string_pattern_glob("z*"))), std::vector<std::string>{});
}

// The filter also takes plain std::string keys, which have no as_str() method.
TEST(PatternFilterTest, PlainStringKeys) {
  const std::map<std::string, int> map = {{"a", 1}, {"b", 2}, {"c", 3}};
  std::vector<int> values;
  const StringPatternMatcher m = string_pattern_to_matcher(StringPattern::exact("b"));
  for (const auto& [key, value] : pattern_filter_btree_map(m, map)) values.push_back(value);
  EXPECT_EQ(values, std::vector<int>{2});
}

}  // namespace
}  // namespace qv
