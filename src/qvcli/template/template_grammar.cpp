/*
 * Builds the PEG grammar for templates and alias declarations as a set of numbered rules, then
 * parses texts with it. The first call of parse_template_grammar makes grammar() run build(), and
 * later calls share that one grammar. build() refers to rules by number, so a rule may use another
 * that is defined further down; the recursion back to whole templates depends on this. Names and
 * numbers follow one order, that of TemplateRule, which kNames must repeat.
 */
#include "qvcli/template/template_grammar.h"

#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "qv/revset/grammar_chars.h"
#include "qv/revset/string_literal.h"

namespace qv::cli {

namespace {

using namespace qv::detail;

// Indexed by the value of TemplateRule, so an entry has to move with its enumerator. Too few
// entries would still compile and leave empty names at the end.
constexpr std::array<std::string_view, kTemplateRuleCount> kNames = {
    "EOI",
    "WHITESPACE",
    "string_escape",
    "string_content_char",
    "string_content",
    "string_literal",
    "raw_string_content",
    "raw_string_literal",
    "integer_literal",
    "identifier",
    "concat_op",
    "logical_or_op",
    "logical_and_op",
    "eq_op",
    "ne_op",
    "ge_op",
    "gt_op",
    "le_op",
    "lt_op",
    "add_op",
    "sub_op",
    "mul_op",
    "div_op",
    "rem_op",
    "logical_not_op",
    "negate_op",
    "pattern_kind_op",
    "prefix_ops",
    "infix_ops",
    "function",
    "keyword_argument",
    "argument",
    "function_arguments",
    "lambda",
    "formal_parameters",
    "string_pattern_identifier",
    "string_pattern",
    "primary",
    "term",
    "expression",
    "template",
    "program",
    "function_alias_declaration",
    "alias_declaration",
};

constexpr StringLiteralRules kLiteralRules = string_literal_rules<TemplateRule>();

// The extra "-" makes the kind in "a-b:c" one word, while plain "a-b" stays a subtraction.
bool is_pattern_kind_char(char32_t c) { return is_function_name_char(c) || c == U'-'; }
bool is_nonzero_digit(char32_t c) { return c >= U'1' && c <= U'9'; }

// Builders of the bodies of normal and silent rules, which may hold whitespace between their
// items. Atomic and compound rules use the grammar's own builders.
class SpacedBuilder {
 public:
  using ExprId = peg::Grammar::ExprId;

  SpacedBuilder(peg::Grammar& g, ExprId whitespace) : g_(g), whitespace_(whitespace) {}

  // The items one after another, with whitespace between each two.
  ExprId seq(std::initializer_list<ExprId> items) {
    std::vector<ExprId> spaced;
    for (ExprId item : items) {
      // Whitespace goes only between items, so a rule starts right at its first item. A last item
      // that matches nothing still leaves the whitespace before it inside the span.
      if (!spaced.empty()) spaced.push_back(skip());
      spaced.push_back(item);
    }
    return sequence(spaced);
  }
  // Greedy repetitions, with whitespace before each further repetition; the whitespace read for
  // a repetition that then fails is given back.
  ExprId star(ExprId item) { return g_.optional(plus(item)); }
  ExprId plus(ExprId item) {
    return g_.sequence({item, g_.zero_or_more(g_.sequence({skip(), item}))});
  }

 private:
  ExprId skip() { return g_.implicit_whitespace(whitespace_); }

  ExprId sequence(const std::vector<ExprId>& items) {
    return items.size() == 1 ? items[0] : g_.sequence(std::span<const ExprId>(items));
  }

