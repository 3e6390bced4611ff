/*
 * Checks lowering from the outside: text goes through parse_revset_text, and the resulting tree is
 * compared as its debug string, or the failure as its kind text. Two helpers carry this: one
 * flattens a run to a single string, the other unrolls the nested errors into a list with offsets.
 * The cases cover operators, alias layers and their error wrapping, local names, and a chain long
 * enough to exhaust the stack if lowering recursed per operator.
 */
#include "qv/revset/revset_lowering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace revset_lowering_test {

using Kind = RevsetParseErrorCause::Kind;

// Supplies a workspace named `default`, so `@` resolves unless a test resets it. A null alias
// table is passed on as it is and means no aliases.
RevsetTextContext context_with(std::shared_ptr<RevsetAliasDefinitions> aliases = nullptr) {
  RevsetTextContext context;
  context.alias_table = std::move(aliases);
  context.lowering.workspace =
      RevsetWorkspaceContext{WorkspacePathBase{"/ws", "/ws"}, WorkspaceNameBuf("default")};
  return context;
}

// Failures become ordinary strings, so one table can hold trees and errors. Just the outermost
// kind is shown and warnings are dropped; tests that need either use error_chain_of.
std::string lowered(const std::string& text, const RevsetTextContext& context) {
  ParseWarnings warnings;
  try {
    return debug_string(*parse_revset_text(warnings, text, context));
  } catch (const RevsetParseError& e) {
    return "error: " + e.kind().to_string();
  }
}

// Kind texts of an error and its sources, outermost first, each with the offset it blames.
std::vector<std::string> error_chain_of(const std::string& text, const RevsetTextContext& context,
                                        ParseWarnings* warnings_out = nullptr) {
  ParseWarnings warnings;
  std::vector<std::string> chain;
  try {
    parse_revset_text(warnings, text, context);
    chain.push_back("no error");
  } catch (const RevsetParseError& top) {
    const std::exception* e = &top;
    // The cast yields null both for a null source and for an exception of another type, so the
    // walk ends at the first link that is not a RevsetParseError.
    while (auto* r = dynamic_cast<const RevsetParseError*>(e)) {
      chain.push_back(r->kind().to_string() + " @" + std::to_string(r->located_error().start()));
      e = r->source();
    }
  }
  // Done after the catch, so warnings gathered before a failure reach the caller too.
  if (warnings_out) *warnings_out = std::move(warnings);
  return chain;
}

const std::string X = R"(CommitRef(Symbol("x")))";
const std::string Y = R"(CommitRef(Symbol("y")))";

