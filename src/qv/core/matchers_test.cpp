/*
 * Table-driven checks of the matchers' two questions, file match and directory answer. Small
 * builders turn text into paths, name sets, expected answers and shared matchers; the tables
 * combine them into rows, and one checker asks each row's matcher and compares. The remaining
 * tests cover what a table can't show: that the order of globs leaves answers alone, that a
 * combinator leaves its second input unasked, debug texts, glob sets too large to compile
 * together, and the log span of a prefix matcher.
 */
#include "qv/core/matchers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/core/log.h"

namespace qv {
namespace matchers_test {

// The text is copied, so the path does not depend on the view. An empty text gives the root path,
// which the tables use both as a directory to visit and as a path to match.
RepoPath p(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }

std::vector<RepoPath> paths(std::initializer_list<std::string_view> texts) {
  std::vector<RepoPath> out;
  for (std::string_view t : texts) out.push_back(p(t));
  return out;
}

// The result is a sorted set, so the order in which a row lists its names has no effect on the
// comparison with a matcher's answer.
ComponentSet names(std::initializer_list<std::string_view> texts) {
  ComponentSet out;
  for (std::string_view t : texts) out.insert(repo_path_component_new(std::string(t)));
  return out;
}

// Both selections are Only selections here: an empty list means that no entry qualifies, not that
// every entry does. Answers with Any selections are written as kAny.
DirVisit listed(std::initializer_list<std::string_view> dirs,
                std::initializer_list<std::string_view> files) {
  return DirVisit::listed(NameSelection::only(names(dirs)), NameSelection::only(names(files)));
}
// Not the same answer as kEverything: the walk must look at every child, but each path still has
// to be tested. The two have different kinds and so compare unequal.
const DirVisit kAny = DirVisit::listed(NameSelection::any(), NameSelection::any());
const DirVisit kEverything = DirVisit::everything_below();
const DirVisit kNothing = DirVisit::nothing_below();

// The builders return the base type so that one table can hold matchers of different kinds, and so
// that a combinator can take the result as a shared MatcherInput.
std::shared_ptr<const Matcher> files(std::initializer_list<std::string_view> texts) {
  return std::make_shared<FilesMatcher>(paths(texts));
}
std::shared_ptr<const Matcher> prefixes(std::initializer_list<std::string_view> texts) {
  return std::make_shared<PrefixMatcher>(paths(texts));
}
std::shared_ptr<const Matcher> everything() { return std::make_shared<EverythingMatcher>(); }
std::shared_ptr<const Matcher> nothing() { return std::make_shared<NothingMatcher>(); }

// With literal_separator set, "*" stays within one path component: "*.c" in "src" matches
// "src/a.c" but not "src/x/a.c". The debug test below shows the same rule as "[^/]*".
GlobOptions path_glob_options() {
  GlobOptions o;
  o.literal_separator = true;
  o.backslash_escape = false;
  return o;
}

// Globs of file paths as (directory, glob) pairs.
std::shared_ptr<const Matcher> globs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs,
    bool prefix_paths = false) {
  GlobsMatcherInput input;
  input.matches_prefix_paths = prefix_paths;
  for (const auto& [dir, glob] : pairs) {
    add_glob(input, p(dir), Glob::compile(glob, path_glob_options()));
  }
  // GlobsMatcher's own default constructor is private, so the finished matcher comes from
  // build_globs_matcher() and is moved into the shared object.
  return std::make_shared<GlobsMatcher>(build_globs_matcher(std::move(input)));
}

// One row: a matcher, the expected answer for some directories, and paths that must or must not
// match. The three lists are independent, and an empty one only means that the row makes no claim
// of that sort.
struct Case {
  std::string name;
  std::shared_ptr<const Matcher> matcher;
  std::vector<std::pair<std::string, DirVisit>> visits;
  std::vector<std::string> matches;
  std::vector<std::string> rejects;
};

// Only non-fatal expectations are used, so a wrong answer does not hide the rows after it; the
// row's name in each message tells which one failed.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const auto& [dir, expected] : c.visits) {
      const DirVisit got = c.matcher->visit_dir(p(dir));
      EXPECT_EQ(got, expected) << c.name << ": visit_dir(\"" << dir << "\") gave "
                               << got.debug_string() << ", expected " << expected.debug_string();
    }
    for (const std::string& path : c.matches) {
      EXPECT_TRUE(c.matcher->matches_path(p(path))) << c.name << " should match " << path;
    }
    for (const std::string& path : c.rejects) {
      EXPECT_FALSE(c.matcher->matches_path(p(path))) << c.name << " should not match " << path;
    }
  }
}

