/*
 * Stacks configuration layers into one StackedConfig and turns the resolved result into the Ui
 * that start-up prints with. Both entry points run the same path through init_ui and differ only
 * in the built-in layers they hand it. The user's files go onto the base first, then the
 * command-line choices, and only the finished stack is resolved.
 */
#include "vanto/cli/env_init.h"

#include "qv/config/config_edit.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/config/env_config_layers.h"
#include "qvcli/services/command_error.h"

namespace vanto {

qv::StackedConfig base_config_with_env_layers(std::vector<qv::ConfigLayer> builtin_layers) {
  std::vector<qv::StackedConfig::LayerHandle> handles;
  for (qv::ConfigLayer& layer : builtin_layers) {
    // Each layer moves into a shared handle, so this overload can end in the one below, which
    // fixes the layer order.
    handles.push_back(std::make_shared<const qv::ConfigLayer>(std::move(layer)));
  }
  return base_config_with_env_layers(std::move(handles));
}

qv::StackedConfig base_config_with_env_layers(
    std::vector<qv::StackedConfig::LayerHandle> builtin_layers) {
  qv::StackedConfig config = qv::stacked_config_with_defaults();
  qv::extend_config_layer_handles(config, std::move(builtin_layers));
  qv::add_config_layer(config, qv::cli::env_base_config_layer());
  qv::add_config_layer(config, qv::cli::env_overrides_config_layer());
  return config;
}

namespace {

InitialUi init_ui(std::vector<qv::StackedConfig::LayerHandle> builtin_layers, bool no_pager,
                  const std::optional<std::string>& color) {
  qv::cli::ConfigEnv config_env = qv::cli::config_env_from_environment();
  qv::cli::RawConfig raw{base_config_with_env_layers(std::move(builtin_layers))};
  try {
    qv::cli::reload_user_config(config_env, raw);
  } catch (const qv::ConfigLayerLoadError& error) {
    throw qv::cli::config_load_error_to_command_error(error);
  }
  // With neither option given no layer is added. A false `no_pager` leaves ui.paginate to the
  // configuration instead of switching paging on.
  if (no_pager || color) {
    qv::ConfigLayer layer = qv::empty_config_layer(qv::ConfigSource::CommandArg);
    if (no_pager) qv::set_config_value(layer, "ui.paginate", qv::ConfigValue("never"));
    if (color) qv::set_config_value(layer, "ui.color", qv::ConfigValue(*color));
    qv::add_config_layer(raw.config, std::move(layer));
  }
  // The Ui comes from the resolved result while `raw` is returned unresolved, so both steps must
  // run before `raw` and `config_env` are moved out.
  qv::StackedConfig resolved = qv::cli::resolve_config_with_env(config_env, raw);
  qv::cli::Ui ui = qv::cli::ui_from_config(resolved);
  return InitialUi{std::move(ui), std::move(config_env), std::move(raw)};
}

}  // namespace

InitialUi env_init_ui(bool no_pager, const std::optional<std::string>& color) {
  return init_ui(qv::cli::builtin_config_layer_handles(), no_pager, color);
}

qv::cli::Ui env_init_output_ui(bool no_pager, const std::optional<std::string>& color) {
  return std::move(init_ui(qv::cli::builtin_output_config_layer_handles(), no_pager, color).ui);
}

}  // namespace vanto
