// A parsed text with a half-open range of byte offsets into it: where a node of an expression tree
// or a positioned error came from. The text is borrowed; a span lives no longer than it.
//
// Threading: plain value.
#pragma once

#include <cstddef>
#include <string_view>

#include "qv/core/error.h"

namespace qv {

struct Span {
  std::string_view input;
  std::size_t start = 0;
  std::size_t end = 0;

  std::string_view text() const { return input.substr(start, end - start); }

  // Whether two spans refer to the same text (the same bytes in memory, not equal contents).
  bool same_input(const Span& other) const {
    return input.data() == other.input.data() && input.size() == other.input.size();
  }

  // From the start of `first` to the end of `last`; both must refer to the same text.
  static Span covering(const Span& first, const Span& last) {
    QV_ASSERT(first.same_input(last), "spans of different texts combined");
    return Span{first.input, first.start, last.end};
  }

  friend bool operator==(const Span& a, const Span& b) {
    return a.same_input(b) && a.start == b.start && a.end == b.end;
  }
};

}  // namespace qv
