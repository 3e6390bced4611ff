// The command environment's built-in default configuration: seven fixed TOML texts that become
// Default layers, above the library's own defaults and below every other source. In order:
// colours (the `colors` rules of the output labels), hints, external tools (`merge-tools`),
// general settings (aliases, diff, git, ui, snapshot), revision sets (`revsets` and the
// `revset-aliases` on which `trunk()` rests), templates (`templates` and `template-aliases`), and
// this platform's settings (the editor used when nothing names one).
//
// Threading: any thread; the texts are constants and the shared layers immutable.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "qv/config/config_layer.h"

namespace qv::cli {

// The seven texts, in layer order.
const std::array<std::string_view, 7>& builtin_config_texts();

// The seven layers, parsed afresh on each call; a text that does not parse stops the process.
std::vector<ConfigLayer> build_builtin_config_layers();

// The seven layers, in layer order, each parsed once per process when first asked for (by any
// thread) and shared after.
std::vector<std::shared_ptr<const ConfigLayer>> builtin_config_layer_handles();

// The shared layers (those of builtin_config_layer_handles) that set keys of the tables `ui` and
// `colors`, in layer order: all that an output handle is built from.
std::vector<std::shared_ptr<const ConfigLayer>> builtin_output_config_layer_handles();

}  // namespace qv::cli
