/*
 * Finds the process's configuration files and loads them into the raw layer stack. The environment
 * is built first and records the user paths; the repository and workspace directories are set
 * later, and reloading before that only clears their layers. Each reload drops the layers of its
 * own source before adding new ones, so it can be repeated. Repository and workspace share the
 * same helpers, differing in their SecureConfig, directory name and source. Resolving comes last
 * and builds a separate stack from the raw one.
 */
#include "qvcli/config/config_env.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "qv/core/file_util.h"
#include "qvcli/config/env_config_layers.h"
#include "qvcli/services/command_error.h"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

// Following links, as the configuration loaders do.
bool path_exists(const fs::path& path) {
  // Every stat failure counts as "not there", including a dangling link or a parent directory that
  // may not be searched.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

ConfigPath config_path(fs::path path) {
  // The state must be taken before the path is moved into the result.
  const ConfigPathState state = path_exists(path) ? ConfigPathState::Exists : ConfigPathState::New;
  return {std::move(path), state};
}

// XDG_CONFIG_HOME when it holds an absolute path; else ~/.config.
fs::path platform_config_dir(const fs::path& home) {
  // An empty or relative value is passed over and the fallback below is used.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    fs::path dir(xdg);
    if (dir.is_absolute()) return dir;
  }
  return home / ".config";
}

// Splits at ":" and skips empty pieces. "/a::/b" gives /a from 0 to 2, nothing at 3, and /b from 4
// to 6; start then becomes 7, past the size, and the loop ends.
std::vector<ConfigPath> paths_from_list(std::string_view list) {
  std::vector<ConfigPath> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.push_back(config_path(fs::path(list.substr(start, end - start))));
    start = end + 1;
  }
  return out;
}

// Builds the list in reading order. The config.toml entry is kept even when the file is missing,
// which gives editing a path to create; the conf.d directory is listed only if it exists.
std::vector<ConfigPath> default_user_paths(const std::optional<fs::path>& home,
                                           const std::optional<fs::path>& platform_dir) {
  std::vector<ConfigPath> out;
  if (home) {
    ConfigPath legacy = config_path(*home / ".qvconfig.toml");
    if (legacy.state == ConfigPathState::Exists || !platform_dir) out.push_back(std::move(legacy));
  }
  if (platform_dir) {
    out.push_back(config_path(*platform_dir / "qv" / "config.toml"));
    ConfigPath dir = config_path(*platform_dir / "qv" / "conf.d");
    if (dir.state == ConfigPathState::Exists) out.push_back(std::move(dir));
  }
  return out;
}

// Finds (or, with `create`, makes) the per-id configuration of a repository or workspace, under
// the generator's lock, and prints the lookup's warnings.
std::optional<fs::path> locate_secure_config(const ConfigEnv& env,
                                             const std::optional<SecureConfig>& config,
                                             std::string_view dir_name, bool create,
                                             UiMessageSink& ui) {
  // Without a repository (or workspace) or a configuration directory there is nothing to look up,
  // and the generator is not touched.
  if (!config || !env.root_config_dir) return std::nullopt;
  QV_ASSERT(env.rng != nullptr, "a configuration environment has a random generator");
  // Held until the function returns, so the warnings below are also written under the lock.
  auto locked = env.rng->lock();
  const fs::path root = *env.root_config_dir / dir_name;
  SecureConfigLoad load;
  try {
    load = create ? config->load_secure_repo_config(locked.generator(), root)
                  : config->load_secure_config(locked.generator(), root);
  } catch (const SecureConfigLoadError&) {
    throw secure_config_error_to_command_error(std::current_exception());
  }
  // Warnings come after the lookup has finished, so a failed write here throws without undoing
  // what the lookup did on disk.
  for (const std::string& warning : load.warnings) {
    try {
      ui.write_warning(warning);
    } catch (const IoError& e) {
      throw command_error_from_io_error(e);
    }
  }
  return load.files.config_file;
}

