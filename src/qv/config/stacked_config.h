// The stacked configuration: layers ordered by source, from the built-in defaults at the bottom to
// the command line at the top, and the lookup that turns a dotted name into one value across all
// of them: a value in a higher layer hides everything below it at that name, tables at the same
// name in several layers are merged, and a value met at the name or on the way to it ends the
// scan for the layers below.
//
// Threading: a stack holds shared handles to const layers; copying a stack copies the handles.
// Reads never change a layer, so a stack nobody edits may be read from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv/config/config_enums.h"
#include "qv/config/config_layer.h"
#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv {

class StackedConfig {
 public:
  using LayerHandle = std::shared_ptr<const ConfigLayer>;

  StackedConfig() = default;

  // Lowest priority first. Invariant: ordered by source; layers of one source in the order they
  // were added.
  const std::vector<LayerHandle>& layers() const { return layers_; }

 private:
  friend void add_config_layer(StackedConfig& stack, ConfigLayer layer);
  friend void extend_config_layers(StackedConfig& stack, std::vector<ConfigLayer> layers);
  friend void remove_config_layers(StackedConfig& stack, ConfigSource source);
  friend void extend_config_layer_handles(StackedConfig& stack, std::vector<LayerHandle> layers);
  friend void replace_config_layer(StackedConfig& stack, std::size_t index, ConfigLayer layer);
  friend StackedConfig stacked_config_with_defaults();

  std::vector<LayerHandle> layers_;
};

// A stack holding only the built-in default layer, parsed once per process and shared.
StackedConfig stacked_config_with_defaults();

// The run of layers of `source`, in stack order (empty when there is none).
std::span<const StackedConfig::LayerHandle> config_layers_for_source(const StackedConfig& stack,
                                                                     ConfigSource source);
void remove_config_layers(StackedConfig& stack, ConfigSource source);
// Inserts a layer directly after the last layer whose source is lower than or equal to its own.
void add_config_layer(StackedConfig& stack, ConfigLayer layer);
// The same as adding the layers one by one, in order.
void extend_config_layers(StackedConfig& stack, std::vector<ConfigLayer> layers);
// As extend_config_layers, with layers that stay shared with whoever else holds them.
void extend_config_layer_handles(StackedConfig& stack,
                                 std::vector<StackedConfig::LayerHandle> layers);
// Puts `layer` in the place of the layer at `index`, whose source it must have. Other holders of
// the old layer keep seeing it unchanged.
void replace_config_layer(StackedConfig& stack, std::size_t index, ConfigLayer layer);

struct ConfigLookup {
  toml::Item item;          // a copy; merged when tables of several layers meet at the name
  std::size_t layer_index;  // the highest-priority layer that contributed
};

std::optional<ConfigLookup> look_up_config_value(const StackedConfig& stack,
                                                 const ConfigKeyPath& name);
// The tables (or inline tables) at `name`, highest priority first, borrowed from the layers.
// The scan stops at the first layer where a value stands at the name or on the way to it.
std::vector<const toml::Table*> config_tables_at_key(const StackedConfig& stack,
                                                     const ConfigKeyPath& name);
// Merges `overlay` into `base`: two table-likes merge entry by entry (recursively, new keys
// appended in the overlay's order, the base keeps its kind); otherwise `overlay` replaces `base`.
void merge_config_tables(toml::Item& base, const toml::Item& overlay);

// A found item as a value: tables become inline tables, arrays of tables arrays of inline tables.
ConfigValue config_item_to_value(const toml::Item& item);

enum class ConfigLookupErrorKind { NotFound, Type };

// The failure of a typed read: nothing found at the name, or a value that does not convert.
class ConfigLookupError : public VariantError<ConfigLookupErrorKind> {
 public:
  using Kind = ConfigLookupErrorKind;

  // "Value not found for {name}".
  static ConfigLookupError not_found(std::string name);
  // "Invalid type or value for {name}", caused by the conversion's error. `source_path` is the
  // path of the layer that supplied the value, if it has one.
  static ConfigLookupError type(std::string name, std::exception_ptr error,
                                std::optional<std::filesystem::path> source_path);

  const std::string& name() const { return name_; }
  const std::optional<std::filesystem::path>& source_path() const { return source_path_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;

  std::string name_;
  std::optional<std::filesystem::path> source_path_;
};

// The typed read: looks `name` up and converts the value with `convert`, which throws a
// qv::Error when the value does not fit. Throws ConfigLookupError.
template <class Convert>
auto config_get(const StackedConfig& stack, const ConfigKeyPath& name, Convert&& convert)
    -> decltype(convert(std::declval<const ConfigValue&>())) {
  auto found = look_up_config_value(stack, name);
  if (!found) throw ConfigLookupError::not_found(name.to_string());
  ConfigValue value = config_item_to_value(found->item);
  try {
    return convert(value);
  } catch (const Error&) {
    throw ConfigLookupError::type(name.to_string(), std::current_exception(),
                                  stack.layers()[found->layer_index]->path);
  }
}

// For settings that may be absent: NotFound gives nullopt, a Type error is thrown.
template <class Convert>
auto config_get_optional(const StackedConfig& stack, const ConfigKeyPath& name, Convert&& convert)
    -> std::optional<decltype(convert(std::declval<const ConfigValue&>()))> {
  try {
    return config_get(stack, name, std::forward<Convert>(convert));
  } catch (const ConfigLookupError& e) {
    if (e.kind() == ConfigLookupError::Kind::NotFound) return std::nullopt;
    throw;
  }
}

bool config_get_bool(const StackedConfig& stack, const ConfigKeyPath& name);
std::string config_get_string(const StackedConfig& stack, const ConfigKeyPath& name);
std::filesystem::path config_get_path(const StackedConfig& stack, const ConfigKeyPath& name);
std::uint64_t config_get_seed(const StackedConfig& stack, const ConfigKeyPath& name);
ConflictMarkerStyle config_get_marker_style(const StackedConfig& stack, const ConfigKeyPath& name);
FileMergeHunkLevel config_get_hunk_level(const StackedConfig& stack, const ConfigKeyPath& name);
SameChange config_get_same_change(const StackedConfig& stack, const ConfigKeyPath& name);
EolConversionMode config_get_eol_conversion(const StackedConfig& stack, const ConfigKeyPath& name);
ExecChangeSetting config_get_exec_change(const StackedConfig& stack, const ConfigKeyPath& name);
SignBehavior config_get_sign_behavior(const StackedConfig& stack, const ConfigKeyPath& name);

}  // namespace qv
