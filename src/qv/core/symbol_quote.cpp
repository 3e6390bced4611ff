#include "qv/core/symbol_quote.h"

#include "qv/core/hex_util.h"
#include "qv/core/identifier.h"

namespace qv {

void append_revset_string_escaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHexAlphabet[byte >> 4];
          out += kHexAlphabet[byte & 15];
        } else {
          out += ch;
        }
    }
  }
}

std::string escape_string_literal(std::string_view text) {
  std::string out;
  append_revset_string_escaped(out, text);
  return out;
}

std::string quote_revset_symbol(std::string_view name) {
  if (is_identifier(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  append_revset_string_escaped(out, name);
  out += '"';
  return out;
}

std::string quote_remote_revset_symbol(std::string_view name, std::string_view remote) {
  std::string out = quote_revset_symbol(name);
  out += '@';
  out += quote_revset_symbol(remote);
  return out;
}

}  // namespace qv