// The old layers go first: if the lookup or the load then throws, or there is no file, the source
// is left with no layer rather than a stale one.
void reload_secure_layer(const ConfigEnv& env, const std::optional<SecureConfig>& config,
                         std::string_view dir_name, ConfigSource source, UiMessageSink& ui,
                         RawConfig& raw) {
  remove_config_layers(raw.config, source);
  const std::optional<fs::path> file = locate_secure_config(env, config, dir_name, false, ui);
  // A located path need not have a file behind it yet; that is no error and adds no layer.
  if (!file || !path_exists(*file)) return;
  try {
    add_config_layer(raw.config, load_config_layer_from_file(source, *file));
  } catch (const ConfigLayerLoadError& e) {
    throw config_load_error_to_command_error(e);
  }
}

// Counterpart of reload_secure_layer that needs neither the generator nor a message sink. It also
// clears the source's layers before anything can fail.
void reread_secure_layer(const ConfigEnv& env, const std::optional<SecureConfig>& config,
                         std::string_view dir_name, ConfigSource source, RawConfig& raw) {
  remove_config_layers(raw.config, source);
  if (!config || !env.root_config_dir) return;
  SecureConfigReading reading;
  try {
    reading = config->read_without_writing(*env.root_config_dir / dir_name);
  } catch (const SecureConfigLoadError&) {
    throw secure_config_error_to_command_error(std::current_exception());
  }
  try {
    // An existing per-id file wins; the legacy text is used only when that file is not named or
    // not present.
    if (reading.config_file && path_exists(*reading.config_file)) {
      add_config_layer(raw.config, load_config_layer_from_file(source, *reading.config_file));
    } else if (reading.legacy_text) {
      // The text is already in memory, so the legacy file's path is passed along to tell the
      // parser where it came from.
      add_config_layer(raw.config, parse_config_layer_of_file(
                                       source, config->repo_dir() / config->legacy_config_name(),
                                       *reading.legacy_text));
    }
  } catch (const ConfigLayerLoadError& e) {
    throw config_load_error_to_command_error(e);
  }
}

}  // namespace

