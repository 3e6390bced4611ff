/*
 * Adapts the template syntax tree to the generic alias expander, so that the shared expansion
 * algorithm can run on templates. The accessors return a pointer into the node, or null when the
 * node is of another kind, and the error builders turn the expander's failures into template parse
 * errors that carry a source span. Definitions are gathered from the configuration layers into one
 * table, which the expansion of a parsed template then reads without changing it.
 */
#include "qvcli/template_aliases.h"

#include "qv/revset/expression_depth.h"
#include "qvcli/config_alias_tables.h"

namespace qv::cli {

namespace {

using Node = template_ast::ExpressionNode;

constexpr std::string_view kTemplateAliasesTable = "template-aliases";

}  // namespace

// The pointer leads into the node's own variant, so it dies when the node is reassigned or
// destroyed. The name is itself a view, so its characters are owned elsewhere and must outlive the
// node.
const std::string_view* TemplateAliasLanguage::as_identifier(const Node& node) {
  auto* id = std::get_if<template_ast::Identifier>(&node.kind);
  return id ? &id->name : nullptr;
}

FunctionCallNode<Node>* TemplateAliasLanguage::as_function_call(Node& node) {
  auto* call = std::get_if<template_ast::FunctionCall>(&node.kind);
  return call ? &*call->call : nullptr;
}

Node* TemplateAliasLanguage::as_alias_expanded(Node& node) {
  auto* e = std::get_if<template_ast::AliasExpanded>(&node.kind);
  return e ? &*e->subtree : nullptr;
}

const Node* TemplateAliasLanguage::as_alias_expanded(const Node& node) {
  auto* e = std::get_if<template_ast::AliasExpanded>(&node.kind);
  return e ? &*e->subtree : nullptr;
}

const AliasOrigin* TemplateAliasLanguage::alias_origin(const Node& node) {
  auto* e = std::get_if<template_ast::AliasExpanded>(&node.kind);
  return e ? &e->origin : nullptr;
}

// The wrapper gets the span of the place that used the alias, not of the definition. When `x`
// stands for `a ++ b`, the node wrapping that concatenation still points at the `x` in the
// template.
Node TemplateAliasLanguage::make_alias_expanded(AliasOrigin origin, Node subtree,
                                                const Span& usage) {
  return Node{template_ast::AliasExpanded{std::move(origin), std::move(subtree)}, usage};
}

TemplateParseError TemplateAliasLanguage::invalid_arguments(const CallArgumentError& error) {
  return TemplateParseError::with_span(
      TemplateParseErrorKind::invalid_arguments(error.name(), error.argument_message()),
      error.span());
}

TemplateParseError TemplateAliasLanguage::recursive_alias(const AliasOrigin& origin,
                                                          const Span& usage) {
  return TemplateParseError::with_span(TemplateParseErrorKind::recursive_alias(origin.to_string()),
                                       usage);
}

// A parameter is reported by its bare name, any other origin by its printed form. The inner
// exception is kept as the source, so the error chain leads from the place of use down to the
// original cause.
TemplateParseError TemplateAliasLanguage::error_in_alias(std::exception_ptr inner,
                                                         const AliasOrigin& origin,
                                                         const Span& usage) {
  auto kind = origin.kind == AliasOrigin::Kind::Parameter
                  ? TemplateParseErrorKind::in_parameter_expansion(origin.name)
                  : TemplateParseErrorKind::in_alias_expansion(origin.to_string());
  return TemplateParseError::with_source(TemplateParseError::with_span(std::move(kind), usage),
                                         std::move(inner));
}

TemplateParseError TemplateAliasLanguage::nested_too_deeply(const Span& span) {
  return TemplateParseError::expression(nested_too_deeply_message(kMaxExpressionDepth), span);
}

TemplateParseError TemplateAliasLanguage::expansion_too_large(const Span& span) {
  return TemplateParseError::expression(alias_expansion_too_large_message(kMaxAliasExpansionNodes),
                                        span);
}

void define_template_alias(TemplateAliasDefinitions& table, std::string_view declaration,
                           std::string definition) {
  table.define(declaration, std::move(definition));
}

// The context lives for this one call, so two expansions share nothing but the table.
template_ast::ExpressionNode expand_template_aliases(template_ast::ExpressionNode node,
                                                     const TemplateAliasDefinitions& table) {
  AliasExpansionContext<TemplateAliasLanguage> context(table);
  return context.expand_alias_calls(std::move(node));
}

TemplateAliasDefinitions collect_template_aliases(
    UiMessageSink& ui, std::span<const StackedConfig::LayerHandle> layers) {
  TemplateAliasDefinitions aliases;
  // The first callback may throw TemplateParseError, the type named here, when a declaration does
  // not parse; the last one deliberately does nothing.
  collect_alias_tables<TemplateParseError>(
      ui, layers, kTemplateAliasesTable,
      [&](const std::string& declaration, const std::string& definition) {
        define_template_alias(aliases, declaration, definition);
      },
      [](const ConfigLayer&, const std::string&) {});
  return aliases;
}

}  // namespace qv::cli
