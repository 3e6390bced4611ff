// Which remote's forge a stack command talks to. The stack's bookmarks are pushed to the push
// remote (`git.push`, else "origin"); in a fork workflow the change requests open in the upstream
// project instead: the remote named by `vanto.upstream-remote`, else a remote called "upstream",
// when it differs from the push remote and the push remote exists. The push remote's project is
// then the head repository of new change requests.
//
// Without an upstream, the push remote's forge is taken when it has one, so change requests never
// open on another remote's forge; only when it has none is the first detected remote, in name
// order, used.
//
// Threading: stateless functions on the command's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/stacked_config.h"
#include "vanto/cli/env.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/forge_detection.h"

namespace vanto {

struct ResolvedForge {
  std::unique_ptr<ForgeClient> forge;
  // The push remote's project slug, in a fork workflow only.
  std::optional<std::string> head_repo;
};

// `git.push` when it reads as text, else "origin".
std::string configured_push_remote(const Env& env);

// `vanto.upstream-remote` when it is non-empty text, else "upstream" when the repository's Git
// repository has a remote of that name, else nullopt.
std::optional<std::string> resolve_upstream_remote(const Env& env);

// The forges of the repository's remotes. Throws ForgeDetectError.
DetectedForges detect_forges_of_env(const Env& env);

// Takes the chosen client out of `detected`; the others stay, for records of their own
// repositories. Throws "no forge detected — is a git remote configured?", or "upstream remote
// `<name>` has no detected forge — check your git remotes"; when the remotes in question are on
// hosts of unknown forge type or were left out by detection, as a qv::cli::CommandError with
// remotes_without_forge_hints() of them.
ResolvedForge env_resolve_forge(const Env& env, DetectedForges& detected);

// One hint per host of `remotes` (remotes on hosts of unknown forge type, as detection leaves
// them), naming the host and its remotes and how to declare its forge type: the configuration
// key vanto.forges.<host>.type, or `stack sync` on a terminal, which asks. Where `config` declares
// a value there that is not a forge type ("GitHub", "", true), the hint says so.
std::vector<std::string> unknown_forge_host_hints(const std::vector<DetectedRemote>& remotes,
                                                  const qv::StackedConfig& config);

// One hint per remote of `skipped`, naming it and why it has no forge.
std::vector<std::string> skipped_remote_hints(const std::vector<SkippedRemote>& skipped);

// The hints of both kinds for what detection left without a forge, the remotes on unknown hosts
// first; only for the remotes whose names `concerned` accepts, when it is given.
std::vector<std::string> remotes_without_forge_hints(
    const DetectedForges& detected, const qv::StackedConfig& config,
    const std::function<bool(std::string_view remote)>& concerned = {});

}  // namespace vanto
