/*
 * Tests file-set parsing at two levels. `dump` runs one grammar rule and writes the raw pairs as a
 * line of text, and `tree` runs the whole parser and writes the finished expression, so that most
 * cases are plain rows of input and expected text. Failures come back as text too, which lets rows
 * for good and bad input share a table. What text cannot show is checked directly: spans, rendered
 * errors, and input nested deep enough to endanger the stack.
 */
#include "qv/revset/fileset_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "qv/revset/fileset_grammar.h"

namespace qv {
namespace {

// Appends one pair to `out`. A pair without children shows its matched text in quotes, so end of
// input prints as EOI""; a pair with children shows only those, and text that no child covers,
// such as the parentheses of a call, does not appear.
void dump_pair(const peg::Pair& p, std::string& out) {
  out += fileset_rule_name(fileset_rule_of(p));
  if (p.child_count() == 0) {
    out += "\"" + std::string(p.text()) + "\"";
    return;
  }
  out += '(';
  for (std::size_t i = 0; i < p.child_count(); ++i) {
    if (i > 0) out += ' ';
    dump_pair(p.child(i), out);
  }
  out += ')';
}

// Top-level pairs are joined by a space, which is why a successful `program` ends in a separate
// EOI"". A failure gives the byte offset and the expected rules in the order the parser reports
// them, so the tables fix that order as well.
std::string dump(FilesetRule rule, std::string_view text) {
  auto result = parse_fileset_grammar(rule, text);
  if (auto* failure = std::get_if<peg::ParseFailure>(&result)) {
    std::string out = "error at " + std::to_string(failure->position) + ":";
    for (auto r : failure->expected) out += " " + std::string(fileset_rule_name(FilesetRule(r)));
    return out;
  }
  std::string out;
  for (const auto& p : std::get<peg::ParseTree>(result).top_level()) {
    if (!out.empty()) out += ' ';
    dump_pair(p, out);
  }
  return out;
}

// Only FilesetParseError becomes text; another exception type escapes and fails the test. The
// message is taken from the located error, so it carries no line, column or source excerpt.
std::string tree(std::string_view text) {
  try {
    return fileset::debug_string(parse_fileset_program(text));
  } catch (const FilesetParseError& e) {
    return "error: " + e.located_error().message();
  }
}

TEST(FilesetGrammarTest, Trees) {
  struct Case {
    FilesetRule rule;
    std::string_view text;
    std::string_view tree;
  };
  using F = FilesetRule;
  // Many inputs appear under both rules to show when the bare-string reading steps in: `a b` fails
  // at offset 2 as a `program` but is one bare string otherwise. A tab instead of the space rules
  // that reading out, and `-a:b` stops at its colon under either rule. Expected lists depend on
  // the position: right after `a` a `:` could still follow, after a space it could not.
  const Case cases[] = {
      {F::program, "~~a", R"(expression(negate_op"~" negate_op"~" primary(identifier"a")) EOI"")"},
      {F::program, "a~b",
       R"(expression(primary(identifier"a") difference_op"~" primary(identifier"b")) EOI"")"},
      {F::program, "a ~ ~b",
       R"(expression(primary(identifier"a") difference_op"~" negate_op"~" primary(identifier"b")) EOI"")"},
      {F::program, "f( a , b ,)",
       R"(expression(primary(function(function_name"f" function_arguments(expression(primary(identifier"a")) expression(primary(identifier"b")))))) EOI"")"},
      {F::program, "f (a)", "error at 2: EOI union_op intersection_op difference_op"},
      {F::program, "\"a\\x41\"",
       R"(expression(primary(string_literal(string_content"a" string_escape"\x41"))) EOI"")"},
      {F::program, "\"\\q\"", "error at 1: string_escape string_content"},
      {F::program, "'a''b'", "error at 3: EOI union_op intersection_op difference_op"},
      {F::program, "my-kind:x",
       R"(expression(primary(string_pattern(strict_identifier"my-kind" pattern_kind_op":" identifier"x"))) EOI"")"},
      {F::program, "-a:b", "error at 2: EOI union_op intersection_op difference_op"},
      {F::program, "C:\\dir",
       R"(expression(primary(string_pattern(strict_identifier"C" pattern_kind_op":" identifier"\dir"))) EOI"")"},
      {F::program, "dir/*.rs", R"(expression(primary(identifier"dir/*.rs")) EOI"")"},
      {F::program, "a\xf0\x9f\x98\x80",
       "error at 1: EOI pattern_kind_op union_op intersection_op difference_op"},
      {F::program, "", "error at 0: expression"},
      {F::program, "  ", "error at 2: expression"},
      {F::program, "a b", "error at 2: EOI union_op intersection_op difference_op"},
      {F::program_or_bare_string, "a b", R"(bare_string"a b" EOI"")"},
      {F::program_or_bare_string, "  ", R"(bare_string"  " EOI"")"},
      {F::program_or_bare_string, " a ", R"(expression(primary(identifier"a")) EOI"")"},
      {F::program_or_bare_string, "glob: x",
       R"(bare_string_pattern(strict_identifier"glob" pattern_kind_op":" bare_string" x") EOI"")"},
      {F::program_or_bare_string, "a\xf0\x9f\x98\x80", "bare_string\"a\xf0\x9f\x98\x80\" EOI\"\""},
      {F::program_or_bare_string, "-a:b", "error at 2: EOI union_op intersection_op difference_op"},
      {F::program_or_bare_string, "", "error at 0: strict_identifier bare_string expression"},
      {F::program_or_bare_string, "a\tb", "error at 2: EOI union_op intersection_op difference_op"},
  };
  // Streaming the input names the failing row, since the loop goes on after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(dump(c.rule, c.text), c.tree) << c.text;
}

TEST(FilesetParserTest, ExpressionTrees) {
  struct Case {
    std::string_view text;
    std::string_view tree;
  };
  // Parentheses leave no node, so `(a | b) | c` merges into one union of three, while a union on
  // the right stays nested. `&` and `~` share a level and group to the left: `a ~ b & c` is (a ~
  // b) & c. A value read as an identifier stays an Identifier, but one that needs the bare-string
  // reading, like `my file`, becomes a String.
  const Case cases[] = {
      {"a | b | c", R"(UnionAll(Identifier("a"), Identifier("b"), Identifier("c")))"},
      {"(a | b) | c", R"(UnionAll(Identifier("a"), Identifier("b"), Identifier("c")))"},
      {"a | (b | c)", R"(UnionAll(Identifier("a"), UnionAll(Identifier("b"), Identifier("c"))))"},
      {"a & b | c",
       R"(UnionAll(Binary(Intersection, Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"a | b & c",
       R"(UnionAll(Identifier("a"), Binary(Intersection, Identifier("b"), Identifier("c"))))"},
      {"a ~ b & c",
       R"(Binary(Intersection, Binary(Difference, Identifier("a"), Identifier("b")), Identifier("c")))"},
      {"~a & b", R"(Binary(Intersection, Unary(Negate, Identifier("a")), Identifier("b")))"},
      {"~~a", R"(Unary(Negate, Unary(Negate, Identifier("a"))))"},
      {"~(a | b)", R"(Unary(Negate, UnionAll(Identifier("a"), Identifier("b"))))"},
      {"glob:*.rs", R"(Pattern("glob", Identifier("*.rs")))"},
      {"glob:\"*.rs\"", R"(Pattern("glob", String("*.rs")))"},
      {"glob:my file", R"(Pattern("glob", String("my file")))"},
      {"my file", R"(String("my file"))"},
      {"\"\\x41\\n\"", R"(String("A\n"))"},
      {"f()", "FunctionCall(f)"},
      {"f(a, b,)", R"(FunctionCall(f, Identifier("a"), Identifier("b")))"},
      {"f(k=v)", "error: expected `:`, `|`, `&`, or `~`"},
      {"a &", "error: expected `~` or <primary>"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.text), c.tree) << c.text;
  // The escape names a code point, not a raw byte: U+00E9 is stored as its two UTF-8 bytes.
  auto e9 = parse_fileset_program("\"\\xe9\"");
  EXPECT_EQ(std::get<fileset::String>(e9.kind).value, "\xc3\xa9");
}

TEST(FilesetParserTest, Spans) {
  // The tree borrows from the parsed text, so the text needs a variable that outlives the node.
  // The literals parsed further down last for the whole program.
  std::string text = "  a  ";
  auto node = parse_fileset_program(text);
  // Offsets count bytes and the end is exclusive: `a` sits at 2, so the span is 2 to 3 without the
  // blanks around it.
  EXPECT_EQ(node.span.start, 2u);
  EXPECT_EQ(node.span.end, 3u);
  // The operand's span keeps the parentheses even though they have no node of their own.
  auto neg = parse_fileset_program("~(a | b)");
  EXPECT_EQ(neg.span.text(), "~(a | b)");
  EXPECT_EQ(std::get<fileset::Unary>(neg.kind).operand->span.text(), "(a | b)");
  // The merged union starts at the opening parenthesis, offset 0, not at `a`, offset 1.
  auto un = parse_fileset_program("(a | b) | c");
  EXPECT_EQ(un.span.start, 0u);
  // The span covers the quotes, although the String's value does not hold them.
  auto pat = parse_fileset_program("glob:\"x\"");
  EXPECT_EQ(std::get<fileset::Pattern>(pat.kind).value->span.text(), "\"x\"");
  auto bare = parse_fileset_program("glob:my file");
  EXPECT_EQ(bare.span.text(), "glob:my file");
  EXPECT_EQ(std::get<fileset::Pattern>(bare.kind).value->span.text(), "my file");
  // In `f( )` the closing parenthesis is at offset 3. With no arguments the span is empty and lies
  // there, after the blank.
  auto call = parse_fileset_program("f( )");
  const auto& fc = *std::get<fileset::FunctionCall>(call.kind).call;
  EXPECT_EQ(fc.args_span.start, 3u);
  EXPECT_EQ(fc.args_span.end, 3u);
}

TEST(FilesetParserTest, SyntaxErrorsNameRulesAndRender) {
  try {
    // The expression reading stops at `b`, offset 2, but the bare string gets as far as the tab at
    // offset 3. The error reports that furthest point, hence column 4 with only the end of input
    // expected.
    parse_fileset_program("a b\t");
    // Without this the test would pass when nothing is thrown.
    ADD_FAILURE();
  } catch (const FilesetParseError& e) {
    EXPECT_EQ(e.kind().kind(), FilesetParseErrorCause::Kind::SyntaxError);
    EXPECT_EQ(e.source(), nullptr);
    EXPECT_EQ(std::string(e.what()),
              " --> 1:4\n  |\n1 | a b\t\n  |    ^---\n  |\n  = expected <EOI>");
  }
  // Offsets 2 to 6 cover `a, b`, the arguments inside the parentheses.
  auto e = FilesetParseError::with_span(
      FilesetParseErrorCause::invalid_arguments("f", "Expected 1 arguments"),
      Span{"f(a, b)", 2, 6});
  EXPECT_EQ(e.kind().to_string(), "Function `f`: Expected 1 arguments");
  EXPECT_EQ(e.located_error().message(), "Function `f`: Expected 1 arguments");
  // The second argument, a list with `h`, leaves no trace in this text.
  EXPECT_EQ(FilesetParseErrorCause::no_such_function("g", {"h"}).to_string(),
            "Function `g` doesn't exist");
  EXPECT_EQ(FilesetParseErrorCause::expression("plain").to_string(), "plain");
}

TEST(FilesetParserTest, DeepInputFailsCleanly) {
  // Each parenthesis and each `~` nests one level deeper, so 50000 of them must end in the
  // parser's own error and not in a stack overflow.
  std::string nested = std::string(50000, '(') + "a" + std::string(50000, ')');
  EXPECT_THROW(parse_fileset_program(nested), FilesetParseError);
  std::string negations = std::string(50000, '~') + "a";
  EXPECT_THROW(parse_fileset_program(negations), FilesetParseError);
  // A chain of binary operators nests once per operator but adds no depth (loops walk it).
  std::string chain = "a";
  // Gives a~b&a~b&a and so on. Both operators share a level, so every step wraps the chain so far
  // as its left operand. A chain of `|` would not do, because unions merge into one flat node.
  for (int i = 0; i < 12000; ++i) chain += i % 2 ? "&a" : "~b";
  fileset::ExpressionNode node = parse_fileset_program(chain);
  // The copy exercises the copy constructor on the long chain, and leaving the test destroys both
  // trees, so copying, printing and destruction all have to cope with the depth.
  fileset::ExpressionNode copy = node;
  EXPECT_EQ(fileset::debug_string(copy), fileset::debug_string(node));
  // A short chain written out in full pins the left-leaning shape that the comparison of two equal
  // strings cannot show.
  EXPECT_EQ(fileset::debug_string(parse_fileset_program("a & b ~ c")),
            R"(Binary(Difference, Binary(Intersection, Identifier("a"), Identifier("b")), )"
            R"(Identifier("c")))");
}

}  // namespace
}  // namespace qv
