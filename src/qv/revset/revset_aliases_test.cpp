/*
 * Checks revset alias definition and expansion end to end: a small table is built, a revset is
 * parsed and expanded against it, and the result is compared as debug text or as a flattened chain
 * of errors. Spans in those chains are zero-based and count within the text the error arose in,
 * which is the user's input for an outer use and an alias's definition for anything found inside
 * it. The later tests cover the limits on depth and size, and the reporting of errors and warnings
 * for nodes that came out of an alias.
 */
#include "qv/revset/revset_aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/revset/remote_ref_arguments.h"

namespace qv {
namespace {

using Kind = RevsetParseErrorCause::Kind;

// Entries are defined in list order, so a later one replaces an earlier one with the same name and
// parameter count. A declaration that does not parse throws out of the helper and fails the test.
RevsetAliasDefinitions table_of(
    std::initializer_list<std::pair<std::string_view, std::string>> entries) {
  RevsetAliasDefinitions table;
  for (const auto& [decl, def] : entries) define_revset_alias(table, decl, def);
  return table;
}

std::string expand(const RevsetAliasDefinitions& table, std::string_view text) {
  return debug_string(expand_revset_aliases(parse_revset_program(text), table));
}

// The error chain, outermost first: "kind text @ span text" per error.
std::vector<std::string> chain_of(const std::exception& top) {
  std::vector<std::string> out;
  const std::exception* e = &top;
  while (e != nullptr) {
    // An error of another type has no span and ends the walk with its plain message; its own
    // causes are not followed.
    auto* r = dynamic_cast<const RevsetParseError*>(e);
    if (r == nullptr) {
      out.push_back(e->what());
      break;
    }
    std::string span_text;
    const auto& located = r->located_error();
    // An error that has only a position and no end prints as an empty span, so position 2 shows as
    // `@2-2`.
    out.push_back(r->kind().to_string() + " @" + std::to_string(located.start()) + "-" +
                  std::to_string(located.end().value_or(located.start())));
    e = r->source();
  }
  return out;
}

// Parsing happens inside the try as well, so a syntax error in `text` itself also comes back as a
// chain. The placeholder for success matches none of the expected chains, so an expansion that
// wrongly succeeds shows up as a plain mismatch.
std::vector<std::string> expand_error(const RevsetAliasDefinitions& table, std::string_view text) {
  try {
    expand_revset_aliases(parse_revset_program(text), table);
  } catch (const RevsetParseError& e) {
    return chain_of(e);
  }
  return {"no error"};
}

TEST(RevsetAliasesTest, SymbolAndFunctionAliasesAreSeparate) {
  auto table = table_of({{"x", "a"}, {"x()", "b"}});
  // The table keeps `x` and `x()` side by side; neither definition replaces the other although the
  // name is the same.
  EXPECT_EQ(
      expand(table, "x | x()"),
      R"t(UnionAll(AliasExpanded("x", Identifier("a")), AliasExpanded("x()", Identifier("b"))))t");
  auto node = expand_revset_aliases(parse_revset_program("  x"), table);
  // The two leading spaces tell the sources apart: the use of `x` starts at 2, while the
  // definition `a` starts at 0 in its own text.
  EXPECT_EQ(node.span.start, 2u);  // the usage's span
}

TEST(RevsetAliasesTest, LaterDefinitionsReplaceOverloadsOfTheSameCount) {
  // The first two entries both take one parameter and differ only in its name. The `f(b)` in the
  // expected output therefore shows which one survived, and the two-parameter overload stays
  // untouched.
  auto table = table_of({{"f(a)", "a"}, {"f(b)", "b | c"}, {"f(a, b)", "a & b"}});
  EXPECT_EQ(
      expand(table, "f(x)"),
      R"t(AliasExpanded("f(b)", UnionAll(AliasExpanded("b", Identifier("x")), Identifier("c"))))t");
  EXPECT_EQ(
      expand(table, "f(x, y)"),
      R"t(AliasExpanded("f(a, b)", Binary(Intersection, AliasExpanded("a", Identifier("x")), AliasExpanded("b", Identifier("y")))))t");
  auto lookup = table.find_function_alias("f", 1);
  ASSERT_TRUE(std::holds_alternative<FunctionAliasMatch>(lookup));
  EXPECT_EQ(std::get<FunctionAliasMatch>(lookup).definition, "b | c");
  EXPECT_TRUE(std::holds_alternative<NoFunctionAlias>(table.find_function_alias("g", 1)));
  // A known name with the wrong count is a different answer from an unknown name. The first leads
  // to an argument error, while the second leaves the call as an ordinary function.
  EXPECT_TRUE(std::holds_alternative<NoMatchingOverload>(table.find_function_alias("f", 3)));
}

TEST(RevsetAliasesTest, ParametersHideSymbolAliasesOnlyInTheirOwnDefinition) {
  auto table =
      table_of({{"x", "sym"}, {"x()", "fun"}, {"f(x)", "x | x()"}, {"g(x)", "s"}, {"s", "x"}});
  // Inside `f(x)` the name `x` gives the argument `y`, but `x()` still gives `fun`: a parameter
  // hides the symbol alias and not the function alias of the same name.
  EXPECT_EQ(
      expand(table, "f(y)"),
      R"t(AliasExpanded("f(x)", UnionAll(AliasExpanded("x", Identifier("y")), AliasExpanded("x()", Identifier("fun")))))t");
  // Inside s, reached from g, the name x is the symbol alias again, not g's parameter.
  EXPECT_EQ(
      expand(table, "g(y)"),
      R"t(AliasExpanded("g(x)", AliasExpanded("s", AliasExpanded("x", Identifier("sym")))))t");
  // Arguments are expanded before they are bound; calls that are no aliases keep their names.
  EXPECT_EQ(
      expand(table, "h(x, k=x())"),
      R"t(FunctionCall(h, AliasExpanded("x", Identifier("sym")), k=AliasExpanded("x()", Identifier("fun"))))t");
}

TEST(RevsetAliasesTest, CallErrors) {
  // The overload sets differ in shape on purpose: `r` takes 1, 2 or 3 arguments, which is reported
  // as a range, while `gap` takes 0 or 2, which is reported as a list because 1 is missing.
  auto table = table_of({{"one(a)", "a"},
                         {"r(a)", "a"},
                         {"r(a, b)", "a"},
                         {"r(a, b, c)", "a"},
                         {"gap()", "x"},
                         {"gap(a, b)", "a"},
                         {"outer", "one(one())"}});
  struct Case {
    std::string_view text;
    std::vector<std::string> chain;
  };
  // Spans show what each error points at. Too few arguments in `one()` give the empty place
  // between the parentheses, 4-4. Unexpected keywords in `one(x, k=y, j=z)` give one span from the
  // first to the last of them, 7-15.
  const Case cases[] = {
      {"one()", {"Function `one`: Expected 1 arguments @4-4"}},
      {"r()", {"Function `r`: Expected 1 to 3 arguments @2-2"}},
      {"gap(x)", {"Function `gap`: Expected 0, 2 arguments @4-5"}},
      {"one(a=x)", {"Function `one`: Unexpected keyword arguments @4-7"}},
      {"one(x, k=y, j=z)", {"Function `one`: Unexpected keyword arguments @7-15"}},
      // An argument's error is not wrapped for the alias being called ...
      {"one(one())", {"Function `one`: Expected 1 arguments @8-8"}},
      // ... but aliases around the call wrap it.
      {"outer", {"In alias `outer` @0-5", "Function `one`: Expected 1 arguments @8-8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_error(table, c.text), c.chain) << c.text;
}

TEST(RevsetAliasesTest, Recursion) {
  // Recursion is judged by the whole declaration: `o(a)` calls the two-parameter `o` and must
  // pass, while `p(x)` and `q(x)` call each other and must fail although their names differ.
  auto table = table_of({{"A", "B"},
                         {"B", "A"},
                         {"self", "self"},
                         {"f(x)", "f(x)"},
                         {"p(x)", "q(x)"},
                         {"q(x)", "p(x)"},
                         {"o(a)", "o(a, a)"},
                         {"o(a, b)", "a | b"},
                         {"twice", "self2 | self2"},
                         {"self2", "z"}});
  struct Case {
    std::string_view text;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {"x | A", {"In alias `A` @4-5", "In alias `B` @0-1", "Alias `A` expanded recursively @0-1"}},
      {"self", {"In alias `self` @0-4", "Alias `self` expanded recursively @0-4"}},
      {"f(y)", {"In alias `f(x)` @0-4", "Alias `f(x)` expanded recursively @0-4"}},
      {"p(y)",
       {"In alias `p(x)` @0-4", "In alias `q(x)` @0-4", "Alias `p(x)` expanded recursively @0-4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_error(table, c.text), c.chain) << c.text;
  // The spans of the chain point into the texts they came from.
  try {
    expand_revset_aliases(parse_revset_program("x | A"), table);
    ADD_FAILURE();
  } catch (const RevsetParseError& e) {
    // The chain has three links: `e` is the entry into `A`, its source the entry into `B`, and the
    // source of that the refused second use of `A`, found in the definition of `B`.
    auto* b = dynamic_cast<const RevsetParseError*>(e.source());
    ASSERT_NE(b, nullptr);
    auto* a = dynamic_cast<const RevsetParseError*>(b->source());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->located_error().line(), 1u);
    EXPECT_EQ(a->kind().kind(), Kind::RecursiveAlias);
    EXPECT_EQ(e.kind().kind(), Kind::InAliasExpansion);
  }
  // Different overloads of one name, and sibling uses, are no recursion.
  EXPECT_EQ(
      expand(table, "o(y)"),
      R"t(AliasExpanded("o(a)", AliasExpanded("o(a, b)", UnionAll(AliasExpanded("a", AliasExpanded("a", Identifier("y"))), AliasExpanded("b", AliasExpanded("a", Identifier("y")))))))t");
  // The first `self2` is finished before the second one starts. Only aliases still being expanded
  // count, so a record of every alias ever seen would wrongly refuse this.
  EXPECT_EQ(
      expand(table, "twice"),
      R"t(AliasExpanded("twice", UnionAll(AliasExpanded("self2", Identifier("z")), AliasExpanded("self2", Identifier("z")))))t");
}

TEST(RevsetAliasesTest, DefinitionsAreParsedOnUse) {
  RevsetAliasDefinitions table;
  define_revset_alias(table, "bad", "a(");  // accepted now, reported when used
  // The outer span is the use of `bad` in the user's text. The inner one is offset 2 in the
  // definition `a(`, its very end, where an argument or a closing parenthesis is still due.
  auto chain = expand_error(table, "x & bad");
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "In alias `bad` @4-7");
  EXPECT_EQ(chain[1], "Syntax error @2-2");
  // Unlike definitions, declarations are parsed at once: a repeated parameter name and a space
  // before the parenthesis are both refused.
  EXPECT_THROW(define_revset_alias(table, "f(a, a)", "a"), RevsetParseError);
  EXPECT_THROW(define_revset_alias(table, "f (a)", "a"), RevsetParseError);
  // If only the one-parameter declaration had slipped in, the lookup would answer that no overload
  // matches. An unknown name proves that neither refused entry reached the table.
  EXPECT_TRUE(std::holds_alternative<NoFunctionAlias>(table.find_function_alias("f", 2)));
}

TEST(RevsetAliasesTest, ExpansionDepthIsBounded) {
  // Each alias nests the next one a few levels deeper; together they pass the tree limit.
  RevsetAliasDefinitions table;
  // Each definition puts 200 prefix operators in front of the next alias, so ten of them stack up
  // 2000 levels. `a10` is not defined, so without a limit the expansion would end there normally
  // and no error would be raised.
  std::string wrap(200, '~');
  for (int i = 0; i < 10; ++i) {
    define_revset_alias(table, "a" + std::to_string(i), wrap + "a" + std::to_string(i + 1));
  }
  auto chain = expand_error(table, "a0");
  ASSERT_FALSE(chain.empty());
  EXPECT_NE(chain.back().find("nested more than"), std::string::npos) << chain.back();
}

TEST(RevsetAliasesTest, ExpansionSizeIsBounded) {
  // Each alias uses the next one twice: expanded in full, b0 would have 2^31 leaves.
  RevsetAliasDefinitions symbols;
  // Thirty aliases double in turn, so `b30` would be used 2^30 times. No alias recurs, which
  // leaves the size limit as the thing that has to stop this.
  for (int i = 0; i < 30; ++i) {
    std::string next = "b" + std::to_string(i + 1);
    define_revset_alias(symbols, "b" + std::to_string(i), next + " | " + next);
  }
  define_revset_alias(symbols, "b30", "x");
  auto chain = expand_error(symbols, "b0");
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain.front(), "In alias `b0` @0-2");
  // The expected text is 55 characters long; the cut drops whatever follows it, such as the span
  // that chain_of appends.
  EXPECT_EQ(chain.back().substr(0, 55), "Alias expansion makes more than 100000 expression nodes");

  // The same through the parameters of a function alias, each argument used twice.
  auto functions = table_of({{"f(x)", "x | x"}});
  std::string nested = "a";
  // Builds thirty nested calls, `f(f(...f(a)...))`. Arguments are expanded before they are bound,
  // so the copies double from the innermost call outwards.
  for (int i = 0; i < 30; ++i) nested = "f(" + nested + ")";
  chain = expand_error(functions, nested);
  EXPECT_EQ(chain.back().substr(0, 55), "Alias expansion makes more than 100000 expression nodes");

  // A large alias used once stays within the budget, and text outside aliases is not counted.
  std::string big = "x";
  // One use of `big` makes 10001 operands and 10000 operators, well below 100000 nodes. The chain
  // is also far longer than the 2000 levels refused above, so the length of an operator chain must
  // not count as nesting depth.
  for (int i = 0; i < 10000; ++i) big += " & x";
  auto table = table_of({{"big", big}});
  EXPECT_NO_THROW(expand_revset_aliases(parse_revset_program("big | " + big + " | " + big), table));
}

TEST(RevsetAliasesTest, ErrorsThroughAParameterNameEveryAlias) {
  auto table = table_of({{"mine(x)", "remote_bookmarks(x)"}});
  // Expansion itself succeeds here, since `a::b` is a valid revset. It fails only later, when the
  // argument is read as a string expression, and by then the alias names must come from the
  // wrappers in the tree.
  auto node = expand_revset_aliases(parse_revset_program("mine(a::b)"), table);
  ParseWarnings warnings;
  RevsetLoweringContext context;
  try {
    check_revset_through_aliases(
        node, warnings, [&](const revset::ExpressionNode& inner, ParseWarnings& w) {
          // The callback gets the node beneath the alias wrapper, here the call to
          // `remote_bookmarks`. For another kind of node std::get would throw
          // std::bad_variant_access, which the handler below does not catch.
          const auto& call = *std::get<revset::FunctionCall>(inner.kind).call;
          return parse_remote_ref_arguments(w, call, context);
        });
    ADD_FAILURE();
  } catch (const RevsetParseError& e) {
    // The spans alternate between texts: 0-10 is the whole call as typed, 17-18 is `x` in
    // `remote_bookmarks(x)`, and 5-9 is `a::b` back in the typed text.
    EXPECT_EQ(chain_of(e), (std::vector<std::string>{"In alias `mine(x)` @0-10",
                                                     "In function parameter `x` @17-18",
                                                     "Invalid string expression @5-9"}));
  }
  // Warnings raised inside are wrapped the same way and appended.
  context.use_glob_by_default = false;
  auto ok = expand_revset_aliases(parse_revset_program("mine(main)"), table);
  check_revset_through_aliases(ok, warnings,
                               [&](const revset::ExpressionNode& inner, ParseWarnings& w) {
                                 return parse_remote_ref_arguments(
                                     w, *std::get<revset::FunctionCall>(inner.kind).call, context);
                               });
  // The failed check above used the same list, so a count of one also shows that it left no
  // warning behind.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(chain_of(warnings[0]),
            (std::vector<std::string>{
                "In alias `mine(x)` @0-10", "In function parameter `x` @17-18",
                "ui.revsets-use-glob-by-default=false will be removed in a future release @5-9"}));
}

}  // namespace
}  // namespace qv
