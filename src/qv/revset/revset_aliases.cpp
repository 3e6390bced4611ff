#include "qv/revset/revset_aliases.h"

#include <algorithm>

namespace qv {

using Node = revset::ExpressionNode;

const std::string_view* RevsetAliasLanguage::as_identifier(const Node& node) {
  auto* id = std::get_if<revset::Identifier>(&node.kind);
  return id ? &id->name : nullptr;
}

FunctionCallNode<Node>* RevsetAliasLanguage::as_function_call(Node& node) {
  auto* call = std::get_if<revset::FunctionCall>(&node.kind);
  return call ? &*call->call : nullptr;
}

Node* RevsetAliasLanguage::as_alias_expanded(Node& node) {
  auto* e = std::get_if<revset::AliasExpanded>(&node.kind);
  return e ? &*e->subtree : nullptr;
}

const Node* RevsetAliasLanguage::as_alias_expanded(const Node& node) {
  auto* e = std::get_if<revset::AliasExpanded>(&node.kind);
  return e ? &*e->subtree : nullptr;
}

const AliasOrigin* RevsetAliasLanguage::alias_origin(const Node& node) {
  auto* e = std::get_if<revset::AliasExpanded>(&node.kind);
  return e ? &e->origin : nullptr;
}

Node RevsetAliasLanguage::make_alias_expanded(AliasOrigin origin, Node subtree, const Span& usage) {
  return Node{revset::AliasExpanded{std::move(origin), std::move(subtree)}, usage};
}

RevsetParseError RevsetAliasLanguage::invalid_arguments(const CallArgumentError& error) {
  return revset_error_from_arguments(error);
}

RevsetParseError RevsetAliasLanguage::recursive_alias(const AliasOrigin& origin,
                                                      const Span& usage) {
  return RevsetParseError::with_span(RevsetParseErrorCause::recursive_alias(origin.to_string()),
                                     usage);
}

RevsetParseError RevsetAliasLanguage::error_in_alias(std::exception_ptr inner,
                                                     const AliasOrigin& origin, const Span& usage) {
  auto kind = origin.kind == AliasOrigin::Kind::Parameter
                  ? RevsetParseErrorCause::in_parameter_expansion(origin.name)
                  : RevsetParseErrorCause::in_alias_expansion(origin.to_string());
  return RevsetParseError::with_source(RevsetParseError::with_span(std::move(kind), usage),
                                       std::move(inner));
}

RevsetParseError RevsetAliasLanguage::nested_too_deeply(const Span& span) {
  return RevsetParseError::expression(nested_too_deeply_message(kMaxExpressionDepth), span);
}

RevsetParseError RevsetAliasLanguage::expansion_too_large(const Span& span) {
  return RevsetParseError::expression(alias_expansion_too_large_message(kMaxAliasExpansionNodes),
                                      span);
}

void define_revset_alias(RevsetAliasDefinitions& table, std::string_view declaration,
                         std::string definition) {
  table.define(declaration, std::move(definition));
}

revset::ExpressionNode expand_revset_aliases(revset::ExpressionNode node,
                                             const RevsetAliasDefinitions& table) {
  AliasExpansionContext<RevsetAliasLanguage> context(table);
  return context.expand_alias_calls(std::move(node));
}

RevsetParseError revset_error_from_arguments(const CallArgumentError& error) {
  return RevsetParseError::invalid_arguments(error.name(), error.argument_message(), error.span());
}

}  // namespace qv
