// Template aliases (the `template-aliases` configuration): the template language's alias table,
// the collection of it from every configuration layer, and the expansion of a parsed template
// with it.
//
// Expansion follows the shared rules of alias_expansion.h; in templates a method is never looked
// up as an alias (only its object and arguments are expanded), and lambda parameters do not hide
// symbol aliases inside the lambda's body.
//
// Threading: a table is built once, then only read.
#pragma once

#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "qv/config/stacked_config.h"
#include "qv/revset/alias_definitions.h"
#include "qv/revset/alias_expansion.h"
#include "qv/revset/alias_language.h"
#include "qv/revset/call_arguments.h"
#include "qvcli/template/template_parser.h"
#include "qvcli/output/ui_message_sink.h"

namespace qv::cli {

// The template language as alias expansion sees it.
struct TemplateAliasLanguage
    : StandardAliasLanguage<template_ast::ExpressionNode, template_ast::Identifier,
                            template_ast::FunctionCall, template_ast::AliasExpanded,
                            TemplateParseError, TemplateParseErrorKind> {
  static AliasDeclaration parse_declaration(std::string_view text) {
    return parse_template_alias_declaration(text);
  }
  static Node parse_definition(std::string_view text) { return parse_template_program(text); }
  static Node* chain_operand(Node& node) { return template_ast::chain_operand(node); }
  static const Node* chain_operand(const Node& node) { return template_ast::chain_operand(node); }
  template <class N, class F>
  static void for_each_nested_child(N& node, F&& f);
};

using TemplateAliasDefinitions = AliasDefinitions<TemplateAliasLanguage>;

// Defines one `template-aliases` entry; throws TemplateParseError for a declaration that does not
// parse (the table is then unchanged). The definition is parsed only when used.
void define_template_alias(TemplateAliasDefinitions& table, std::string_view declaration,
                           std::string definition);

// The tree with every alias expanded; throws TemplateParseError.
template_ast::ExpressionNode expand_template_aliases(template_ast::ExpressionNode node,
                                                     const TemplateAliasDefinitions& table);

// The aliases of every layer's `template-aliases` table (config_alias_tables.h); warnings go to
// `ui`. Throws CommandError: a configuration error when a layer's `template-aliases` is not a
// table, an output error when a warning cannot be written.
TemplateAliasDefinitions collect_template_aliases(
    UiMessageSink& ui, std::span<const StackedConfig::LayerHandle> layers);

template <class N, class F>
void TemplateAliasLanguage::for_each_nested_child(N& node, F&& f) {
  using namespace template_ast;
  auto& k = node.kind;
  if (auto* v = std::get_if<Pattern>(&k)) {
    f(*v->value);
  } else if (auto* v = std::get_if<Unary>(&k)) {
    f(*v->operand);
  } else if (auto* v = std::get_if<Binary>(&k)) {
    f(*v->rhs);
  } else if (auto* v = std::get_if<Concat>(&k)) {
    for (auto& item : v->items) f(item);
  } else if (auto* v = std::get_if<FunctionCall>(&k)) {
    for (auto& a : v->call->args) f(a);
    for (auto& a : v->call->keyword_args) f(a.value);
  } else if (auto* v = std::get_if<MethodCall>(&k)) {
    for (auto& a : v->function->args) f(a);
    for (auto& a : v->function->keyword_args) f(a.value);
  } else if (auto* v = std::get_if<Lambda>(&k)) {
    f(*v->body);
  } else if (auto* v = std::get_if<AliasExpanded>(&k)) {
    f(*v->subtree);
  }
}

}  // namespace qv::cli
