// Revision-set aliases (the `revset-aliases` configuration): the revset language's alias table
// and the expansion of a parsed revision set with it.
//
// Threading: a table is built once, then only read.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "qv/revset/alias_definitions.h"
#include "qv/revset/alias_expansion.h"
#include "qv/revset/alias_language.h"
#include "qv/revset/call_arguments.h"
#include "qv/revset/revset_parser.h"

namespace qv {

// The revset language as alias expansion sees it.
struct RevsetAliasLanguage
    : StandardAliasLanguage<revset::ExpressionNode, revset::Identifier, revset::FunctionCall,
                            revset::AliasExpanded, RevsetParseError, RevsetParseErrorCause> {
  static AliasDeclaration parse_declaration(std::string_view text) {
    return parse_revset_alias_declaration(text);
  }
  static Node parse_definition(std::string_view text) { return parse_revset_program(text); }
  static Node* chain_operand(Node& node) { return revset::chain_operand(node); }
  static const Node* chain_operand(const Node& node) { return revset::chain_operand(node); }
  template <class N, class F>
  static void for_each_nested_child(N& node, F&& f);
};

using RevsetAliasDefinitions = AliasDefinitions<RevsetAliasLanguage>;

// Defines one `revset-aliases` entry; throws RevsetParseError for a declaration that does not
// parse (the table is then unchanged). The definition is parsed only when used.
void define_revset_alias(RevsetAliasDefinitions& table, std::string_view declaration,
                         std::string definition);

// The tree with every alias expanded; throws RevsetParseError.
revset::ExpressionNode expand_revset_aliases(revset::ExpressionNode node,
                                             const RevsetAliasDefinitions& table);

// A call-argument error as the revset language's error.
RevsetParseError revset_error_from_arguments(const CallArgumentError& error);

// check_through_aliases for revset nodes.
template <class Check>
auto check_revset_through_aliases(const revset::ExpressionNode& node, ParseWarnings& warnings,
                                  Check&& check) {
  return check_through_aliases<RevsetAliasLanguage>(node, warnings, std::forward<Check>(check));
}

template <class N, class F>
void RevsetAliasLanguage::for_each_nested_child(N& node, F&& f) {
  using namespace revset;
  auto& k = node.kind;
  if (auto* v = std::get_if<Pattern>(&k)) {
    f(*v->value);
  } else if (auto* v = std::get_if<Unary>(&k)) {
    if (!is_postfix(v->op)) f(*v->operand);
  } else if (auto* v = std::get_if<Binary>(&k)) {
    f(*v->rhs);
  } else if (auto* v = std::get_if<UnionAll>(&k)) {
    for (auto& item : v->items) f(item);
  } else if (auto* v = std::get_if<FunctionCall>(&k)) {
    for (auto& a : v->call->args) f(a);
    for (auto& a : v->call->keyword_args) f(a.value);
  } else if (auto* v = std::get_if<AliasExpanded>(&k)) {
    f(*v->subtree);
  }
}

}  // namespace qv