// For the file "a/b", the root lists "a" as a directory only, "a" lists "b" as a file only, and
// "a/b" has nothing below it. For the prefix "a/b", "a" lists "b" in both selections, because a
// prefix may be a file or a directory, and from "a/b" down everything matches. With nested
// prefixes the shorter one wins: "a" already covers "a/z".
TEST(MatchersTest, ConstantsFilesAndPrefixes) {
  check({
      {"everything", everything(), {{"", kEverything}, {"a/b", kEverything}}, {"", "a"}, {}},
      {"nothing", nothing(), {{"", kNothing}}, {}, {"", "a"}},
      {"no files", files({}), {{"", kNothing}, {"a", kNothing}}, {}, {"", "a"}},
      {"no prefixes", prefixes({}), {{"", kNothing}}, {}, {"", "a"}},
      {"file a/b",
       files({"a/b"}),
       {{"", listed({"a"}, {})}, {"a", listed({}, {"b"})}, {"a/b", kNothing}, {"x", kNothing}},
       {"a/b"},
       {"a", "a/b/c", "", "b"}},
      {"files a and a/b",
       files({"a/b", "a", "a/b"}),
       {{"", listed({"a"}, {"a"})}},
       {"a", "a/b"},
       {"a/c"}},
      {"prefix a/b",
       prefixes({"a/b"}),
       {{"", listed({"a"}, {})},
        {"a", listed({"b"}, {"b"})},
        {"a/b", kEverything},
        {"a/b/c", kEverything},
        {"x", kNothing},
        {"a/x", kNothing}},
       {"a/b", "a/b/c", "a/b/c/d"},
       {"a", "a/bc", "ab"}},
      {"prefix at the root",
       prefixes({""}),
       {{"", kEverything}, {"x/y", kEverything}},
       {"", "a", "a/b"},
       {}},
      {"nested prefixes",
       prefixes({"a", "a/b/c"}),
       {{"", listed({"a"}, {"a"})}, {"a/z", kEverything}},
       {"a/z"},
       {"b"}},
  });
}

// A directory with globs answers kAny, and so do the directories below it, even where no glob
// could match: "src/x/y" under "*.c". In prefix mode a directory that itself matches answers
// kEverything. There "foo" covers "src/foo/bar" but not "src/foox", because a leading part counts
// only if it ends before a "/". Globs at several levels each apply relative to their own
// directory: "y" in "a" matches "a/y", not "a/b/y".
TEST(MatchersTest, Globs) {
  check({
      {"no globs", globs({}), {{"", kNothing}, {"a", kNothing}}, {}, {"a", ""}},
      {"globs in src",
       globs({{"src", "*.c"}, {"src", "lib/**"}}),
       {{"", listed({"src"}, {})}, {"src", kAny}, {"src/x/y", kAny}, {"doc", kNothing}},
       {"src/a.c", "src/lib/x/y.h"},
       // "*" does not cross "/"; the directory itself is never tested against its own globs.
       {"src", "src/x/a.c", "a.c", "src/lib"}},
      {"glob matching the empty path", globs({{"src", "*"}}), {}, {"src/a"}, {"src", "src/a/b"}},
      {"globs at the root",
       globs({{"", "*.md"}}),
       {{"", kAny}, {"a", kAny}, {"a/b", kAny}},
       {"x.md"},
       {"a/x.md"}},
      {"globs at two levels",
       globs({{"a/b", "x"}, {"a", "y"}, {"c", "z"}}),
       {{"", listed({"a", "c"}, {})}, {"a", kAny}},
       {"a/b/x", "a/y", "c/z"},
       {"a/x", "a/b/y", "c/x", "a/b/x/y"}},
      {"prefix mode",
       globs({{"src", "foo"}, {"src", "*.d"}}, true),
       {{"", listed({"src"}, {})},
        {"src", kAny},
        {"src/foo", kEverything},
        {"src/foo/bar", kEverything},
        {"src/x.d", kEverything},
        {"src/bar", kAny},
        {"src/foox", kAny},
        {"doc", kNothing}},
       {"src/foo", "src/foo/bar", "src/x.d", "src/x.d/y/z"},
       {"src/bar", "src/foox", "src/a/x.d", "src"}},
      {"prefix mode at the root",
       globs({{"", "**"}}, true),
       {{"", kEverything}, {"a", kEverything}},
       {"a", "a/b"},
       {}},
  });
}

