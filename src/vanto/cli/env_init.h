// The configuration and output handle assembled before a command line is parsed: start-up uses
// them to print usage errors and help with the user's colour and pager choice.
//
// Threading: stateless functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/config/stacked_config.h"
#include "qvcli/config/config_env.h"
#include "qvcli/output/ui.h"

namespace vanto {

// The library defaults, `builtin_layers`, the environment base layer and the environment
// override layer, in source order; no file or command-argument layer.
qv::StackedConfig base_config_with_env_layers(std::vector<qv::ConfigLayer> builtin_layers);
qv::StackedConfig base_config_with_env_layers(
    std::vector<qv::StackedConfig::LayerHandle> builtin_layers);

struct InitialUi {
  qv::cli::Ui ui;
  qv::cli::ConfigEnv config_env;
  // Unresolved.
  qv::cli::RawConfig raw_config;
};

// The base configuration with the user files, and a CommandArg layer of `ui.paginate` = "never"
// (for `no_pager`) and `ui.color` = `color` (unchecked), resolved and turned into a Ui. Throws
// qv::Error: a user file that cannot be read or parsed and a refused setting of the output
// handle as the qv::cli::CommandError of the configuration failure (with the file's hint when
// the failure names one), a resolving error as it is.
InitialUi env_init_ui(bool no_pager, const std::optional<std::string>& color);

// The Ui of env_init_ui(no_pager, color), built without the built-in layers that set nothing an
// output handle reads (builtin_output_config_layer_handles): program start-up's handle for usage
// errors, help and the version, whose configuration is discarded. Fails where env_init_ui fails.
qv::cli::Ui env_init_output_ui(bool no_pager, const std::optional<std::string>& color);

}  // namespace vanto
