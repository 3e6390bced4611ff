/*
 * Reads the monitor kind from the configuration: the backend name is compared exactly, case and
 * spaces included, and the trigger setting is read only when that name is "watchman", so a
 * malformed one goes unnoticed under "none".
 */
#include "qv/fsmonitor/fsmonitor_settings.h"

#include <fmt/format.h>

namespace qv::fsmonitor {

namespace {

constexpr std::string_view kBackendKey = "fsmonitor.backend";

// The reason becomes the cause of the thrown error. Being [[noreturn]], it lets
// fsmonitor_settings_from_config end in a call to it without a return value.
[[noreturn]] void refuse_backend(std::string reason) {
  throw ConfigLookupError::type(std::string(kBackendKey),
                                std::make_exception_ptr(Error(std::move(reason))), std::nullopt);
}

}  // namespace

std::string WatchmanConfig::debug_string() const {
  return fmt::format("WatchmanConfig {{ register_trigger: {} }}", register_trigger);
}

FsmonitorKind fsmonitor_settings_from_config(const StackedConfig& config) {
  const std::string backend = config_get_string(config, kBackendKey);
  if (backend == "watchman") {
    return WatchmanConfig{.register_trigger = config_get_bool(
                              config, "fsmonitor.watchman.register-snapshot-trigger")};
  }
  if (backend == "none") return NoFsmonitor{};
  if (backend == "test") refuse_backend("Cannot use test fsmonitor in real repository");
  refuse_backend("Unknown fsmonitor kind: " + backend);
}

FsmonitorKind fsmonitor_settings_from_config(const ConfigSettings& settings) {
  return fsmonitor_settings_from_config(settings.config());
}

}  // namespace qv::fsmonitor