// The globs of "d" are added with one of "e" between them, and in two orders. Both matchers must
// give equal answers, and the globs of "d" must end up in one set.
TEST(MatchersTest, GlobsOfOneDirectoryShareOneSet) {
  const auto forward = globs({{"d", "a*"}, {"e", "x"}, {"d", "b*"}});
  const auto backward = globs({{"d", "b*"}, {"e", "x"}, {"d", "a*"}});
  for (const char* path : {"d/a1", "d/b1", "d/c1", "e/x", "e/a1", "d/x"}) {
    EXPECT_EQ(forward->matches_path(p(path)), backward->matches_path(p(path))) << path;
  }
  EXPECT_TRUE(forward->matches_path(p("d/b1")));
  // The root holds no globs and prints as None. The expressions of "d" keep the order in which
  // they were added, while "d" and "e" are the tree's children.
  const std::string debug = forward->debug_string();
  EXPECT_EQ(debug,
            "GlobsMatcher { tree: None {\"d\": Some([\"^a[^/]*$\", \"^b[^/]*$\"]) {}, "
            "\"e\": Some([\"^x$\"]) {}}, matches_prefix_paths: false }");
}

// A directory answer may list more than really matches, and the path test decides. Files {a, b}
// minus file {a} still lists both names, though "a" is rejected. Everything minus file "a" is only
// kAny at the root, as something there is unwanted, but kEverything in "b", where nothing is. For
// an intersection, Any with the file selection {c} gives {c}; a union merges selections, so file
// "a" with prefix "b" lists the files {a, b} and the directory {b}.
TEST(MatchersTest, Combinators) {
  auto u = [](auto a, auto b) { return std::make_shared<UnionMatcher>(a, b); };
  auto i = [](auto a, auto b) { return std::make_shared<IntersectionMatcher>(a, b); };
  // The order of the arguments matters here: the first is the wanted input, the second the
  // unwanted one.
  auto d = [](auto a, auto b) { return std::make_shared<DifferenceMatcher>(a, b); };
  check({
      {"union of files and prefix",
       u(files({"a"}), prefixes({"b"})),
       {{"", listed({"b"}, {"a", "b"})}, {"b", kEverything}, {"a", kNothing}},
       {"a", "b", "b/c"},
       {"c", "a/b"}},
      {"union with everything", u(files({"a"}), everything()), {{"", kEverything}}, {"z"}, {}},
      {"union with nothing first",
       u(nothing(), files({"a/b"})),
       {{"", listed({"a"}, {})}},
       {"a/b"},
       {"a"}},
      {"union with nothing second",
       u(files({"a/b"}), nothing()),
       {{"", listed({"a"}, {})}},
       {},
       {}},
      {"union with any",
       u(files({"a/b"}), globs({{"", "x"}})),
       {{"", kAny}, {"a", kAny}},
       {"x", "a/b"},
       {"y"}},
      {"disjoint intersection", i(files({"a"}), files({"b"})), {{"", kNothing}}, {}, {"a", "b"}},
      {"intersection",
       i(prefixes({"a"}), files({"a/b", "c"})),
       {{"", listed({"a"}, {})}, {"a", listed({}, {"b"})}},
       {"a/b"},
       {"c", "a/c"}},
      {"intersection with everything",
       i(everything(), files({"a/b"})),
       {{"", listed({"a"}, {})}},
       {"a/b"},
       {"a"}},
      {"intersection with everything second",
       i(files({"a/b"}), prefixes({""})),
       {{"", listed({"a"}, {})}},
       {"a/b"},
       {}},
      {"intersection with any",
       i(globs({{"", "*"}}), files({"a/b", "c"})),
       {{"", listed({"a"}, {"c"})}},
       {"c"},
       {"a/b"}},
      {"intersection of any and any",
       i(globs({{"", "*"}}), globs({{"", "x*"}})),
       {{"", kAny}},
       {"xy"},
       {"y"}},
      {"difference covering everything",
       d(everything(), prefixes({""})),
       {{"", kNothing}},
       {},
       {"a"}},
      {"difference of everything and a file",
       d(everything(), files({"a"})),
       {{"", kAny}, {"b", kEverything}},
       {"b", "a/b"},
       {"a"}},
      {"difference keeps listed selections",
       d(files({"a", "b"}), files({"a"})),
       {{"", listed({}, {"a", "b"})}},
       {"b"},
       {"a"}},
      {"difference with nothing unwanted",
       d(files({"a/b"}), nothing()),
       {{"", listed({"a"}, {})}},
       {"a/b"},
       {}},
      {"difference of prefixes",
       d(prefixes({"a"}), prefixes({"a/b"})),
       {{"", listed({"a"}, {"a"})}, {"a", kAny}, {"a/b", kNothing}, {"a/c", kEverything}},
       {"a/c", "a"},
       {"a/b", "a/b/c"}},
  });
}

