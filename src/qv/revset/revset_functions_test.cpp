/*
 * Parses revset text from end to end and compares the printed tree, the error text and the
 * warnings with expected strings. lower() runs parse_revset_text() and packs the result into an
 * Outcome, which two large case tables check row by row. workspace_context() supplies fixed
 * settings, so paths, dates and the default remote come out the same on each run. Other tests
 * cover the warning for bare text, the names suggested for unknown functions, and extended
 * registries. Because whole strings are compared, a change to debug_string() or to an error
 * message needs changes here too.
 */
#include "qv/revset/revset_functions.h"

#include <gtest/gtest.h>

#include "qv/revset/function_arguments.h"

#include <string>
#include <vector>

namespace qv {
namespace {

// 2024-01-02 00:00:00 UTC.
constexpr MillisSinceEpoch kJan2 = 1'704'153'600'000;

// The current directory is /ws/sub in a workspace rooted at /ws, so the relative path src prints
// as sub/src.
RevsetTextContext workspace_context() {
  RevsetTextContext context;
  context.lowering.configured_email = "me@example.com";
  context.lowering.default_ignored_remote = "git";
  context.lowering.workspace =
      RevsetWorkspaceContext{WorkspacePathBase{"/ws/sub", "/ws"}, WorkspaceNameBuf("default")};
  // 36'000'000 ms is 10 hours, so the fixed current time is 2024-01-02 10:00 UTC. Relative dates
  // follow from it: yesterday is 24 hours earlier, 1704103200000.
  context.lowering.date_context = DateContext::fixed(kJan2 + 36'000'000, 0);
  return context;
}

// One result for success and failure; the prefix "error: " keeps the two apart in tree. Warnings
// may be present in either case.
struct Outcome {
  std::string tree;  // or the error's kind text
  std::vector<std::string> warnings;
  std::string source;  // the message of the error's source, if any
};

Outcome lower(const std::string& text, const RevsetTextContext& context) {
  Outcome out;
  // Declared outside the try block, so warnings added before an exception are still reported.
  ParseWarnings warnings;
  try {
    out.tree = debug_string(*parse_revset_text(warnings, text, context));
  } catch (const RevsetParseError& e) {
    out.tree = "error: " + e.kind().to_string();
    // Some outer messages name just the place, as in "In fileset expression"; the reason is then
    // in the source.
    if (e.source()) out.source = error_message(*e.source());
  }
  for (const auto& w : warnings) {
    // The position is the start of the marked text, counted from 0: in x | git_refs() the name
    // begins at 4.
    out.warnings.push_back(w.kind().to_string() + " @" + std::to_string(w.located_error().start()));
  }
  return out;
}

const std::string X = R"(CommitRef(Symbol("x")))";
const std::string Y = R"(CommitRef(Symbol("y")))";

TEST(RevsetFunctionsTest, EveryFunctionBuildsItsNode) {
  auto context = workspace_context();
  // Builds the tail of a remote ref's printed form. It ends with the closing brace and parenthesis
  // of text that the caller opens, so the string is balanced only after the two are joined.
  auto remote = [](const std::string& name, const std::string& remote, const std::string& state) {
    return "RemoteRefSymbolExpression { name: " + name + ", remote: " + remote +
           " }, remote_ref_state: " + state + " })";
  };
  const std::string all = R"(Pattern(Substring("")))";
  // What a missing remote argument becomes: any remote but the context's default_ignored_remote,
  // which is git here. Writing remote=git replaces this, so the ignored remote can still be asked
  // for by name.
  const std::string not_git = R"(NotIn(Pattern(Exact("git"))))";
  struct Case {
    std::string text;
    std::string tree;
  };
  // Ranges print as start..end with the end excluded: parents(x) is 1..2 and ancestors(x, 0) is
  // 0..0, which is empty. The largest 64-bit depth, 18446744073709551615, prints as both start and
  // end, since adding 1 would wrap. A quoted "+3" is accepted as the integer 3. In files(root:a |
  // ~b) the path a is taken from the workspace root and b from the current directory, and the
  // complement prints as a difference from all files.
  const Case cases[] = {
      {"parents(x)",
       "Ancestors { heads: " + X + ", generation: 1..2, parents_range: 0..4294967295 }"},
      {"parents(x, 0)",
       "Ancestors { heads: " + X + ", generation: 0..1, parents_range: 0..4294967295 }"},
      {"parents(x, 18446744073709551615)",
       "Ancestors { heads: " + X +
           ", generation: 18446744073709551615..18446744073709551615, parents_range: "
           "0..4294967295 }"},
      {"parents(x, \"+3\")",
       "Ancestors { heads: " + X + ", generation: 3..4, parents_range: 0..4294967295 }"},
      {"children(x, 2)", "Descendants { roots: " + X + ", generation: 2..3 }"},
      {"ancestors(x)", "Ancestors { heads: " + X +
                           ", generation: 0..18446744073709551615, parents_range: 0..4294967295 }"},
      {"ancestors(x, 0)",
       "Ancestors { heads: " + X + ", generation: 0..0, parents_range: 0..4294967295 }"},
      {"descendants(x)", "Descendants { roots: " + X + ", generation: 0..18446744073709551615 }"},
      {"descendants(x, 0)", "Descendants { roots: " + X + ", generation: 0..0 }"},
      {"first_parent(x)", "Ancestors { heads: " + X + ", generation: 1..2, parents_range: 0..1 }"},
      {"first_ancestors(x, 2)",
       "Ancestors { heads: " + X + ", generation: 0..2, parents_range: 0..1 }"},
      {"connected(x)", "DagRange { roots: " + X + ", heads: " + X + " }"},
      {"reachable(x, y)", "Reachable { sources: " + X + ", domain: " + Y + " }"},
      {"none()", "None"},
      {"all()", "All"},
      {"working_copies()", "CommitRef(WorkingCopies)"},
      {"heads(x)", "Heads(" + X + ")"},
      {"roots(x)", "Roots(" + X + ")"},
      {"visible_heads()", "VisibleHeads"},
      {"root()", "Root"},
      {"change_id(zzzk)", R"(CommitRef(ChangeId(HexPrefix("000f"))))"},
      {"commit_id(abc)", R"(CommitRef(CommitId(HexPrefix("abc"))))"},
      {"commit_id(\"ABCD\")", R"(CommitRef(CommitId(HexPrefix("abcd"))))"},
      {"bookmarks()", "CommitRef(Bookmarks(" + all + "))"},
      {"bookmarks(main | release-*)",
       R"(CommitRef(Bookmarks(Union(Pattern(Exact("main")), Pattern(Glob("release-*"))))))"},
      {"remote_bookmarks()", "CommitRef(RemoteBookmarks { symbol: " + remote(all, not_git, "None")},
      {"remote_bookmarks(a, remote=b)",
       "CommitRef(RemoteBookmarks { symbol: " +
           remote(R"(Pattern(Exact("a")))", R"(Pattern(Exact("b")))", "None")},
      {"tracked_remote_bookmarks(remote=git)",
       "CommitRef(RemoteBookmarks { symbol: " +
           remote(all, R"(Pattern(Exact("git")))", "Some(Tracked)")},
      {"untracked_remote_bookmarks()",
       "CommitRef(RemoteBookmarks { symbol: " + remote(all, not_git, "Some(New)")},
      {"tags(v*)", R"(CommitRef(Tags(Pattern(Glob("v*")))))"},
      {"remote_tags(a)",
       "CommitRef(RemoteTags { symbol: " + remote(R"(Pattern(Exact("a")))", not_git, "None")},
      {"tracked_remote_tags()",
       "CommitRef(RemoteTags { symbol: " + remote(all, not_git, "Some(Tracked)")},
      {"untracked_remote_tags()",
       "CommitRef(RemoteTags { symbol: " + remote(all, not_git, "Some(New)")},
      {"git_refs()", "CommitRef(GitRefs)"},
      {"git_head()", "CommitRef(GitHead)"},
      {"latest(x)", "Latest { candidates: " + X + ", count: 1 }"},
      {"latest(x, 3)", "Latest { candidates: " + X + ", count: 3 }"},
      {"fork_point(x)", "ForkPoint(" + X + ")"},
      {"bisect(x)", "Bisect(" + X + ")"},
      {"exactly(x, 2)", "HasSize { candidates: " + X + ", count: 2 }"},
      {"merges()", "Filter(ParentCount(2..4294967295))"},
      {"description(foo)", R"(Filter(Description(Pattern(Exact("foo")))))"},
      {"description(~foo & bar)",
       R"(Filter(Description(Intersection(NotIn(Pattern(Exact("foo"))), Pattern(Exact("bar"))))))"},
      {"description(foo ~ bar)",
       R"(Filter(Description(Intersection(Pattern(Exact("foo")), NotIn(Pattern(Exact("bar")))))))"},
      {"subject(\"fix*\")", R"(Filter(Subject(Pattern(Glob("fix*")))))"},
      {"author(a)",
       R"(Union(Filter(AuthorName(Pattern(Exact("a")))), Filter(AuthorEmail(Pattern(Exact("a"))))))"},
      {"author_name(substring:a)", R"(Filter(AuthorName(Pattern(Substring("a")))))"},
      {"author_email(regex:'a+')", R"(Filter(AuthorEmail(Pattern(Regex("a+")))))"},
      {"author_date(after:\"2024-01-02\")", "Filter(AuthorDate(AtOrAfter(1704153600000)))"},
      {"author_date(after:yesterday)", "Filter(AuthorDate(AtOrAfter(1704103200000)))"},
      {"signed()", "Filter(Signed)"},
      {"mine()", R"(Filter(AuthorEmail(Pattern(ExactI("me@example.com")))))"},
      {"committer(b)",
       R"(Union(Filter(CommitterName(Pattern(Exact("b")))), Filter(CommitterEmail(Pattern(Exact("b"))))))"},
      {"committer_name(b)", R"(Filter(CommitterName(Pattern(Exact("b")))))"},
      {"committer_email(b)", R"(Filter(CommitterEmail(Pattern(Exact("b")))))"},
      {"committer_date(before:\"2024-01-02 10:00\")",
       "Filter(CommitterDate(Before(1704189600000)))"},
      {"empty()", "NotIn(Filter(File(All)))"},
      {"files(src)", R"(Filter(File(Pattern(PrefixPath("sub/src")))))"},
      {"files(root:a | ~b)",
       R"(Filter(File(UnionAll([Pattern(PrefixPath("a")), Difference(All, Pattern(PrefixPath("sub/b")))]))))"},
      {"diff_lines(x)", R"(Filter(DiffLines { text: Pattern(Exact("x")), files: All }))"},
      {"diff_lines(x, file:a)",
       R"(Filter(DiffLines { text: Pattern(Exact("x")), files: Pattern(FilePath("sub/a")) }))"},
      {"diff_contains(x)", R"(Filter(DiffLines { text: Pattern(Exact("x")), files: All }))"},
      {"conflicts()", "Filter(HasConflict)"},
      {"divergent()", "AsFilter(Divergent)"},
      {"present(x)", "Present(" + X + ")"},
      {"at_operation(@-, x)", "AtOperation { operation: \"@-\", candidates: " + X + " }"},
      {"at_operation(\"abc\"++, x)",
       "AtOperation { operation: \"\\\"abc\\\"++\", candidates: " + X + " }"},
      {"coalesce()", "None"},
      {"coalesce(x)", X},
      {"coalesce(x, y, z)", "Coalesce(" + X + ", Coalesce(" + Y + R"(, CommitRef(Symbol("z")))))"},
  };
  // The loop below cannot notice a function that has no case, so the table's size is pinned; a new
  // built-in fails this line until the number is raised.
  EXPECT_EQ(builtin_revset_functions().size(), 53u);
  for (const auto& c : cases) {
    Outcome o = lower(c.text, context);
    EXPECT_EQ(o.tree, c.tree) << c.text;
  }
}

TEST(RevsetFunctionsTest, ArgumentErrorsAndWarnings) {
  auto context = workspace_context();
  // The same settings without a workspace, so a different result comes from that alone.
  auto no_workspace = context;
  no_workspace.lowering.workspace.reset();
  const std::string removed =
      "ui.revsets-use-glob-by-default=false will be removed in a future release";
  // Rows choose their context by pointer, as two contexts serve one table. source has a default,
  // so rows that expect no source can leave it out.
  struct Case {
    std::string text;
    const RevsetTextContext* context;
    std::string tree;
    std::vector<std::string> warnings;
    std::string source = {};
  };
  // Several rows fix the order of the checks. git_head(1) gives both its warning and the count
  // error, so the warning comes first. Unquoted -3 fails in the grammar, while "-3" reaches the
  // integer reader and fails there. Dates are read before their kind is judged: at:"yesterday"
  // fails on the kind, at:"garbage" on the date. The integer 18446744073709551616 is one more than
  // 64 bits can hold.
  const Case cases[] = {
      {"exactly(x)", &context, "error: Function `exactly`: Expected 2 arguments", {}},
      {"heads()", &context, "error: Function `heads`: Expected 1 arguments", {}},
      {"heads(x, depth=1)", &context, "error: Function `heads`: Unexpected keyword arguments", {}},
      {"coalesce(x, y=z)",
       &context,
       "error: Function `coalesce`: Unexpected keyword arguments",
       {}},
      {"parents(x, y, z)", &context, "error: Function `parents`: Expected 1 to 2 arguments", {}},
      {"git_head(1)",
       &context,
       "error: Function `git_head`: Expected 0 arguments",
       {"git_head() is deprecated; use first_parent(@) instead @0"}},
      {"x | git_refs()",
       &context,
       "Union(" + X + ", CommitRef(GitRefs))",
       {"git_refs() is deprecated; use remote_bookmarks()/tags() instead @4"}},
      {"diff_contains()",
       &context,
       "error: Function `diff_contains`: Expected 1 to 2 arguments",
       {"diff_contains() is deprecated; use diff_lines() instead @0"}},
      {"files(x)", &no_workspace, "error: Cannot resolve file pattern without workspace", {}},
      {"files(x, y)", &no_workspace, "error: Cannot resolve file pattern without workspace", {}},
      {"diff_lines(x, y)",
       &no_workspace,
       "error: Cannot resolve file pattern without workspace",
       {}},
      {"diff_lines(x)",
       &no_workspace,
       R"(Filter(DiffLines { text: Pattern(Exact("x")), files: All }))",
       {}},
      {"files(f(x))", &context, "error: In fileset expression", {}, "Function `f` doesn't exist"},
      {"files(all(x))",
       &context,
       "error: In fileset expression",
       {},
       "Function `all`: Expected 0 arguments"},
      {"files(foo:bar)", &context, "error: In fileset expression", {}, "Invalid file pattern"},
      {"parents(x, -3)", &context, "error: Syntax error", {}},
      {"parents(x, \"-3\")", &context, "error: Expected integer", {}},
      {"parents(x, \"3.0\")", &context, "error: Expected integer", {}},
      {"parents(x, \"18446744073709551616\")", &context, "error: Expected integer", {}},
      {"latest(x, y::z)", &context, "error: Expected integer", {}},
      {"author_date(\"2 days ago\")",
       &context,
       "error: Date pattern must specify 'after' or 'before'",
       {}},
      {"author_date(after:\"garbage\")",
       &context,
       "error: Invalid date pattern",
       {},
       "Cannot read date \"garbage\": unknown word \"garbage\""},
      {"author_date(at:\"yesterday\")",
       &context,
       "error: Invalid date pattern",
       {},
       "Invalid date pattern kind `at:`"},
      {"author_date(at:\"garbage\")",
       &context,
       "error: Invalid date pattern",
       {},
       "Cannot read date \"garbage\": unknown word \"garbage\""},
      {"author_date(x::y)", &context, "error: Expected date pattern", {}},
      {"commit_id(xyz)", &context, "error: Invalid commit ID prefix", {}},
      {"commit_id(a::b)", &context, "error: Expected commit ID prefix", {}},
      {"change_id(abc)", &context, "error: Invalid change ID prefix", {}},
      {"description(foo::bar)", &context, "error: Invalid string expression", {}},
      {"description(x-)", &context, "error: Invalid string expression", {}},
      {"description(a & b & c-)", &context, "error: Invalid string expression", {}},
      {"description(@)", &context, "error: Invalid string expression", {}},
      {"description(nope:foo)",
       &context,
       "error: Invalid string pattern",
       {},
       "Invalid string pattern kind `nope:`"},
  };
  // A row without a source expects an empty one, and a row with an empty warning list expects no
  // warnings, so an unexpected cause or warning fails the row too.
  for (const auto& c : cases) {
    Outcome o = lower(c.text, *c.context);
    EXPECT_EQ(o.tree, c.tree) << c.text;
    EXPECT_EQ(o.warnings, c.warnings) << c.text;
    // The source's own message, or the last line of a rendered one.
    EXPECT_EQ(
        o.source.substr(o.source.rfind("= ") == std::string::npos ? 0 : o.source.rfind("= ") + 2),
        c.source)
        << c.text;
  }
}

TEST(RevsetFunctionsTest, SubstringDefaultWarnsPerBareText) {
  auto context = workspace_context();
  // With glob matching off, bare text is read as a substring pattern and warned about. Text with
  // an explicit kind, such as substring:x, does not use the default and gives no warning.
  context.lowering.use_glob_by_default = false;
  Outcome o = lower("description(foo | bar) | description(substring:x)", context);
  EXPECT_EQ(
      o.tree,
      R"(Union(Filter(Description(Union(Pattern(Substring("foo")), Pattern(Substring("bar"))))), )"
      R"(Filter(Description(Pattern(Substring("x"))))))");
  const std::string removed =
      "ui.revsets-use-glob-by-default=false will be removed in a future release";
  // One warning for each bare text, not for each call: description( takes up 12 characters, so foo
  // starts at 12 and bar, six further on, at 18.
  EXPECT_EQ(o.warnings, (std::vector<std::string>{removed + " @12", removed + " @18"}));
}

TEST(RevsetFunctionsTest, UnknownFunctionsSuggestSimilarNames) {
  auto context = workspace_context();
  auto aliases = std::make_shared<RevsetAliasDefinitions>();
  define_revset_alias(*aliases, "ancestorz(x)", "x");
  define_revset_alias(*aliases, "mine2()", "mine()");
  // The context shares the table, so the alias added further down is seen without setting it
  // again.
  context.alias_table = aliases;
  // Returns the suggested names. Text that parses gives the list {"no error"}, which no
  // expectation here matches, so a missing exception cannot pass for an empty list of suggestions.
  auto candidates = [&](const std::string& text) {
    ParseWarnings warnings;
    try {
      parse_revset_text(warnings, text, context);
    } catch (const RevsetParseError& e) {
      EXPECT_EQ(e.kind().kind(), RevsetParseErrorCause::Kind::NoSuchFunction) << text;
      return e.kind().candidates();
    }
    return std::vector<std::string>{"no error"};
  };
  EXPECT_EQ(candidates("ancestor(x)"),
            (std::vector<std::string>{"ancestors", "ancestorz", "author"}));
  EXPECT_EQ(candidates("xyzzy()"), std::vector<std::string>{});
  EXPECT_EQ(candidates("min()"), (std::vector<std::string>{"mine", "mine2"}));
  // Inside an alias the error is wrapped, and keeps the built-in names only.
  define_revset_alias(*aliases, "bad", "ancestor(x)");
  ParseWarnings warnings;
  try {
    parse_revset_text(warnings, "bad", context);
    FAIL();
  } catch (const RevsetParseError& e) {
    EXPECT_EQ(e.kind().kind(), RevsetParseErrorCause::Kind::InAliasExpansion);
    // The outer error says that an alias failed to expand; the unknown function is its source,
    // cast back to the revset error type to read the candidates. The list lacks ancestorz, which
    // the direct call above did suggest.
    auto* inner = dynamic_cast<const RevsetParseError*>(e.source());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind().candidates(), (std::vector<std::string>{"ancestors", "author"}));
  }
}

TEST(RevsetFunctionsTest, RegistriesCopyTheBuiltInTable) {
  auto registry = std::make_shared<ExtensionRegistry>(default_registry());
  // An extension works like a built-in: check the count, lower, build. The argument is lowered
  // once and the node used on both sides, so its warnings are not doubled.
  register_function(*registry, "twice",
                    [](ParseWarnings& w, const RevsetCall& call, const RevsetLoweringContext& c) {
                      auto [required, optional] = check_argument_count<1, 0>(call);
                      auto x = lower_node(w, *required[0], c);
                      return new_union_node(x, x);
                    });
  auto context = workspace_context();
  context.lowering.registry = registry;
  EXPECT_EQ(lower("twice(x)", context).tree, "Union(" + X + ", " + X + ")");
  // A context that was not given this registry does not know the name, and the built-in table is
  // unchanged.
  EXPECT_EQ(lower("twice(x)", workspace_context()).tree, "error: Function `twice` doesn't exist");
  EXPECT_EQ(builtin_revset_functions().count("twice"), 0u);
  // The name all is taken by a built-in, and registering it again ends the process. EXPECT_DEATH
  // runs the call in a child process, so the test itself goes on; the null function is never
  // called.
  EXPECT_DEATH(register_function(*registry, "all", nullptr),
               "Conflict registering revset function 'all'");
}

}  // namespace
}  // namespace qv
