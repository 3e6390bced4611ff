// The arguments of the remote-reference functions (remote_bookmarks, remote_tags and their
// tracked_ and untracked_ forms): an optional name pattern given by position, and an optional
// remote pattern given by position or as `remote=`.
//
// Threading: stateless function.
#pragma once

#include "qv/core/str_util.h"
#include "qv/expr/revset_node.h"
#include "qv/revset/revset_lowering_context.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"

namespace qv {

// An absent name matches every name; an absent remote matches every remote but the context's
// ignored one (or every remote when it names none). Throws RevsetParseError.
RemoteRefSymbolExpression parse_remote_ref_arguments(
    ParseWarnings& warnings, const FunctionCallNode<revset::ExpressionNode>& call,
    const RevsetLoweringContext& context);

}  // namespace qv
