/*
 * Pins the exact text that build_stack_comment returns, and the errors it throws, for records
 * built in memory. A test fills ChangeRequests, keyed by bookmark, names the roots to start from,
 * and compares the result with kHead, the expected entries and kFoot. Which entries appear follows
 * from the records' target branches, not from the roots alone. Fields left out of the designated
 * initializers take their defaults, which is how the cases without a trunk, summaries or host
 * function are made.
 */
#include "vanto/forge/stack_comment.h"

#include <gtest/gtest.h>

namespace vanto {
namespace {

const std::string kHead = "This change belongs to the following stack:\n<pre>\n";
// kHead and kFoot hold two line feeds each, and the line count of the long chain below relies on
// that.
const std::string kFoot =
    "</pre>\n\n<sub>Change managed by <a href=\"https://github.com/qv-vanto/qv-vanto\">qv-vanto"
    "</a>.</sub>";

// Records point at the repository "acme/w" unless the caller gives another; an empty target_repo
// is the case in which no link can be built.
GitHubMeta pull(std::uint64_t number, std::string source, std::string target,
                std::string target_repo = "acme/w") {
  return GitHubMeta{.number = number,
                    .source_branch = std::move(source),
                    .target_branch = std::move(target),
                    .target_repo = std::move(target_repo)};
}

// Gives the same host whatever record it gets. Tests that leave github_host_for unset get links
// only from summaries.
std::optional<std::string> public_host(const GitHubMeta&) { return "github.com"; }

TEST(StackCommentTest, ThreeBookmarksTopFirstWithMarker) {
  // A chain: "b" targets the branch of "a", and "c" that of "b".
  const ChangeRequests records = {
      {"a", pull(1, "a", "main")}, {"b", pull(2, "b", "a")}, {"c", pull(3, "c", "b")}};
  const ChangeRequestSummaries summaries = {
      {"a", {ChangeRequestState::Merged, "Title A", "https://github.com/acme/w/pull/1"}},
      {"b", {ChangeRequestState::Draft, "Title B", "https://github.com/acme/w/pull/2"}},
      {"c", {ChangeRequestState::Open, "Title C", "https://github.com/acme/w/pull/3"}},
  };
  // Only the bottom of the chain is a root; "b" and "c" must be reached through their target
  // branches.
  const std::vector<std::string> roots = {"a"};
  const std::string comment = build_stack_comment({.current_bookmark = "b",
                                                   .root_names = roots,
                                                   .records = records,
                                                   .trunk_bookmark = "main",
                                                   .summaries = &summaries,
                                                   .github_host_for = public_host});
  // The walk starts at the bottom but the text runs from the top down, so "c" comes first and the
  // trunk last. The marker follows the state and sits on "b" alone, the current bookmark.
  EXPECT_EQ(comment,
            kHead +
                "○  <a href=\"https://github.com/acme/w/pull/3\">c #3</a> 🟢 Open\n"
                "│  Title C\n"
                "│\n"
                "○  <a href=\"https://github.com/acme/w/pull/2\">b #2</a> 🟡 Draft  👈\n"
                "│  Title B\n"
                "│\n"
                "○  <a href=\"https://github.com/acme/w/pull/1\">a #1</a> 🟣 Merged\n"
                "│  Title A\n"
                "│\n"
                "◆  main\n" +
                kFoot);
}

TEST(StackCommentTest, EmptyStacks) {
  // With neither roots nor records the body is the trunk line alone, its name escaped. Without a
  // trunk name not even that line is written, so the head meets the foot directly.
  const ChangeRequests records;
  EXPECT_EQ(build_stack_comment(
                {.current_bookmark = "x", .records = records, .trunk_bookmark = "tr<u>nk"}),
            kHead + "◆  tr&lt;u&gt;nk\n" + kFoot);
  EXPECT_EQ(build_stack_comment({.current_bookmark = "x", .records = records}), kHead + kFoot);
}

TEST(StackCommentTest, LinksWithoutSummaries) {
  struct Case {
    const char* name;
    ForgeMeta record;
    // An empty function, made from nullptr, stands for a host that is not known.
    std::function<std::optional<std::string>(const GitHubMeta&)> host_for;
    std::string line;
  };
  // No trunk and no summaries are passed, so the entry is a single line with no state, title or
  // connecting bar. "#" marks a GitHub number and "!" a GitLab one, which gets no link even though
  // the host function is set.
  const std::vector<Case> cases = {
      {"GitHub on its own host", pull(4, "f&g", "main"), public_host,
       "○  <a href=\"https://github.com/acme/w/pull/4\">f&amp;g #4</a>  👈\n"},
      {"Enterprise record links to the Enterprise host", pull(4, "f&g", "main"),
       [](const GitHubMeta&) -> std::optional<std::string> { return "github.example.test"; },
       "○  <a href=\"https://github.example.test/acme/w/pull/4\">f&amp;g #4</a>  👈\n"},
      {"unknown host: no link", pull(4, "f&g", "main"), nullptr, "○  f&amp;g #4  👈\n"},
      {"no target repository: no link", pull(4, "f&g", "main", ""), public_host,
       "○  f&amp;g #4  👈\n"},
      {"GitLab: no link", GitLabMeta{.iid = 9, .source_branch = "f&g", .target_branch = "main"},
       public_host, "○  f&amp;g !9  👈\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChangeRequests records = {{"f&g", c.record}};
    const std::vector<std::string> roots = {"f&g"};
    // The marker compares the raw name; the text shows it escaped.
    EXPECT_EQ(build_stack_comment({.current_bookmark = "f&g",
                                   .root_names = roots,
                                   .records = records,
                                   .github_host_for = c.host_for}),
              kHead + c.line + kFoot);
  }
}

TEST(StackCommentTest, SummariesAreEscaped) {
  const ChangeRequests records = {{"a", pull(1, "a", "main")}};
  // The URL lands inside an href attribute and the title in element text, and both are escaped. No
  // host function is passed, so the link can only come from this summary.
  const ChangeRequestSummaries summaries = {
      {"a", {ChangeRequestState::Closed, "Use <T> & \"U\"", "https://x/?a=1&b=\"2\""}}};
  const std::vector<std::string> roots = {"a"};
  // No record is called "zzz", so no marker appears.
  EXPECT_EQ(build_stack_comment({.current_bookmark = "zzz",
                                 .root_names = roots,
                                 .records = records,
                                 .summaries = &summaries}),
            kHead +
                "○  <a href=\"https://x/?a=1&amp;b=&quot;2&quot;\">a #1</a> 🔴 Closed\n"
                "│  Use &lt;T&gt; &amp; &quot;U&quot;\n" +
                kFoot);
  // An ampersand that already begins an entity is escaped again, since the input is taken as plain
  // text; the apostrophe stays as it is.
  EXPECT_EQ(escape_html("&lt;'\""), "&amp;lt;'&quot;");
}

TEST(StackCommentTest, ChildrenComeFromTheRecordsTargetBranches) {
  // "x" belongs to another stack but is based on "a": it is shown above "a". "b" is met as a root
  // and as a child of "a" and is shown once, where the walk first meets it. The record of "y" has
  // no forge data and is left out instead of failing the comment.
  const ChangeRequests records = {{"a", pull(1, "a", "main")},
                                  {"b", pull(2, "b", "a")},
                                  {"x", pull(3, "x", "a")},
                                  {"y", ForgeMeta()},
                                  {"z", pull(5, "z", "y")}};
  // Neither root leads to "y", so "z", which targets it, is missing from the text too. No trunk is
  // given either, so "a" ends the list without a bar below it.
  const std::vector<std::string> roots = {"b", "a"};
  EXPECT_EQ(build_stack_comment({.current_bookmark = "a", .root_names = roots, .records = records}),
            kHead +
                "○  b #2\n│\n"
                "○  x #3\n│\n"
                "○  a #1  👈\n" +
                kFoot);
}

TEST(StackCommentTest, RecordsAreVisitedOncePerValue) {
  // "b2" holds the very record of "b" and is shown once; the GitLab record "g" has the same
  // branches and number as "b" but is another kind of record.
  ChangeRequests records = {
      {"a", pull(1, "a", "main")},
      {"b", pull(2, "b", "a")},
      {"b2", pull(2, "b", "a")},
      {"g", GitLabMeta{.iid = 2, .source_branch = "b", .target_branch = "a"}}};
  const std::vector<std::string> roots = {"a"};
  // The entry for key "g" reads "b !2": the name shown is the record's source branch, not its key
  // in the map.
  EXPECT_EQ(build_stack_comment({.current_bookmark = "a", .root_names = roots, .records = records}),
            kHead + "○  b #2\n│\n○  b !2\n│\n○  a #1  👈\n" + kFoot);

  // A long chain on top of "b": every record once, the last at the top.
  records.erase("b2");
  records.erase("g");
  std::string below = "b";
  // "c0" targets "b" and each later one targets the one before it, with numbers from 100 to 5099.
  // With "a" and "b" that makes 5,002 entries in a single line of descent, so a walk that recursed
  // per entry would nest that deep.
  for (int i = 0; i < 5'000; ++i) {
    const std::string name = "c" + std::to_string(i);
    records[name] = pull(100 + i, name, below);
    below = name;
  }
  // 5,002 entry lines and 5,001 bars between them give 10,003; the head and foot add two each,
  // 10,007 in all.
  const std::string comment =
      build_stack_comment({.current_bookmark = "a", .root_names = roots, .records = records});
  // Two lines above the entries, one per entry and one between two, two below.
  EXPECT_EQ(std::count(comment.begin(), comment.end(), '\n'), 2 + (2 * 5'002 - 1) + 2);
  EXPECT_TRUE(comment.starts_with(kHead + "○  c4999 #5099\n")) << comment.substr(0, 200);
}

TEST(StackCommentTest, RootsMustHaveChangeRequests) {
  // "missing" has no record at all, while "e" has one without forge data, and the two give
  // different errors. A root without forge data is an error, unlike "y" in the earlier test, which
  // is no root and is skipped.
  const ChangeRequests records = {{"a", pull(1, "a", "main")}, {"e", ForgeMeta()}};
  struct Case {
    std::string root;
    ChangeRequestLookupError::Kind kind;
    std::string message;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"missing", ChangeRequestLookupError::Kind::NoChangeRequestFound,
       "No change request found for bookmark missing", "NoChangeRequestFound"},
      {"e", ChangeRequestLookupError::Kind::NoForgeMetadataFound,
       "No forge metadata found for bookmark e", "NoForgeMetadataFound"},
  };
  for (const Case& c : cases) {
    // A valid root comes first, so the error must arise even when part of the stack could be
    // drawn.
    const std::vector<std::string> roots = {"a", c.root};
    try {
      build_stack_comment({.current_bookmark = "a", .root_names = roots, .records = records});
      // Reached only when nothing was thrown. ADD_FAILURE does not stop the test, so the remaining
      // cases still run.
      ADD_FAILURE() << "expected an error";
    } catch (const ChangeRequestLookupError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.debug_string(), c.debug);
    }
  }
  EXPECT_EQ(ChangeRequestLookupError::no_base_branch_found().message(), "No base branch found)");
  EXPECT_EQ(ChangeRequestLookupError::no_target_branch_found().message(),
            "No target branch found)");
}

}  // namespace
}  // namespace vanto