TEST(RevsetLoweringTest, OperatorsAndNodeKinds) {
  auto context = context_with();
  auto no_workspace = context;
  no_workspace.lowering.workspace.reset();
  struct Case {
    std::string text;
    std::string tree;
  };
  // Generation ranges are half-open: `x-` prints 1..2, exactly one step. `~x::y` pins down that
  // `~` binds more loosely than `::`, since the negation encloses the whole DagRange.
  const Case cases[] = {
      {"..", "NotIn(Root)"},
      {"::", "All"},
      {"x..", "NotIn(Ancestors { heads: " + X +
                  ", generation: 0..18446744073709551615, parents_range: 0..4294967295 })"},
      {"..x", "Range { roots: Root, heads: " + X +
                  ", generation: 0..18446744073709551615, parents_range: 0..4294967295 }"},
      {"x..y", "Range { roots: " + X + ", heads: " + Y +
                   ", generation: 0..18446744073709551615, parents_range: 0..4294967295 }"},
      {"::x", "Ancestors { heads: " + X +
                  ", generation: 0..18446744073709551615, parents_range: 0..4294967295 }"},
      {"x::", "Descendants { roots: " + X + ", generation: 0..18446744073709551615 }"},
      {"x::y", "DagRange { roots: " + X + ", heads: " + Y + " }"},
      {"x-", "Ancestors { heads: " + X + ", generation: 1..2, parents_range: 0..4294967295 }"},
      {"x+", "Descendants { roots: " + X + ", generation: 1..2 }"},
      {"~x", "NotIn(" + X + ")"},
      {"x & y", "Intersection(" + X + ", " + Y + ")"},
      {"x ~ y", "Difference(" + X + ", " + Y + ")"},
      {"~x::y", "NotIn(DagRange { roots: " + X + ", heads: " + Y + " })"},
      {"a | b | c", R"(Union(CommitRef(Symbol("a")), Union(CommitRef(Symbol("b")), )"
                    R"(CommitRef(Symbol("c")))))"},
      {"\"a b\"", R"(CommitRef(Symbol("a b")))"},
      {"main@origin",
       R"(CommitRef(RemoteSymbol(RemoteRefSymbolBuf { name: RefNameBuf("main"), remote: )"
       R"(RemoteNameBuf("origin") })))"},
      {"ws@", R"(CommitRef(WorkingCopy(WorkspaceNameBuf("ws"))))"},
      {"@", R"(CommitRef(WorkingCopy(WorkspaceNameBuf("default"))))"},
      {"a:b", "error: `:` is not an infix operator"},
      {"x^", "error: `^` is not a postfix operator"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowered(c.text, context), c.tree) << c.text;
  // A bare `@` takes its name from the workspace context and fails without one, while `ws@`
  // carries its own name and still lowers.
  EXPECT_EQ(lowered("@", no_workspace), "error: Cannot resolve `@` without workspace");
  EXPECT_EQ(lowered("ws@", no_workspace), R"(CommitRef(WorkingCopy(WorkspaceNameBuf("ws"))))");
  // The blamed span starts at the left operand: `a` sits at offset 4, the colon itself at 5.
  auto pattern = error_chain_of("x | a:b", context);
  EXPECT_EQ(pattern, std::vector<std::string>{"`:` is not an infix operator @4"});
}

TEST(RevsetLoweringTest, AliasesAreWrappedPerLayer) {
  auto aliases = std::make_shared<RevsetAliasDefinitions>();
  define_revset_alias(*aliases, "a", "b");
  define_revset_alias(*aliases, "b", "c");
  define_revset_alias(*aliases, "c", "a");
  // The one-argument overload calls the two-argument one. This is not recursion, because the two
  // definitions differ in their parameter count.
  define_revset_alias(*aliases, "f(x)", "f(x, x)");
  define_revset_alias(*aliases, "f(x, y)", "x | y");
  define_revset_alias(*aliases, "x", "shadowed");
  define_revset_alias(*aliases, "g(x)", "x & h");
  define_revset_alias(*aliases, "h", "x");
  define_revset_alias(*aliases, "loud", "description(foo)");
  define_revset_alias(*aliases, "at(x)", "@ | x");
  auto context = context_with(aliases);
  // Offsets count within the text where each layer was written: 4 is `a` in the user's text, while
  // the zeros point into the definitions `b`, `c` and `a`.
  EXPECT_EQ(error_chain_of("0 | a", context),
            (std::vector<std::string>{"In alias `a` @4", "In alias `b` @0", "In alias `c` @0",
                                      "Alias `a` expanded recursively @0"}));
  // Overloads of one name may use each other.
  EXPECT_EQ(lowered("f(y)", context), "Union(" + Y + ", " + Y + ")");
  // A parameter shadows a symbol alias in its own definition, but not in a symbol alias that
  // the definition uses.
  EXPECT_EQ(lowered("g(y)", context), "Intersection(" + Y + R"(, CommitRef(Symbol("shadowed"))))");
  // Warnings raised inside an alias come out wrapped.
  context.lowering.use_glob_by_default = false;
  ParseWarnings warnings;
  EXPECT_EQ(error_chain_of("loud", context, &warnings), std::vector<std::string>{"no error"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind().kind(), Kind::InAliasExpansion);
  ASSERT_NE(warnings[0].source(), nullptr);
  // Errors inside a parameter name the parameter and then the alias.
  auto no_workspace = context;
  no_workspace.lowering.workspace.reset();
  // The `@` belongs to the definition `@ | x`, not to the argument, so no parameter layer appears.
  EXPECT_EQ(
      error_chain_of("at(y)", no_workspace),
      (std::vector<std::string>{"In alias `at(x)` @0", "Cannot resolve `@` without workspace @0"}));
  // The offsets trace the argument back outwards: `f` at 0 in the user's text, `f` at 0 in `f(x,
  // x)`, `x` at 0 in `x | y`, `x` at 2 in `f(x, x)`, and finally `@` at 2 in `f(@)`.
  EXPECT_EQ(error_chain_of("f(@)", no_workspace),
            (std::vector<std::string>{
                "In alias `f(x)` @0", "In alias `f(x, y)` @0", "In function parameter `x` @0",
                "In function parameter `x` @2", "Cannot resolve `@` without workspace @2"}));
  EXPECT_EQ(lowered("f(y, z=w)", context), "error: Function `f`: Unexpected keyword arguments");
}

TEST(RevsetLoweringTest, LocalNamesBindBareIdentifiersOutsideAliases) {
  auto aliases = std::make_shared<RevsetAliasDefinitions>();
  define_revset_alias(*aliases, "uses_here", "here");
  auto context = context_with(aliases);
  // Kept in a named string because the parsed node stored in local_names borrows its characters.
  std::string bound = "x & y";
  context.local_names.emplace("here", parse_revset_program(bound));
  EXPECT_EQ(lowered("here", context), "Intersection(" + X + ", " + Y + ")");
  EXPECT_EQ(lowered("uses_here", context), R"(CommitRef(Symbol("here")))");
}

TEST(RevsetLoweringTest, LongOperatorChainsLowerWithoutRecursion) {
  constexpr int kLength = 12000;
  std::string text = "x";
  for (int i = 0; i < kLength; ++i) text += i % 3 == 2 ? "-" : i % 3 ? " ~ y" : " & x";
  // The loop repeats ` & x`, ` ~ y`, `-`, so 12000 steps give 4000 rounds and 8000 infix operators
  // nested to the left. The last `-` binds to the last `y`, which leaves a Difference at the root.
  ParseWarnings warnings;
  auto tree = parse_revset_text(warnings, text, context_with());
  std::string printed = debug_string(*tree);
  EXPECT_EQ(printed.substr(0, 11), "Difference(");
  // Printing and releasing the tree must cope with the same depth as lowering; an explicit reset
  // makes the release part of the test.
  tree.reset();
  SUCCEED();
}

}  // namespace revset_lowering_test
}  // namespace qv
