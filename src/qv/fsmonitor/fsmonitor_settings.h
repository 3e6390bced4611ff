// Which file-system monitor snapshots of the working copy ask for changed files.
//
// Read from the configuration keys fsmonitor.backend ("none" or "watchman"; the built-in default
// is "none") and, for "watchman" only, fsmonitor.watchman.register-snapshot-trigger (default
// false). The Test kind is never read from configuration: a caller that builds the settings
// itself uses it to stand in for a monitor's answer.
//
// Threading: plain values; the read only reads the configuration.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"

namespace qv::fsmonitor {

struct WatchmanConfig {
  // Whether the Watchman trigger that snapshots the working copy in the background stays
  // registered.
  bool register_trigger = false;

  // "WatchmanConfig { register_trigger: true }".
  std::string debug_string() const;
  friend bool operator==(const WatchmanConfig&, const WatchmanConfig&) = default;
};

// The monitor's answer given directly: these paths, relative to the working-copy root, changed.
struct TestFsmonitor {
  std::vector<std::filesystem::path> changed_files;
  friend bool operator==(const TestFsmonitor&, const TestFsmonitor&) = default;
};

// No monitor: every snapshot walks the whole working copy.
struct NoFsmonitor {
  friend bool operator==(const NoFsmonitor&, const NoFsmonitor&) = default;
};

using FsmonitorKind = std::variant<WatchmanConfig, TestFsmonitor, NoFsmonitor>;

// Reads the monitor settings afresh. Throws ConfigLookupError: a failed read of either key
// unchanged, or a Type error for fsmonitor.backend without source file, caused by
// "Cannot use test fsmonitor in real repository" or "Unknown fsmonitor kind: <text>".
FsmonitorKind fsmonitor_settings_from_config(const StackedConfig& config);
FsmonitorKind fsmonitor_settings_from_config(const ConfigSettings& settings);

}  // namespace qv::fsmonitor
