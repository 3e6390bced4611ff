// The file-set grammar: 28 numbered rules over UTF-8 text, parsed by the PEG engine. A bare path
// or glob is an identifier; a kind, ":" and a value is a pattern; "~" is the prefix complement
// and the infix difference, "|" union and "&" intersection. A whole text that is no expression
// may still be one bare file name (spaces allowed) or one kind-prefixed bare pattern.
//
// Threading: the grammar is built once on first use and shared read-only.
#pragma once

#include <string>
#include <string_view>

#include "qv/revset/peg_parser.h"

namespace qv {

enum class FilesetRule : peg::RuleId {
  EOI,
  whitespace,
  identifier,
  strict_identifier_part,
  strict_identifier,
  bare_string,
  string_escape,
  string_content_char,
  string_content,
  string_literal,
  raw_string_content,
  raw_string_literal,
  pattern_kind_op,
  negate_op,
  union_op,
  intersection_op,
  difference_op,
  prefix_ops,
  infix_ops,
  function,
  function_name,
  function_arguments,
  string_pattern,
  bare_string_pattern,
  primary,
  expression,
  program,
  program_or_bare_string,
};

inline constexpr std::size_t kFilesetRuleCount = 28;

std::string_view fileset_rule_name(FilesetRule rule);

// How the rule is named in syntax-error messages: operators as their text between backquotes,
// every other rule as its name between "<" and ">".
std::string fileset_rule_display_name(FilesetRule rule);

inline FilesetRule fileset_rule_of(const peg::Pair& pair) { return FilesetRule(pair.rule()); }

peg::ParseResult parse_fileset_grammar(FilesetRule rule, std::string_view text);

}  // namespace qv
