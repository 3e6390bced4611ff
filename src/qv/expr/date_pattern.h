// The condition of the author_date() and committer_date() predicates: at or after an instant, or
// before it.
//
// Threading: plain value.
#pragma once

#include <string>

#include "qv/core/timestamp.h"

namespace qv {

struct DatePattern {
  enum class Kind { AtOrAfter, Before };

  Kind kind = Kind::AtOrAfter;
  // Milliseconds since the epoch, UTC.
  MillisSinceEpoch instant = 0;

  static DatePattern at_or_after(MillisSinceEpoch instant) { return {Kind::AtOrAfter, instant}; }
  static DatePattern before(MillisSinceEpoch instant) { return {Kind::Before, instant}; }

  friend bool operator==(const DatePattern&, const DatePattern&) = default;
};

// "AtOrAfter(1710000000000)".
std::string debug_string(const DatePattern& pattern);

}  // namespace qv
