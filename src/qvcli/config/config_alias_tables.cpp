/*
 * Turns one layer's alias table, or its absence, into a pointer or a configuration error, and
 * supplies the type names and the warning output that the header's collection loop needs. Output
 * failures leave here as CommandError.
 */
#include "qvcli/config/config_alias_tables.h"

#include <exception>

#include "qv/core/file_util.h"
#include "qvcli/services/command_error.h"

namespace qv::cli {

std::string_view config_item_type_name(const toml::Item& item) {
  switch (item.kind()) {
    case toml::Item::Kind::kNone:
      return "none";
    case toml::Item::Kind::kTable:
      return "table";
    case toml::Item::Kind::kArrayOfTables:
      return "array of tables";
    case toml::Item::Kind::kValue:
      break;
  }
  // Only kValue leaves the switch, so the pointer is set here.
  const toml::Value& value = *item.as_value();
  if (value.is_datetime()) return "datetime";
  return value.kind_name();
}

void write_config_warning(UiMessageSink& ui, std::string_view text) {
  try {
    ui.write_warning(text);
  } catch (const IoError& e) {
    throw command_error_from_io_error(e);
  }
}

const toml::Table* layer_alias_table(const ConfigLayer& layer, std::string_view table_name) {
  const LayerItemLookup found =
      look_up_layer_item(layer, ConfigKeyPath::from_keys({std::string(table_name)}));
  // Any outcome but Found reads as "no table", and the collection goes on to the next layer.
  if (found.outcome != LayerItemLookup::Outcome::Found) return nullptr;
  // Found without a table means the item has another kind, so its type name goes into the error.
  if (found.table == nullptr) {
    throw config_get_error_to_command_error(ConfigLookupError::type(
        std::string(table_name),
        std::make_exception_ptr(
            Error(fmt::format("Expected a table, but is {}", config_item_type_name(*found.item)))),
        layer.path));
  }
  return found.table;
}

}  // namespace qv::cli
