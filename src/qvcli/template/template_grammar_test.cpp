// The template grammar: the nodes and spans of accepted texts, the failure reports of refused ones,
// the nesting limit, and random texts checked against the shapes every node must have.
#include "qvcli/template/template_grammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "qv/revset/grammar_test_util.h"
#include "qvcli/template/template_parser.h"

namespace qv::cli {
namespace {

using R = TemplateRule;

std::string_view rule_name(peg::RuleId rule) { return template_rule_name(R(rule)); }

// Turns a parse into one string, either the tree or "error at N:" with the expected rules, so a
// table case is a single string comparison.
std::string dump(R rule, std::string_view text) {
  return testing::dump_parse_result(parse_template_grammar(rule, text), rule_name);
}

// Expected dumps: node("term", {...}) is term(...), leaf("identifier", "x") is identifier"x".
std::string node(const std::string& rule, const std::vector<std::string>& children) {
  std::string out = rule + "(";
  for (std::size_t i = 0; i < children.size(); ++i) out += (i > 0 ? " " : "") + children[i];
  return out + ")";
}
std::string leaf(const std::string& rule, const std::string& text) {
  return rule + "\"" + text + "\"";
}
// A node that matched nothing has no text to show, so the dump gives its offset: empty_at("EOI",
// 5) is EOI""@5.
std::string empty_at(const std::string& rule, std::size_t at) {
  return rule + "\"\"@" + std::to_string(at);
}
// The primary comes first, then the method calls in text order: "x.f()" gives a term of
// primary(identifier"x") followed by the function node.
std::string term(const std::string& primary_child, const std::vector<std::string>& calls = {}) {
  std::vector<std::string> children{node("primary", {primary_child})};
  children.insert(children.end(), calls.begin(), calls.end());
  return node("term", children);
}
std::string id_term(const std::string& name) { return term(leaf("identifier", name)); }
std::string int_term(const std::string& digits) { return term(leaf("integer_literal", digits)); }
// A template of one expression, and a whole program of it.
std::string tmpl(const std::vector<std::string>& expression) {
  return node("template", {node("expression", expression)});
}
// `end` is the length of the text, where EOI stands even when blanks come before it.
std::string program(const std::vector<std::string>& expression, std::size_t end) {
  return tmpl(expression) + " " + empty_at("EOI", end);
}
// `args_at` matters only without arguments, when function_arguments is an empty node shown by its
// offset. That offset comes after skipped whitespace: in "x . f ( )" the "(" is at 6 and the blank
// at 7 is skipped, so it is 8.
std::string call(const std::string& name, std::size_t args_at,
                 const std::vector<std::string>& args = {}) {
  return node("function",
              {leaf("identifier", name), args.empty() ? empty_at("function_arguments", args_at)
                                                      : node("function_arguments", args)});
}

// What may follow a complete operand, in the order of TemplateRule because reports are sorted by
// value. The "." before a method call is absent, being a plain literal and not a rule.
const std::string kAfterOperand =
    "EOI concat_op logical_or_op logical_and_op eq_op ne_op ge_op gt_op le_op lt_op add_op "
    "sub_op mul_op div_op rem_op";

struct Case {
  std::string text;
  std::string tree;
};

// Each text runs as a whole program, so the accepted trees end in EOI and unread text counts as a
// failure.
TEST(TemplateGrammarTest, ProgramTrees) {
  const std::string pattern_kind = leaf("pattern_kind_op", ":");
  // "a--1" gives sub_op then negate_op, because after an infix operator the grammar accepts prefix
  // operators again; "a + + b" fails at 4, since "+" is no prefix operator. "01" fails at 1, as a
  // number starting with zero ends there. "glob :x" fails at 5 because the kind and the ":" must
  // touch: "glob" is then read as an identifier with nothing valid after it. In "glob:a-b" the
  // pattern's value ends at "a" and the rest is a subtraction.
  const Case cases[] = {
      {"", empty_at("EOI", 0)},
      {" \t\r\n\f", empty_at("EOI", 5)},
      {"\xc3\xa9", "error at 0: EOI expression"},
      {"a b", "error at 2: " + kAfterOperand},
      {"f(", "error at 2: identifier expression"},
      {"a ++ b || c",
       node("template",
            {node("expression", {id_term("a")}), leaf("concat_op", "++"),
             node("expression", {id_term("b"), leaf("logical_or_op", "||"), id_term("c")})}) +
           " " + empty_at("EOI", 11)},
      {"a + + b", "error at 4: logical_not_op negate_op primary"},
      {"x.f()", program({term(leaf("identifier", "x"), {call("f", 4)})}, 5)},
      {"x . f ( )", program({term(leaf("identifier", "x"), {call("f", 8)})}, 9)},
      {"x.f", "error at 2: function"},
      {"f (x)", program({term(call("f", 0, {tmpl({id_term("x")})}))}, 5)},
      {"(a ++ b).len()",
       program({term(node("template", {node("expression", {id_term("a")}), leaf("concat_op", "++"),
                                       node("expression", {id_term("b")})}),
                     {call("len", 13)})},
               14)},
      {"f(a, b,)", program({term(call("f", 0, {tmpl({id_term("a")}), tmpl({id_term("b")})}))}, 8)},
      {"f(,)", "error at 2: identifier expression"},
      {"f(x = 1)", program({term(call("f", 0,
                                      {node("keyword_argument",
                                            {leaf("identifier", "x"), tmpl({int_term("1")})})}))},
                           8)},
      {"f(x == 1)",
       program({term(call("f", 0, {tmpl({id_term("x"), leaf("eq_op", "=="), int_term("1")})}))},
               9)},
      {"|| x",
       program({term(node("lambda", {empty_at("formal_parameters", 1), tmpl({id_term("x")})}))},
               4)},
      {"|a, b,| a",
       program({term(node("lambda", {node("formal_parameters",
                                          {leaf("identifier", "a"), leaf("identifier", "b")}),
                                     tmpl({id_term("a")})}))},
               9)},
      {"a || b", program({id_term("a"), leaf("logical_or_op", "||"), id_term("b")}, 6)},
      {"-1", program({leaf("negate_op", "-"), int_term("1")}, 2)},
      {"--1", program({leaf("negate_op", "-"), leaf("negate_op", "-"), int_term("1")}, 3)},
      {"!-x", program({leaf("logical_not_op", "!"), leaf("negate_op", "-"), id_term("x")}, 3)},
      {"a--1",
       program({id_term("a"), leaf("sub_op", "-"), leaf("negate_op", "-"), int_term("1")}, 4)},
      {"-x.len()",
       program({leaf("negate_op", "-"), term(leaf("identifier", "x"), {call("len", 7)})}, 8)},
      {"a >= b > c",
       program({id_term("a"), leaf("ge_op", ">="), id_term("b"), leaf("gt_op", ">"), id_term("c")},
               10)},
      {"0", program({int_term("0")}, 1)},
      {"10", program({int_term("10")}, 2)},
      {"01", "error at 1: " + kAfterOperand},
      {"1.5", "error at 2: identifier"},
      {"true", program({id_term("true")}, 4)},
      {R"("\x41")", program({term(node("string_literal", {leaf("string_escape", R"(\x41)")}))}, 6)},
      {R"("a\n")", program({term(node("string_literal", {leaf("string_content", "a"),
                                                         leaf("string_escape", R"(\n)")}))},
                           5)},
      {R"("\x4g")", "error at 1: string_escape string_content"},
      {R"("\q")", "error at 1: string_escape string_content"},
      {R"("\T")", "error at 1: string_escape string_content"},
      {"\"ab", "error at 3: string_escape string_content"},
      {"'C:\\dir'",
       program({term(node("raw_string_literal", {leaf("raw_string_content", "C:\\dir")}))}, 8)},
      {"\"a\nb\" ++ 'c\nd'",
       node("template",
            {node("expression", {term(node("string_literal", {leaf("string_content", "a\nb")}))}),
             leaf("concat_op", "++"),
             node("expression",
                  {term(node("raw_string_literal", {leaf("raw_string_content", "c\nd")}))})}) +
           " " + empty_at("EOI", 14)},
      {"glob:x", program({term(node("string_pattern", {leaf("string_pattern_identifier", "glob"),
                                                       pattern_kind, leaf("identifier", "x")}))},
                         6)},
      {"glob:'a'",
       program({term(node("string_pattern",
                          {leaf("string_pattern_identifier", "glob"), pattern_kind,
                           node("raw_string_literal", {leaf("raw_string_content", "a")})}))},
               8)},
      {"glob:\"a\"", program({term(node("string_pattern",
                                        {leaf("string_pattern_identifier", "glob"), pattern_kind,
                                         node("string_literal", {leaf("string_content", "a")})}))},
                             8)},
      {"glob :x", "error at 5: " + kAfterOperand},
      {"glob: x", "error at 5: string_literal raw_string_literal identifier"},
      {"a-b:c", program({term(node("string_pattern", {leaf("string_pattern_identifier", "a-b"),
                                                      pattern_kind, leaf("identifier", "c")}))},
                        5)},
      {"a-b", program({id_term("a"), leaf("sub_op", "-"), id_term("b")}, 3)},
      {"glob:a-b", program({term(node("string_pattern", {leaf("string_pattern_identifier", "glob"),
                                                         pattern_kind, leaf("identifier", "a")})),
                            leaf("sub_op", "-"), id_term("b")},
                           8)},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(R::program, c.text), c.tree) << c.text;
}

// A declaration is a bare name or a name with parameters. The function form is tried first, yet
// its failure isn't what gets reported for "name(a b)": the fallback reads just "name", and EOI is
// expected at 4. Unlike a program, a declaration may not be empty.
TEST(TemplateGrammarTest, AliasDeclarations) {
  const Case cases[] = {
      {"name", R"(identifier"name" EOI""@4)"},
      {"name()", R"(function_alias_declaration(identifier"name" formal_parameters""@5) EOI""@6)"},
      {"name(a, b)",
       R"(function_alias_declaration(identifier"name" formal_parameters(identifier"a" identifier"b")) EOI""@10)"},
      {"name(a,)",
       R"(function_alias_declaration(identifier"name" formal_parameters(identifier"a")) EOI""@8)"},
      {"  name  ", R"(identifier"name" EOI""@8)"},
      {"name(a b)", "error at 4: EOI"},
      {"1name", "error at 0: identifier"},
      {"", "error at 0: identifier"},
      {"name x", "error at 5: EOI"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(R::alias_declaration, c.text), c.tree) << c.text;
}

// A rule whose definition ends in a repetition or an option spans the whitespace after its last
// match; an atomic or parenthesised one does not.
TEST(TemplateGrammarTest, SpansIncludeTrailingWhitespaceOfRepetitions) {
  struct SpanCase {
    std::string text;
    std::vector<std::string> spans;  // rule@start-end of every node, depth first
  };
  // In "x " the term skips the blank while looking for a "." call, finds none and keeps it, so
  // term, expression and template end at 2 but primary ends at 1. In "f(k = a )" the blank at 7
  // ends up in the value's template, and through it in keyword_argument and function_arguments,
  // all ending at 8. In "(|x| y )" the inner primary does include the blank, because its lambda
  // ends in a template.
  const SpanCase cases[] = {
      {"x ",
       {"template@0-2", "expression@0-2", "term@0-2", "primary@0-1", "identifier@0-1", "EOI@2-2"}},
      {"f(k = a )",
       {"template@0-9", "expression@0-9", "term@0-9", "primary@0-9", "function@0-9",
        "identifier@0-1", "function_arguments@2-8", "keyword_argument@2-8", "identifier@2-3",
        "template@6-8", "expression@6-8", "term@6-8", "primary@6-7", "identifier@6-7", "EOI@9-9"}},
      {"(|x| y )",
       {"template@0-8", "expression@0-8", "term@0-8", "primary@0-8", "template@1-7",
        "expression@1-7", "term@1-7", "primary@1-7", "lambda@1-7", "formal_parameters@2-3",
        "identifier@2-3", "template@5-7", "expression@5-7", "term@5-7", "primary@5-6",
        "identifier@5-6", "EOI@8-8"}},
  };
  for (const auto& c : cases) {
    auto result = parse_template_grammar(R::program, c.text);
    // std::get below would throw on a failure, so the test has to stop here.
    ASSERT_TRUE(std::holds_alternative<peg::ParseTree>(result)) << c.text;
    std::vector<std::string> spans;
    std::vector<peg::Pair> stack;
    auto top = std::get<peg::ParseTree>(result).top_level();
    // The stack gives back the last node pushed, so top-level nodes and children are pushed in
    // reverse; the spans then come out parent first and left to right.
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
      peg::Pair p = stack.back();
      stack.pop_back();
      spans.push_back(std::string(template_rule_name(template_rule_of(p))) + "@" +
                      std::to_string(p.start()) + "-" + std::to_string(p.end()));
      for (std::size_t i = p.child_count(); i > 0; --i) stack.push_back(p.child(i - 1));
    }
    EXPECT_EQ(spans, c.spans) << c.text;
  }
}

TEST(TemplateGrammarTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  // The outermost template counts as one level, so kMaxNesting - 1 parentheses make exactly
  // kMaxNesting nested templates and pass, while one more pair is refused. The depth of 200000
  // shows that the limit is met before recursion uses up the stack.
  for (std::size_t depth : {peg::kMaxNesting - 1, peg::kMaxNesting, std::size_t{200000}}) {
    std::string text = std::string(depth, '(') + "a" + std::string(depth, ')');
    auto result = parse_template_grammar(R::program, text);
    auto* failure = std::get_if<peg::ParseFailure>(&result);
    if (depth < peg::kMaxNesting) {
      EXPECT_EQ(failure, nullptr) << depth;
    } else {
      ASSERT_NE(failure, nullptr) << depth;
      // The flag tells this from an ordinary syntax error, which the text can't cause, its
      // parentheses being balanced.
      EXPECT_TRUE(failure->too_deep);
    }
  }
  // The other ways back into a template: call arguments, lambda bodies and keyword values. The
  // openings are never closed, so the check of too_deep makes sure that the limit stopped the
  // parse and not the missing ")".
  for (std::string_view opening : {"f(", "|x| f(", "f(k = "}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += opening;
    auto result = parse_template_grammar(R::program, text);
    ASSERT_TRUE(std::holds_alternative<peg::ParseFailure>(result)) << opening;
    EXPECT_TRUE(std::get<peg::ParseFailure>(result).too_deep) << opening;
  }
}

// The rules each node may hold as children, from the shapes the parser relies on.
const std::map<R, std::set<R>>& allowed_children() {
  // Silent rules such as prefix_ops, infix_ops and argument leave no node, so they don't appear
  // here and their parts are listed under the enclosing rule: an expression holds the operators
  // and terms directly. A rule without an entry must be a leaf.
  static const std::map<R, std::set<R>> table = [] {
    const std::set<R> infix = {R::logical_or_op, R::logical_and_op, R::eq_op, R::ne_op,  R::ge_op,
                               R::gt_op,         R::le_op,          R::lt_op, R::add_op, R::sub_op,
                               R::mul_op,        R::div_op,         R::rem_op};
    // The table says which children may occur, not their order or number, so prefix and infix
    // operators can share one set.
    std::set<R> expression = infix;
    expression.insert({R::logical_not_op, R::negate_op, R::term});
    return std::map<R, std::set<R>>{
        {R::string_literal, {R::string_content, R::string_escape}},
        {R::raw_string_literal, {R::raw_string_content}},
        {R::string_pattern,
         {R::string_pattern_identifier, R::pattern_kind_op, R::identifier, R::string_literal,
          R::raw_string_literal}},
        {R::primary,
         {R::template_, R::function, R::lambda, R::string_pattern, R::identifier, R::string_literal,
          R::raw_string_literal, R::integer_literal}},
        {R::term, {R::primary, R::function}},
        {R::expression, expression},
        {R::template_, {R::expression, R::concat_op}},
        {R::function, {R::identifier, R::function_arguments}},
        {R::function_arguments, {R::keyword_argument, R::template_}},
        {R::keyword_argument, {R::identifier, R::template_}},
        {R::lambda, {R::formal_parameters, R::template_}},
        {R::formal_parameters, {R::identifier}},
        {R::function_alias_declaration, {R::identifier, R::formal_parameters}},
    };
  }();
  return table;
}

// Children lie inside their node, in order and apart; each is of a rule its node may hold.
void check_shape(const peg::Pair& p, std::string_view text, int& problems) {
  // Counts each problem but reports only the first ten across the whole run, as the counter is
  // passed by reference; one broken rule could otherwise flood the output.
  auto fail = [&](const std::string& what) {
    if (++problems <= 10) ADD_FAILURE() << what << " in " << text;
  };
  const auto& table = allowed_children();
  auto allowed = table.find(template_rule_of(p));
  // End of the previous child, at first the start of the node. Gaps are allowed, since literals
  // and whitespace leave no nodes, but overlap or wrong order isn't. For "f(x)" the identifier is
  // 0-1 and function_arguments 2-3, with the "(" between them.
  std::size_t at = p.start();
  for (const auto& child : p.children()) {
    if (allowed == table.end() || !allowed->second.count(template_rule_of(child))) {
      fail(std::string(template_rule_name(template_rule_of(child))) + " under " +
           std::string(template_rule_name(template_rule_of(p))));
    }
    if (child.start() < at || child.end() > p.end()) fail("child span outside its node");
    at = child.end();
    check_shape(child, text, problems);
  }
}

// Random texts of template tokens: every parse either fails with a sorted report inside the text
// or gives nodes of the expected shapes covering the whole text, and building the syntax tree of
// an accepted program fails, if at all, with a template error only.
TEST(TemplateGrammarTest, RandomTextsGiveWellShapedResults) {
  // Besides whole tokens, the list has pieces such as an opening quote, an escape cut short and
  // "f(", so that joining them gives valid texts as well as many kinds of broken ones.
  const std::string_view tokens[] = {
      "a",  "b1", "_x", "true", "f(", "(",     ")",    ",",  ".",   "g()", "|",
      "||", "&&", "==", "!=",   ">=", ">",     "<=",   "<",  "+",   "-",   "*",
      "/",  "%",  "!",  "++",   ":",  "=",     " ",    "\n", "\"s", "\"",  "\\x4",
      "'r", "'",  "0",  "12",   "01", "glob:", "k = ", "\\", "x-y", ".f()"};
  // A fixed seed, and plain remainders in place of library distributions, give the same texts on
  // each run and standard library, so a failure can be repeated.
  std::mt19937 rng(58);
  int problems = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n)
      text += tokens[rng() % std::size(tokens)];
    for (auto rule : {R::program, R::alias_declaration}) {
      auto result = parse_template_grammar(rule, text);
      if (auto* failure = std::get_if<peg::ParseFailure>(&result)) {
        // Strictly ascending: sorted, and no two neighbours equal, which for a sorted list rules
        // out duplicates.
        bool sorted = std::is_sorted(failure->expected.begin(), failure->expected.end()) &&
                      std::adjacent_find(failure->expected.begin(), failure->expected.end()) ==
                          failure->expected.end();
        // A position equal to the size is fine, as a text can end too early. The few levels that
        // twelve tokens can open have to stay within the nesting limit, so too_deep counts as a
        // problem here.
        if (failure->position > text.size() || failure->expected.empty() || !sorted ||
            !failure->unexpected.empty() || failure->too_deep) {
          if (++problems <= 10) ADD_FAILURE() << "bad report for " << text;
        }
        continue;
      }
      auto top = std::get<peg::ParseTree>(result).top_level();
      // Both entry rules end in EOI, so it is the last top-level node, and its start at the end of
      // the text proves that nothing was left unread.
      if (top.empty() || template_rule_of(top.back()) != R::EOI ||
          top.back().start() != text.size()) {
        if (++problems <= 10) ADD_FAILURE() << "no EOI at the end of " << text;
        continue;
      }
      for (const auto& p : top) check_shape(p, text, problems);
      // An alias declaration isn't a program, so the tree builder gets only texts accepted as one.
      if (rule != R::program) continue;
      // TemplateParseError is an allowed outcome; any other exception leaves the test body and
      // fails it.
      try {
        parse_template_program(text);
      } catch (const TemplateParseError&) {
      }
    }
  }
}

}  // namespace
}  // namespace qv::cli
