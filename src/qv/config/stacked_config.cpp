/*
 * Keeps configuration layers sorted by source, lowest precedence first, and answers reads by
 * walking them from the top down. Insertion, removal and replacement all preserve that order,
 * which the search for a source's layers depends on. A lookup returns the highest plain value, or
 * else merges the tables found into one item, and the typed reads pass a conversion to config_get.
 * Layers are held through shared handles to const objects, so stacks can share them and a change
 * swaps a handle instead of editing a layer.
 */
#include "qv/config/stacked_config.h"

#include <fmt/format.h>

#include <algorithm>

#include "qv/config/config_conversion.h"
#include "qv/config/default_config.h"

namespace qv {

// --- stack maintenance ---

StackedConfig stacked_config_with_defaults() {
  // Parsed once, on the first call, and then shared by every stack made here. The text is built
  // in, so a parse failure is a broken invariant and not an error to report to the user.
  static const StackedConfig::LayerHandle kDefaults = [] {
    try {
      return std::make_shared<const ConfigLayer>(
          parse_config_layer(ConfigSource::Default, kDefaultConfigText));
    } catch (const ConfigLayerLoadError&) {
      invariant_failed("the built-in default configuration must parse");
    }
  }();
  StackedConfig stack;
  stack.layers_.push_back(kDefaults);
  return stack;
}

namespace {

// Counts the layers at the top whose source is higher and returns the place just below them. A new
// layer thus lands above those of its own source and overrides them: with Default, User, Repo,
// another User layer has one layer above it and gets index 3 - 1 = 2.
std::size_t insertion_index(const std::vector<StackedConfig::LayerHandle>& layers,
                            ConfigSource source) {
  std::size_t above = 0;
  for (std::size_t i = layers.size(); i-- > 0;) {
    if (layers[i]->source <= source) break;
    ++above;
  }
  return layers.size() - above;
}

}  // namespace

std::span<const StackedConfig::LayerHandle> config_layers_for_source(const StackedConfig& stack,
                                                                     ConfigSource source) {
  // Needs the sorted order: the run starts at the first layer not below the source and ends where
  // the source changes. Without a match both ends coincide and the span is empty. The span points
  // into the stack's own vector, so adding or removing layers invalidates it.
  const auto& layers = stack.layers();
  auto first = std::find_if(layers.begin(), layers.end(),
                            [&](const auto& l) { return l->source >= source; });
  auto last = std::find_if(first, layers.end(), [&](const auto& l) { return l->source != source; });
  return {first, last};
}

void remove_config_layers(StackedConfig& stack, ConfigSource source) {
  auto run = config_layers_for_source(stack, source);
  // The span's offset from the start of the vector is turned back into an iterator that erase
  // accepts; an empty run erases nothing.
  auto begin = stack.layers_.begin() + (run.data() - stack.layers_.data());
  stack.layers_.erase(begin, begin + static_cast<std::ptrdiff_t>(run.size()));
}

void add_config_layer(StackedConfig& stack, ConfigLayer layer) {
  std::size_t at = insertion_index(stack.layers_, layer.source);
  stack.layers_.insert(stack.layers_.begin() + static_cast<std::ptrdiff_t>(at),
                       std::make_shared<const ConfigLayer>(std::move(layer)));
}

void extend_config_layers(StackedConfig& stack, std::vector<ConfigLayer> layers) {
  std::vector<StackedConfig::LayerHandle> handles;
  handles.reserve(layers.size());
  for (ConfigLayer& layer : layers) {
    handles.push_back(std::make_shared<const ConfigLayer>(std::move(layer)));
  }
  extend_config_layer_handles(stack, std::move(handles));
}

void extend_config_layer_handles(StackedConfig& stack,
                                 std::vector<StackedConfig::LayerHandle> layers) {
  // Inserts each run of neighbouring layers with the same source in one go, keeping their order,
  // so the last of a run has the highest precedence. The index is computed anew for each run
  // because the previous insertion may have shifted the layers.
  for (std::size_t i = 0; i < layers.size();) {
    ConfigSource source = layers[i]->source;
    std::size_t end = i;
    while (end < layers.size() && layers[end]->source == source) ++end;
    std::size_t at = insertion_index(stack.layers_, source);
    stack.layers_.insert(stack.layers_.begin() + static_cast<std::ptrdiff_t>(at),
                         layers.begin() + static_cast<std::ptrdiff_t>(i),
                         layers.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
}

void replace_config_layer(StackedConfig& stack, std::size_t index, ConfigLayer layer) {
  // A different source at this index could break the sort order.
  QV_ASSERT(index < stack.layers_.size() && stack.layers_[index]->source == layer.source,
            "a replaced layer must keep its place and source");
  // A fresh handle leaves other stacks that share the old layer unchanged.
  stack.layers_[index] = std::make_shared<const ConfigLayer>(std::move(layer));
}

// --- lookup ---

std::optional<ConfigLookup> look_up_config_value(const StackedConfig& stack,
                                                 const ConfigKeyPath& name) {
  // Borrows from the stack's layers; nothing is copied until the merge.
  struct Remembered {
    const toml::Table* table;
    const toml::Item* item;  // null for the root table
    std::size_t index;
  };
  // Filled from the highest layer down, so front() is the highest table and back() the lowest.
  std::vector<Remembered> tables;
  const auto& layers = stack.layers();
  for (std::size_t i = layers.size(); i-- > 0;) {
    const LayerItemLookup found = look_up_layer_item(*layers[i], name);
    // Blocked hides every lower layer, but tables already collected still count; Absent just moves
    // on to the next layer.
    if (found.outcome == LayerItemLookup::Outcome::Blocked) break;
    if (found.outcome == LayerItemLookup::Outcome::Absent) continue;
    if (found.table) {
      tables.push_back({found.table, found.item, i});
      continue;
    }
    // A value that is not a table wins only if no table was found above it. Otherwise it ends the
    // search and is dropped, hiding the layers below: from the top, {a = 1}, then 5, then {b = 2}
    // gives {a = 1}.
    if (tables.empty()) return ConfigLookup{*found.item, i};
    break;
  }
  if (tables.empty()) return std::nullopt;
  const Remembered& lowest = tables.back();
  toml::Item merged = lowest.item ? *lowest.item : toml::Item(*lowest.table);
  // Starts at the second lowest table and works up, so that higher layers are applied later and
  // win. With a single table the loop does not run.
  for (std::size_t k = tables.size() - 1; k-- > 0;) {
    const Remembered& r = tables[k];
    merge_config_tables(merged, r.item ? *r.item : toml::Item(*r.table));
  }
  // The index names the highest layer that contributed, though entries may come from lower ones.
  return ConfigLookup{std::move(merged), tables.front().index};
}

// Gives the tables unmerged, highest layer first, for callers that combine them on their own. The
// pointers belong to the stack's layers.
std::vector<const toml::Table*> config_tables_at_key(const StackedConfig& stack,
                                                     const ConfigKeyPath& name) {
  std::vector<const toml::Table*> out;
  const auto& layers = stack.layers();
  for (std::size_t i = layers.size(); i-- > 0;) {
    const LayerItemLookup found = look_up_layer_table(*layers[i], name);
    if (found.outcome == LayerItemLookup::Outcome::Blocked) break;
    if (found.outcome == LayerItemLookup::Outcome::Found) out.push_back(found.table);
  }
  return out;
}

// Merges entry by entry where both sides are tables and otherwise lets the overlay replace the
// base. With base {a = 1, b = {c = 2}} and overlay {b = {d = 3}} the result is {a = 1, b = {c = 2,
// d = 3}}.
void merge_config_tables(toml::Item& base, const toml::Item& overlay) {
  toml::Table* base_table = base.as_table_like();
  const toml::Table* overlay_table = overlay.as_table_like();
  if (!base_table || !overlay_table) {
    // Inside a value only values may stand: a table of a higher layer that lands in an inline
    // table of a lower one is taken as the inline table with the same entries.
    base = base.is_value() ? toml::Item(config_item_to_value(overlay)) : overlay;
    return;
  }
  const bool base_is_value = base.is_value();
  for (const auto& e : overlay_table->entries()) {
    // An empty entry in the overlay does not remove what the base has.
    if (e.item.is_none()) continue;
    // A filled slot is merged recursively, an empty slot is overwritten where it stands, and a
    // missing key is inserted.
    if (toml::Item* existing = base_table->get(e.key.get()); existing && !existing->is_none()) {
      merge_config_tables(*existing, e.item);
    } else if (existing) {
      *existing = base_is_value ? toml::Item(config_item_to_value(e.item)) : e.item;
    } else {
      base_table->insert(e.key, base_is_value ? toml::Item(config_item_to_value(e.item)) : e.item);
    }
  }
}

namespace {

// Nested tables become inline as well, through the mutual recursion with config_item_to_value.
toml::Table table_to_inline(const toml::Table& table) {
  toml::Table out(toml::Table::Kind::kInline);
  for (const auto& e : table.entries()) {
    // Formatting of the source lines (comments, line breaks) does not fit between braces.
    toml::Item item = config_item_to_value(e.item);
    item.as_value()->decor() = {};
    out.insert(e.key, std::move(item));
  }
  return out;
}

}  // namespace

// Returns a copy in value form. An array of tables becomes an array of inline tables, so two [[t]]
// entries with a = 1 and a = 2 give [{a = 1}, {a = 2}].
ConfigValue config_item_to_value(const toml::Item& item) {
  switch (item.kind()) {
    case toml::Item::Kind::kValue:
      return *item.as_value();
    case toml::Item::Kind::kTable:
      return ConfigValue::inline_table(table_to_inline(*item.as_table()));
    case toml::Item::Kind::kArrayOfTables: {
      std::vector<ConfigValue> values;
      for (const auto& t : item.as_array_of_tables()->tables) {
        values.push_back(ConfigValue::inline_table(table_to_inline(t)));
      }
      return ConfigValue::array(std::move(values));
    }
    case toml::Item::Kind::kNone:
      break;
  }
  invariant_failed("Item::None should not exist in loaded tables");
}

// --- errors ---

ConfigLookupError ConfigLookupError::not_found(std::string name) {
  // The message is built before the name is moved into the error; the other order would read a
  // moved-from string.
  ConfigLookupError e(Kind::NotFound, "Value not found for " + name);
  e.name_ = std::move(name);
  return e;
}

ConfigLookupError ConfigLookupError::type(std::string name, std::exception_ptr error,
                                          std::optional<std::filesystem::path> source_path) {
  // The conversion error is kept as the cause, so a printed chain shows the key first and then
  // what was wrong with its value.
  ConfigLookupError e(Kind::Type, "Invalid type or value for " + name, std::move(error));
  e.name_ = std::move(name);
  e.source_path_ = std::move(source_path);
  return e;
}

std::string ConfigLookupError::debug_string() const {
  // Doubled braces are fmt's escape for literal ones. Only a Type error has a cause and a source
  // path to print.
  if (kind() == Kind::NotFound) return fmt::format("NotFound {{ name: {} }}", debug_text(name_));
  return fmt::format("Type {{ name: {}, error: {}, source_path: {} }}", debug_text(name_),
                     debug_of(held_exception()), debug_source_path(source_path_));
}

// --- typed reads ---

bool config_get_bool(const StackedConfig& stack, const ConfigKeyPath& name) {
  // This and the reads below differ in the conversion they pass, which decides what values are
  // accepted.
  return config_get(stack, name, config_value_to_bool);
}
std::string config_get_string(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, config_value_to_string);
}
std::filesystem::path config_get_path(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, config_value_to_path);
}
// The result is unsigned, so a negative integer such as -1 is refused instead of wrapping round.
std::uint64_t config_get_seed(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, config_value_to_u64);
}
ConflictMarkerStyle config_get_marker_style(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, conflict_marker_style_from_config);
}
FileMergeHunkLevel config_get_hunk_level(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, file_merge_hunk_level_from_config);
}
SameChange config_get_same_change(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, same_change_from_config);
}
EolConversionMode config_get_eol_conversion(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, eol_conversion_mode_from_config);
}
ExecChangeSetting config_get_exec_change(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, exec_change_setting_from_config);
}
SignBehavior config_get_sign_behavior(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, sign_behavior_from_config);
}

}  // namespace qv
