/*
 * Builds the revision-set grammar as a PEG object and runs a chosen rule of it over a text. Rules
 * refer to each other by number, so one may be used before it is defined, as primary does with
 * expression. Choices are ordered and keep the first alternative that matches, so the order of
 * alternatives decides which tree comes out. Parsing uses one shared grammar that remembers
 * operands; the variant without that is built on request through detail::build_revset_grammar.
 */
#include "qv/revset/revset_grammar.h"

#include <array>

#include "qv/core/identifier.h"
#include "qv/revset/grammar_chars.h"
#include "qv/revset/string_literal.h"

namespace qv {

namespace {

using namespace detail;

// Indexed by the numeric value of RevsetRule, so the entries must keep the enum's order exactly. A
// surplus entry fails to compile, but a swapped or missing one would still compile and give rules
// wrong or empty names.
constexpr std::array<std::string_view, kRevsetRuleCount> kNames = {
    "EOI",
    "whitespace",
    "identifier_part",
    "identifier",
    "strict_identifier_part",
    "strict_identifier",
    "symbol",
    "string_escape",
    "string_content_char",
    "string_content",
    "string_literal",
    "raw_string_content",
    "raw_string_literal",
    "at_op",
    "pattern_kind_op",
    "parents_op",
    "children_op",
    "compat_parents_op",
    "dag_range_op",
    "dag_range_pre_op",
    "dag_range_post_op",
    "dag_range_all_op",
    "compat_dag_range_op",
    "compat_dag_range_pre_op",
    "compat_dag_range_post_op",
    "range_op",
    "range_pre_op",
    "range_post_op",
    "range_all_op",
    "range_ops",
    "range_pre_ops",
    "range_post_ops",
    "range_all_ops",
    "negate_op",
    "union_op",
    "intersection_op",
    "difference_op",
    "compat_add_op",
    "compat_sub_op",
    "infix_op",
    "function",
    "function_name",
    "keyword_argument",
    "argument",
    "function_arguments",
    "formal_parameters",
    "string_pattern",
    "primary",
    "neighbors_expression",
    "range_expression",
    "expression",
    "program",
    "symbol_name",
    "function_alias_declaration",
    "alias_declaration",
};

bool is_strict_identifier_char(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_' || c == U'/';
}

peg::Grammar build(bool memoize) {
  using R = RevsetRule;
  using K = peg::RuleKind;
  peg::Grammar g(std::vector<std::string_view>(kNames.begin(), kNames.end()));
  auto r = [&](R id) { return g.rule(static_cast<peg::RuleId>(id)); };
  auto lit = [&](std::string_view s) { return g.literal(s); };
  auto def = [&](R id, K kind, peg::Grammar::ExprId body, peg::Grammar::Flags flags = {}) {
    g.define(static_cast<peg::RuleId>(id), kind, body, flags);
  };
  // Nothing skips blanks implicitly, so wherever a sequence lacks ws() a space ends the match: "a
  // ::b" fails at offset 2.
  auto ws = [&] { return g.zero_or_more(r(R::whitespace)); };
  auto op = [&](R id, std::string_view text) { def(id, K::Normal, lit(text)); };

  def(R::EOI, K::Normal, g.end_of_input());
  def(R::whitespace, K::Silent, g.character(is_grammar_whitespace));
  def(R::identifier_part, K::Atomic, g.one_or_more(g.character(is_identifier_part_char)));
  // A separator is taken only when another part follows it. "a-b" is therefore one identifier,
  // while "a-" stops after "a" and leaves the "-" for parents_op.
  def(R::identifier, K::Atomic,
      g.sequence({r(R::identifier_part),
                  g.zero_or_more(g.sequence(
                      {g.choice({lit("."), lit("-"), lit("+")}), r(R::identifier_part)}))}));
  def(R::strict_identifier_part, K::Atomic, g.one_or_more(g.character(is_strict_identifier_char)));
  def(R::strict_identifier, K::Atomic,
      g.sequence({r(R::strict_identifier_part),
                  g.zero_or_more(g.sequence(
                      {g.choice({lit("."), lit("-"), lit("+")}), r(R::strict_identifier_part)}))}));
  def(R::symbol, K::Silent,
      g.choice({r(R::identifier), r(R::string_literal), r(R::raw_string_literal)}));
  define_string_literal_rules(g, string_literal_rules<R>());

  op(R::at_op, "@");
  op(R::pattern_kind_op, ":");
  op(R::parents_op, "-");
  op(R::children_op, "+");
  op(R::compat_parents_op, "^");
  op(R::dag_range_op, "::");
  op(R::dag_range_pre_op, "::");
  op(R::dag_range_post_op, "::");
  op(R::dag_range_all_op, "::");
  op(R::compat_dag_range_op, ":");
  op(R::compat_dag_range_pre_op, ":");
  op(R::compat_dag_range_post_op, ":");
  op(R::range_op, "..");
  op(R::range_pre_op, "..");
  op(R::range_post_op, "..");
  op(R::range_all_op, "..");
  // "::" has to be tried before ":", which would match its first half and leave the second colon
  // where an operand is expected. The prefix and postfix lists keep the same order.
  def(R::range_ops, K::Silent,
      g.choice({r(R::dag_range_op), r(R::compat_dag_range_op), r(R::range_op)}));
  def(R::range_pre_ops, K::Silent,
      g.choice({r(R::dag_range_pre_op), r(R::compat_dag_range_pre_op), r(R::range_pre_op)}));
  def(R::range_post_ops, K::Silent,
      g.choice({r(R::dag_range_post_op), r(R::compat_dag_range_post_op), r(R::range_post_op)}));
  def(R::range_all_ops, K::Silent, g.choice({r(R::dag_range_all_op), r(R::range_all_op)}));
  op(R::negate_op, "~");
  op(R::union_op, "|");
  op(R::intersection_op, "&");
  op(R::difference_op, "~");
  op(R::compat_add_op, "+");
  op(R::compat_sub_op, "-");
  def(R::infix_op, K::Silent,
      g.choice({r(R::union_op), r(R::intersection_op), r(R::difference_op), r(R::compat_add_op),
                r(R::compat_sub_op)}));

  def(R::function, K::Normal,
      g.sequence({r(R::function_name), lit("("), ws(), r(R::function_arguments), ws(), lit(")")}));
  def(R::function_name, K::Atomic,
      g.sequence({g.character(is_function_name_start),
                  g.zero_or_more(g.character(is_function_name_char))}));
  def(R::keyword_argument, K::Normal,
      g.sequence({r(R::strict_identifier), ws(), lit("="), ws(), r(R::expression)}));
  // The keyword form goes first because expression would accept the "k" of "k=x" and then stop at
  // "=". A plain "k" fails at the missing "=" and falls back to expression.
  def(R::argument, K::Silent, g.choice({r(R::keyword_argument), r(R::expression)}));
  // In "f(a,)" the repetition fails after the comma and backs up to before it, so the optional
  // tail can take it. "f(,)" is refused, since a comma needs an argument before it.
  def(R::function_arguments, K::Normal,
      g.choice({g.sequence({r(R::argument),
                            g.zero_or_more(g.sequence({ws(), lit(","), ws(), r(R::argument)})),
                            g.optional(g.sequence({ws(), lit(",")}))}),
                g.empty()}));
  def(R::formal_parameters, K::Normal,
      g.choice(
          {g.sequence({r(R::strict_identifier),
                       g.zero_or_more(g.sequence({ws(), lit(","), ws(), r(R::strict_identifier)})),
                       g.optional(g.sequence({ws(), lit(",")}))}),
           g.empty()}));
  def(R::string_pattern, K::Normal,
      g.sequence({r(R::strict_identifier), r(R::pattern_kind_op), r(R::symbol)}));
  // Longer forms come before their own prefixes: with symbol first, "f(x)" would stop at "(" and
  // "a@b" at "@". string_pattern also wins over the old range, so "x:y" is a pattern, yet "x::y"
  // falls through because no symbol starts at the second colon. Remembering matters here because
  // range_expression may parse the same operand three times, which for "(a)" means nine parses of
  // "a" and triples with each further level.
  def(R::primary, K::Normal,
      g.choice({g.sequence({lit("("), ws(), r(R::expression), ws(), lit(")")}), r(R::function),
                r(R::string_pattern), g.sequence({r(R::symbol), r(R::at_op), r(R::symbol)}),
                g.sequence({r(R::symbol), r(R::at_op)}), r(R::symbol), r(R::at_op)}),
      {.memoize = memoize});
  def(R::neighbors_expression, K::Silent,
      g.sequence({r(R::primary), g.zero_or_more(g.choice({r(R::parents_op), r(R::children_op),
                                                          r(R::compat_parents_op)}))}));
  // The two-sided form must precede the postfix one, or "a::b" would end after "a::". Operands are
  // neighbors_expression, not range_expression, so ranges do not chain and "a::b::c" is an error
  // without parentheses.
  def(R::range_expression, K::Silent,
      g.choice(
          {g.sequence({r(R::neighbors_expression), r(R::range_ops), r(R::neighbors_expression)}),
           g.sequence({r(R::neighbors_expression), r(R::range_post_ops)}),
           g.sequence({r(R::range_pre_ops), r(R::neighbors_expression)}),
           r(R::neighbors_expression), r(R::range_all_ops)}));
  auto negations = [&] { return g.zero_or_more(g.sequence({r(R::negate_op), ws()})); };
  // Each recursive path through the grammar, by parentheses or by function arguments, passes
  // through this rule, so marking it alone as nesting is enough to bound the depth.
  def(R::expression, K::Normal,
      g.sequence({negations(), r(R::range_expression),
                  g.zero_or_more(g.sequence(
                      {ws(), r(R::infix_op), ws(), negations(), r(R::range_expression)}))}),
      {.nesting = true});
  def(R::program, K::Silent,
      g.sequence({g.start_of_input(), ws(), r(R::expression), ws(), r(R::EOI)}));
  def(R::symbol_name, K::Silent, g.sequence({g.start_of_input(), r(R::symbol), r(R::EOI)}));
  def(R::function_alias_declaration, K::Normal,
      g.sequence({r(R::function_name), lit("("), ws(), r(R::formal_parameters), ws(), lit(")")}));
  // The function form goes first: strict_identifier would accept the "f" of "f()", and the choice
  // would not be reopened when EOI then fails at "(".
  def(R::alias_declaration, K::Silent,
      g.sequence({g.start_of_input(),
                  g.choice({r(R::function_alias_declaration), r(R::strict_identifier)}),
                  r(R::EOI)}));
  return g;
}

const peg::Grammar& grammar() {
  static const peg::Grammar g = build(true);
  return g;
}

}  // namespace

peg::Grammar detail::build_revset_grammar(bool memoize) { return build(memoize); }

std::string_view revset_rule_name(RevsetRule rule) {
  return kNames.at(static_cast<std::size_t>(rule));
}

// Only rules that end in EOI demand the whole text; identifier run on "ab cd" succeeds with "ab".
peg::ParseResult parse_revset_grammar(RevsetRule rule, std::string_view text) {
  return peg::parse(grammar(), static_cast<peg::RuleId>(rule), text);
}

}  // namespace qv
