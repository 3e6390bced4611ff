// The positioned error record shared by the expression languages: a message placed at a position or
// a span of a parsed text, with what is needed to show the offending line and a marker under it.
//
//    --> 1:4
//     |
//   1 | a- b
//     |    ^---
//     |
//     = expected <EOI>, `|`, `&`, or `~`
//
// Lines and columns are 1-based; columns count characters. A line ends at a line feed or at a
// carriage return followed by one.
//
// Threading: immutable value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/revset/peg_parser.h"
#include "qv/revset/span.h"

namespace qv {

class PositionedError {
 public:
  static PositionedError at_position(std::string_view input, std::size_t position,
                                     std::string message);
  static PositionedError at_span(const Span& span, std::string message);

  const std::string& message() const { return message_; }
  void set_message(std::string message) { message_ = std::move(message); }

  std::size_t start() const { return start_; }
  // The end offset of a span; nothing for a single position.
  std::optional<std::size_t> end() const { return end_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

  // The record laid out with the line, the marker and the message; no final line feed.
  std::string render() const;

 private:
  PositionedError() = default;

  std::string message_;
  std::size_t start_ = 0;
  std::optional<std::size_t> end_;
  std::size_t line_ = 1, column_ = 1;
  std::size_t end_line_ = 1, end_column_ = 1;
  std::string line_text_;
  std::optional<std::string> end_line_text_;
};

// The message of a grammar failure from the display forms of the rules expected and unexpected:
// "expected A, B, or C", "unexpected A", "unexpected A; expected B or C", or "unknown parsing
// error" when both lists are empty.
std::string grammar_failure_message(const std::vector<std::string>& expected,
                                    const std::vector<std::string>& unexpected);

// The record of a failed parse of `input`: at the failure's position, the message listing the
// rules expected and unexpected there by their display forms (`display_names(rules, expected)`
// gives the forms of one list); a text nested too deeply, or too long to be read, gets the
// message of that limit instead (a text too long is placed in no text, as showing its first line
// would copy all of it).
template <class DisplayNames>
PositionedError grammar_failure_record(std::string_view input, const peg::ParseFailure& failure,
                                       DisplayNames&& display_names);

namespace detail {
PositionedError limit_failure_record(std::string_view input, const peg::ParseFailure& failure);
}  // namespace detail

template <class DisplayNames>
PositionedError grammar_failure_record(std::string_view input, const peg::ParseFailure& failure,
                                       DisplayNames&& display_names) {
  if (failure.too_long || failure.too_deep) return detail::limit_failure_record(input, failure);
  return PositionedError::at_position(
      input, failure.position,
      grammar_failure_message(display_names(failure.expected, true),
                              display_names(failure.unexpected, false)));
}

}  // namespace qv
