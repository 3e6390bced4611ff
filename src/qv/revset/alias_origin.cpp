/*
 * Renders an alias origin as text; a function without parameters keeps its parentheses, "f()",
 * unlike a symbol.
 */
#include "qv/revset/alias_origin.h"

namespace qv {

std::string AliasOrigin::to_string() const {
  if (kind != Kind::Function) return name;
  std::string out = name + "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ", ";
    out += params[i];
  }
  return out + ")";
}

}  // namespace qv