// A matcher that fails the test when asked, to show that a combinator did not need it.
class MustNotBeAsked final : public Matcher {
 public:
  std::string debug_string() const override { return "MustNotBeAsked"; }
  bool matches_path(RepoPathView) const override {
    // This records the failure without stopping the test, so a value must still be returned; the
    // later combinators are then checked as well.
    ADD_FAILURE() << "asked matches_path";
    return false;
  }
  DirVisit visit_dir(RepoPathView) const override {
    ADD_FAILURE() << "asked visit_dir";
    return DirVisit::nothing_below();
  }
};

TEST(MatchersTest, CombinatorsAskTheSecondInputOnlyWhenNeeded) {
  // These three are declared before the combinators that borrow them, so they are destroyed after
  // them; a borrowed input does not keep its matcher alive.
  const MustNotBeAsked never;
  const EverythingMatcher all;
  const NothingMatcher none;
  // For a union the first input settles both questions once it matches, or answers that everything
  // below matches.
  const UnionMatcher u(MatcherInput::borrowed(all), MatcherInput::borrowed(never));
  EXPECT_TRUE(u.matches_path(p("a")));
  EXPECT_EQ(u.visit_dir(p("")), kEverything);
  const IntersectionMatcher i(MatcherInput::borrowed(none), MatcherInput::borrowed(never));
  EXPECT_FALSE(i.matches_path(p("a")));
  EXPECT_EQ(i.visit_dir(p("")), kNothing);
  // For a directory the unwanted input is asked first: if it matches everything below, nothing can
  // be left, so the wanted input is the one that must stay unasked.
  const DifferenceMatcher d(MatcherInput::borrowed(never), MatcherInput::borrowed(all));
  EXPECT_EQ(d.visit_dir(p("")), kNothing);
  // For a path the order is the other way round: a path that is not wanted is rejected without
  // asking the unwanted input.
  const DifferenceMatcher d2(MatcherInput::borrowed(none), MatcherInput::borrowed(never));
  EXPECT_FALSE(d2.matches_path(p("a")));
}

TEST(MatchersTest, DebugForms) {
  EXPECT_EQ(FilesMatcher(paths({"a/b", "a/c/d", "e"})).debug_string(),
            "FilesMatcher { tree: Dir {\"a\": Dir {\"b\": File {}, \"c\": Dir {\"d\": File {}}}, "
            "\"e\": File {}} }");
  EXPECT_EQ(UnionMatcher(std::make_unique<PrefixMatcher>(paths({"x"})),
                         std::make_unique<EverythingMatcher>())
                .debug_string(),
            "UnionMatcher { input1: PrefixMatcher { tree: Dir {\"x\": Prefix {}} }, input2: "
            "EverythingMatcher }");
  EXPECT_EQ(listed({"a"}, {}).debug_string(), "Listed { dirs: Only({\"a\"}), files: Only({}) }");
  // The closing "$" becomes "(?:/|$)", so a match may also end at a separator. "a1/x" then matches
  // through its leading "a1/", and "a1" still matches at its end.
  EXPECT_EQ(prefix_match_expression("^a[^/]*$"), "^a[^/]*(?:/|$)");
}

