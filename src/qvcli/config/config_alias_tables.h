// The alias tables of the configuration (`revset-aliases`, `template-aliases`, ...), read the same
// way for every expression language: the table of every layer, lowest priority first, each entry
// in the document's order, its key the declaration and its string value the definition. A later
// definition of the same alias replaces the earlier one, so higher layers win. A bad entry (a
// value that is not a string, a declaration that does not parse) only prints the warning
// "Failed to load `<table>.<declaration>`: <message>" and the rest still loads; a table item that
// is no table fails the whole collection with a configuration error naming the layer's file.
//
// Threading: stateless functions on the calling thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qv/config/stacked_config.h"
#include "qv/config/toml_document.h"
#include "qv/core/error.h"
#include "qvcli/output/ui_message_sink.h"

namespace qv::cli {

// The kind of a TOML item as messages name it: "none", "string", "integer", "float", "boolean",
// "datetime", "array", "inline table", "table", "array of tables".
std::string_view config_item_type_name(const toml::Item& item);

// Writes one warning. Throws CommandError: an output failure ends the collection.
void write_config_warning(UiMessageSink& ui, std::string_view text);

// The layer's table `table_name`, or nullptr when the layer has none. Throws the configuration
// CommandError "Expected a table, but is <type>" (with the hint naming the layer's file) when
// the item is of another kind.
const toml::Table* layer_alias_table(const ConfigLayer& layer, std::string_view table_name);

// Reads every entry of the `table_name` tables of `layers`: `before_entry(layer, declaration)`
// runs first for each entry; then `define(declaration, definition)` stores a string value,
// throwing ParseError for a declaration that does not parse. Throws CommandError as above.
template <class ParseError, class Define, class BeforeEntry>
void collect_alias_tables(UiMessageSink& ui, std::span<const StackedConfig::LayerHandle> layers,
                          std::string_view table_name, Define&& define,
                          BeforeEntry&& before_entry) {
  for (const StackedConfig::LayerHandle& layer : layers) {
    const toml::Table* table = layer_alias_table(*layer, table_name);
    if (table == nullptr) continue;
    for (const toml::Entry& entry : table->entries()) {
      if (entry.item.is_none()) continue;  // an editing placeholder, not an entry
      const std::string& declaration = entry.key.get();
      before_entry(*layer, declaration);
      std::optional<std::string> failure;
      const toml::Value* value = entry.item.as_value();
      if (value == nullptr || !value->is_string()) {
        failure = fmt::format("Expected a string, but is {}", config_item_type_name(entry.item));
      } else {
        try {
          define(declaration, value->as_string());
        } catch (const ParseError& e) {
          failure = std::string(raw_error_message(e));
        }
      }
      if (failure) {
        write_config_warning(
            ui, fmt::format("Failed to load `{}.{}`: {}", table_name, declaration, *failure));
      }
    }
  }
}

}  // namespace qv::cli
