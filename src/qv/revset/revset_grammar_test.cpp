/*
 * Checks the revision-set grammar by parsing small texts and comparing the outcome, rendered as
 * one line of text, with an expected string. Trees and failures share that rendering, so one table
 * can hold both. Further tests compare the identifier rule with the separate predicate, probe the
 * nesting limit, and run random texts through the grammar with and without remembered operands.
 */
#include "qv/revset/revset_grammar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "qv/core/identifier.h"
#include "qv/revset/grammar_test_util.h"

namespace qv {
namespace revset_grammar_test {

std::string_view rule_name(peg::RuleId rule) { return revset_rule_name(RevsetRule(rule)); }

// A pair without children prints as its name and quoted text, one with children as a parenthesised
// list, and an empty text is followed by its offset, as in EOI""@7. A failure prints its offset
// and the rules that were expected there.
std::string dump(RevsetRule rule, std::string_view text) {
  return testing::dump_parse_result(parse_revset_grammar(rule, text), rule_name);
}

// The tree field holds either the expected tree or, for a text that must be refused, the expected
// "error at" line.
struct Case {
  std::string_view text;
  std::string_view tree;
};

TEST(RevsetGrammarTest, ProgramTrees) {
  // An error offset is the furthest point at which a rule was tried, which can lie beyond the end
  // of the longest valid prefix. In "a::b::c" the valid part ends at 4, but string_pattern reads
  // "b:" and looks for a symbol at 5, so 5 is reported. In "a." the attempt to continue the
  // identifier after the dot happens inside an atomic rule and is not reported, so the error stays
  // at 1.
  const Case cases[] = {
      {"a-b.c+1", R"(expression(primary(identifier"a-b.c+1")) EOI""@7)"},
      {"a/b*c", R"(expression(primary(identifier"a/b*c")) EOI""@5)"},
      {"*", R"(expression(primary(identifier"*")) EOI""@1)"},
      {"\xc3\xa9", "expression(primary(identifier\"\xc3\xa9\")) EOI\"\"@2"},
      {"a-", R"(expression(primary(identifier"a") parents_op"-") EOI""@2)"},
      {"a--+",
       R"(expression(primary(identifier"a") parents_op"-" parents_op"-" children_op"+") EOI""@4)"},
      {"a^", R"(expression(primary(identifier"a") compat_parents_op"^") EOI""@2)"},
      {"::", R"(expression(dag_range_all_op"::") EOI""@2)"},
      {"..", R"(expression(range_all_op"..") EOI""@2)"},
      {"::a", R"(expression(dag_range_pre_op"::" primary(identifier"a")) EOI""@3)"},
      {"a::", R"(expression(primary(identifier"a") dag_range_post_op"::") EOI""@3)"},
      {"a..b", R"(expression(primary(identifier"a") range_op".." primary(identifier"b")) EOI""@4)"},
      // After a postfix range "+" is the infix compatibility operator, so an operand must follow.
      {"a::+",
       "error at 4: dag_range_pre_op dag_range_all_op compat_dag_range_pre_op "
       "range_pre_op range_all_op negate_op primary"},
      {"a ::b",
       "error at 2: EOI union_op intersection_op difference_op compat_add_op compat_sub_op"},
      {"f (x)",
       "error at 2: EOI union_op intersection_op difference_op compat_add_op compat_sub_op"},
      {"a::b::c", "error at 5: identifier string_literal raw_string_literal"},
      {"a.",
       "error at 1: EOI at_op pattern_kind_op parents_op children_op compat_parents_op "
       "dag_range_op "
       "dag_range_post_op compat_dag_range_op compat_dag_range_post_op range_op "
       "range_post_op union_op intersection_op difference_op compat_add_op compat_sub_op"},
      {"...",
       "error at 2: EOI union_op intersection_op difference_op compat_add_op compat_sub_op "
       "primary"},
      {"a@b@c",
       "error at 3: EOI parents_op children_op compat_parents_op dag_range_op "
       "dag_range_post_op compat_dag_range_op compat_dag_range_post_op range_op "
       "range_post_op union_op intersection_op difference_op compat_add_op compat_sub_op"},
      {"\"\\x4\"", "error at 1: string_escape string_content"},
      {"\"abc", "error at 4: string_escape string_content"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(RevsetRule::program, c.text), c.tree) << c.text;
}

// An identifier can absorb "+", as in "a-b.c+1", but a closing parenthesis cannot, so here "+" at
// offset 3 becomes the postfix operator and the "b" at 4 has nothing to join it. If "+" were left
// for compat_add_op, the text would parse.
TEST(RevsetGrammarTest, ParenthesisedOperandWithPlusTakesChildrenOperator) {
  auto result = parse_revset_grammar(RevsetRule::program, "(a)+b");
  auto* failure = std::get_if<peg::ParseFailure>(&result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->position, 4u);
}

TEST(RevsetGrammarTest, OtherEntryRules) {
  struct EntryCase {
    RevsetRule rule;
    std::string_view text;
    std::string_view tree;
  };
  // symbol_name and alias_declaration must match the whole text and allow no blanks at its ends,
  // while identifier may stop early. In "abc (x)" the missing "(" is also tried at offset 3, but
  // bare literals are not named in reports, so only EOI is listed. An empty parameter list still
  // yields a formal_parameters pair, which keeps "f()" distinct from the plain name "f".
  const EntryCase cases[] = {
      {RevsetRule::symbol_name, "main", R"(identifier"main" EOI""@4)"},
      {RevsetRule::symbol_name, "\"a b\"", R"(string_literal(string_content"a b") EOI""@5)"},
      {RevsetRule::symbol_name, "'a'", R"(raw_string_literal(raw_string_content"a") EOI""@3)"},
      {RevsetRule::symbol_name, "\"\"", R"(string_literal"""" EOI""@2)"},
      {RevsetRule::symbol_name, " a", "error at 0: identifier string_literal raw_string_literal"},
      {RevsetRule::symbol_name, "", "error at 0: identifier string_literal raw_string_literal"},
      {RevsetRule::symbol_name, "main@origin", "error at 4: EOI"},
      {RevsetRule::alias_declaration, "a", R"(strict_identifier"a" EOI""@1)"},
      {RevsetRule::alias_declaration, "a-b.c/d", R"(strict_identifier"a-b.c/d" EOI""@7)"},
      {RevsetRule::alias_declaration, "f()",
       R"(function_alias_declaration(function_name"f" formal_parameters""@2) EOI""@3)"},
      {RevsetRule::alias_declaration, "f(a, b,)",
       R"(function_alias_declaration(function_name"f" formal_parameters(strict_identifier"a" strict_identifier"b")) EOI""@8)"},
      {RevsetRule::alias_declaration, "abc (x)", "error at 3: EOI"},
      {RevsetRule::alias_declaration, " a", "error at 0: strict_identifier function_name"},
      {RevsetRule::alias_declaration, "'a'", "error at 0: strict_identifier function_name"},
      {RevsetRule::alias_declaration, "\xc3\xa9", "error at 0: strict_identifier function_name"},
      {RevsetRule::identifier, "ab cd", R"(identifier"ab")"},
      {RevsetRule::identifier, "a*b", R"(identifier"a*b")"},
      {RevsetRule::identifier, "-a", "error at 0: identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.rule, c.text), c.tree) << c.text;
}

// The grammar's identifier rule and the identifier predicate that symbol quoting uses agree.
TEST(RevsetGrammarTest, IdentifierRuleAgreesWithIdentifierPredicate) {
  const std::string_view texts[] = {"a",
                                    "a-b",
                                    "a--b",
                                    "a.",
                                    "1+2",
                                    "x y",
                                    "\xc3\xa9-\xc3\xa9",
                                    "-a",
                                    "",
                                    "a@b",
                                    "a/*",
                                    "a\xff",
                                    "\xf0\x9f\x98\x80",
                                    "a.b.c-d+e"};
  for (auto text : texts) {
    auto result = parse_revset_grammar(RevsetRule::identifier, text);
    // Zero stands for a failed parse, so the predicate must return 0 for texts such as "-a" and
    // the empty one. On success the end offset equals the length, because the match starts at 0:
    // "a--b" gives 1.
    std::size_t length = 0;
    if (auto* tree = std::get_if<peg::ParseTree>(&result)) length = tree->top_level()[0].end();
    EXPECT_EQ(length, identifier_match_length(text)) << text;
  }
}

TEST(RevsetGrammarTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  // The outermost expression counts as a level too, so kMaxNesting - 1 parentheses use the limit
  // exactly and must still parse. With more, the expression that starts after kMaxNesting
  // parentheses is one too many, which is why the failure offset is the same for both larger
  // depths. The accepted depth also relies on remembered operands, as plain backtracking takes
  // time exponential in the depth.
  for (std::size_t depth : {peg::kMaxNesting - 1, peg::kMaxNesting + 1, std::size_t{200000}}) {
    std::string text = std::string(depth, '(') + "a" + std::string(depth, ')');
    auto result = parse_revset_grammar(RevsetRule::program, text);
    auto* failure = std::get_if<peg::ParseFailure>(&result);
    if (depth < peg::kMaxNesting) {
      EXPECT_EQ(failure, nullptr) << depth;
    } else {
      ASSERT_NE(failure, nullptr) << depth;
      EXPECT_TRUE(failure->too_deep);
      EXPECT_EQ(failure->position, peg::kMaxNesting);
    }
  }
  // Function arguments are the other way to recurse. The calls are never closed, so the check on
  // too_deep shows that parsing stopped at the limit and not at a missing parenthesis.
  std::string calls;
  for (int i = 0; i < 100000; ++i) calls += "f(";
  auto result = parse_revset_grammar(RevsetRule::program, calls);
  ASSERT_TRUE(std::holds_alternative<peg::ParseFailure>(result));
  EXPECT_TRUE(std::get<peg::ParseFailure>(result).too_deep);
}

std::string describe(const peg::ParseResult& result) {
  return testing::dump_parse_result(result, rule_name);
}

// Remembering operands must not change any tree or failure report: compare with plain
// backtracking on many small texts, which plain backtracking still parses quickly.
TEST(RevsetGrammarTest, RememberedOperandsGiveTheSameResults) {
  const peg::Grammar memoized = detail::build_revset_grammar(true);
  const peg::Grammar plain = detail::build_revset_grammar(false);
  // Several tokens are deliberately incomplete, such as "f(", "k=" and a lone quote, so that the
  // random texts produce many failure reports as well as trees.
  const std::string_view tokens[] = {"a", "b-c", "(",     ")",   "f(", "::", "..",  ":",
                                     "-", "+",   "^",     "~",   "|",  "&",  ",",   "=",
                                     " ", "@",   "\"x\"", "'y'", "\"", "k=", "g()", "x:y"};
  // The fixed seed makes each run generate the same texts, so a mismatch can be reproduced.
  std::mt19937 rng(10);
  int failures = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // Joins one to ten tokens, which keeps nesting low enough for the grammar without remembered
    // operands.
    for (int n = 1 + static_cast<int>(rng() % 10); n > 0; --n)
      text += tokens[rng() % std::size(tokens)];
    // Of these three, only program reaches primary, the rule the flag changes; the other two
    // confirm that the rest is unaffected.
    for (auto rule :
         {RevsetRule::program, RevsetRule::symbol_name, RevsetRule::alias_declaration}) {
      auto id = static_cast<peg::RuleId>(rule);
      auto a = describe(peg::parse(memoized, id, text));
      auto b = describe(peg::parse(plain, id, text));
      // The counter moves only on a mismatch, thanks to the short circuit, and after ten reports
      // further mismatches are counted silently. ADD_FAILURE does not stop the test, so the loop
      // goes on.
      if (a != b && ++failures <= 10) ADD_FAILURE() << text << "\n" << a << "\n" << b;
    }
  }
}

}  // namespace revset_grammar_test
}  // namespace qv
