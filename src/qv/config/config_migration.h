// Upgrading configuration that uses retired names: rules that recognise an old setting in a layer
// and rewrite it (rename, rename with a conversion of the value, or any custom edit), applied to
// every layer of a stack in memory. The rule lists belong to callers.
//
// Threading: stateless functions; the stack passed in is edited by its one owner. Layers that no
// rule touches stay shared with other stacks; edited layers are private copies.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/config/stacked_config.h"
#include "qv/core/held_error.h"

namespace qv {

enum class ConfigMigrateStepErrorKind { Update, Type };

class ConfigMigrateStepError : public VariantError<ConfigMigrateStepErrorKind> {
 public:
  using Kind = ConfigMigrateStepErrorKind;

  // Shows the edit's own message ("Would overwrite ...", "Would delete entire table ...").
  static ConfigMigrateStepError update(const std::exception_ptr& edit_error);
  // "Invalid type or value for {name}", caused by the conversion's error.
  static ConfigMigrateStepError type(std::string name, std::exception_ptr error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string name_;
};

// "Migration failed", caused by the step's error; names the file of the layer it failed in.
class ConfigMigrateError : public Error, public DebugForm {
 public:
  ConfigMigrateError(const ConfigMigrateStepError& error,
                     std::optional<std::filesystem::path> source_path);

  const std::optional<std::filesystem::path>& source_path() const { return source_path_; }
  std::string debug_string() const override;

 private:
  std::optional<std::filesystem::path> source_path_;
};

struct ConfigUpgradeRule {
  struct Rename {
    ConfigKeyPath old_name;
    ConfigKeyPath new_name;
  };
  struct RenameAndConvert {
    ConfigKeyPath old_name;
    ConfigKeyPath new_name;
    // Throws a qv::Error when the old value cannot be converted.
    std::function<ConfigValue(const ConfigValue&)> convert;
  };
  struct Custom {
    std::function<bool(const ConfigLayer&)> matches;
    // Edits the layer and describes what it did; throws ConfigMigrateStepError.
    std::function<std::string(ConfigLayer&)> apply;
  };

  std::variant<Rename, RenameAndConvert, Custom> rule;
};

// Applies the rules to every layer, lowest priority first; in each layer the rules that match it
// (all tested before any runs) are applied in list order. Returns the source of the layer and the
// description of each applied rule, in order. Throws ConfigMigrateError at the first failing
// rule; layers handled before keep their changes.
std::vector<std::pair<ConfigSource, std::string>> migrate_config_layers(
    StackedConfig& config, const std::vector<ConfigUpgradeRule>& rules);

}  // namespace qv
