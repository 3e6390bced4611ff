// Template texts as syntax trees: precedence, literal values, calls, lambdas and patterns; the
// errors with their texts and positions; alias declarations; the depth limits.
#include "qvcli/template/template_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::cli {
namespace template_parser_test {

struct Case {
  std::string text;
  std::string tree;  // debug_string, or the rendered error
};

// Success and failure both end as a string, so one table can hold either. A row that fails
// unexpectedly shows the rendered error in place of the tree.
std::string parsed(std::string_view text) {
  try {
    return debug_string(parse_template_program(text));
  } catch (const TemplateParseError& e) {
    return e.what();
  }
}

TEST(TemplateParserTest, Trees) {
  // Mixed levels show who takes the shared operand: in a == b != c >= d the tighter >= claims c,
  // so != gets the comparison as its right operand. The two bars in || x open a lambda without
  // parameters, because no operand stands before them. An escape such as \xe9 gives the character
  // with that code, while single quotes keep backslashes as they are.
  const Case cases[] = {
      {"a || b && c",
       R"(Binary(LogicalOr, Identifier("a"), Binary(LogicalAnd, Identifier("b"), Identifier("c"))))"},
      {"a && b || c",
       R"(Binary(LogicalOr, Binary(LogicalAnd, Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"a - b - c",
       R"(Binary(Sub, Binary(Sub, Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"!a && b", R"(Binary(LogicalAnd, Unary(LogicalNot, Identifier("a")), Identifier("b")))"},
      {"-a * b", R"(Binary(Mul, Unary(Negate, Identifier("a")), Identifier("b")))"},
      {"!a == b", R"(Binary(Eq, Unary(LogicalNot, Identifier("a")), Identifier("b")))"},
      {"a + b * c",
       R"(Binary(Add, Identifier("a"), Binary(Mul, Identifier("b"), Identifier("c"))))"},
      {"a < b < c", R"(Binary(Lt, Binary(Lt, Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"a == b != c >= d",
       R"(Binary(Ne, Binary(Eq, Identifier("a"), Identifier("b")), Binary(Ge, Identifier("c"), Identifier("d"))))"},
      {"a % b / c * d <= e > f",
       R"(Binary(Gt, Binary(Le, Binary(Mul, Binary(Div, Binary(Rem, Identifier("a"), Identifier("b")), Identifier("c")), Identifier("d")), Identifier("e")), Identifier("f")))"},
      {"a ++ b || c ++ d",
       R"(Concat(Identifier("a"), Binary(LogicalOr, Identifier("b"), Identifier("c")), Identifier("d")))"},
      {"(a ++ b) ++ c", R"(Concat(Concat(Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"-x.len()", R"(Unary(Negate, MethodCall(Identifier("x"), len())))"},
      {"--1", "Unary(Negate, Unary(Negate, Integer(1)))"},
      {"a--1", R"(Binary(Sub, Identifier("a"), Unary(Negate, Integer(1))))"},
      {"x.f(1).g(y = \"s\")",
       R"(MethodCall(MethodCall(Identifier("x"), f(Integer(1))), g(y=String("s"))))"},
      {"(a ++ b).len()", R"(MethodCall(Concat(Identifier("a"), Identifier("b")), len()))"},
      {"f(a, k = 1)", R"(FunctionCall(f(Identifier("a"), k=Integer(1))))"},
      {"f()", "FunctionCall(f())"},
      {"|a, b| a ++ b", R"(Lambda(|a, b| Concat(Identifier("a"), Identifier("b"))))"},
      {"|| x", R"(Lambda(|| Identifier("x")))"},
      {"true", "Boolean(true)"},
      {"false || trueish", R"(Binary(LogicalOr, Boolean(false), Identifier("trueish")))"},
      {"0 + 10", "Binary(Add, Integer(0), Integer(10))"},
      {"9223372036854775807", "Integer(9223372036854775807)"},
      {R"("\t\r\n\0\e\x41\x7e\"\\")", R"(String("\t\r\n\0\u{1b}A~\"\\"))"},
      {R"("\xe9")", R"(String("é"))"},
      {"'C:\\dir\\n'", R"(String("C:\\dir\\n"))"},
      {"\"\"", R"(String(""))"},
      {"glob:x", R"(Pattern("glob", Identifier("x")))"},
      {"regex-i:'a b'", R"(Pattern("regex-i", String("a b")))"},
      {"exact:\"\\x41\"", R"(Pattern("exact", String("A")))"},
      {"", "Concat()"},
      {"  \n ", "Concat()"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << c.text;
}

// Each node spans its own text: operators from their first operand to their last, calls up to
// the closing parenthesis, parentheses included, whitespace around them not.
TEST(TemplateParserTest, NodeSpans) {
  using namespace template_ast;
  // Kept in a named string because the nodes and their spans refer to this text and must not
  // outlive it. The blanks at both ends and before each closing parenthesis are there to show
  // which spans leave them out.
  const std::string text = " (a ++ b ).f( x ) || -y ";
  ExpressionNode node = parse_template_program(text);
  EXPECT_EQ(node.span.text(), "(a ++ b ).f( x ) || -y");
  const auto& binary = std::get<Binary>(node.kind);
  EXPECT_EQ(binary.lhs->span.text(), "(a ++ b ).f( x )");
  const auto& method = std::get<MethodCall>(binary.lhs->kind);
  EXPECT_EQ(method.object->span.text(), "(a ++ b )");
  EXPECT_EQ(method.function->name_span.text(), "f");
  // Unlike node spans, the argument span keeps the blank before the closing parenthesis.
  EXPECT_EQ(method.function->args_span.text(), "x ");
  EXPECT_EQ(binary.rhs->span.text(), "-y");

  const std::string lambda_text = "f(|x, y| x ++ y )";
  ExpressionNode call = parse_template_program(lambda_text);
  const auto& lambda = std::get<Lambda>(std::get<FunctionCall>(call.kind).call->args.at(0).kind);
  const auto& arg = std::get<FunctionCall>(call.kind).call->args.at(0);
  // The blank after the body belongs to the call's argument list, not to the lambda.
  EXPECT_EQ(arg.span.text(), "|x, y| x ++ y");
  EXPECT_EQ(lambda.params_span.text(), "x, y");
}

TEST(TemplateParserTest, Errors) {
  // The first three rows fail in the grammar and list what was expected at one position, drawn as
  // an open marker. The others fail while the tree is built and mark the span of the offending
  // pair. The integer row is the largest 64-bit value plus one; the largest value itself parses in
  // the Trees test.
  const Case cases[] = {
      {"a b",
       " --> 1:3\n  |\n1 | a b\n  |   ^---\n  |\n  = expected <EOI>, `++`, `||`, `&&`, `==`, "
       "`!=`, `>=`, `>`, `<=`, `<`, `+`, `-`, `*`, `/`, or `%`"},
      {"f(", " --> 1:3\n  |\n1 | f(\n  |   ^---\n  |\n  = expected <identifier> or <expression>"},
      {"x +\n+ y", " --> 2:1\n  |\n2 | + y\n  | ^---\n  |\n  = expected `!`, `-`, or <primary>"},
      {"f(k = 1, x)",
       " --> 1:10\n  |\n1 | f(k = 1, x)\n  |          ^\n  |\n"
       "  = Function `f`: Positional argument follows keyword argument"},
      {"9223372036854775808",
       " --> 1:1\n  |\n1 | 9223372036854775808\n  | ^-----------------^\n  |\n"
       "  = Invalid integer literal"},
      {"|x, x| x",
       " --> 1:2\n  |\n1 | |x, x| x\n  |  ^--^\n  |\n  = Redefinition of function parameter"},
      {"|true| x", " --> 1:2\n  |\n1 | |true| x\n  |  ^--^\n  |\n  = Expected identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << c.text;

  // Looks at the fields of the error, which the rendered text alone does not prove.
  try {
    parse_template_program("a b");
    FAIL();
  } catch (const TemplateParseError& e) {
    EXPECT_EQ(e.kind().kind(), TemplateParseErrorKind::Kind::SyntaxError);
    EXPECT_EQ(e.kind().to_string(), "Syntax error");
    // An offset counted from 0, shown as column 3 in the rendered message, where columns count
    // from 1.
    EXPECT_EQ(e.located_error().start(), 2u);
    EXPECT_EQ(e.source(), nullptr);
  }
}

std::string declared(std::string_view text) {
  try {
    AliasDeclaration d = parse_template_alias_declaration(text);
    if (d.kind == AliasDeclaration::Kind::Symbol) return "symbol " + d.name;
    std::string out = "function " + d.name + "(";
    for (std::size_t i = 0; i < d.params.size(); ++i) out += (i > 0 ? ", " : "") + d.params[i];
    return out + ")";
  } catch (const TemplateParseError& e) {
    // Puts the kind's text before the rendered message so that both are compared. For an
    // Expression error the two texts agree, which is why it appears twice in the rows; a syntax
    // error shows its general text first and the expected rules after it.
    return e.kind().to_string() + "\n" + e.what();
  }
}

TEST(TemplateParserTest, AliasDeclarations) {
  // The rows also fix what is tolerated: blanks around a name, a trailing comma and an empty list
  // with a blank in it. In f(x, y, x) the equal names are not neighbours, so the row depends on
  // the duplicate check sorting first. A stray character after a complete declaration is an error,
  // not ignored.
  const Case cases[] = {
      {"  name\t", "symbol name"},
      {"f(a, b,)", "function f(a, b)"},
      {"f()", "function f()"},
      {"f( )", "function f()"},
      {"true",
       "Expected identifier\n --> 1:1\n  |\n1 | true\n  | ^--^\n  |\n  = Expected identifier"},
      {"false(x)",
       "Expected identifier\n --> 1:1\n  |\n1 | false(x)\n  | ^---^\n  |\n"
       "  = Expected identifier"},
      {"f(a, true)",
       "Expected identifier\n --> 1:6\n  |\n1 | f(a, true)\n  |      ^--^\n  |\n"
       "  = Expected identifier"},
      {"f(x, y, x)",
       "Redefinition of function parameter\n --> 1:3\n  |\n1 | f(x, y, x)\n  |   ^-----^\n"
       "  |\n  = Redefinition of function parameter"},
      {"f(a)!", "Syntax error\n --> 1:5\n  |\n1 | f(a)!\n  |     ^---\n  |\n  = expected <EOI>"},
      {"", "Syntax error\n --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected <identifier>"},
  };
  for (const auto& c : cases) EXPECT_EQ(declared(c.text), c.tree) << c.text;
}

TEST(TemplateParserTest, RenamedRules) {
  // Subtraction and negation are separate rules with the same symbol, so both must come out as the
  // same text. The rule template_ loses its trailing underscore, which is there because the plain
  // word is a C++ keyword.
  const std::pair<TemplateRule, std::string> cases[] = {
      {TemplateRule::concat_op, "`++`"},
      {TemplateRule::logical_or_op, "`||`"},
      {TemplateRule::sub_op, "`-`"},
      {TemplateRule::negate_op, "`-`"},
      {TemplateRule::pattern_kind_op, "`:`"},
      {TemplateRule::logical_not_op, "`!`"},
      {TemplateRule::EOI, "<EOI>"},
      {TemplateRule::identifier, "<identifier>"},
      {TemplateRule::template_, "<template>"},
  };
  for (const auto& [rule, name] : cases) EXPECT_EQ(rename_template_rule(rule), name);
}

// Operator chains are walked with loops; prefix operators and parentheses nest, and nest only so
// deep: a text nesting deeper fails instead of exhausting the stack.
TEST(TemplateParserTest, DepthLimits) {
  using namespace template_ast;
  std::string methods = "x";
  std::string sums = "a";
  // 50000 links lie far beyond the limit of 1000 levels, so these texts parse only because a chain
  // link does not count as nesting.
  for (int i = 0; i < 50000; ++i) {
    methods += ".f()";
    sums += " + a";
  }
  for (const std::string& text : {methods, sums}) {
    ExpressionNode node = parse_template_program(text);
    // Exercises the copy constructor on the long chain. Both trees are then destroyed at the end
    // of each pass, so the destructor is tested as well, though no line says so.
    ExpressionNode copy = node;
    EXPECT_EQ(copy.span.text(), text);
  }

  // Two limits apply: the tree builder stops at 1000 levels, the grammar at 256 of its own. Runs
  // of prefix operators get past the grammar and meet the first, while open parentheses meet the
  // second before any node exists.
  const std::string nested_message = "Expression is nested more than 1000 levels deep";
  const std::string grammar_message = "Expression is nested more than 256 levels deep";
  // An empty message means the text must parse. The x is one level and each ! adds one, so 999 of
  // them reach exactly 1000 and pass, and 1000 of them make 1001 and fail. The parentheses need no
  // closing, since the limit is met long before the end of the text.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(999, '!') + "x", ""},
      {std::string(1000, '!') + "x", nested_message},
      {std::string(20000, '-') + "x", nested_message},
      {std::string(100000, '(') + "x", grammar_message},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_template_program(text);
      // Reached only when nothing was thrown, so a row that expects an error fails here. The size
      // stands in for the text, which would be too long to print.
      EXPECT_EQ(message, "") << text.size();
    } catch (const TemplateParseError& e) {
      EXPECT_EQ(e.located_error().message(), message) << text.size();
    }
  }
}

}  // namespace template_parser_test
}  // namespace qv::cli
