#include "vanto/cli/forge_selection.h"

#include <fmt/format.h>

#include <set>

#include "qv/config/stacked_config.h"

namespace vanto {

namespace {

std::optional<std::string> read_text(const Env& env, const char* key) {
  try {
    return qv::config_get_string(env.settings.config(), key);
  } catch (const qv::Error&) {
    return std::nullopt;
  }
}

// Nullopt when the repository has no Git repository or it cannot be opened.
std::optional<std::set<std::string>> remotes_of(const Env& env) {
  try {
    return git_remote_names(git_dir_of_store(*env.repo->store()));
  } catch (const qv::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string configured_push_remote(const Env& env) {
  return read_text(env, "git.push").value_or("origin");
}

std::optional<std::string> resolve_upstream_remote(const Env& env) {
  std::optional<std::string> configured = read_text(env, "vanto.upstream-remote");
  if (configured && !configured->empty()) return configured;
  std::optional<std::set<std::string>> remotes = remotes_of(env);
  if (remotes && remotes->contains("upstream")) return "upstream";
  return std::nullopt;
}

DetectedForges detect_forges_of_env(const Env& env) {
  return detect_forges_for_store(*env.repo->store(), env.settings.config());
}

ResolvedForge env_resolve_forge(const Env& env, DetectedForges& detected) {
  const std::string push = configured_push_remote(env);
  if (std::optional<std::string> upstream = resolve_upstream_remote(env);
      upstream && *upstream != push) {
    std::optional<std::set<std::string>> remotes = remotes_of(env);
    if (remotes && remotes->contains(push)) {
      ResolvedForge resolved;
      if (auto own = detected.forges.find(push); own != detected.forges.end()) {
        resolved.head_repo = own->second->project_slug();
      }
      auto chosen = detected.forges.find(*upstream);
      if (chosen == detected.forges.end()) {
        throw qv::Error(fmt::format(
            "upstream remote `{}` has no detected forge \u2014 check your git remotes", *upstream));
      }
      resolved.forge = std::move(detected.forges.extract(chosen).mapped());
      return resolved;
    }
  }
  if (detected.forges.empty()) {
    throw qv::Error("no forge detected \u2014 is a git remote configured?");
  }
  auto chosen = detected.forges.find(push);
  if (chosen == detected.forges.end()) chosen = detected.forges.begin();
  return ResolvedForge{std::move(detected.forges.extract(chosen).mapped()), std::nullopt};
}

}  // namespace vanto
