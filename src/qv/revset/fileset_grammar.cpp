/*
 * Defines the file-set syntax as PEG rules and runs the engine on them. The character predicates
 * decide what each kind of word may hold, build() combines them into rules numbered by the
 * FilesetRule values, and a parse starts from whichever rule the caller names. Choices are ordered
 * and the first alternative that matches wins, so the order within a choice is part of the
 * language. Whitespace is accepted only where a rule asks for it.
 */
#include "qv/revset/fileset_grammar.h"

#include <array>

#include "qv/core/identifier.h"
#include "qv/revset/grammar_chars.h"
#include "qv/revset/string_literal.h"

namespace qv {

namespace {

using namespace detail;

// Indexed by the numeric value of FilesetRule, so the order has to follow the enum exactly; a
// swapped pair would put wrong names into error messages.
constexpr std::array<std::string_view, kFilesetRuleCount> kFilesetRuleNames = {
    "EOI",
    "whitespace",
    "identifier",
    "strict_identifier_part",
    "strict_identifier",
    "bare_string",
    "string_escape",
    "string_content_char",
    "string_content",
    "string_literal",
    "raw_string_content",
    "raw_string_literal",
    "pattern_kind_op",
    "negate_op",
    "union_op",
    "intersection_op",
    "difference_op",
    "prefix_ops",
    "infix_ops",
    "function",
    "function_name",
    "function_arguments",
    "string_pattern",
    "bare_string_pattern",
    "primary",
    "expression",
    "program",
    "program_or_bare_string",
};

// Punctuation that may stand unquoted in a path or glob. The operators, parentheses, comma, colon,
// quotes and space are left out, which is what ends an identifier: "a|b" reads as two operands.
bool is_path_punctuation(char32_t c) {
  switch (c) {
    case U'+':
    case U'-':
    case U'.':
    case U'@':
    case U'_':
    case U'*':
    case U'?':
    case U'[':
    case U']':
    case U'/':
    case U'\\':
      return true;
    default:
      return false;
  }
}
bool is_identifier_char(char32_t c) { return is_xid_continue(c) || is_path_punctuation(c); }
bool is_strict_char(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_'; }
// Wider than an identifier by the space and by every character from 0x80 up, but still without
// operators, quotes and colon.
bool is_bare_char(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == U' ' || is_path_punctuation(c) ||
         c >= 0x80;
}

peg::Grammar build() {
  using R = FilesetRule;
  using K = peg::RuleKind;
  peg::Grammar g(std::vector<std::string_view>(kFilesetRuleNames.begin(), kFilesetRuleNames.end()));
  auto r = [&](R id) { return g.rule(static_cast<peg::RuleId>(id)); };
  auto lit = [&](std::string_view s) { return g.literal(s); };
  auto def = [&](R id, K kind, peg::Grammar::ExprId body, peg::Grammar::Flags flags = {}) {
    g.define(static_cast<peg::RuleId>(id), kind, body, flags);
  };
  auto ws = [&] { return g.zero_or_more(r(R::whitespace)); };

  def(R::EOI, K::Normal, g.end_of_input());
  def(R::whitespace, K::Silent, g.character(is_grammar_whitespace));
  def(R::identifier, K::Atomic, g.one_or_more(g.character(is_identifier_char)));
  def(R::strict_identifier_part, K::Atomic, g.one_or_more(g.character(is_strict_char)));
  // Each "-" must be followed by another part: "prefix-glob-i" is the part "prefix" and then
  // "-glob" and "-i", while a trailing "-" stays outside the match.
  def(R::strict_identifier, K::Atomic,
      g.sequence({r(R::strict_identifier_part),
                  g.zero_or_more(g.sequence({lit("-"), r(R::strict_identifier_part)}))}));
  def(R::bare_string, K::Atomic, g.one_or_more(g.character(is_bare_char)));
  define_string_literal_rules(g, string_literal_rules<R>());
  def(R::pattern_kind_op, K::Normal, lit(":"));
  def(R::negate_op, K::Normal, lit("~"));
  def(R::union_op, K::Normal, lit("|"));
  def(R::intersection_op, K::Normal, lit("&"));
  def(R::difference_op, K::Normal, lit("~"));
  def(R::prefix_ops, K::Silent, r(R::negate_op));
  def(R::infix_ops, K::Silent,
      g.choice({r(R::union_op), r(R::intersection_op), r(R::difference_op)}));
  // No whitespace is accepted between the name and "(", though it is inside the parentheses.
  def(R::function, K::Normal,
      g.sequence({r(R::function_name), lit("("), ws(), r(R::function_arguments), ws(), lit(")")}));
  def(R::function_name, K::Atomic,
      g.sequence({g.character(is_function_name_start),
                  g.zero_or_more(g.character(is_function_name_char))}));
  // The empty alternative comes last because it matches anywhere and would hide the list. One
  // trailing comma is accepted, as in "f(a, b,)", but "f(,)" fails: the empty list matches and
  // then ")" is expected.
  def(R::function_arguments, K::Normal,
      g.choice({g.sequence({r(R::expression),
                            g.zero_or_more(g.sequence({ws(), lit(","), ws(), r(R::expression)})),
                            g.optional(g.sequence({ws(), lit(",")}))}),
                g.empty()}));
  def(R::string_pattern, K::Normal,
      g.sequence({r(R::strict_identifier), r(R::pattern_kind_op),
                  g.choice({r(R::identifier), r(R::string_literal), r(R::raw_string_literal)})}));
  def(R::bare_string_pattern, K::Normal,
      g.sequence({r(R::strict_identifier), r(R::pattern_kind_op), r(R::bare_string)}));
  // Function and pattern are tried before identifier. An identifier would match just the "all" of
  // "all()" or the "glob" of "glob:x", and the choice would not return to the later alternatives.
  def(R::primary, K::Normal,
      g.choice({g.sequence({lit("("), ws(), r(R::expression), ws(), lit(")")}), r(R::function),
                r(R::string_pattern), r(R::identifier), r(R::string_literal),
                r(R::raw_string_literal)}),
      {.memoize = true});
  auto prefixes = [&] { return g.zero_or_more(g.sequence({r(R::prefix_ops), ws()})); };
  // The result is a flat run of operands and operators: the three infix operators share one level,
  // so precedence has to be settled by whoever reads the pairs. Parentheses and call arguments
  // both recurse through this rule, which is why it carries the nesting flag.
  def(R::expression, K::Normal,
      g.sequence(
          {prefixes(), r(R::primary),
           g.zero_or_more(g.sequence({ws(), r(R::infix_ops), ws(), prefixes(), r(R::primary)}))}),
      {.nesting = true});
  def(R::program, K::Silent,
      g.sequence({g.start_of_input(), ws(), r(R::expression), ws(), r(R::EOI)}));
  // Each alternative includes the end of input, so an expression that covers only part of the text
  // gives way to the next one. "a b" matches a as an expression, fails at b and is then taken
  // whole as a bare string; "file:a b" becomes a bare pattern in the same way. The bare forms skip
  // no whitespace, so outer spaces belong to the name.
  def(R::program_or_bare_string, K::Silent,
      g.sequence(
          {g.start_of_input(), g.choice({g.sequence({ws(), r(R::expression), ws(), r(R::EOI)}),
                                         g.sequence({r(R::bare_string_pattern), r(R::EOI)}),
                                         g.sequence({r(R::bare_string), r(R::EOI)})})}));
  return g;
}

const peg::Grammar& fileset_grammar() {
  static const peg::Grammar g = build();
  return g;
}

}  // namespace

std::string_view fileset_rule_name(FilesetRule rule) {
  // The checked access throws std::out_of_range for a value beyond the last rule.
  return kFilesetRuleNames.at(static_cast<std::size_t>(rule));
}

std::string fileset_rule_display_name(FilesetRule rule) {
  switch (rule) {
    case FilesetRule::pattern_kind_op:
      return "`:`";
    case FilesetRule::negate_op:
    case FilesetRule::difference_op:
      return "`~`";
    case FilesetRule::union_op:
      return "`|`";
    case FilesetRule::intersection_op:
      return "`&`";
    default:
      return "<" + std::string(fileset_rule_name(rule)) + ">";
  }
}

peg::ParseResult parse_fileset_grammar(FilesetRule rule, std::string_view text) {
  return peg::parse(fileset_grammar(), static_cast<peg::RuleId>(rule), text);
}

}  // namespace qv
