/*
 * Binds the generic alias table and expander to the revset language: definitions are stored as
 * text, then a parsed tree is expanded against the table.
 */
#include "qv/revset/revset_aliases.h"

#include <algorithm>

namespace qv {

void define_revset_alias(RevsetAliasDefinitions& table, std::string_view declaration,
                         std::string definition) {
  table.define(declaration, std::move(definition));
}

revset::ExpressionNode expand_revset_aliases(revset::ExpressionNode node,
                                             const RevsetAliasDefinitions& table) {
  // A fresh context per call, so no expansion state carries over between trees.
  AliasExpansionContext<RevsetAliasLanguage> context(table);
  return context.expand_alias_calls(std::move(node));
}

RevsetParseError revset_error_from_arguments(const CallArgumentError& error) {
  return RevsetParseError::invalid_arguments(error.name(), error.argument_message(), error.span());
}

}  // namespace qv
