// Reading a revision-set argument as a string expression: a bare name or literal is a pattern of
// the default kind, "kind:value" a pattern of that kind, and ~, &, ~ (difference) and | combine
// them. The node may come from an alias; errors and warnings then name the aliases it came
// through.
//
// Threading: stateless functions.
#pragma once

#include <string_view>

#include "qv/core/str_util.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"

namespace qv {

// `default_kind` is "glob" or "substring". Throws RevsetParseError; appends warnings.
StringExpression parse_pattern_argument(ParseWarnings& warnings, const revset::ExpressionNode& node,
                                        std::string_view default_kind);

}  // namespace qv
