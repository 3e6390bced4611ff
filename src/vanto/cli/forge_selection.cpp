/*
 * Picks the one forge client a command works with and words the errors for when there is none. The
 * choice reads the configured remote names, checks them against the repository's Git remotes and
 * then moves the client out of the detected map, so the caller's map shrinks by one entry. When no
 * client fits, the remotes that detection left without a forge are filtered to those in question
 * and turned into hints. Those hints decide the kind of exception: with any, a command error that
 * carries them, otherwise a plain one.
 */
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
#include "vanto/forge/text.h"

namespace vanto {

namespace {

// Any qv::Error from the lookup becomes nullopt, so callers go on to their defaults instead of
// failing the command.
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

// `message`, with the hints for the remotes without a forge that `concerned` picks.
[[noreturn]] void throw_without_forge(std::string message, const Env& env,
                                      const DetectedForges& detected,
                                      const std::function<bool(std::string_view)>& concerned) {
  std::vector<std::string> texts =
      remotes_without_forge_hints(detected, env.settings.config(), concerned);
  if (texts.empty()) throw qv::Error(std::move(message));
  std::vector<qv::cli::ErrorHint> hints;
  for (std::string& hint : texts) hints.emplace_back(std::move(hint));
  throw qv::cli::CommandError(qv::cli::CommandErrorKind::User, qv::Error(std::move(message)),
                              std::move(hints));
}

// "Remote a is" or "Remotes a, b are".
std::string remotes_are(const std::vector<std::string_view>& remotes) {
  std::vector<std::string> names;
  for (std::string_view remote : remotes) names.push_back(shown_name(remote));
  return fmt::format("Remote{} {} {}", names.size() > 1 ? "s" : "", fmt::join(names, ", "),
                     names.size() > 1 ? "are" : "is");
}

// Whether a path names more than an owner and a repository, each of them there: a project in a
// group's subgroup.
bool names_a_subgroup_project(std::string_view path) {
  // One trailing slash is forgiven: "group/sub/repo/" still has two slashes after the cut and
  // counts, "owner/repo" has one and doesn't. Empty parts are refused, so "a//b" fails on the
  // double slash and "a/b//", cut to "a/b/", on the slash still at its end.
  if (path.ends_with('/')) path.remove_suffix(1);
  return std::count(path.begin(), path.end(), '/') >= 2 &&
         path.find("//") == std::string_view::npos && !path.ends_with('/');
}

}  // namespace

std::vector<std::string> unknown_forge_host_hints(const std::vector<DetectedRemote>& remotes,
                                                  const qv::StackedConfig& config) {
  std::vector<std::string> hints;
  // Grouping gives one hint per host, since a single configuration key settles all remotes on it.
  for (const RemotesOfHost& group : group_remotes_by_host(remotes)) {
    const std::string key = shown_name(forge_type_key(group.host).to_string());
    const std::string host = shown_name(group.host);
    const std::string remotes = remotes_are(group.names());
    // A value is already declared for this host, so the hint quotes it rather than telling the
    // user to set a key they have set.
    if (std::optional<std::string> declared = declared_forge_type_text(config, group.host)) {
      hints.push_back(fmt::format(
          "{} on {}, whose `{}` is {}, which is not a forge type: set it to \"github\" or "
          "\"gitlab\" (in lower case), or run `qv-vanto stack sync` on a terminal to choose",
          remotes, host, key, terminal_text(*declared)));
      continue;
    }
    hints.push_back(fmt::format(
        "{} on {}, a host of unknown forge type: set `{}` to \"github\" or \"gitlab\" in the "
        "configuration, or run `qv-vanto stack sync` on a terminal to choose",
        remotes, host, key));
  }
  return hints;
}

std::vector<std::string> skipped_remote_hints(const std::vector<SkippedRemote>& skipped) {
  std::vector<std::string> hints;
  for (const SkippedRemote& remote : skipped) {
    std::string_view path = remote.path;
    // The hint writes its own slash between host and path, so a leading one would show twice.
    if (path.starts_with('/')) path.remove_prefix(1);
    const std::string shown = terminal_text(path);
    std::string hint = fmt::format("Remote {} ({}/{}) has no forge: ", terminal_text(remote.name),
                                   terminal_text(remote.host), shown);
    if (remote.gitlab && names_a_subgroup_project(path)) {
      hint += fmt::format(
          "{} is a project in a subgroup, and GitLab projects in subgroups are not supported",
          shown);
    } else {
      hint += fmt::format("its path \"{}\" does not name an owner and a repository (owner/repo)",
                          shown);
    }
    hints.push_back(std::move(hint));
  }
  return hints;
}

std::vector<std::string> remotes_without_forge_hints(
    const DetectedForges& detected, const qv::StackedConfig& config,
    const std::function<bool(std::string_view)>& concerned) {
  // An empty `concerned` picks every remote; it has to be tested first, because calling an empty
  // std::function throws.
  const auto picked = [&](const std::string& name) { return !concerned || concerned(name); };
  std::vector<DetectedRemote> unknown;
  std::copy_if(detected.remotes.begin(), detected.remotes.end(), std::back_inserter(unknown),
               [&](const DetectedRemote& remote) { return picked(remote.name); });
  std::vector<SkippedRemote> skipped;
  std::copy_if(detected.skipped.begin(), detected.skipped.end(), std::back_inserter(skipped),
               [&](const SkippedRemote& remote) { return picked(remote.name); });
  std::vector<std::string> hints = unknown_forge_host_hints(unknown, config);
  for (std::string& hint : skipped_remote_hints(skipped)) hints.push_back(std::move(hint));
  return hints;
}

std::string configured_push_remote(const Env& env) {
  return read_text(env, "git.push").value_or("origin");
}

std::optional<std::string> resolve_upstream_remote(const Env& env) {
  std::optional<std::string> configured = read_text(env, "vanto.upstream-remote");
  // A configured name is returned without checking that such a remote exists, whereas the fallback
  // "upstream" must be among the repository's remotes. Empty text counts as not configured.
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
  // Fork workflow: with push remote "origin" and a separate "upstream", the client is upstream's
  // and head_repo is origin's slug. If both names are equal, or the push remote is missing or the
  // remotes can't be read, control falls through to the choice below.
  if (std::optional<std::string> upstream = resolve_upstream_remote(env);
      upstream && *upstream != push) {
    std::optional<std::set<std::string>> remotes = remotes_of(env);
    if (remotes && remotes->contains(push)) {
      ResolvedForge resolved;
      // Only the slug is read here; the push remote's client stays in `detected`. Without a
      // detected forge for that remote, head_repo remains nullopt.
      if (auto own = detected.forges.find(push); own != detected.forges.end()) {
        resolved.head_repo = own->second->project_slug();
      }
      auto chosen = detected.forges.find(*upstream);
      if (chosen == detected.forges.end()) {
        // Doesn't return, so `chosen` is a valid entry below. The filter limits the hints to the
        // upstream remote, as the others have no part in this failure.
        throw_without_forge(
            fmt::format("upstream remote `{}` has no detected forge \u2014 check your git remotes",
                        *upstream),
            env, detected, [&](std::string_view remote) { return remote == *upstream; });
      }
      // Extracting the node removes the entry along with its client; moving from the mapped value
      // alone would leave a null pointer in the map for later users.
      resolved.forge = std::move(detected.forges.extract(chosen).mapped());
      return resolved;
    }
  }
  // Must come before the fallback to begin(), which needs at least one entry. The empty filter
  // asks for hints on all remotes.
  if (detected.forges.empty()) {
    throw_without_forge("no forge detected \u2014 is a git remote configured?", env, detected, {});
  }
  auto chosen = detected.forges.find(push);
  if (chosen == detected.forges.end()) chosen = detected.forges.begin();
  return ResolvedForge{std::move(detected.forges.extract(chosen).mapped()), std::nullopt};
}

}  // namespace vanto
