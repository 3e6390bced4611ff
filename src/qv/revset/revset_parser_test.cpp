/*
 * Runs short revset texts through the parser and compares the tree, the source spans or the error
 * with expected values. A tree is compared as its debug string, so one line of text stands for a
 * whole nested structure. Failing parses go through a helper that hands back the caught error,
 * whose kind, position and rendered message are then examined. The later tests build very long or
 * deeply nested texts, and a text just over the length limit, to pin down where the parser refuses
 * its input.
 */
#include "qv/revset/revset_parser.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "qv/core/symbol_quote.h"
#include "qv/revset/expression_depth.h"
#include "qv/revset/fileset_parser.h"
#include "qv/revset/peg_parser.h"

namespace qv {
namespace revset_parser_test {

using Kind = RevsetParseErrorCause::Kind;

// Gives a string for success and failure alike, so a table case that unexpectedly fails to parse
// shows the error's reason in the comparison instead of ending the whole loop.
std::string tree(std::string_view text) {
  try {
    return debug_string(parse_revset_program(text));
  } catch (const RevsetParseError& e) {
    return "error: " + e.kind().to_string();
  }
}

// Hands back a copy of the error, so callers can look at it after the handler has ended. If the
// text parses, the failure is recorded and a std::logic_error ends the calling test, since there
// is no error to return.
RevsetParseError parse_error(std::string_view text) {
  try {
    parse_revset_program(text);
  } catch (const RevsetParseError& e) {
    return e;
  }
  ADD_FAILURE() << "parsed: " << text;
  throw std::logic_error("no error");
}

TEST(RevsetParserTest, PrecedenceAndShapes) {
  struct Case {
    std::string_view text;
    std::string_view tree;
  };
  // Unions are collected into one flat UnionAll as long as the nested union is on the left: (a |
  // b) | c gives three operands, while a | (b | c) keeps the inner union as its second operand.
  // Intersection and difference share one level and group from the left, and postfix operators
  // bind tighter than prefix ones, so ~a:: negates the range.
  const Case cases[] = {
      {"a | b | c", R"(UnionAll(Identifier("a"), Identifier("b"), Identifier("c")))"},
      {"a | (b | c)", R"(UnionAll(Identifier("a"), UnionAll(Identifier("b"), Identifier("c"))))"},
      {"(a | b) | c", R"(UnionAll(Identifier("a"), Identifier("b"), Identifier("c")))"},
      {"~a & b", R"(Binary(Intersection, Unary(Negate, Identifier("a")), Identifier("b")))"},
      {"~a::", R"(Unary(Negate, Unary(DagRangePost, Identifier("a"))))"},
      {"a & b ~ c",
       R"(Binary(Difference, Binary(Intersection, Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"a ~ b & c",
       R"(Binary(Intersection, Binary(Difference, Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"a | b & c",
       R"(UnionAll(Identifier("a"), Binary(Intersection, Identifier("b"), Identifier("c"))))"},
      {"::a-", R"(Unary(DagRangePre, Unary(Parents, Identifier("a"))))"},
      {"a..b+", R"(Binary(Range, Identifier("a"), Unary(Children, Identifier("b"))))"},
      {"~~a", R"(Unary(Negate, Unary(Negate, Identifier("a"))))"},
      {"::", "DagRangeAll"},
      {"..", "RangeAll"},
      {":: | ..", "UnionAll(DagRangeAll, RangeAll)"},
      {"a::b", R"(Binary(DagRange, Identifier("a"), Identifier("b")))"},
      {"@", "AtCurrentWorkspace"},
      {"ws@", R"(AtWorkspace("ws"))"},
      {"main@origin", R"(RemoteSymbol("main", "origin"))"},
      {"\"a b\"@'o'", R"(RemoteSymbol("a b", "o"))"},
      {"\"x\"", R"(String("x"))"},
      {"glob:\"a*\"", R"(Pattern("glob", String("a*")))"},
      {"exact:main", R"(Pattern("exact", Identifier("main")))"},
      {"f(a, b=c)", R"(FunctionCall(f, Identifier("a"), b=Identifier("c")))"},
      {"\"\\x41\\e\\0\"", "String(\"A\\u{1b}\\0\")"},
      {"'a\\n'", R"(String("a\\n"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.text), c.tree) << c.text;
}

TEST(RevsetParserTest, DecodedLiteralsAreUtf8) {
  // After C++ unescaping the parser sees a double-quoted literal holding the two escapes \xff and
  // \x41.
  auto node = parse_revset_program("\"\\xff\\x41\"");
  // The escape \xff names the character U+00FF, which takes the two bytes c3 bf in UTF-8, not the
  // single byte ff. The expected value is split in two because C++ would otherwise read the A as a
  // further hex digit of \xbf.
  EXPECT_EQ(std::get<revset::String>(node.kind).value,
            "\xc3\xbf"
            "A");
  node = parse_revset_program("'a\\n'");
  // A single-quoted literal has no escapes, so the value is three bytes: a, a backslash and n.
  EXPECT_EQ(std::get<revset::String>(node.kind).value, "a\\n");
}

TEST(RevsetParserTest, SpansCoverParenthesesAndOperands) {
  // Spans borrow the parsed text, so it is kept in a named string that lives as long as the node.
  std::string text = " ( a | b )- & c";
  auto node = parse_revset_program(text);
  // The leading space at offset 0 belongs to no node, so the root span starts at the parenthesis.
  EXPECT_EQ(node.span.text(), "( a | b )- & c");
  const auto& bin = std::get<revset::Binary>(node.kind);
  EXPECT_EQ(bin.lhs->span.text(), "( a | b )-");
  const auto& parents = std::get<revset::Unary>(bin.lhs->kind);
  // Parentheses add no node of their own, but they widen the span of the expression they enclose.
  EXPECT_EQ(parents.operand->span.text(), "( a | b )");
  auto call = parse_revset_program("f( x,k=v )");
  const auto& fc = *std::get<revset::FunctionCall>(call.kind).call;
  EXPECT_EQ(fc.name_span.text(), "f");
  EXPECT_EQ(fc.args_span.text(), "x,k=v");
  EXPECT_EQ(fc.keyword_args[0].span().text(), "k=v");
  auto empty = parse_revset_program("f( )");
  const auto& ec = *std::get<revset::FunctionCall>(empty.kind).call;
  // With no arguments the span is empty and sits at the closing parenthesis: in f( ) the name is
  // at 0, the opening parenthesis at 1, the space at 2 and the closing one at 3.
  EXPECT_EQ(ec.args_span.start, 3u);
  EXPECT_EQ(ec.args_span.end, 3u);
  auto pattern = parse_revset_program("glob:\"a*\"");
  // The span keeps the quotes although the decoded value drops them.
  EXPECT_EQ(std::get<revset::Pattern>(pattern.kind).value->span.text(), "\"a*\"");
}

// Operators that the language does not accept still parse far enough to name the operator used,
// the one to write instead and what that one means. Each refused operator is one byte long, so the
// error ends one past its start.
TEST(RevsetParserTest, OldOperatorsAreRefusedWithTheirReplacement) {
  struct Case {
    std::string_view text;
    Kind kind;
    std::string_view op;
    std::string_view similar;
    std::string_view description;
    std::size_t start;
  };
  // In a:b:c the first colon forms a pattern, a:b, so the error is placed on the second one at
  // offset 3. In f(k=v, x) + b the misplaced argument x is at offset 7, yet the reported offset is
  // 10, that of the plus sign.
  const Case cases[] = {
      {":a", Kind::NotPrefixOperator, ":", "::", "ancestors", 0},
      {"a^", Kind::NotPostfixOperator, "^", "-", "parents", 1},
      {"a:", Kind::NotPostfixOperator, ":", "::", "descendants", 1},
      {"a:b:c", Kind::NotInfixOperator, ":", "::", "DAG range", 3},
      {"a + b", Kind::NotInfixOperator, "+", "|", "union", 2},
      {"a - b", Kind::NotInfixOperator, "-", "~", "difference", 2},
      // The operator's error wins over an error in its operand.
      {"f(k=v, x) + b", Kind::NotInfixOperator, "+", "|", "union", 10},
      {"f(k=v, x)^", Kind::NotPostfixOperator, "^", "-", "parents", 9},
  };
  for (const auto& c : cases) {
    auto e = parse_error(c.text);
    EXPECT_EQ(e.kind().kind(), c.kind) << c.text;
    EXPECT_EQ(e.kind().op(), c.op) << c.text;
    EXPECT_EQ(e.kind().similar_op(), c.similar) << c.text;
    EXPECT_EQ(e.kind().description(), c.description) << c.text;
    EXPECT_EQ(e.located_error().start(), c.start) << c.text;
    EXPECT_EQ(e.located_error().end(), c.start + 1) << c.text;
  }
  EXPECT_EQ(parse_error("a^").kind().to_string(), "`^` is not a postfix operator");
  EXPECT_EQ(parse_error(":a").kind().to_string(), "`:` is not a prefix operator");
  EXPECT_EQ(parse_error("a + b").kind().to_string(), "`+` is not an infix operator");
}

TEST(RevsetParserTest, PositionalArgumentAfterKeyword) {
  auto e = parse_error("f(k=v, x)");
  EXPECT_EQ(e.kind().kind(), Kind::InvalidFunctionArguments);
  EXPECT_EQ(e.kind().to_string(), "Function `f`: Positional argument follows keyword argument");
  // Offset 7 is the x itself, not the call or the keyword argument before it.
  EXPECT_EQ(e.located_error().start(), 7u);
  // The left operand's error travels before the right one's.
  e = parse_error("f(k=v, x) & g(k=v, y)");
  // Both calls are wrong. The right one's misplaced y is at offset 19, so 7 shows that the left
  // error was reported.
  EXPECT_EQ(e.located_error().start(), 7u);
  EXPECT_EQ(tree("f(x, k=v)"), R"(FunctionCall(f, Identifier("x"), k=Identifier("v")))");
}

TEST(RevsetParserTest, SymbolTextsAndQuoting) {
  EXPECT_EQ(parse_symbol_text("main"), "main");
  EXPECT_EQ(parse_symbol_text("\"a b\""), "a b");
  EXPECT_EQ(parse_symbol_text("'a\\b'"), "a\\b");
  try {
    // An empty quoted string passes the grammar and is refused afterwards, hence the kind
    // Expression rather than SyntaxError.
    parse_symbol_text("\"\"");
    ADD_FAILURE();
  } catch (const RevsetParseError& e) {
    EXPECT_EQ(e.kind().kind(), Kind::Expression);
    EXPECT_EQ(e.kind().to_string(), "Expected non-empty string");
  }
  EXPECT_THROW(parse_symbol_text("a b"), RevsetParseError);
  // Quoted names read back as the same names.
  const std::string_view names[] = {"main", "a b", "", "\x01", "\"\\", "\xc3\xa9", "x-", "a@b"};
  // Quoting and parsing must be inverses here, with names that need quotes, escapes or neither: a
  // control byte, a quote with a backslash, a non-ASCII letter, a trailing operator and an at
  // sign.
  for (auto name : names) {
    std::string symbol = quote_revset_symbol(name);
    // The empty name can be written as a quoted symbol but not read back, because
    // parse_symbol_text refuses it.
    if (name.empty()) {
      EXPECT_EQ(symbol, "\"\"");
      continue;
    }
    EXPECT_EQ(parse_symbol_text(symbol), name) << symbol;
  }
  EXPECT_EQ(quote_revset_symbol("\x01"), "\"\\x01\"");
}

TEST(RevsetParserTest, AliasDeclarations) {
  auto symbol = parse_revset_alias_declaration("trunk");
  EXPECT_EQ(symbol.kind, AliasDeclaration::Kind::Symbol);
  EXPECT_EQ(symbol.name, "trunk");
  // A trailing comma after the last parameter is accepted and adds no empty parameter.
  auto function = parse_revset_alias_declaration("f(a, b,)");
  EXPECT_EQ(function.kind, AliasDeclaration::Kind::Function);
  EXPECT_EQ(function.name, "f");
  EXPECT_EQ(function.params, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parse_revset_alias_declaration("g()").params.empty());
  try {
    parse_revset_alias_declaration("f(a, b, a)");
    ADD_FAILURE();
  } catch (const RevsetParseError& e) {
    EXPECT_EQ(e.kind().kind(), Kind::RedefinedFunctionParameter);
    // The span runs from 2 to 9, which is the whole parameter list a, b, a and not just the
    // repeated name.
    EXPECT_EQ(e.located_error().start(), 2u);
    EXPECT_EQ(e.located_error().end(), 9u);
  }
  // The parenthesis must follow the function name directly; a space between them makes the
  // declaration invalid.
  EXPECT_THROW(parse_revset_alias_declaration("f (a)"), RevsetParseError);
}

TEST(RevsetParserTest, RenderedErrors) {
  struct Case {
    std::string_view text;
    std::string_view rendered;
  };
  // A grammar failure has only a position, drawn as ^---, while a range is drawn to its own width:
  // ^ for one character, ^^ for two, ^-^ for three. Columns count from 1 and a tab counts as one,
  // but the tab is repeated in the marker line to keep the caret aligned. Line number 10 widens
  // the margin by one. A range over two lines shows both; over three lines the middle becomes an
  // ellipsis. A failure at a line break shows the break as a visible symbol.
  const Case cases[] = {
      {"x- y", " --> 1:4\n  |\n1 | x- y\n  |    ^---\n  |\n  = expected <EOI>, `|`, `&`, or `~`"},
      {"f(",
       " --> 1:3\n  |\n1 | f(\n  |   ^---\n  |\n  = expected <strict_identifier> or "
       "<expression>"},
      {"a::b::c",
       " --> 1:6\n  |\n1 | a::b::c\n  |      ^---\n  |\n  = expected <identifier>, "
       "<string_literal>, or <raw_string_literal>"},
      {"a.",
       " --> 1:2\n  |\n1 | a.\n  |  ^---\n  |\n  = expected <EOI>, `@`, `:`, `-`, `+`, "
       "`::`, `..`, `|`, `&`, or `~`"},
      {"a^", " --> 1:2\n  |\n1 | a^\n  |  ^\n  |\n  = `^` is not a postfix operator"},
      {"\tx- y",
       " --> 1:5\n  |\n1 | \tx- y\n  | \t   ^---\n  |\n  = expected <EOI>, `|`, `&`, "
       "or `~`"},
      {"f(k=v, cd)",
       " --> 1:8\n  |\n1 | f(k=v, cd)\n  |        ^^\n  |\n  = Function `f`: "
       "Positional argument follows keyword argument"},
      {"f(k=v, abc)",
       " --> 1:8\n  |\n1 | f(k=v, abc)\n  |        ^-^\n  |\n  = Function `f`: "
       "Positional argument follows keyword argument"},
      {"a\n\n\n\n\n\n\n\n\nb c",
       "  --> 10:1\n   |\n10 | b c\n   | ^---\n   |\n   = expected <EOI>, `|`, `&`, or `~`"},
      {"f(k=v, (x\n|\ny))",
       " --> 1:8\n  |\n1 | f(k=v, (x\n  | ...\n3 | y))\n  |  ^-----^\n"
       "  |\n  = Function `f`: Positional argument follows keyword argument"},
      {"f(k=v, (x\n|y))",
       " --> 1:8\n  |\n1 | f(k=v, (x\n2 | |y))\n  |   ^----^\n  |\n  = "
       "Function `f`: Positional argument follows keyword argument"},
      {"a\r\nb c",
       " --> 2:1\n  |\n2 | b c\n  | ^---\n  |\n  = expected <EOI>, `|`, `&`, "
       "or `~`"},
      {":\n", " --> 1:2\n  |\n1 | :\xe2\x90\x8a\n  |  ^---\n  |\n  = expected <primary>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(parse_error(c.text).what()), c.rendered) << c.text;
}

// The first list holds what was expected and the second what was not. Two names are joined by a
// bare "or", three get commas as well, and when both lists are filled the unexpected part comes
// first.
TEST(RevsetParserTest, GrammarFailureMessageShapes) {
  EXPECT_EQ(grammar_failure_message({}, {}), "unknown parsing error");
  EXPECT_EQ(grammar_failure_message({"<a>"}, {}), "expected <a>");
  EXPECT_EQ(grammar_failure_message({"<a>", "<b>"}, {}), "expected <a> or <b>");
  EXPECT_EQ(grammar_failure_message({"<a>", "<b>", "<c>"}, {}), "expected <a>, <b>, or <c>");
  EXPECT_EQ(grammar_failure_message({}, {"<a>"}), "unexpected <a>");
  EXPECT_EQ(grammar_failure_message({"<b>"}, {"<a>"}), "unexpected <a>; expected <b>");
}

TEST(RevsetParserTest, ErrorSourceIsTheCause) {
  auto inner = parse_error("a^");
  // The outer error has its own kind and span; the inner one travels as an exception pointer and
  // comes back through source() with its message unchanged.
  auto outer = RevsetParseError::with_source(
      RevsetParseError::with_span(RevsetParseErrorCause::in_alias_expansion("x"), Span{"x", 0, 1}),
      std::make_exception_ptr(inner));
  ASSERT_NE(outer.source(), nullptr);
  EXPECT_EQ(std::string(outer.source()->what()), inner.what());
  EXPECT_EQ(outer.kind().to_string(), "In alias `x`");
}

TEST(RevsetParserTest, NestingIsBoundedButOperatorChainsAreNot) {
  // One level below the limit in negations plus the identifier makes exactly kMaxExpressionDepth
  // nested nodes, the deepest tree of this shape that is accepted here.
  std::string negations = std::string(kMaxExpressionDepth - 1, '~') + "a";
  EXPECT_NO_THROW(parse_revset_program(negations));
  auto e = parse_error(std::string(kMaxExpressionDepth + 5, '~') + "a");
  EXPECT_EQ(e.kind().kind(), Kind::Expression);
  EXPECT_NE(e.kind().to_string().find("nested more than"), std::string::npos);
  // Parentheses add no nodes, so this depth is refused with a different kind, SyntaxError. The
  // kind's text speaks only of syntax, and the nesting limit appears in the full message.
  auto deep = parse_error(std::string(100000, '(') + "a" + std::string(100000, ')'));
  EXPECT_EQ(deep.kind().kind(), Kind::SyntaxError);
  EXPECT_NE(deep.kind().to_string().find("Syntax"), std::string::npos);
  EXPECT_NE(std::string(deep.what()).find("nested more than"), std::string::npos);

  // Left-associative chains nest once per operator but are walked with loops: far longer than
  // the nesting limit, and copied, printed and dropped without recursion.
  constexpr int kLength = 12000;
  std::string intersections = "x";
  std::string differences = "all()";
  for (int i = 0; i < kLength; ++i) {
    intersections += " & x";
    differences += " ~ x" + std::to_string(i);
  }
  std::string postfix = "x" + std::string(kLength, '-') + "+::";
  // The negations use up nearly the whole limit, so this parses only if the 12000 intersections
  // inside count as little nesting rather than one level each.
  std::string nested_chain = std::string(kMaxExpressionDepth - 2, '~') + "(" + intersections + ")";
  for (const std::string& text : {differences, postfix, nested_chain}) {
    EXPECT_NO_THROW(parse_revset_program(text));
  }
  revset::ExpressionNode node = parse_revset_program(intersections);
  revset::ExpressionNode copy = node;
  EXPECT_EQ(debug_string(copy), debug_string(node));
  EXPECT_EQ(debug_string(parse_revset_program("x & y & z")),
            R"(Binary(Intersection, Binary(Intersection, Identifier("x"), Identifier("y")), )"
            R"(Identifier("z")))");
  // A chain inside the right operand of another chain nests one level.
  std::string right_nested = "a";
  // Each round puts the previous chain in a right operand, so 200 rounds nest 200 chains, unlike
  // the left-growing chains above.
  for (std::size_t i = 0; i < 200; ++i) right_nested = "b & (" + right_nested + ")";
  EXPECT_NO_THROW(parse_revset_program(right_nested));
  std::string unions = "a";
  // These unions end up as operands of one flat node, so their number adds no depth.
  for (int i = 0; i < kLength; ++i) unions += "|a";
  EXPECT_NO_THROW(parse_revset_program(unions));
}

// A text of 4 GiB that costs no memory: untouched anonymous pages.
class HugeText {
 public:
  explicit HugeText(std::size_t size) : size_(size) {
    // Private anonymous memory reads as zero bytes, and with MAP_NORESERVE no swap space is set
    // aside for it. The result is MAP_FAILED, not null, when the mapping cannot be made.
    data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~HugeText() {
    if (data_ != MAP_FAILED) munmap(data_, size_);
  }
  bool ok() const { return data_ != MAP_FAILED; }
  // The view points into the mapping and must not be used after this object is destroyed.
  std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

 private:
  std::size_t size_;
  void* data_;
};

TEST(RevsetParserTest, TextsTooLongForPositionsAreRefused) {
  // One byte more than the limit is the shortest text that has to be refused.
  HugeText huge(peg::kMaxInputLength + 1);
  ASSERT_TRUE(huge.ok());
  const std::string message = "Expression is longer than 4294967294 bytes";
  try {
    parse_revset_program(huge.text());
    FAIL();
  } catch (const RevsetParseError& e) {
    EXPECT_EQ(e.kind().kind(), Kind::SyntaxError);
    EXPECT_EQ(e.located_error().message(), message);
  }
  try {
    // The fileset parser has the same length limit and must report it in the same words, though
    // through its own error type.
    parse_fileset_program(huge.text());
    FAIL();
  } catch (const FilesetParseError& e) {
    EXPECT_EQ(e.located_error().message(), message);
  }
}

}  // namespace revset_parser_test
}  // namespace qv
