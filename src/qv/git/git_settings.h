// The Git settings of the configuration and what the subprocess runner needs to start `git`.
//
// The defaults are not written here: the built-in default configuration layer holds the four `git`
// keys, so a key missing from every layer is a configuration error.
//
// Threading: values.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "qv/config/settings.h"

namespace qv {

struct GitConfigSettings {
  bool auto_local_bookmark = false;         // git.auto-local-bookmark
  bool abandon_unreachable_commits = true;  // git.abandon-unreachable-commits
  std::filesystem::path executable_path;    // git.executable-path
  bool write_change_id_header = true;       // git.write-change-id-header

  friend bool operator==(const GitConfigSettings&, const GitConfigSettings&) = default;
};

struct GitProcessOptions {
  // The `git` executable; a bare name is looked up on the program search path.
  std::filesystem::path executable_path;
  // Extra variables for every `git` child.
  std::map<std::string, std::string> environment;
};

// Reads the four keys in the order above; throws the first ConfigLookupError.
GitConfigSettings load_git_config_settings(const ConfigSettings& settings);
GitProcessOptions git_process_options_from_settings(const GitConfigSettings& settings);
// Reads only git.executable-path; throws its ConfigLookupError.
GitProcessOptions load_git_process_options(const ConfigSettings& settings);

}  // namespace qv
