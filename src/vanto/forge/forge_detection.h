// Forge detection: for each Git remote of the repository, which forge serves it and how to reach
// that forge's API, and one ForgeClient per recognised remote.
//
// A remote is GitHub when its host is github.com or configured as "github"
// (vanto.forges.<host>.type; the API is then https://<host>/api/v3), GitLab when its host is
// gitlab.com or configured as "gitlab", in that order of precedence. Its path must be exactly
// "owner/repo" (git_remote_url.h); a remote on a host whose path is not is returned as skipped,
// so that the commands can say why it has no forge. Remotes on other hosts are returned for the
// caller to ask about. Remote URLs are read after Git's URL rewrite rules (url.<base>.insteadOf).
//
// Detection sends nothing to a forge, but it resolves tokens (environment, `gh`) while it creates
// the clients.
//
// Threading: synchronous; the clients it returns may be shared between threads.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qv/core/held_error.h"
#include "qv/store/store.h"
#include "vanto/forge/forge.h"

namespace vanto {

// A remote on a host of unknown forge kind.
struct DetectedRemote {
  std::string name;
  std::string host;
  std::string owner;
  std::string repo;

  bool operator==(const DetectedRemote&) const = default;
};

// The remotes of one host, in the order given.
struct RemotesOfHost {
  std::string host;
  std::vector<const DetectedRemote*> remotes;

  // The remotes' names, in their order.
  std::vector<std::string_view> names() const;
};

// `remotes` grouped by host, the hosts in the order their first remote comes. Points into
// `remotes`.
std::vector<RemotesOfHost> group_remotes_by_host(const std::vector<DetectedRemote>& remotes);

// A remote left out although it is on a host: its path does not name exactly an owner and a
// repository (a GitLab project in a subgroup, "group/sub/project", or a path of one name).
struct SkippedRemote {
  std::string name;
  std::string host;
  // As the URL gives it.
  std::string path;
  // Whether the host is GitLab's (gitlab.com or declared "gitlab"), where such a path is a project
  // in a subgroup.
  bool gitlab = false;

  bool operator==(const SkippedRemote&) const = default;
};

struct DetectedForges {
  // In ascending byte order of remote name.
  std::vector<DetectedRemote> remotes;
  // In ascending byte order of remote name.
  std::vector<SkippedRemote> skipped;
  // Remote name to client; iterated in name order.
  std::map<std::string, std::unique_ptr<ForgeClient>> forges;
};

enum class ForgeDetectErrorKind { NotGitBacked, ForgeCreation };

class ForgeDetectError : public qv::VariantError<ForgeDetectErrorKind> {
 public:
  using Kind = ForgeDetectErrorKind;

  // "repository is not backed by git", caused by the store's error.
  static ForgeDetectError not_git_backed(std::exception_ptr store_error);
  // "failed to create {forge_type} forge for remote `{remote}`: {message of source}", caused by
  // `source` (a ForgeError). `forge_type` is "GitHub", "GitLab" or "unknown".
  static ForgeDetectError forge_creation(std::string remote, std::string forge_type,
                                         std::exception_ptr source);

  const std::string& remote() const { return remote_; }
  const std::string& forge_type() const { return forge_type_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string remote_;
  std::string forge_type_;
};

// vanto.forges.<host>.type, the host one key, dots and all.
qv::ConfigKeyPath forge_type_key(std::string_view host);

// The configured forge type of a host (the value of vanto.forges.<host>.type when it is a
// string), or nullopt.
using ForgeTypeLookup = std::function<std::optional<std::string>(std::string_view host)>;

// Detects the forges of the remotes of the Git repository at `git_dir` (a working tree or a Git
// directory). Throws ForgeDetectError (ForgeCreation) when a recognised remote's client cannot be
// made, and qv::Error when the repository cannot be opened.
DetectedForges detect_forges_in_git_repo(const std::filesystem::path& git_dir,
                                         const ForgeTypeLookup& configured_type);

// The forge type configured for `host`: vanto.forges.<host>.type (the host one key, dots and
// all) when it reads as a string; nullopt when it is missing or does not read.
std::optional<std::string> configured_forge_type(const qv::StackedConfig& config,
                                                 std::string_view host);

// What stands at vanto.forges.<host>.type, as TOML text ("\"GitHub\"", "true", "\"\""),
// whatever its type ("a table" for a table); nullopt when nothing does.
std::optional<std::string> declared_forge_type_text(const qv::StackedConfig& config,
                                                    std::string_view host);

// detect_forges_in_git_repo with the types configured in `config`.
DetectedForges detect_forges(const std::filesystem::path& git_dir, const qv::StackedConfig& config);

// The names of the remotes configured in the Git repository at `git_dir`. Throws qv::Error when
// the repository cannot be opened.
std::set<std::string> git_remote_names(const std::filesystem::path& git_dir);

// The Git directory behind a Git-backed store. Throws ForgeDetectError (NotGitBacked) for any
// other store.
std::filesystem::path git_dir_of_store(const qv::Store& store);

// detect_forges on the store's Git directory. Throws ForgeDetectError (NotGitBacked) for a store
// that is not Git-backed.
DetectedForges detect_forges_for_store(const qv::Store& store, const qv::StackedConfig& config);

// The client for one remote after the user named its forge type ("github" or "gitlab"); `host`
// is used as given. Throws ForgeDetectError (ForgeCreation).
std::unique_ptr<ForgeClient> create_forge_for_remote(std::string_view remote_name,
                                                     std::string_view forge_type,
                                                     std::string_view owner, std::string_view repo,
                                                     std::string_view host);

// "https://" + host + "/api/v3".
std::string github_enterprise_api_url(std::string_view host);

// The GitHub client whose repository is the record's target repository (compared without regard
// to ASCII case), or nullptr (records of other forges, and records without a target repository,
// have none).
const ForgeClient* forge_for_meta(const DetectedForges& detected, const ForgeMeta& meta);

// The web host of the forge that serves a GitHub record, for links to it; nullopt when no
// detected forge serves it.
std::optional<std::string> github_host_for_meta(const DetectedForges& detected,
                                                const GitHubMeta& meta);

}  // namespace vanto
