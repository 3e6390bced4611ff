/*
 * Turns the merged configuration into Git settings and into the options the subprocess runner
 * starts from; both loaders read the executable path under one shared key, so they agree on it.
 */
#include "qv/git/git_settings.h"

namespace qv {

namespace {

constexpr const char* kExecutablePathKey = "git.executable-path";

}  // namespace

GitConfigSettings load_git_config_settings(const ConfigSettings& settings) {
  const StackedConfig& config = settings.config();
  GitConfigSettings result;
  // When several keys are bad, the order of these reads decides which error the caller sees.
  result.auto_local_bookmark = config_get_bool(config, "git.auto-local-bookmark");
  result.abandon_unreachable_commits = config_get_bool(config, "git.abandon-unreachable-commits");
  result.executable_path = config_get_path(config, kExecutablePathKey);
  result.write_change_id_header = config_get_bool(config, "git.write-change-id-header");
  return result;
}

GitProcessOptions git_process_options_from_settings(const GitConfigSettings& settings) {
  return GitProcessOptions{settings.executable_path, {}};
}

GitProcessOptions load_git_process_options(const ConfigSettings& settings) {
  return GitProcessOptions{config_get_path(settings.config(), kExecutablePathKey), {}};
}

}  // namespace qv
