// The configuration environment: where this process's configuration files live, and the context
// that conditional configuration ("--when") is resolved against. Built once from the process
// environment at start-up, before the command line is read.
//
// Files:
//   user          QV_CONFIG, a ":"-separated list of files and directories, read alone when
//                 set; otherwise ~/.qvconfig.toml (only when it exists, or when there is no
//                 configuration directory), <config dir>/qv/config.toml and every *.toml file of
//                 <config dir>/qv/conf.d (when that directory exists), in this order. <config dir>
//                 is XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
//   repository    <config dir>/qv/repos/<id>/config.toml, id in <repo dir>/config-id
//   workspace     <config dir>/qv/workspaces/<id>/config.toml, id in
//                 <workspace root>/.qv/workspace-config-id
// Whether a user path exists is recorded once, when the environment is built; a file created
// later is not read until the environment is built again.
//
// The random generator (for new configuration ids) is seeded from QV_RANDOMNESS_SEED when it is
// an unsigned 64-bit decimal number (one optional "+"), else from the operating system.
//
// The usual order: build the environment, reload the user layers, then, inside a workspace, set
// the repository directory, reload the repository layer, set the workspace directory, reload the
// workspace layer, and resolve.
//
// Threading: a ConfigEnv is used by one thread at a time; its generator is shared and locked while
// a repository or workspace configuration is located.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/config_edit.h"
#include "qv/config/config_resolver.h"
#include "qv/config/secure_config.h"
#include "qv/config/settings_rng.h"
#include "qv/config/stacked_config.h"
#include "qvcli/output/ui_message_sink.h"

namespace qv::cli {

enum class ConfigPathState { New, Exists };

struct ConfigPath {
  std::filesystem::path path;
  ConfigPathState state = ConfigPathState::New;
  bool operator==(const ConfigPath&) const = default;
};

// The configuration before conditional scopes are resolved: every layer, "--when" and "--scope"
// tables still in place.
struct RawConfig {
  StackedConfig config;
};

struct ConfigEnv {
  // Canonical when it could be made so.
  std::optional<std::filesystem::path> home_dir;
  // <config dir>/qv; absent without a home directory.
  std::optional<std::filesystem::path> root_config_dir;
  std::optional<std::filesystem::path> repo_path;
  std::optional<std::filesystem::path> workspace_path;
  // In reading order.
  std::vector<ConfigPath> user_config_paths;
  std::optional<SecureConfig> repo_config;
  std::optional<SecureConfig> workspace_config;
  // The running command's words joined by single spaces; set by the caller.
  std::optional<std::string> command;
  std::optional<std::string> hostname;
  std::shared_ptr<SettingsRng> rng;
};

// QV_RANDOMNESS_SEED as the environment's generator reads it: an optional "+", then decimal digits
// within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_generator_seed(std::string_view text);

// Never fails: whatever cannot be found stays empty.
ConfigEnv config_env_from_environment();

void set_repo_config_dir(ConfigEnv& env, const std::filesystem::path& repo_path);
void set_workspace_config_dir(ConfigEnv& env, const std::filesystem::path& workspace_root);

// Replaces the User layers with those of the user paths that existed when the environment was
// built. Throws the first ConfigLayerLoadError; layers read before it stay.
void reload_user_config(const ConfigEnv& env, RawConfig& raw);
// Replace the Repo (Workspace) layers with the repository's (workspace's) configuration file, if
// there is one; warnings of the lookup go to `ui`. Throw CommandError.
void reload_repo_config(const ConfigEnv& env, UiMessageSink& ui, RawConfig& raw);
void reload_workspace_config(const ConfigEnv& env, UiMessageSink& ui, RawConfig& raw);
// The same, writing nothing and warning of nothing: an old in-repository file that a load would
// migrate is read where it is, and a moved or copied repository's file is read without the move
// being recorded. What shell completion reads: a Tab must not change the disk.
void reread_repo_config_without_writing(const ConfigEnv& env, RawConfig& raw);
void reread_workspace_config_without_writing(const ConfigEnv& env, RawConfig& raw);

// The repository's (workspace's) configuration file, its id and directory created when missing;
// nullopt without a repository (workspace) or a configuration directory. Throw CommandError.
std::optional<std::filesystem::path> repo_config_path(const ConfigEnv& env, UiMessageSink& ui);
std::optional<std::filesystem::path> workspace_config_path(const ConfigEnv& env, UiMessageSink& ui);

// The user configuration to edit: the User layers of `raw` when there are any; otherwise the
// first user path (its parent directories created), loaded or empty; nothing without a user path.
// Throws CommandError when that file cannot be loaded.
std::vector<EditableConfigFile> user_config_file_for_edit(const ConfigEnv& env,
                                                          const RawConfig& raw);

ScopeContext scope_context(const ConfigEnv& env);
// Throws ConfigLookupError for a malformed "--when" or "--scope".
StackedConfig resolve_config_with_env(const ConfigEnv& env, const RawConfig& raw);

}  // namespace qv::cli