// Accepts the text only as a whole: "+42" gives 42, while "42x" fails the end check and
// 18446744073709551616, one above the maximum, fails the range check.
std::optional<std::uint64_t> parse_generator_seed(std::string_view text) {
  // The number parser refuses a sign for unsigned numbers; one "+" is allowed here.
  if (text.starts_with('+')) text.remove_prefix(1);
  // With one "+" already removed, the next character must be a digit, which refuses an empty text,
  // "++7" and "-7".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The home directory is looked up first because the other locations are derived from it. Without
// one there is no configuration directory, even if XDG_CONFIG_HOME is set, and user paths can come
// only from QV_CONFIG.
ConfigEnv config_env_from_environment() {
  ConfigEnv env;
  const std::optional<fs::path> home = user_home_dir();
  if (home) {
    std::error_code error;
    fs::path canonical = fs::canonical(*home, error);
    // A home directory that cannot be resolved is kept as it was given.
    env.home_dir = error ? *home : canonical;
  }
  std::optional<fs::path> platform_dir;
  // Uses the home directory as given, whereas default_user_paths receives the canonical one.
  if (home) platform_dir = platform_config_dir(*home);
  if (platform_dir) env.root_config_dir = *platform_dir / "qv";
  // Replaces the user paths alone; repository and workspace files still live under
  // root_config_dir.
  if (std::optional<std::string> list = utf8_env_var("QV_CONFIG")) {
    env.user_config_paths = paths_from_list(*list);
  } else {
    env.user_config_paths = default_user_paths(env.home_dir, platform_dir);
  }
  env.hostname = machine_host_name();
  std::optional<std::uint64_t> seed;
  if (std::optional<std::string> text = utf8_env_var("QV_RANDOMNESS_SEED")) {
    // Text that is no valid seed leaves the seed empty, the same as an unset variable.
    seed = parse_generator_seed(*text);
  }
  env.rng = SettingsRng::from_seed(seed);
  return env;
}

// Only records where to look and replaces any earlier directory; layers already loaded stay until
// reload_repo_config runs.
void set_repo_config_dir(ConfigEnv& env, const fs::path& repo_path) {
  env.repo_path = repo_path;
  env.repo_config.emplace(repo_path, "config-id", "config.toml");
}

void set_workspace_config_dir(ConfigEnv& env, const fs::path& workspace_root) {
  env.workspace_path = workspace_root;
  env.workspace_config.emplace(workspace_root / ".qv", "workspace-config-id",
                               "workspace-config.toml");
}

// Load errors pass through unconverted here, unlike in the repository and workspace reloads, so
// the caller has to handle ConfigLayerLoadError itself.
void reload_user_config(const ConfigEnv& env, RawConfig& raw) {
  remove_config_layers(raw.config, ConfigSource::User);
  for (const ConfigPath& entry : env.user_config_paths) {
    // Goes by the recorded state and does not look at the disk again.
    if (entry.state == ConfigPathState::New) continue;
    std::error_code error;
    // If the check itself fails the result is false, and the path goes to the file loader.
    if (fs::is_directory(entry.path, error)) {
      load_config_dir_into_stack(raw.config, ConfigSource::User, entry.path);
    } else {
      load_config_file_into_stack(raw.config, ConfigSource::User, entry.path);
    }
  }
}

// The directory name must stay the same in the reload, the reread and repo_config_path, or they
// would look in different places.
void reload_repo_config(const ConfigEnv& env, UiMessageSink& ui, RawConfig& raw) {
  reload_secure_layer(env, env.repo_config, "repos", ConfigSource::Repo, ui, raw);
}

void reload_workspace_config(const ConfigEnv& env, UiMessageSink& ui, RawConfig& raw) {
  reload_secure_layer(env, env.workspace_config, "workspaces", ConfigSource::Workspace, ui, raw);
}

void reread_repo_config_without_writing(const ConfigEnv& env, RawConfig& raw) {
  reread_secure_layer(env, env.repo_config, "repos", ConfigSource::Repo, raw);
}

void reread_workspace_config_without_writing(const ConfigEnv& env, RawConfig& raw) {
  reread_secure_layer(env, env.workspace_config, "workspaces", ConfigSource::Workspace, raw);
}

// Passes create as true, so asking for the path can write to disk; reloading passes false.
std::optional<fs::path> repo_config_path(const ConfigEnv& env, UiMessageSink& ui) {
  return locate_secure_config(env, env.repo_config, "repos", true, ui);
}

std::optional<fs::path> workspace_config_path(const ConfigEnv& env, UiMessageSink& ui) {
  return locate_secure_config(env, env.workspace_config, "workspaces", true, ui);
}

// May return several files, one for each User layer, and leaves the choice between them to the
// caller.
std::vector<EditableConfigFile> user_config_file_for_edit(const ConfigEnv& env,
                                                          const RawConfig& raw) {
  std::vector<EditableConfigFile> files;
  for (const StackedConfig::LayerHandle& layer :
       config_layers_for_source(raw.config, ConfigSource::User)) {
    files.emplace_back(*layer);
  }
  if (!files.empty() || env.user_config_paths.empty()) return files;
  // Taken whatever its recorded state, so a first edit can start from a file that does not exist
  // yet.
  const fs::path& path = env.user_config_paths.front().path;
  std::error_code ignored;
  // A failure to create the directory is ignored and the load is still tried.
  fs::create_directories(path.parent_path(), ignored);
  try {
    files.push_back(load_config_file_or_empty(ConfigSource::User, path));
  } catch (const ConfigLayerLoadError& e) {
    throw config_load_error_to_command_error(e);
  }
  return files;
}

// Copies the environment as it is now, so the command and directories must be set before
// resolving. A missing host name becomes an empty string.
ScopeContext scope_context(const ConfigEnv& env) {
  return ScopeContext{
      .hostname = env.hostname.value_or(""),
      .home_dir = env.home_dir,
      .repo_path = env.repo_path,
      .workspace_path = env.workspace_path,
      .command = env.command,
  };
}

// Leaves the raw layers untouched, so the configuration can be resolved again after another reload
// or a change of context.
StackedConfig resolve_config_with_env(const ConfigEnv& env, const RawConfig& raw) {
  return resolve_config_scopes(raw.config, scope_context(env));
}

}  // namespace qv::cli
