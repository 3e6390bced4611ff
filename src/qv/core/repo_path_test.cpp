/*
 * Exercises repository paths through tables of fixed cases and one randomised comparison with a
 * plain model, in which a path is a vector of component strings. The two short builders go through
 * the validating functions, so a malformed literal throws instead of slipping into a test. Where
 * an error's contents matter, the call sits in a try block followed by ADD_FAILURE, so a missing
 * exception fails the test and a caught one can have its message and fields compared.
 */
#include "qv/core/repo_path.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <unordered_set>

namespace qv {
namespace repo_path_test {

RepoPath p(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }
// The view borrows `text`, so callers pass literals or other text that outlives the result.
RepoPathView v(std::string_view text) { return repo_path_view_from_internal_string(text); }

// Copies each component into its own string, so the result stays valid after a temporary path
// passed as the argument is gone.
std::vector<std::string> components_of(RepoPathView path) {
  std::vector<std::string> out;
  for (auto c : path.components()) out.emplace_back(c.as_string());
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // Testing `out` for emptiness works because parts are never empty here; an empty first part
    // would lose its separator.
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

TEST(RepoPathTest, InternalStringValidity) {
  for (std::string_view good : {"", "a", "a/b", "a/./b", "a/../b", "a\\b", "c:", " a /b "}) {
    EXPECT_TRUE(is_valid_repo_path_str(good)) << good;
    EXPECT_EQ(p(good).as_internal_string(), good);
  }
  for (std::string_view bad : {"/", "/a", "a/", "a//b", "//"}) {
    EXPECT_FALSE(is_valid_repo_path_str(bad)) << bad;
    try {
      repo_path_from_internal_string(std::string(bad));
      // Reached only if the call above failed to throw.
      ADD_FAILURE() << bad;
    } catch (const InvalidNewRepoPathError& e) {
      EXPECT_EQ(e.value(), bad);
      EXPECT_EQ(e.message(), fmt::format("Invalid repo path input \"{}\"", bad));
    }
    EXPECT_THROW(repo_path_view_from_internal_string(bad), InvalidNewRepoPathError);
  }
  EXPECT_TRUE(p("").is_root());
  EXPECT_TRUE(components_of(p("")).empty());
  EXPECT_EQ(components_of(p("a/./..")), (std::vector<std::string>{"a", ".", ".."}));
}

TEST(RepoPathTest, Components) {
  EXPECT_EQ(repo_path_component_new("a\\b").as_string(), "a\\b");
  for (std::string bad : {"", "a/b", "/"}) {
    try {
      repo_path_component_new(bad);
      ADD_FAILURE() << bad;
    } catch (const InvalidRepoPathComponentError& e) {
      EXPECT_EQ(e.component(), bad);
      EXPECT_EQ(e.message(), "Invalid path component \"" + bad + "\"");
    }
  }
}

TEST(RepoPathTest, OrderIsComponentWise) {
  // Given out of order on purpose. "a-b" is the telling entry: plain byte order would put it
  // before "a/b", since "-" is 0x2D and "/" is 0x2F.
  std::vector<RepoPath> paths = {p("a-b"), p("a/b"), p("a"), p(""), p("a/c"), p("a/b/c")};
  std::sort(paths.begin(), paths.end());
  std::vector<std::string_view> texts;
  for (const auto& path : paths) texts.push_back(path.as_internal_string());
  EXPECT_EQ(texts, (std::vector<std::string_view>{"", "a", "a/b", "a/b/c", "a/c", "a-b"}));
}

// Random paths over an alphabet that holds bytes on both sides of "/" and non-ASCII bytes; every
// structural operation is checked against the same question asked of component lists.
TEST(RepoPathTest, StructureAgreesWithComponentLists) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  // "a", "ab", "a-b" and "a.b" share leading text without being the same component, which exposes
  // prefix tests that ignore boundaries. The two-byte name exposes a signed byte comparison.
  const std::vector<std::string> pool = {"a", "b", "a-b", "ab", ".", "\x01", "\xc3\xa9", "a.b"};
  auto random_parts = [&] {
    // Zero to three components; zero gives the root.
    std::vector<std::string> parts(rng() % 4);
    for (auto& part : parts) part = pool[rng() % pool.size()];
    return parts;
  };
  for (int round = 0; round < 3000; ++round) {
    auto xs = random_parts();
    // Independent lists would seldom match, so about a third of the rounds start from equal ones.
    auto ys = rng() % 3 == 0 ? xs : random_parts();
    // Puts all but the last component of ys in front of xs, so that long common prefixes turn up
    // often. The emptiness test protects end() - 1.
    if (rng() % 3 == 0 && !ys.empty()) xs.insert(xs.begin(), ys.begin(), ys.end() - 1);
    RepoPath x = p(join(xs)), y = p(join(ys));
    // Asserted first, since the later checks read results back through components_of.
    ASSERT_EQ(components_of(x), xs);
    SCOPED_TRACE(join(xs) + " | " + join(ys));

    // The model's order is lexicographic over strings, and std::string compares its bytes as
    // unsigned, just as the path comparison does.
    EXPECT_EQ(x <=> y, xs <=> ys);
    EXPECT_EQ(repo_path_component_cmp(x, y), xs <=> ys);
    EXPECT_EQ(x == y, xs == ys);

    // The size test has to come first, because std::equal reads ys.size() elements from xs.
    bool prefix = ys.size() <= xs.size() && std::equal(ys.begin(), ys.end(), xs.begin());
    EXPECT_EQ(repo_path_starts_with(x, y), prefix);
    auto stripped = repo_path_strip_prefix(x, y);
    ASSERT_EQ(stripped.has_value(), prefix);
    if (prefix) {
      EXPECT_EQ(components_of(*stripped),
                std::vector<std::string>(xs.begin() + static_cast<long>(ys.size()), xs.end()));
    }

    std::size_t shared = 0;
    while (shared < xs.size() && shared < ys.size() && xs[shared] == ys[shared]) ++shared;
    // The pieces are views into x, which is why x is a named variable: the overloads taking a
    // temporary RepoPath are deleted.
    auto [common, rest] = repo_path_split_common_prefix(x, y);
    EXPECT_EQ(components_of(common),
              std::vector<std::string>(xs.begin(), xs.begin() + static_cast<long>(shared)));
    EXPECT_EQ(components_of(rest),
              std::vector<std::string>(xs.begin() + static_cast<long>(shared), xs.end()));

    auto parent = repo_path_parent(x);
    ASSERT_EQ(parent.has_value(), !xs.empty());
    if (parent) {
      EXPECT_EQ(components_of(*parent), std::vector<std::string>(xs.begin(), xs.end() - 1));
      auto [dir, name] = *repo_path_split(x);
      EXPECT_EQ(dir, *parent);
      EXPECT_EQ(name.as_string(), xs.back());
      // Splitting and joining must be inverses, including for one component, where `dir` is the
      // root.
      EXPECT_EQ(join_slash_path(dir, name), x);
    }
  }
}

TEST(RepoPathTest, StructuralEdgeCases) {
  // The text does start with "a/b", but the match ends in the middle of the component "bc".
  EXPECT_FALSE(repo_path_starts_with(v("a/bc"), v("a/b")));
  EXPECT_FALSE(repo_path_starts_with(v("ab"), v("a")));
  EXPECT_TRUE(repo_path_starts_with(v("a"), v("")));
  EXPECT_TRUE(repo_path_strip_prefix(v("a"), v("a"))->is_root());

  auto check_split = [](std::string_view path, std::string_view other, std::string_view common,
                        std::string_view rest) {
    auto [c, r] = repo_path_split_common_prefix(v(path), v(other));
    EXPECT_EQ(c.as_internal_string(), common) << path << " " << other;
    EXPECT_EQ(r.as_internal_string(), rest) << path << " " << other;
  };
  check_split("a/b/c", "a/b/d", "a/b", "c");
  // One shared letter isn't a shared component, so the common part is the root and the rest is the
  // whole path.
  check_split("ab", "a", "", "ab");
  check_split("a/b", "a/b/c", "a/b", "");
  check_split("a/b", "a/b", "a/b", "");

  EXPECT_TRUE(repo_path_parent(v("a"))->is_root());
  EXPECT_FALSE(repo_path_parent(v("")));
  EXPECT_FALSE(repo_path_split(v("")));
  EXPECT_EQ(join_slash_path(v(""), RepoPathComponentView("a")), v("a"));
  EXPECT_EQ(repo_path_dir_string(v("")), "");
  EXPECT_EQ(repo_path_dir_string(v("a/b")), "a/b/");
}

TEST(RepoPathTest, HashedAndSortedContainersAcceptViews) {
  // Lookup by view needs both a transparent hash and a transparent equality, hence
  // std::equal_to<>.
  std::unordered_set<RepoPath, RepoPathHash, std::equal_to<>> set = {p("a/b"), p("c")};
  EXPECT_TRUE(set.contains(repo_path_view_from_internal_string("a/b")));
  std::map<RepoPath, int, std::less<>> map = {{p("a"), 1}, {p("a/b"), 2}, {p("a-b"), 3}};
  EXPECT_EQ(map.find(repo_path_view_from_internal_string("a/b"))->second, 2);
  // Component order is a, a/b, a-b, which puts "a-b" at index 2; byte order would put it at 1.
  EXPECT_EQ(std::next(map.begin(), 2)->first, p("a-b"));
}

TEST(RepoPathTest, FromRelativePath) {
  struct Case {
    std::string input;
    std::optional<std::string> path;
    std::string error;
  };
  // Each row holds either an expected path or an expected message. Trailing, doubled and inner "."
  // parts vanish, while a leading "./" before a name is reported. In the last row the message
  // shows the replacement character for the bad byte.
  const Case cases[] = {
      {".", "", ""},
      {"", "", ""},
      {"./", "", ""},
      {"a/b/", "a/b", ""},
      {"a//b", "a/b", ""},
      {"a/./b/.", "a/b", ""},
      {"a\\b", "a\\b", ""},  // a backslash is an ordinary name character here
      {"./a", std::nullopt, "Invalid component \".\" in repo-relative path \"./a\""},
      {"../a", std::nullopt, "Invalid component \"..\" in repo-relative path \"../a\""},
      {"a/../b", std::nullopt, "Invalid component \"..\" in repo-relative path \"a/../b\""},
      {"/a", std::nullopt, "Invalid component \"/\" in repo-relative path \"/a\""},
      {"a/\xff", std::nullopt, "Not valid UTF-8 path \"a/\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    try {
      RepoPath got = repo_path_from_relative_path(c.input);
      // Fails a row that was expected to throw but returned a path.
      ASSERT_TRUE(c.path) << c.input;
      EXPECT_EQ(got.as_internal_string(), *c.path);
    } catch (const RepoRelativePathError& e) {
      ASSERT_FALSE(c.path) << c.input << ": " << e.message();
      EXPECT_EQ(e.message(), c.error);
      // The error keeps the input's exact bytes, even where its message had to replace some.
      EXPECT_EQ(e.path().native(), c.input);
    }
  }
}

TEST(RepoPathTest, ToFsPath) {
  // An empty base with the root gives ".", not an empty path.
  EXPECT_EQ(repo_path_to_fs_path(p(""), ""), ".");
  EXPECT_EQ(repo_path_to_fs_path(p(""), "/w"), "/w");
  EXPECT_EQ(repo_path_to_fs_path(p("a/b"), "/w"), "/w/a/b");
  // A base already ending in "/" gets no second separator.
  EXPECT_EQ(repo_path_to_fs_path(p("a/b"), "/w/"), "/w/a/b");
  EXPECT_EQ(repo_path_to_fs_path(p("a/b"), ""), "a/b");
  EXPECT_EQ(repo_path_to_fs_path(p("a\\b"), "w"), "w/a\\b");
  EXPECT_EQ(repo_path_to_fs_path_unchecked(p("a/../b"), "/w"), "/w/a/../b");

  for (std::string_view bad : {"a/./b", "a/../b", ".."}) {
    try {
      // p() accepts these names, as stored paths may hold them; the refusal comes from the
      // conversion.
      repo_path_to_fs_path(p(bad), "/w");
      ADD_FAILURE() << bad;
    } catch (const InvalidRepoPathError& e) {
      EXPECT_EQ(e.message(), fmt::format("Invalid repository path \"{}\"", bad));
      EXPECT_EQ(e.path(), p(bad));
      EXPECT_EQ(e.source().message(),
                fmt::format("Invalid path component \"{}\"", e.source().component()));
      // The chain runs from the outer error to its cause, which shows that the component error was
      // attached.
      EXPECT_EQ(format_error_chain(e, " <- "),
                fmt::format("Invalid repository path \"{}\" <- Invalid path component \"{}\"", bad,
                            e.source().component()));
    }
  }
}

TEST(RepoPathTest, FsSafeComponents) {
  // Names that are special on other systems, such as "con" and "c:", count as ordinary, as do dots
  // that don't form exactly "." or "..".
  for (std::string_view good : {"a", "a\\b", "c:", "a:b", "con", "a.", "...", ".a"}) {
    EXPECT_EQ(check_fs_safe_component(good), good);
  }
  using namespace std::string_view_literals;
  // A NUL byte would cut the name short in every system call: "..\0x" would open "..".
  for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "a/"sv, "/"sv, "..\0x"sv, "a\0"sv}) {
    EXPECT_THROW(check_fs_safe_component(bad), InvalidRepoPathComponentError) << bad;
  }
  // The explicit length of 6 keeps the bytes after the NUL; without it the string would end at
  // "..". The path itself is valid, and its first component is what the conversion refuses.
  EXPECT_THROW(repo_path_to_fs_path(p(std::string("..\0x/f", 6)), "/w"), InvalidRepoPathError);
}

TEST(RepoPathTest, DebugForms) {
  // The debug form adds outer quotes and escapes the inner ones.
  EXPECT_EQ(debug_string(p("a/\"b\"")), "\"a/\\\"b\\\"\"");
  try {
    // "a" passes the check first, then ".." throws, so the error names the second component along
    // with the whole path.
    repo_path_to_fs_path(p("a/.."), "/w");
    ADD_FAILURE();
  } catch (const InvalidRepoPathError& e) {
    EXPECT_EQ(e.debug_string(),
              "InvalidRepoPathError { path: \"a/..\", source: InvalidRepoPathComponentError { "
              "component: \"..\" } }");
  }
}

}  // namespace repo_path_test
}  // namespace qv
