/*
 * Turns the call's optional name and remote arguments into a pair of string expressions, filling
 * in a default for each one left out.
 */
#include "qv/revset/remote_ref_arguments.h"

#include <array>
#include <string_view>

#include "qv/revset/call_arguments.h"
#include "qv/revset/pattern_argument.h"
#include "qv/revset/revset_aliases.h"

namespace qv {

RemoteRefSymbolExpression parse_remote_ref_arguments(
    ParseWarnings& warnings, const FunctionCallNode<revset::ExpressionNode>& call,
    const RevsetLoweringContext& context) {
  // The index in this array is the argument's slot, so "remote" names the second optional
  // argument.
  static constexpr std::array<std::string_view, 2> kNames = {"", "remote"};
  std::pair<RequiredArgs<revset::ExpressionNode, 0>, OptionalArgs<revset::ExpressionNode, 2>> args;
  // Only the splitting is translated here; errors from parsing the patterns below pass through
  // unchanged.
  try {
    args = split_call_arguments<0, 2>(call, kNames);
  } catch (const CallArgumentError& e) {
    throw revset_error_from_arguments(e);
  }
  auto [name_node, remote_node] = args.second;
  StringExpression name = name_node ? parse_pattern_argument_in_scope(warnings, *name_node, context)
                                    : string_expression_all();
  // A remote that is given wins over the context's default, so a call can still ask for the
  // ignored remote by naming it.
  StringExpression remote =
      remote_node ? parse_pattern_argument_in_scope(warnings, *remote_node, context)
      : context.default_ignored_remote ? string_expression_not(string_expression_pattern(
                                             StringPattern::exact(*context.default_ignored_remote)))
                                       : string_expression_all();
  return RemoteRefSymbolExpression{std::move(name), std::move(remote)};
}

}  // namespace qv
