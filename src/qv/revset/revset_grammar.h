// The revision-set grammar: 55 numbered rules over UTF-8 text, parsed by the PEG engine.
//
// Operators are told apart by position, not by text: "::" is a range between two operands, a
// prefix before one, a postfix after one and a stand-alone operand; ".." likewise; the single ":"
// (an older range spelling) and "^", infix "+" and "-" are accepted only so that the tree builder
// can refuse them with a hint. Whitespace is allowed only around the whole program, after "~",
// around infix operators and commas, inside parentheses and around the "=" of keyword arguments.
//
// Threading: the grammar is built once on first use and shared read-only.
#pragma once

#include <string_view>

#include "qv/revset/peg_parser.h"

namespace qv {

enum class RevsetRule : peg::RuleId {
  EOI,
  whitespace,
  identifier_part,
  identifier,
  strict_identifier_part,
  strict_identifier,
  symbol,
  string_escape,
  string_content_char,
  string_content,
  string_literal,
  raw_string_content,
  raw_string_literal,
  at_op,
  pattern_kind_op,
  parents_op,
  children_op,
  compat_parents_op,
  dag_range_op,
  dag_range_pre_op,
  dag_range_post_op,
  dag_range_all_op,
  compat_dag_range_op,
  compat_dag_range_pre_op,
  compat_dag_range_post_op,
  range_op,
  range_pre_op,
  range_post_op,
  range_all_op,
  range_ops,
  range_pre_ops,
  range_post_ops,
  range_all_ops,
  negate_op,
  union_op,
  intersection_op,
  difference_op,
  compat_add_op,
  compat_sub_op,
  infix_op,
  function,
  function_name,
  keyword_argument,
  argument,
  function_arguments,
  formal_parameters,
  string_pattern,
  primary,
  neighbors_expression,
  range_expression,
  expression,
  program,
  symbol_name,
  function_alias_declaration,
  alias_declaration,
};

inline constexpr std::size_t kRevsetRuleCount = 55;

// The rule's name as written in the grammar ("dag_range_op").
std::string_view revset_rule_name(RevsetRule rule);

inline RevsetRule revset_rule_of(const peg::Pair& pair) { return RevsetRule(pair.rule()); }

// Runs `rule` from offset 0 of `text`; the result borrows `text`.
peg::ParseResult parse_revset_grammar(RevsetRule rule, std::string_view text);

namespace detail {
// The grammar, with or without remembering operands (tests compare the two).
peg::Grammar build_revset_grammar(bool memoize);
}  // namespace detail

}  // namespace qv
