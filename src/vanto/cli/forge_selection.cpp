#include "vanto/cli/forge_selection.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <utility>

#include "qv/config/stacked_config.h"
#include "qvcli/services/command_error.h"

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

// `message`, with the hints for those of `remotes` that `concerned` picks.
[[noreturn]] void throw_without_forge(std::string message,
                                      const std::vector<DetectedRemote>& remotes,
                                      const std::function<bool(const DetectedRemote&)>& concerned) {
  std::vector<DetectedRemote> unknown;
  std::copy_if(remotes.begin(), remotes.end(), std::back_inserter(unknown), concerned);
  if (unknown.empty()) throw qv::Error(std::move(message));
  std::vector<qv::cli::ErrorHint> hints;
  for (std::string& hint : unknown_forge_host_hints(unknown)) hints.emplace_back(std::move(hint));
  throw qv::cli::CommandError(qv::cli::CommandErrorKind::User, qv::Error(std::move(message)),
                              std::move(hints));
}

}  // namespace

std::vector<std::string> unknown_forge_host_hints(const std::vector<DetectedRemote>& remotes) {
  std::vector<std::string> hints;
  for (const RemotesOfHost& group : group_remotes_by_host(remotes)) {
    const std::vector<std::string_view> names = group.names();
    hints.push_back(fmt::format(
        "Remote{} {} {} on {}, a host of unknown forge type: set `{}` to \"github\" or "
        "\"gitlab\" in the configuration, or run `qv-vanto stack sync` on a terminal to choose",
        names.size() > 1 ? "s" : "", fmt::join(names, ", "), names.size() > 1 ? "are" : "is",
        group.host,
        qv::ConfigKeyPath::from_keys({"vanto", "forges", group.host, "type"}).to_string()));
  }
  return hints;
}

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
        throw_without_forge(
            fmt::format("upstream remote `{}` has no detected forge \u2014 check your git remotes",
                        *upstream),
            detected.remotes,
            [&](const DetectedRemote& remote) { return remote.name == *upstream; });
      }
      resolved.forge = std::move(detected.forges.extract(chosen).mapped());
      return resolved;
    }
  }
  if (detected.forges.empty()) {
    throw_without_forge("no forge detected \u2014 is a git remote configured?", detected.remotes,
                        [](const DetectedRemote&) { return true; });
  }
  auto chosen = detected.forges.find(push);
  if (chosen == detected.forges.end()) chosen = detected.forges.begin();
  return ResolvedForge{std::move(detected.forges.extract(chosen).mapped()), std::nullopt};
}

}  // namespace vanto
