// The part of a language's description for alias expansion (alias_expansion.h) that every
// expression language writes alike: reading identifiers, calls and expansions off its nodes, and
// making its errors.
//
// The tree must name its kinds `Identifier` (with `name`), `FunctionCall` (with `call`, a box of
// FunctionCallNode<Node>) and `AliasExpanded` (with `origin` and `subtree`). The error type must
// offer with_span(kind, span), with_source(error, source), expression(message, span) and
// invalid_arguments(function name, message, span), and its kind type recursive_alias(text),
// in_alias_expansion(text) and in_parameter_expansion(name). A language derives from
// StandardAliasLanguage and adds parse_declaration, parse_definition, chain_operand and
// for_each_nested_child.
//
// Threading: stateless.
#pragma once

#include <exception>
#include <string_view>
#include <variant>

#include "qv/revset/alias_expansion.h"
#include "qv/revset/alias_origin.h"
#include "qv/revset/call_arguments.h"
#include "qv/revset/expression_depth.h"
#include "qv/revset/function_call_node.h"
#include "qv/revset/span.h"

namespace qv {

template <class NodeT, class IdentifierT, class FunctionCallT, class AliasExpandedT, class ErrorT,
          class ErrorKindT>
struct StandardAliasLanguage {
  using Node = NodeT;
  using Error = ErrorT;

  static const std::string_view* as_identifier(const Node& node) {
    auto* id = std::get_if<IdentifierT>(&node.kind);
    return id ? &id->name : nullptr;
  }
  static FunctionCallNode<Node>* as_function_call(Node& node) {
    auto* call = std::get_if<FunctionCallT>(&node.kind);
    return call ? &*call->call : nullptr;
  }
  static Node* as_alias_expanded(Node& node) {
    auto* e = std::get_if<AliasExpandedT>(&node.kind);
    return e ? &*e->subtree : nullptr;
  }
  static const Node* as_alias_expanded(const Node& node) {
    auto* e = std::get_if<AliasExpandedT>(&node.kind);
    return e ? &*e->subtree : nullptr;
  }
  static const AliasOrigin* alias_origin(const Node& node) {
    auto* e = std::get_if<AliasExpandedT>(&node.kind);
    return e ? &e->origin : nullptr;
  }
  static Node make_alias_expanded(AliasOrigin origin, Node subtree, const Span& usage) {
    return Node{AliasExpandedT{std::move(origin), std::move(subtree)}, usage};
  }

  static Error invalid_arguments(const CallArgumentError& error) {
    return Error::invalid_arguments(error.name(), error.argument_message(), error.span());
  }
  static Error recursive_alias(const AliasOrigin& origin, const Span& usage) {
    return Error::with_span(ErrorKindT::recursive_alias(origin.to_string()), usage);
  }
  static Error error_in_alias(std::exception_ptr inner, const AliasOrigin& origin,
                              const Span& usage) {
    auto kind = origin.kind == AliasOrigin::Kind::Parameter
                    ? ErrorKindT::in_parameter_expansion(origin.name)
                    : ErrorKindT::in_alias_expansion(origin.to_string());
    return Error::with_source(Error::with_span(std::move(kind), usage), std::move(inner));
  }
  static Error nested_too_deeply(const Span& span) {
    return Error::expression(nested_too_deeply_message(kMaxExpressionDepth), span);
  }
  static Error expansion_too_large(const Span& span) {
    return Error::expression(alias_expansion_too_large_message(kMaxAliasExpansionNodes), span);
  }
};

}  // namespace qv
