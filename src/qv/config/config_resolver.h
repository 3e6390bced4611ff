// Conditional configuration: a layer may say where it applies. Two reserved keys at the top level
// of a layer's document (or of a scope table) are read here and nowhere else:
//   "--when"   a table of conditions that must all hold for the layer to count:
//              repositories / workspaces (path prefixes, "~/" expanded), commands (word
//              prefixes of the running command), platforms ("linux" and "unix" here), hostnames;
//   "--scope"  an array of tables, each a further layer on top of its parent, with its own
//              "--when" and "--scope", to any depth.
// resolve_config_scopes turns a raw stack into plain layers for one situation: failing layers and
// scopes are dropped, each scope follows right after its parent (A, S1, N, S2, B for A with
// scopes S1 holding N and S2), and the reserved keys disappear. Keys of those names deeper in a
// document are ordinary keys.
//
// Threading: stateless functions; the input stack is never changed, layers without reserved keys
// are shared with the result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/config/stacked_config.h"

namespace qv {

// The situation a configuration is resolved for.
struct ScopeContext {
  // The empty string when unknown.
  std::string hostname;
  std::optional<std::filesystem::path> home_dir;
  // The repository's storage directory; absent outside a repository.
  std::optional<std::filesystem::path> repo_path;
  // The workspace root; absent outside a workspace.
  std::optional<std::filesystem::path> workspace_path;
  // The words of the running command joined by single spaces ("file show").
  std::optional<std::string> command;
};

// The conditions of a "--when" table. An absent list sets no constraint; a present one holds
// when one of its elements matches (so an empty list never holds).
struct ScopeCondition {
  std::optional<std::vector<std::filesystem::path>> repositories;
  std::optional<std::vector<std::filesystem::path>> workspaces;
  std::optional<std::vector<std::string>> commands;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::vector<std::string>> hostnames;

  // Reads the "--when" value, expanding a leading "~" component of the paths to `home_dir`.
  // Unknown keys are ignored. Throws a qv::Error describing the first problem.
  static ScopeCondition from_config_value(const ConfigValue& value,
                                          const std::optional<std::filesystem::path>& home_dir);

  bool matches(const ScopeContext& context) const;
};

// The names this platform answers to in "platforms": its family and its operating system.
inline constexpr std::string_view kPlatformFamily = "unix";
inline constexpr std::string_view kPlatformOs = "linux";

// Throws ConfigLookupError (Type, named "--when" or "--scope", with the path of the file the
// layer came from) for the first malformed reserved key; nothing is returned then.
StackedConfig resolve_config_scopes(const StackedConfig& config, const ScopeContext& context);

}  // namespace qv
