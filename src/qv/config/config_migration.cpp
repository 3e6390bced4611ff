/*
 * Rewrites retired settings in a stack, one layer at a time in stack order. Rules are first
 * matched against the shared const layer; only when some match is a private copy made, edited by
 * those rules in turn and put back at the same index. A rename takes the old value out, drops it
 * if the new name is already held, and otherwise converts it when the rule asks and stores it
 * under the new name. Failed edits and conversions become step errors, which the layer loop wraps
 * together with the layer's path.
 */
#include "qv/config/config_migration.h"

#include <fmt/format.h>

#include "qv/config/config_edit.h"

namespace qv {

namespace {

// Blocked counts as not held: with old = 5, a rule for old.key does not match. A table does count
// as held, so renaming one matches here and then fails in the delete.
bool holds_item(const ConfigLayer& layer, const ConfigKeyPath& name) {
  return look_up_layer_item(layer, name).outcome == LayerItemLookup::Outcome::Found;
}

bool rule_matches(const ConfigUpgradeRule& rule, const ConfigLayer& layer) {
  return std::visit(
      [&layer](const auto& r) {
        // The branch must be decided at compile time, because Custom has no old_name and the other
        // branch would not compile for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, ConfigUpgradeRule::Custom>) {
          return r.matches(layer);
        } else {
          return holds_item(layer, r.old_name);
        }
      },
      rule.rule);
}

// Runs one edit and returns its result, turning a ConfigEditError into the step error that
// migrate_config_layers catches. Other exceptions pass through unchanged.
template <class Edit>
auto edit_step(Edit&& edit) {
  try {
    return edit();
  } catch (const ConfigEditError&) {
    throw ConfigMigrateStepError::update(std::current_exception());
  }
}

// What a rename finds at the old name: the value to move, a description when the new name
// already holds one (the old value is dropped), or nothing when an earlier rule for the same old
// name took it already.
using OldValue = std::variant<std::monostate, ConfigValue, std::string>;

// Deletes before looking at the new name, so the old setting disappears even when it is
// superseded: old-name = 'b' beside new-name = 'kept' leaves just 'kept'.
OldValue take_old_value(ConfigLayer& layer, const ConfigKeyPath& old_name,
                        const ConfigKeyPath& new_name) {
  std::optional<ConfigValue> old = edit_step([&] { return delete_config_value(layer, old_name); });
  if (!old) return std::monostate{};
  if (holds_item(layer, new_name)) {
    return old_name.to_string() + " is deleted (superseded by " + new_name.to_string() + ")";
  }
  return std::move(*old);
}

// Returns the description of what was done, or nullopt when an earlier rule had already taken the
// old value.
std::optional<std::string> apply_rule(const ConfigUpgradeRule& rule, ConfigLayer& layer) {
  if (const auto* custom = std::get_if<ConfigUpgradeRule::Custom>(&rule.rule)) {
    return custom->apply(layer);
  }
  const auto* convert = std::get_if<ConfigUpgradeRule::RenameAndConvert>(&rule.rule);
  const auto* rename = std::get_if<ConfigUpgradeRule::Rename>(&rule.rule);
  // Custom has returned above, so exactly one of rename and convert is non-null here.
  const ConfigKeyPath& old_name = rename ? rename->old_name : convert->old_name;
  const ConfigKeyPath& new_name = rename ? rename->new_name : convert->new_name;
  OldValue old = take_old_value(layer, old_name, new_name);
  if (std::holds_alternative<std::monostate>(old)) return std::nullopt;
  if (auto* superseded = std::get_if<std::string>(&old)) return std::move(*superseded);
  ConfigValue value = std::move(std::get<ConfigValue>(old));
  if (convert != nullptr) {
    try {
      value = convert->convert(value);
    } catch (const Error&) {
      throw ConfigMigrateStepError::type(old_name.to_string(), std::current_exception());
    }
  }
  // Rendered now because the value is moved into the layer on the next line.
  const std::string text = value.to_toml();
  edit_step([&] { return set_config_value(layer, new_name, std::move(value)); });
  if (convert == nullptr) return old_name.to_string() + " is renamed to " + new_name.to_string();
  return old_name.to_string() + " is updated to " + new_name.to_string() + " = " + text;
}

}  // namespace

ConfigMigrateStepError ConfigMigrateStepError::update(const std::exception_ptr& edit_error) {
  return ConfigMigrateStepError(Kind::Update, ShowInner{}, edit_error);
}

ConfigMigrateStepError ConfigMigrateStepError::type(std::string name, std::exception_ptr error) {
  ConfigMigrateStepError e(Kind::Type, "Invalid type or value for " + name, std::move(error));
  e.name_ = std::move(name);
  return e;
}

std::string ConfigMigrateStepError::debug_string() const {
  if (kind() == Kind::Update) return debug_variant("Update");
  return fmt::format("Type {{ name: {}, error: {} }}", debug_text(name_),
                     debug_of(held_exception()));
}

ConfigMigrateError::ConfigMigrateError(const ConfigMigrateStepError& error,
                                       std::optional<std::filesystem::path> source_path)
    : Error("Migration failed", error), source_path_(std::move(source_path)) {}

std::string ConfigMigrateError::debug_string() const {
  return fmt::format("ConfigMigrateError {{ error: {}, source_path: {} }}",
                     debug_of(cause_exception()), debug_source_path(source_path_));
}

std::vector<std::pair<ConfigSource, std::string>> migrate_config_layers(
    StackedConfig& config, const std::vector<ConfigUpgradeRule>& rules) {
  std::vector<std::pair<ConfigSource, std::string>> descriptions;
  for (std::size_t index = 0; index < config.layers().size(); ++index) {
    // This refers into the layer held by the stack. It must not be used after
    // replace_config_layer, which may release the last handle to that layer.
    const ConfigLayer& shared = *config.layers()[index];
    std::vector<const ConfigUpgradeRule*> matched;
    for (const ConfigUpgradeRule& rule : rules) {
      if (rule_matches(rule, shared)) matched.push_back(&rule);
    }
    if (matched.empty()) continue;

    ConfigLayer layer = shared;
    for (const ConfigUpgradeRule* rule : matched) {
      try {
        if (auto description = apply_rule(*rule, layer)) {
          descriptions.emplace_back(layer.source, std::move(*description));
        }
      } catch (const ConfigMigrateStepError& e) {
        // The path is copied out first, since the layer is moved back into the stack before the
        // error is thrown. Putting it back keeps the edits that earlier rules made to this layer.
        std::optional<std::filesystem::path> path = layer.path;
        replace_config_layer(config, index, std::move(layer));
        throw ConfigMigrateError(e, std::move(path));
      }
    }
    replace_config_layer(config, index, std::move(layer));
  }
  return descriptions;
}

}  // namespace qv
