/*
 * Defines the grammar rules for quoted strings and turns the parsed pairs back into plain text.
 * The two halves depend on each other: the grammar decides which escapes can reach the decoder,
 * and the decoder asserts the shapes that the rules produce. Rule ids come from the caller, so
 * several languages can share this code.
 */
#include "qv/revset/string_literal.h"

#include "qv/core/error.h"
#include "qv/core/hex_util.h"
#include "qv/core/utf8.h"
#include "qv/revset/grammar_chars.h"

namespace qv {

namespace {

// Takes one whole escape, backslash included, and appends the text it stands for. The cases must
// cover whatever the string_escape rule lets through, or the default ends in an invariant failure.
void append_escape(std::string& out, std::string_view escape) {
  QV_ASSERT(escape.size() >= 2 && escape[0] == '\\', "string escape without backslash");
  switch (escape[1]) {
    case '"':
      out += '"';
      return;
    case '\\':
      out += '\\';
      return;
    case '0':
      out += '\0';
      return;
    case 'e':
      out += '\x1b';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'x': {
      QV_ASSERT(escape.size() == 4, "hex escape of the wrong length");
      int hi = hex_digit_value(escape[2]), lo = hex_digit_value(escape[3]);
      QV_ASSERT(hi >= 0 && lo >= 0, "hex escape with a non-hex digit");
      // The two digits name a character, not a byte: \xff gives 15 * 16 + 15 = 255, which is
      // stored as the two bytes of U+00FF.
      append_utf8(out, static_cast<char32_t>(hi * 16 + lo));
      return;
    }
    default:
      invariant_failed("unknown string escape");
  }
}

}  // namespace

void define_string_literal_rules(peg::Grammar& g, const StringLiteralRules& rules) {
  using detail::is_hex_digit;
  using K = peg::RuleKind;
  auto lit = [&](std::string_view text) { return g.literal(text); };
  auto quote_or_backslash = [](char32_t c) { return c == U'"' || c == U'\\'; };
  // A backslash followed by anything else matches neither alternative, so a literal with an
  // unknown escape fails while parsing and never reaches append_escape.
  g.define(rules.string_escape, K::Atomic,
           g.sequence({lit("\\"), g.choice({g.character(detail::is_simple_escape),
                                            g.sequence({lit("x"), g.character(is_hex_digit),
                                                        g.character(is_hex_digit)})})}));
  // Excluding the backslash keeps content and escapes apart, so their order in string_literal's
  // choice does not matter.
  g.define(rules.string_content_char, K::Atomic,
           g.sequence({g.not_followed_by(g.character(quote_or_backslash)), g.any()}));
  g.define(rules.string_content, K::Atomic, g.one_or_more(g.rule(rules.string_content_char)));
  g.define(rules.string_literal, K::Compound,
           g.sequence({lit("\""),
                       g.zero_or_more(
                           g.choice({g.rule(rules.string_content), g.rule(rules.string_escape)})),
                       lit("\"")}));
  // May match nothing, so '' still has a content child, which decode_string_literal requires.
  g.define(rules.raw_string_content, K::Atomic,
           g.zero_or_more(g.sequence({g.not_followed_by(lit("'")), g.any()})));
  g.define(rules.raw_string_literal, K::Compound,
           g.sequence({lit("'"), g.rule(rules.raw_string_content), lit("'")}));
}

std::string decode_string_literal(const peg::Pair& pair, const StringLiteralRules& rules) {
  auto rule = pair.rule();
  if (rule == rules.identifier) return std::string(pair.text());
  if (rule == rules.raw_string_literal) {
    QV_ASSERT(pair.child_count() == 1 && pair.child(0).rule() == rules.raw_string_content,
              "raw string literal without its content");
    return std::string(pair.child(0).text());
  }
  QV_ASSERT(rule == rules.string_literal, "not a symbol or string literal");
  std::string out;
  // Content and escapes are appended in source order; an empty literal has no children and gives
  // an empty string.
  for (std::size_t i = 0; i < pair.child_count(); ++i) {
    auto part = pair.child(i);
    if (part.rule() == rules.string_content) {
      out += part.text();
    } else {
      QV_ASSERT(part.rule() == rules.string_escape, "unexpected part of a string literal");
      append_escape(out, part.text());
    }
  }
  return out;
}

}  // namespace qv
