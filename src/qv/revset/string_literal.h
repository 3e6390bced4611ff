// The string-literal rules of the expression grammars, and the decoding of symbols and literals
// given the rules of the language's grammar: an identifier is taken as written, a single-quoted
// literal verbatim, and a double-quoted literal with its escapes (\" \\ \0 \e \n \r \t and \xHH for
// U+0000..U+00FF, stored in UTF-8) decoded.
//
// Threading: stateless functions.
#pragma once

#include <string>

#include "qv/revset/peg_parser.h"

namespace qv {

struct StringLiteralRules {
  peg::RuleId identifier;
  peg::RuleId string_literal;
  peg::RuleId string_content;
  peg::RuleId string_escape;
  peg::RuleId raw_string_literal;
  peg::RuleId raw_string_content;
  peg::RuleId string_content_char;
};

// The literal rules of a language whose rule enum names them like the fields above.
template <class Rule>
constexpr StringLiteralRules string_literal_rules() {
  auto id = [](Rule rule) { return static_cast<peg::RuleId>(rule); };
  return {id(Rule::identifier),         id(Rule::string_literal),     id(Rule::string_content),
          id(Rule::string_escape),      id(Rule::raw_string_literal), id(Rule::raw_string_content),
          id(Rule::string_content_char)};
}

// Defines the literal rules of a grammar, the same in every expression language: string_escape,
// string_content_char, string_content, string_literal, raw_string_content, raw_string_literal.
void define_string_literal_rules(peg::Grammar& g, const StringLiteralRules& rules);

// `pair` must be an identifier, string literal or raw string literal of the grammar.
std::string decode_string_literal(const peg::Pair& pair, const StringLiteralRules& rules);

}  // namespace qv
