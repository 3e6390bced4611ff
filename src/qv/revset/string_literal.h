// Decoding of the symbols and string literals of the expression languages, given the rules of the
// language's grammar: an identifier is taken as written, a single-quoted literal verbatim, and a
// double-quoted literal with its escapes (\" \\ \0 \e \n \r \t and \xHH for U+0000..U+00FF,
// stored in UTF-8) decoded.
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
};

// `pair` must be an identifier, string literal or raw string literal of the grammar.
std::string decode_string_literal(const peg::Pair& pair, const StringLiteralRules& rules);

}  // namespace qv
