/*
 * Writes a name and a parenthesised text, leaving the text's rendering to debug_text.
 */
#include "qv/core/debug_string.h"

namespace qv {

std::string debug_tuple(std::string_view type_name, std::string_view text) {
  std::string out(type_name);
  out += '(';
  out += debug_text(text);
  out += ')';
  return out;
}

}  // namespace qv