// Globs that each compile on their own but together exceed the engine's budget for one set are
// tested one by one; the answers stay the same.
TEST(MatchersTest, GlobsTooLargeForOneSetStillMatch) {
  // Two groups of many distinct names, which share too little to be factored.
  std::vector<std::string> words;
  // A fixed start value gives the same 20,000 words of eight letters on each run. Unsigned
  // overflow wraps by definition, and the letter is taken from the bits above the low 16, as the
  // low bits of such a generator repeat after short periods.
  unsigned state = 12345;
  for (int i = 0; i < 2 * 10'000; ++i) {
    std::string word;
    for (int k = 0; k < 8; ++k) {
      state = state * 1103515245 + 12345;
      word += static_cast<char>('a' + (state >> 16) % 26);
    }
    words.push_back(word);
  }
  // Joins the words of the half-open range from begin to end into one glob of alternatives, such
  // as "{abc,def}".
  auto group = [&](size_t begin, size_t end) {
    std::string text = "{";
    for (size_t i = begin; i < end; ++i) text += (i > begin ? "," : "") + words[i];
    return text + "}";
  };
  const size_t half = words.size() / 2;
  // Both modes are run because prefix mode changes the expressions that are compiled.
  for (bool prefix_paths : {false, true}) {
    GlobsMatcherInput input;
    input.matches_prefix_paths = prefix_paths;
    // Only the first group ends in "*". A word of that group with an "x" added therefore still
    // matches, while a word of the second group with an "x" added does not, which shows which glob
    // gave the answer.
    add_glob(input, p("d"), Glob::compile(group(0, half) + "*", path_glob_options()));
    add_glob(input, p("d"), Glob::compile(group(half, words.size()), path_glob_options()));
    // A glob without wildcards is looked up by name, apart from the patterns, and must still be
    // found beside them.
    add_glob(input, p("d"), Glob::compile("lit", path_glob_options()));
    const GlobsMatcher matcher = build_globs_matcher(std::move(input));
    EXPECT_TRUE(matcher.matches_path(p("d/" + words[7])));
    EXPECT_TRUE(matcher.matches_path(p("d/" + words[7] + "x")));
    EXPECT_TRUE(matcher.matches_path(p("d/" + words[half + 7])));
    EXPECT_FALSE(matcher.matches_path(p("d/" + words[half + 7] + "x")));
    // Seven letters are too few for either group, so this would match only if an expression could
    // start in the middle of a word.
    EXPECT_FALSE(matcher.matches_path(p("d/" + words[7].substr(1))));
    EXPECT_TRUE(matcher.matches_path(p("d/lit")));
    // Neither group can cross the "/", so this path matches only as one below a matched path. The
    // directory answer on the next line changes with the mode for the same reason.
    EXPECT_EQ(matcher.matches_path(p("d/" + words[half + 7] + "/z")), prefix_paths);
    EXPECT_EQ(matcher.visit_dir(p("d/" + words[half + 7])), prefix_paths ? kEverything : kAny);
  }
}

// Building a prefix matcher is the span "new" of the matchers' target; other matchers open none.
TEST(MatchersTest, PrefixMatcherIsBuiltInASpan) {
  auto capture = std::make_shared<LogCapture>();
  // The sink has to be installed before the matchers are built, since the span is opened during
  // construction. The matchers themselves are thrown away.
  ScopedLogSink installed(capture);
  prefixes({"a/b"});
  files({"a/b"});
  const std::vector<LogRecord> records = capture->records();
  // Fatal, because the lines below read the first record. A count of one for two builds shows that
  // the files matcher logged nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, LogRecord::Kind::SpanEnter);
  EXPECT_EQ(records[0].target, "qv_lib::matchers");
  EXPECT_EQ(records[0].message, "new");
}

}  // namespace matchers_test
}  // namespace qv
