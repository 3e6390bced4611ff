// Reading a revision-set argument as a string expression: a bare name or literal is a pattern of
// the default kind, "kind:value" a pattern of that kind, and ~, &, ~ (difference) and | combine
// them. The node may come from an alias; errors and warnings then name the aliases it came
// through.
//
// A chain of & and ~ is an intersection of its operands (~ negating the one after it), built as a
// balanced tree so that matching a text nests only logarithmically in the chain's length.
//
// Threading: stateless functions.
#pragma once

#include <string_view>

#include "qv/core/str_util.h"
#include "qv/revset/revset_lowering_context.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"

namespace qv {

// `default_kind` is "glob" or "substring" (the latter warns once per bare text). Throws
// RevsetParseError; appends warnings.
StringExpression parse_pattern_argument(ParseWarnings& warnings, const revset::ExpressionNode& node,
                                        std::string_view default_kind);

// With the context's default kind: "glob" when bare texts are globs, else "substring".
StringExpression parse_pattern_argument_in_scope(ParseWarnings& warnings,
                                                 const revset::ExpressionNode& node,
                                                 const RevsetLoweringContext& context);

// A whole text as a name pattern, bare texts being globs: "main | release-*". Throws
// RevsetParseError.
StringExpression parse_string_pattern_text(ParseWarnings& warnings, std::string_view text);

}  // namespace qv
