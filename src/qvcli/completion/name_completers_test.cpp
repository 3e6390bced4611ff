#include "qvcli/completion/name_completers.h"

#include <gtest/gtest.h>

#include "qvcli/completion/query_texts.h"
#include "qvcli/completion/stand_in_query_test_support.h"

namespace qv::cli {
namespace {

using testing::StandInQuery;
using testing::values;
using Candidates = std::vector<CompletionCandidate>;
using V = std::vector<std::string>;

// The expected argument lists hold std::string, so the alias text is converted once here.
const std::string kBookmarkHelp(kBookmarkHelpAlias);

// Each list completer: what it asks its child, what the child prints, what it offers.
TEST(NameCompleters, AskTheirListingAndReadItsLines) {
  struct Case {
    std::string name;
    // The parameter type picks the overload that takes an environment; the one without arguments
    // would read the real process.
    Candidates (*complete)(const CompletionEnv&);
    V query;
    std::string output;
    Candidates want;
    std::string errors;
  };
  // Each output mixes ordinary lines with edge cases. The empty line under tags stays as an empty
  // candidate, "main " under all bookmarks gets order 0 for its space alone, and "nourl" under git
  // remotes is dropped for the lack of one. Rows without a last field expect no error text.
  const Case cases[] = {
      {"tags",
       complete_tags,
       {"tag", "list", "--config", std::string(kTagHelpAlias), "--template",
        "if(!remote, name ++ tag_help()) ++ \"\\n\""},
       "v1 (no description set)\n\nv2 release\n",
       {{"v1", "(no description set)", 0}, {"", "", 0}, {"v2", "release", 0}}},
      {"local bookmarks",
       complete_local_bookmarks,
       {"bookmark", "list", "--config", kBookmarkHelp, "--template",
        "if(!remote, name ++ bookmark_help()) ++ \"\\n\""},
       "main first line\nfeature \n",
       {{"main", "first line", 0}, {"feature", "", 0}}},
      // Lines of one bookmark collapse into the first; a value without "@" is dropped.
      {"tracked bookmarks",
       complete_tracked_bookmarks,
       {"bookmark", "list", "--tracked", "--config", kBookmarkHelp, "--template",
        "if(remote, name ++ '@' ++ remote ++ bookmark_help() ++ \"\\n\")"},
       "feature@origin one\nfeature@upstream two\nlocal help\nmain@origin x\nfeature@fork "
       "three\n",
       {{"feature", "one", 0}, {"main", "x", 0}, {"feature", "three", 0}}},
      // Remote lines have no help; a group's first help gives it order 0.
      {"all bookmarks",
       complete_all_bookmarks,
       {"bookmark", "list", "--all-remotes", "--config", kBookmarkHelp, "--template",
        "name ++ if(remote, \"@\" ++ remote, bookmark_help()) ++ \"\\n\""},
       "feature the help\nfeature@origin\ntopic@origin\nmain@git\nmain \n",
       {{"feature", "the help", 0}, {"topic", "", 1}, {"main", "", 0}}},
      {"operations",
       complete_operations,
       {"operation", "log", "--no-graph", "--limit", "100", "--template",
        std::string(kOperationTemplate)},
       "abc123 (2024-01-02 03:04:05) snapshot working copy\r\n",
       {{"abc123", "(2024-01-02 03:04:05) snapshot working copy", 0}}},
      {"workspaces",
       complete_workspaces,
       {"workspace", "list", "--template", std::string(kWorkspaceTemplate)},
       "default\tfirst line\nbroken\nsecond\tthe\ttail\n",
       {{"default", "first line", 0}, {"second", "the\ttail", 0}},
       "Error parsing line broken\n"},
      {"git remotes",
       complete_git_remotes,
       {"git", "remote", "list"},
       "origin https://example.test/a.git\nnourl\nupstream ssh://h/b\n",
       {{"origin", "", 0}, {"upstream", "", 0}}},
  };
  for (const Case& c : cases) {
    StandInQuery query;
    query.respond(1, c.output);
    EXPECT_EQ(c.complete(query.env()), c.want) << c.name;
    // Pins these completers to a single child query each.
    EXPECT_EQ(query.calls(), 1) << c.name;
    EXPECT_EQ(query.query_args(1), c.query) << c.name;
    EXPECT_EQ(query.errors(), c.errors) << c.name;
  }
}

// The names `bookmark track` can act on: each local bookmark on each Git remote and each remote
// bookmark, less the pairs already tracked; the entry of the remote "git" is never printed.
TEST(NameCompleters, RemoteBookmarksLeaveOutTrackedPairs) {
  // Builds one line of the remote-bookmark template: four fields, with tabs between them even when
  // they are empty.
  auto line = [](std::string local, std::string remote, std::string tracked, std::string help) {
    return local + "\t" + remote + "\t" + tracked + "\t" + help + "\n";
  };
  struct Case {
    std::string name;
    std::string remotes;
    std::string bookmarks;
    Candidates want;
  };
  // In the first row feature is paired with origin and upstream; feature@origin is tracked, so
  // feature@upstream keeps the name on offer. In the second both pairs are tracked and nothing is
  // left. In the third main has no remote to pair with. In the last, the leading Unicode space and
  // the blank line do not disturb the remote list, and the lines with two and five fields add
  // nothing.
  const Case cases[] = {
      {"tracked on one of two remotes",
       "origin https://o\nupstream https://u\n",
       line("feature", "", "", " work") + line("", "feature@origin", "tracked", " work"),
       {{"feature", " work", 0}}},
      {"tracked on both",
       "origin https://o\nupstream https://u\n",
       line("feature", "", "", " work") + line("", "feature@origin", "tracked", " work") +
           line("", "feature@upstream", "tracked", " work"),
       {}},
      {"no remote: untracked remote bookmarks only",
       "",
       line("main", "", "", " m") + line("", "topic@fork", "", " t") +
           line("", "done@fork", "tracked", " d"),
       {{"topic", " t", 0}}},
      {"a line of another shape counts as empty fields",
       "\u2003origin  url\n\n",
       "a\tb\n" + line("x", "", "", " h") + "1\t2\t3\t4\t5\n",
       {{"x", " h", 0}}},
  };
  for (const Case& c : cases) {
    StandInQuery query;
    // The remotes are asked for first and the bookmarks second, so the two responses cannot be
    // swapped.
    query.respond(1, c.remotes);
    query.respond(2, c.bookmarks);
    EXPECT_EQ(complete_remote_bookmarks(query.env()), c.want) << c.name;
    EXPECT_EQ(query.query_args(1), (V{"git", "remote", "list"})) << c.name;
    EXPECT_EQ(query.query_args(2),
              (V{"bookmark", "list", "--all-remotes", "--config", kBookmarkHelp, "--template",
                 std::string(kRemoteBookmarkTemplate)}))
        << c.name;
  }
}

TEST(NameCompleters, TemplateAliasesAreTheSymbolAliasesInByteOrder) {
  StandInQuery query;
  CompletionEnv env = query.env({}, R"x(
[template-aliases]
b = '"b"'
a = '"a"'
B = '"B"'
'f(x)' = 'x'
'bad(' = 'x'
)x");
  // The function alias f(x) and the malformed name "bad(" are not symbols and stay out. "B" leads
  // because upper-case letters have smaller byte values.
  EXPECT_EQ(values(complete_template_aliases(env)), (V{"B", "a", "b"}));
  // The aliases come from the configuration alone, so no child may be started.
  EXPECT_EQ(query.calls(), 0);
  EXPECT_EQ(query.errors(), "");
  // A table that cannot be read gives nothing, silently.
  EXPECT_EQ(values(complete_template_aliases(query.env({}, "template-aliases = 5"))), V{});
  EXPECT_EQ(query.errors(), "");
}

TEST(RevisionOperand, IsTheLastOperandWhenItIsAJoinedIdentifier) {
  struct Case {
    std::string typed;
    RevisionOperand want;
  };
  // The first group shows where the operand starts: behind an operator, behind "..", and past
  // ASCII white space, which stays in the prefix. In the second group the tail is not a joined
  // identifier, so the prefix is empty. "x | a b" fails at the inner space, and the last row at a
  // no-break space, which is not trimmed because it is not ASCII.
  const Case cases[] = {
      {"", {"", ""}},
      {"ma", {"", "ma"}},
      {"heads(ma", {"heads(", "ma"}},
      {"foo | ba", {"foo | ", "ba"}},
      {"x..", {"x..", ""}},
      {"a::", {"a::", ""}},
      {"a..b", {"a..", "b"}},
      {"x & \t\f\r\nma", {"x & \t\f\r\n", "ma"}},
      {"main@origin", {"", "main@origin"}},
      {"feat/a-b.c+d", {"", "feat/a-b.c+d"}},
      {"a-", {"", "a-"}},
      {"\xC3\xA9t\xC3\xA9_1", {"", "\xC3\xA9t\xC3\xA9_1"}},
      // Not a joined identifier: the whole text is the operand.
      {"x | 'ma", {"", "x | 'ma"}},
      {"a--", {"", "a--"}},
      {"-a", {"", "-a"}},
      {"x | a b", {"", "x | a b"}},
      {"x(\xC2\xA0"
       "a",
       {"",
        "x(\xC2\xA0"
        "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(revision_operand(c.typed), c.want) << c.typed;
}

// What one run of complete_revisions offered, the arguments of each child query in call order, and
// the error text.
struct RevisionRun {
  Candidates got;
  std::vector<V> queries;
  std::string errors;
};

// Runs complete_revisions with bookmark, tag and log outputs (the tag output is skipped with a
// filter, as no tag query is made).
RevisionRun complete_revisions_with(std::string_view typed, std::optional<std::string_view> filter,
                                    std::string_view config, std::string bookmarks,
                                    std::string tags, std::string changes) {
  StandInQuery query;
  // Numbering with n++ keeps the responses in step with the calls: the change ids are response 3
  // without a filter and response 2 with one.
  int n = 1;
  query.respond(n++, bookmarks);
  if (!filter) query.respond(n++, tags);
  query.respond(n++, changes);
  RevisionRun run;
  run.got = complete_revisions(query.env({}, config), typed, filter);
  for (int i = 1; i <= query.calls(); ++i) run.queries.push_back(query.query_args(i));
  run.errors = query.errors();
  return run;
}

// Has to equal the completer's template character for character. In a raw string the \n stays a
// backslash and an n, as it does there.
const std::string kBookmarksTemplate =
    R"x(if(remote != "git", name ++ if(remote, "@" ++ remote) ++ bookmark_help() ++ "\n"))x";

TEST(CompleteRevisions, OffersBookmarksTagsChangeIdsAndAliasesBehindThePrefix) {
  RevisionRun run = complete_revisions_with("heads(ma", std::nullopt, R"x(
revsets.short-prefixes = "mine()"
revsets.log = "all()"
[revset-aliases]
mainline = "trunk()"
zeta = "x"
'mine()' = "y"
mad = "z"
)x",
                                            "main m\nmain@origin m\nother o\n", "mark t\n",
                                            "mabc first\nxyz second\nmq/1 hidden\n");
  // The operand is "ma" behind "heads(". The bookmark other, the change ids xyz and mq/1 and the
  // alias zeta do not begin with it, and mine() is a function alias. The rest keep the order of
  // the queries, with the aliases sorted at the end, so mad comes before mainline. The help of an
  // alias is its definition.
  EXPECT_EQ(run.got, (Candidates{{"heads(main", "m", 0},
                                 {"heads(main@origin", "m", 3},
                                 {"heads(mark", "t", 1},
                                 {"heads(mabc", "first", 2},
                                 {"heads(mad", "z", 4},
                                 {"heads(mainline", "trunk()", 4}}));
  // Stops the test on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(run.queries.size(), 3u);
  EXPECT_EQ(run.queries[0], (V{"bookmark", "list", "--all-remotes", "--config", kBookmarkHelp,
                               "--template", kBookmarksTemplate}));
  EXPECT_EQ(run.queries[1], (V{"tag", "list", "--config", kBookmarkHelp, "--template",
                               "name ++ bookmark_help() ++ \"\\n\"", "glob:ma*"}));
  // Both settings are present, and revsets.short-prefixes wins over revsets.log.
  EXPECT_EQ(run.queries[2], (V{"log", "--no-graph", "--limit", "100", "--revisions", "mine()",
                               "--template", std::string(kChangeIdTemplate)}));
  EXPECT_EQ(run.errors, "");
}

// The revset of the change-id query and the tag pattern.
TEST(CompleteRevisions, QueriesFollowTheFilterTheSettingsAndTheOperand) {
  struct Case {
    std::string typed;
    std::optional<std::string_view> filter;
    std::string config;
    std::vector<V> queries;
  };
  const V bookmarks = {"bookmark",    "list",       "--all-remotes",   "--config",
                       kBookmarkHelp, "--template", kBookmarksTemplate};
  // Takes the arguments by value, so the shared bookmarks list stays unchanged for the other rows.
  auto with = [](V args, V more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  auto tags = [&](std::string pattern) {
    return V{"tag",         "list",       "--config",
             kBookmarkHelp, "--template", "name ++ bookmark_help() ++ \"\\n\"",
             pattern};
  };
  auto log = [](std::string revset) {
    return V{"log",         "--no-graph", "--limit",    "100",
             "--revisions", revset,       "--template", std::string(kChangeIdTemplate)};
  };
  // The number 5 cannot be read as a string, so that row falls back to revsets.log; with no
  // setting at all, the revset is empty but is still passed. A filter replaces the setting,
  // extends the bookmark query and removes the tag query. In the escaped patterns only the last
  // "*" stays a wildcard.
  const Case cases[] = {
      {"x", std::nullopt, "revsets.log = 'all()'", {bookmarks, tags("glob:x*"), log("all()")}},
      {"x",
       std::nullopt,
       "revsets.short-prefixes = 5\nrevsets.log = 'all()'",
       {bookmarks, tags("glob:x*"), log("all()")}},
      {"x", std::nullopt, "", {bookmarks, tags("glob:x*"), log("")}},
      {"ma",
       "mutable()",
       "revsets.log = 'all()'",
       {with(bookmarks, {"--revisions", "mutable()"}), log("mutable()")}},
      // A word outside the identifier rule is the whole typed text, escaped in the pattern (the
      // backslash too).
      {"rel*", std::nullopt, "", {bookmarks, tags("glob:rel[*]*"), log("")}},
      {"a\\b?", std::nullopt, "", {bookmarks, tags("glob:a[\\]b[?]*"), log("")}},
  };
  for (const Case& c : cases) {
    // Empty outputs are enough, because an empty answer is not a failure and the later queries
    // still run.
    RevisionRun run = complete_revisions_with(c.typed, c.filter, c.config, "", "", "");
    EXPECT_EQ(run.queries, c.queries) << c.typed << " " << c.config;
  }
}

TEST(CompleteRevisions, FailuresOfferNothing) {
  // Not UTF-8: no child at all.
  StandInQuery query;
  EXPECT_EQ(values(complete_revisions(query.env(), "ma\xff", std::nullopt)), V{});
  // The UTF-8 check comes before any query is prepared or run.
  EXPECT_EQ(query.calls(), 0);

  // Alias tables that cannot be read drop every candidate, with the message.
  RevisionRun run =
      complete_revisions_with("m", std::nullopt, "revset-aliases = 5", "main h\n", "", "mx d\n");
  // The bookmark main and the change id mx had both matched "m" by then, so an empty result shows
  // that gathered candidates are thrown away.
  EXPECT_EQ(values(run.got), V{});
  EXPECT_EQ(run.errors, "Invalid type or value for revset-aliases\n");

  // A quoted word matches only values that begin with the whole typed text.
  run = complete_revisions_with("'ma", std::nullopt, "", "main h\n'ma q\n", "", "");
  // The quote is no part of an identifier, so the word is "'ma" with nothing in front; main does
  // not begin with it.
  EXPECT_EQ(values(run.got), (V{"'ma"}));
}

TEST(CompleteNamedRevision, CompletesTheRevisionAfterTheFirstEquals) {
  StandInQuery query;
  // Only the bookmark query gets a text. The tag and log queries count as successful with no
  // lines, otherwise the result would be empty.
  query.respond(1, "main h\nother o\n");
  EXPECT_EQ(values(complete_named_revision(query.env(), "feat=ma")), (V{"feat=main"}));
  // One query each for bookmarks, tags and change ids: completing a named revision passes no
  // filter.
  EXPECT_EQ(query.calls(), 3);

  StandInQuery none;
  // Without an "=" there is no revision to complete yet, so no child is run.
  EXPECT_EQ(values(complete_named_revision(none.env(), "feat")), V{});
  EXPECT_EQ(none.calls(), 0);

  StandInQuery nested;
  nested.respond(1, "b=c1 h\n");
  // The split is at the first "=", which leaves "b=c" as the revision. Its "=" is not a joiner, so
  // all of "b=c" is the word, b=c1 matches it, and "a=" is put back in front.
  EXPECT_EQ(values(complete_named_revision(nested.env(), "a=b=c")), (V{"a=b=c1"}));
  EXPECT_EQ(nested.query_args(2).back(), "glob:b=c*");
}

}  // namespace
}  // namespace qv::cli
