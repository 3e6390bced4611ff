// The readers of revset function arguments other than revsets and text patterns: argument counts,
// literal texts, integers, date patterns and commit or change id prefixes. Each reads through the
// alias layers of its node, so that its errors name the aliases the argument came through.
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qv/core/error.h"
#include "qv/core/hex_prefix.h"
#include "qv/core/relative_date.h"
#include "qv/expr/date_pattern.h"
#include "qv/revset/call_arguments.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"

namespace qv {

using RevsetCall = FunctionCallNode<revset::ExpressionNode>;

// N required and M optional positional arguments (absent ones nullptr), no keyword arguments.
// Throws RevsetParseError ("Unexpected keyword arguments", "Expected 1 to 2 arguments").
template <std::size_t N, std::size_t M>
std::pair<RequiredArgs<revset::ExpressionNode, N>, OptionalArgs<revset::ExpressionNode, M>>
check_argument_count(const RevsetCall& call) {
  try {
    return require_arguments<N, M>(call);
  } catch (const CallArgumentError& e) {
    throw revset_error_from_arguments(e);
  }
}

// The text of an identifier or string literal; otherwise "Expected <type name>". Throws
// RevsetParseError.
std::string literal_argument(std::string_view type_name, const revset::ExpressionNode& node);

// An unsigned decimal number with an optional leading "+"; otherwise "Expected <type name>".
// Throws RevsetParseError.
std::uint64_t integer_argument(std::string_view type_name, const revset::ExpressionNode& node);

// A wrong kind in "kind:date": "Invalid date pattern kind `kind:`".
class DatePatternParseError : public Error {
 public:
  static DatePatternParseError invalid_kind(std::string_view kind);

 private:
  using Error::Error;
};

// The date is read first (its error is thrown as it is), then the kind: "after" or "before".
// Throws DateTimeParseError or DatePatternParseError.
DatePattern date_from_text(const DateContext& context, std::string_view text,
                           std::string_view kind);

// after:"2 days ago" or before:2023-01-15. Throws RevsetParseError.
DatePattern parse_date_pattern_argument(ParseWarnings& warnings, const revset::ExpressionNode& node,
                                        const DateContext& context);

// Hex digits of a commit id, or reverse-hex letters (z to k) of a change id. Throw
// RevsetParseError.
HexPrefix commit_prefix_argument(const revset::ExpressionNode& node);
HexPrefix change_prefix_argument(const revset::ExpressionNode& node);

}  // namespace qv
