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
#include "qv/revset/call_arguments.h"
#include "qvcli/template_parser.h"
#include "qvcli/ui_message_sink.h"

namespace qv::cli {

// The template language as alias expansion sees it.
struct TemplateAliasLanguage {
  using Node = template_ast::ExpressionNode;
  using Error = TemplateParseError;

  static AliasDeclaration parse_declaration(std::string_view text) {
    return parse_template_alias_declaration(text);
  }
  static Node parse_definition(std::string_view text) { return parse_template_program(text); }
  static const std::string_view* as_identifier(const Node& node);
  static FunctionCallNode<Node>* as_function_call(Node& node);
  static Node* as_alias_expanded(Node& node);
  static const Node* as_alias_expanded(const Node& node);
  static const AliasOrigin* alias_origin(const Node& node);
  static Node make_alias_expanded(AliasOrigin origin, Node subtree, const Span& usage);
  static Node* chain_operand(Node& node) { return template_ast::chain_operand(node); }
  static const Node* chain_operand(const Node& node) { return template_ast::chain_operand(node); }
  template <class N, class F>
  static void for_each_nested_child(N& node, F&& f);
  static Error invalid_arguments(const CallArgumentError& error);
  static Error recursive_alias(const AliasOrigin& origin, const Span& usage);
  static Error error_in_alias(std::exception_ptr inner, const AliasOrigin& origin,
                              const Span& usage);
  static Error nested_too_deeply(const Span& span);
  static Error expansion_too_large(const Span& span);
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