  peg::Grammar& g_;
  ExprId whitespace_;
};

peg::Grammar build() {
  using R = TemplateRule;
  using K = peg::RuleKind;
  peg::Grammar g(std::vector<std::string_view>(kNames.begin(), kNames.end()));
  auto r = [&](R id) { return g.rule(static_cast<peg::RuleId>(id)); };
  auto lit = [&](std::string_view s) { return g.literal(s); };
  auto def = [&](R id, K kind, peg::Grammar::ExprId body, peg::Grammar::Flags flags = {}) {
    g.define(static_cast<peg::RuleId>(id), kind, body, flags);
  };
  auto op = [&](R id, std::string_view text) { def(id, K::Normal, lit(text)); };
  SpacedBuilder s(g, r(R::WHITESPACE));

  def(R::EOI, K::Normal, g.end_of_input());
  def(R::WHITESPACE, K::Silent, g.character(is_grammar_whitespace));
  define_string_literal_rules(g, kLiteralRules);
  // The sign is no part of a number, and "01" matches only "0", leaving the "1" unread.
  def(R::integer_literal, K::Atomic,
      g.choice(
          {g.sequence({g.character(is_nonzero_digit), g.zero_or_more(g.character(is_ascii_digit))}),
           lit("0")}));
  def(R::identifier, K::Atomic,
      g.sequence({g.character(is_function_name_start),
                  g.zero_or_more(g.character(is_function_name_char))}));

  op(R::concat_op, "++");
  op(R::logical_or_op, "||");
  op(R::logical_and_op, "&&");
  op(R::eq_op, "==");
  op(R::ne_op, "!=");
  op(R::ge_op, ">=");
  op(R::gt_op, ">");
  op(R::le_op, "<=");
  op(R::lt_op, "<");
  op(R::add_op, "+");
  op(R::sub_op, "-");
  op(R::mul_op, "*");
  op(R::div_op, "/");
  op(R::rem_op, "%");
  op(R::logical_not_op, "!");
  op(R::negate_op, "-");
  op(R::pattern_kind_op, ":");

  def(R::prefix_ops, K::Silent, g.choice({r(R::logical_not_op), r(R::negate_op)}));
  // The first match wins, so ">=" must come before ">" and "<=" before "<"; otherwise "a >= b"
  // would read ">" and fail at "=". For "a ++ b", add_op takes one "+", finds no term, and the
  // repetition gives it back for concat_op.
  def(R::infix_ops, K::Silent,
      g.choice({r(R::logical_or_op), r(R::logical_and_op), r(R::eq_op), r(R::ne_op), r(R::ge_op),
                r(R::gt_op), r(R::le_op), r(R::lt_op), r(R::add_op), r(R::sub_op), r(R::mul_op),
                r(R::div_op), r(R::rem_op)}));

  def(R::function, K::Normal,
      s.seq({r(R::identifier), lit("("), r(R::function_arguments), lit(")")}));
  def(R::keyword_argument, K::Normal, s.seq({r(R::identifier), lit("="), r(R::template_)}));
  // The keyword form goes first: for "x = 1" the template alternative would stop after "x". With
  // "x == 1" the keyword form reads one "=", fails on the next and falls back to the template.
  def(R::argument, K::Silent, g.choice({r(R::keyword_argument), r(R::template_)}));
  // In "a, b,)" the repetition gives back the last comma because no argument follows, and the
  // optional comma then takes it. The empty alternative keeps the node present for "f()".
  def(R::function_arguments, K::Normal,
      g.choice(
          {s.seq({r(R::argument), s.star(s.seq({lit(","), r(R::argument)})), g.optional(lit(","))}),
           g.empty()}));
  def(R::lambda, K::Normal, s.seq({lit("|"), r(R::formal_parameters), lit("|"), r(R::template_)}));
  def(R::formal_parameters, K::Normal,
      g.choice({s.seq({r(R::identifier), s.star(s.seq({lit(","), r(R::identifier)})),
                       g.optional(lit(","))}),
                g.empty()}));
  def(R::string_pattern_identifier, K::Atomic,
      g.sequence({g.character(is_function_name_start),
                  g.zero_or_more(g.character(is_pattern_kind_char))}));
  def(R::string_pattern, K::Compound,
      g.sequence({r(R::string_pattern_identifier), r(R::pattern_kind_op),
                  g.choice({r(R::identifier), r(R::string_literal), r(R::raw_string_literal)})}));
  // function and string_pattern precede identifier, which would otherwise match just the "f" of
  // "f(x)" or the "glob" of "glob:x".
  def(R::primary, K::Normal,
      g.choice({s.seq({lit("("), r(R::template_), lit(")")}), r(R::function), r(R::lambda),
                r(R::string_pattern), r(R::identifier), r(R::string_literal),
                r(R::raw_string_literal), r(R::integer_literal)}));
  def(R::term, K::Normal, s.seq({r(R::primary), s.star(s.seq({lit("."), r(R::function)}))}));
  def(R::expression, K::Normal,
      s.seq({s.star(r(R::prefix_ops)), r(R::term),
             s.star(s.seq({r(R::infix_ops), s.star(r(R::prefix_ops)), r(R::term)}))}));
  // Parentheses, arguments and lambda bodies all recurse through this rule, so the nesting flag
  // here is enough to bound the depth.
  def(R::template_, K::Normal,
      s.seq({r(R::expression), s.star(s.seq({r(R::concat_op), r(R::expression)}))}),
      {.nesting = true});
  // Starting with start_of_input puts a whitespace skip before the template, which lets leading
  // blanks pass; EOI forces the whole text to be read.
  def(R::program, K::Silent, s.seq({g.start_of_input(), g.optional(r(R::template_)), r(R::EOI)}));
  def(R::function_alias_declaration, K::Normal,
      s.seq({r(R::identifier), lit("("), r(R::formal_parameters), lit(")")}));
  def(R::alias_declaration, K::Silent,
      s.seq({g.start_of_input(), g.choice({r(R::function_alias_declaration), r(R::identifier)}),
             r(R::EOI)}));
  return g;
}

const peg::Grammar& grammar() {
  static const peg::Grammar g = build();
  return g;
}

}  // namespace

std::string_view template_rule_name(TemplateRule rule) {
  // Throws std::out_of_range for a value beyond the table.
  return kNames.at(static_cast<std::size_t>(rule));
}

peg::ParseResult parse_template_grammar(TemplateRule rule, std::string_view text) {
  return peg::parse(grammar(), static_cast<peg::RuleId>(rule), text);
}

}  // namespace qv::cli
