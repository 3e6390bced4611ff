// The command environment's built-in default configuration: seven fixed TOML texts that become
// Default layers, above the library's own defaults and below every other source. In order:
// colours (the `colors` rules of the output labels), hints, external tools (`merge-tools`),
// general settings (aliases, diff, git, ui, snapshot), revision sets (`revsets` and the
// `revset-aliases` on which `trunk()` rests), templates (`templates` and `template-aliases`), and
// this platform's settings (the editor used when nothing names one).
//
// Threading: stateless functions; the texts are constants.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "qv/config/config_layer.h"

namespace qv::cli {

// The seven texts, in layer order.
const std::array<std::string_view, 7>& builtin_config_texts();

// The seven layers, parsed afresh on each call; a text that does not parse stops the process.
std::vector<ConfigLayer> build_builtin_config_layers();

}  // namespace qv::cli
