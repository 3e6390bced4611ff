/*
 * Writes names as revision-set symbols, bare if they are identifiers and quoted with the Revset
 * escapes otherwise; a remote symbol quotes each side separately, so the joining "@" always stays
 * outside the quotes.
 */
#include "qv/core/symbol_quote.h"

#include "qv/core/identifier.h"
#include "qv/core/string_escape.h"

namespace qv {

void append_revset_string_escaped(std::string& out, std::string_view text) {
  append_escaped(out, text, EscapeStyle::Revset);
}

std::string escape_string_literal(std::string_view text) {
  std::string out;
  append_revset_string_escaped(out, text);
  return out;
}

std::string quote_revset_symbol(std::string_view name) {
  if (is_identifier(name)) return std::string(name);
  return quote_escaped(name, EscapeStyle::Revset);
}

std::string quote_remote_revset_symbol(std::string_view name, std::string_view remote) {
  std::string out = quote_revset_symbol(name);
  out += '@';
  out += quote_revset_symbol(remote);
  return out;
}

}  // namespace qv
