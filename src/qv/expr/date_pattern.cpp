/*
 * Renders a date pattern as its kind's name around the raw millisecond number.
 */
#include "qv/expr/date_pattern.h"

namespace qv {

std::string debug_string(const DatePattern& pattern) {
  const char* name = pattern.kind == DatePattern::Kind::AtOrAfter ? "AtOrAfter" : "Before";
  return std::string(name) + "(" + std::to_string(pattern.instant) + ")";
}

}  // namespace qv
