/*
 * Checks the argument helpers against calls parsed from real revset text, comparing results as
 * strings. A text goes through Parsed to get its call node, the check under test runs on that
 * node, and the outcome is either the source text of the selected nodes or the error message with
 * the text its span covers. Comparing span text rather than offsets shows which part of the call
 * an error points at. The last two tests put the remote-ref arguments, which combine slot picking
 * with string patterns and defaults, through the same parsing.
 */
#include "qv/revset/call_arguments.h"

#include <gtest/gtest.h>

#include "qv/revset/remote_ref_arguments.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_parser.h"

namespace qv {
namespace {

using Node = revset::ExpressionNode;
using Call = FunctionCallNode<Node>;

// Keeps the parsed text alive with its tree.
struct Parsed {
  // Must stay declared before node: members are initialised in declaration order, and the parse
  // reads this member, not the constructor's parameter.
  std::string text;
  Node node;
  explicit Parsed(std::string t) : text(std::move(t)), node(parse_revset_program(text)) {}
  // The text has to be a function call at the top level; for another node kind std::get throws and
  // the test fails.
  const Call& call() const { return *std::get<revset::FunctionCall>(node.kind).call; }
};

// Identifies a node by the source text it covers, with "-" for an absent optional argument.
std::string name_of(const Node* node) {
  if (node == nullptr) return "-";
  return std::string(node->span.text());
}

// "message @span text" of the error a check throws, or "ok: a b -".
template <class F>
std::string outcome(const std::string& text, F&& check) {
  // Parsed outside the try, so that a syntax error escapes as a test failure instead of becoming
  // an outcome, and so that the text is still alive when the handler reads the error's span.
  Parsed p(text);
  try {
    return "ok:" + check(p.call());
  } catch (const CallArgumentError& e) {
    // The texts given to this helper all call "f", so one fixed name is enough to check that the
    // error carries the function's name.
    EXPECT_EQ(e.name(), "f");
    return e.argument_message() + " @" + std::string(e.span().text());
  }
}

// Lists the required slots and then the optional ones, each after a space. With M = 0 the second
// loop adds nothing.
template <std::size_t N, std::size_t M>
std::string slots(const std::pair<RequiredArgs<Node, N>, OptionalArgs<Node, M>>& args) {
  std::string out;
  for (auto* n : args.first) out += " " + name_of(n);
  for (auto* n : args.second) out += " " + name_of(n);
  return out;
}

// Runs each text through six checks, one per expected column. opt01 is require_arguments<0, 1> and
// opt12 is require_arguments<1, 2>, which accepts 1 to 3 arguments.
TEST(CallArgumentsTest, PositionalChecks) {
  struct Case {
    std::string text;
    std::string none, exact2, opt01, opt12, at_least1, reject;
  };
  // For "f()" nothing follows the "@" because the span of the arguments is empty. In the last row
  // keywords are rejected before arguments are counted: opt12 would accept the single positional
  // a, yet it reports the keywords like the other checks, with a span from the first keyword to
  // the last.
  const Case cases[] = {
      {"f()", "ok:", "Expected 2 arguments @", "ok: -", "Expected 1 to 3 arguments @",
       "Expected at least 1 arguments @", "ok:"},
      {"f(a, b)", "Expected 0 arguments @a, b", "ok: a b", "Expected 0 to 1 arguments @a, b",
       "ok: a b -", "ok: a | b", "ok: a b"},
      {"f(a, k=v, j=w)", "Unexpected keyword arguments @k=v, j=w",
       "Unexpected keyword arguments @k=v, j=w", "Unexpected keyword arguments @k=v, j=w",
       "Unexpected keyword arguments @k=v, j=w", "Unexpected keyword arguments @k=v, j=w",
       "Unexpected keyword arguments @k=v, j=w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.text,
                      [](const Call& call) {
                        require_no_arguments(call);
                        return std::string();
                      }),
              c.none)
        << c.text;
    EXPECT_EQ(outcome(c.text,
                      [](const Call& call) {
                        std::string out;
                        for (auto* n : require_exact_arguments<2>(call)) out += " " + name_of(n);
                        return out;
                      }),
              c.exact2)
        << c.text;
    EXPECT_EQ(
        outcome(c.text, [](const Call& call) { return slots(require_arguments<0, 1>(call)); }),
        c.opt01)
        << c.text;
    EXPECT_EQ(
        outcome(c.text, [](const Call& call) { return slots(require_arguments<1, 2>(call)); }),
        c.opt12)
        << c.text;
    EXPECT_EQ(outcome(c.text,
                      [](const Call& call) {
                        // The "|" separates the required argument from the rest, so "ok: a | b"
                        // shows that b was left in the remainder and not picked into a slot.
                        auto [first, rest] = require_at_least_arguments<1>(call);
                        std::string out = " " + name_of(first[0]) + " |";
                        for (const auto& n : rest) out += " " + name_of(&n);
                        return out;
                      }),
              c.at_least1)
        << c.text;
    EXPECT_EQ(outcome(c.text,
                      [](const Call& call) {
                        std::string out;
                        for (const auto& n : reject_keyword_arguments(call))
                          out += " " + name_of(&n);
                        return out;
                      }),
              c.reject)
        << c.text;
  }
}

// Covers slot filling with two required parameters, a and b, and one optional, c. Texts without
// keywords take the purely positional path through require_arguments.
TEST(CallArgumentsTest, KeywordSlots) {
  static constexpr std::string_view kNames[] = {"a", "b", "c"};
  auto split = [](const Call& call) { return slots(split_call_arguments<2, 1>(call, kNames)); };
  struct Case {
    std::string text;
    std::string outcome;
  };
  // In "f(x, c=z)" x fills slot 0 and z slot 2, so required slot 1 stays empty and the count error
  // covers the whole argument list, although two values were given. In "f(w, x, y, z, a=1)" four
  // positional arguments exceed the maximum of 3 before keywords are looked at, so a is not
  // reported as a duplicate. Names match by exact case, and the first bad keyword ends the check.
  const Case cases[] = {
      {"f(x, y)", "ok: x y -"},
      {"f(x, b=y)", "ok: x y -"},
      {"f(c=z, b=y, a=x)", "ok: x y z"},
      {"f(x, c=z)", "Expected 2 to 3 arguments @x, c=z"},
      {"f(x, y, b=z)", "Got multiple values for keyword \"b\" @b=z"},
      {"f(x, b=y, b=z)", "Got multiple values for keyword \"b\" @b=z"},
      {"f(x, d=1, e=2)", "Unexpected keyword argument \"d\" @d=1"},
      {"f(B=1)", "Unexpected keyword argument \"B\" @B=1"},
      {"f(w, x, y, z, a=1)", "Expected 2 to 3 arguments @w, x, y, z, a=1"},
      {"f(x)", "Expected 2 to 3 arguments @x"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, split), c.outcome) << c.text;
  // With one required and no optional parameter the minimum equals the maximum, so the message
  // gives a single number instead of a range.
  static constexpr std::string_view kExact[] = {"a"};
  EXPECT_EQ(
      outcome("f(x, y, a=1)",
              [](const Call& call) { return slots(split_call_arguments<1, 0>(call, kExact)); }),
      "Expected 1 arguments @x, y, a=1");
}

TEST(RemoteRefArgumentsTest, NameAndRemotePatterns) {
  // Two contexts that differ only in the ignored remote: it matters when the call names no remote.
  RevsetLoweringContext git;
  git.default_ignored_remote = "git";
  RevsetLoweringContext none;
  struct Case {
    std::string text;
    const RevsetLoweringContext* context;
    std::string outcome;
  };
  // Without a remote argument the first context excludes "git" and the second matches every remote
  // through an empty substring. An explicit remote replaces that default, so remote=git still
  // selects "git". The parameter for the name has no keyword, which is why name=a is rejected.
  const Case cases[] = {
      {"remote_bookmarks()", &git, R"(Pattern(Substring("")) NotIn(Pattern(Exact("git"))))"},
      {"remote_bookmarks()", &none, R"(Pattern(Substring("")) Pattern(Substring("")))"},
      {"remote_bookmarks(a*, o)", &git, R"(Pattern(Glob("a*")) Pattern(Exact("o")))"},
      {"remote_bookmarks(a, remote=o)", &git, R"(Pattern(Exact("a")) Pattern(Exact("o")))"},
      {"remote_tags(remote=o)", &git, R"(Pattern(Substring("")) Pattern(Exact("o")))"},
      {"remote_bookmarks(remote=git)", &git, R"(Pattern(Substring("")) Pattern(Exact("git")))"},
      {"remote_bookmarks(exact:a | ~b, substring:o)", &none,
       R"(Union(Pattern(Exact("a")), NotIn(Pattern(Exact("b")))) Pattern(Substring("o")))"},
      {"remote_bookmarks(a, b, c)", &git, "Function `remote_bookmarks`: Expected 0 to 2 arguments"},
      {"remote_bookmarks(a, b, remote=c)", &git,
       "Function `remote_bookmarks`: Got multiple values for keyword \"remote\""},
      {"remote_bookmarks(name=a)", &git,
       "Function `remote_bookmarks`: Unexpected keyword argument \"name\""},
      {"remote_bookmarks(remote=a, remote=b)", &git,
       "Function `remote_bookmarks`: Got multiple values for keyword \"remote\""},
      {"remote_bookmarks(a::b)", &git, "Invalid string expression"},
      {"remote_bookmarks(nope:a)", &git, "Invalid string pattern"},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    ParseWarnings warnings;
    std::string got;
    try {
      auto args = parse_remote_ref_arguments(warnings, p.call(), *c.context);
      got = args.name.debug_string() + " " + args.remote.debug_string();
    } catch (const RevsetParseError& e) {
      // Only the error's kind is compared, so the underlying cause of a bad pattern is not part of
      // the expected text.
      got = e.kind().to_string();
    }
    EXPECT_EQ(got, c.outcome) << c.text;
  }
}

// The bare texts a and b give one warning each, while substring:o names its kind and gives none.
TEST(RemoteRefArgumentsTest, SubstringDefaultWarnsPerBareText) {
  RevsetLoweringContext context;
  context.use_glob_by_default = false;
  Parsed p("remote_bookmarks(a | b, substring:o)");
  ParseWarnings warnings;
  auto args = parse_remote_ref_arguments(warnings, p.call(), context);
  EXPECT_EQ(args.name.debug_string(), R"(Union(Pattern(Substring("a")), Pattern(Substring("b"))))");
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].kind().to_string(),
            "ui.revsets-use-glob-by-default=false will be removed in a future release");
  // The second warning points at b: "remote_bookmarks(" takes 17 bytes, a is at 17, and " | " puts
  // b at 21.
  EXPECT_EQ(warnings[1].located_error().start(), 21u);
}

}  // namespace
}  // namespace qv
