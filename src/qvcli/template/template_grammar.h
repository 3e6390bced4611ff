// The template grammar: 44 numbered rules over UTF-8 text, parsed by the PEG engine. Templates are
// the configurable output formats and the template aliases of the configuration.
//
// Whitespace (blank, tab, carriage return, line feed, form feed) may stand between any two items
// of the normal and silent rules, and before each further repetition of a repeated item; it is
// never skipped inside literals, identifiers, numbers, strings or string patterns. A rule whose
// definition ends in a repeated or optional item therefore spans the whitespace after its last
// match.
//
// Precedence is flat in the grammar: an `expression` is a run of prefix operators, terms and
// infix operators in text order, folded by the parser; only concatenation ("++") is split off, at
// the level of `template`. Parentheses, call arguments, keyword values and lambda bodies are
// whole templates. Templates nest at most peg::kMaxNesting deep.
//
// Threading: the grammar is built once on first use and shared read-only.
#pragma once

#include <cstddef>
#include <string_view>

#include "qv/revset/peg_parser.h"

namespace qv::cli {

// The order is observable: failure reports list rules sorted by value.
enum class TemplateRule : peg::RuleId {
  EOI,
  WHITESPACE,
  string_escape,
  string_content_char,
  string_content,
  string_literal,
  raw_string_content,
  raw_string_literal,
  integer_literal,
  identifier,
  concat_op,
  logical_or_op,
  logical_and_op,
  eq_op,
  ne_op,
  ge_op,
  gt_op,
  le_op,
  lt_op,
  add_op,
  sub_op,
  mul_op,
  div_op,
  rem_op,
  logical_not_op,
  negate_op,
  pattern_kind_op,
  prefix_ops,
  infix_ops,
  function,
  keyword_argument,
  argument,
  function_arguments,
  lambda,
  formal_parameters,
  string_pattern_identifier,
  string_pattern,
  primary,
  term,
  expression,
  template_,
  program,
  function_alias_declaration,
  alias_declaration,
};

inline constexpr std::size_t kTemplateRuleCount = 44;

// The rule's name as written in the grammar ("logical_or_op", "template").
std::string_view template_rule_name(TemplateRule rule);

inline TemplateRule template_rule_of(const peg::Pair& pair) { return TemplateRule(pair.rule()); }

// Runs `rule` from offset 0 of `text`; the result borrows `text`. Entry rules other than
// `program` and `alias_declaration` may leave text unread.
peg::ParseResult parse_template_grammar(TemplateRule rule, std::string_view text);

}  // namespace qv::cli
