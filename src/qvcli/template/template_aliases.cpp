/*
 * Fills the template alias table from configuration and expands parsed templates with it.
 * Collection passes each string entry of each layer to `define_template_alias`, in layer order, so
 * a later layer replaces an earlier definition. Expansion takes the finished table and a tree it
 * owns, and returns the new tree.
 */
#include "qvcli/template/template_aliases.h"

#include "qvcli/config/config_alias_tables.h"

namespace qv::cli {

namespace {

constexpr std::string_view kTemplateAliasesTable = "template-aliases";

}  // namespace

void define_template_alias(TemplateAliasDefinitions& table, std::string_view declaration,
                           std::string definition) {
  table.define(declaration, std::move(definition));
}

template_ast::ExpressionNode expand_template_aliases(template_ast::ExpressionNode node,
                                                     const TemplateAliasDefinitions& table) {
  AliasExpansionContext<TemplateAliasLanguage> context(table);
  return context.expand_alias_calls(std::move(node));
}

TemplateAliasDefinitions collect_template_aliases(
    UiMessageSink& ui, std::span<const StackedConfig::LayerHandle> layers) {
  TemplateAliasDefinitions aliases;
  collect_alias_tables<TemplateParseError>(
      ui, layers, kTemplateAliasesTable,
      [&](const std::string& declaration, const std::string& definition) {
        // A `TemplateParseError` thrown here for a bad declaration is caught by
        // `collect_alias_tables`, which warns and goes on with the next entry.
        define_template_alias(aliases, declaration, definition);
      },
      [](const ConfigLayer&, const std::string&) {});
  return aliases;
}

}  // namespace qv::cli
