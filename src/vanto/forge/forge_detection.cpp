/*
 * Turns the remotes of a Git repository into forge clients. Each remote's URL is read from the Git
 * configuration, rewritten and parsed, and its host, by its well-known name or its configured
 * type, decides which client is made. Remotes on a host of unknown type, and those whose path does
 * not split into owner and repository, are returned beside the clients. A remote without a usable
 * URL is passed over, but a client that cannot be made ends the whole detection with an error. The
 * lookups at the end match a stored record against the clients found.
 */
#include "vanto/forge/forge_detection.h"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "qv/core/library_leaks.h"
#include "qv/core/utf8.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"
#include "vanto/forge/git_remote_url.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"
#include "vanto/forge/text.h"
#include "vanto/forge/url.h"

namespace vanto {

namespace {

// libgit2 has to be initialised before its other functions are called. open_git_repo() does this
// first, and the rest of the code here works on the handle it returns.
void libgit2_init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// These deleters let unique_ptr own the C handles, so an exception thrown halfway still releases
// them.
struct RepoDeleter {
  void operator()(git_repository* r) const { git_repository_free(r); }
};
struct RemoteDeleter {
  void operator()(git_remote* r) const { git_remote_free(r); }
};
struct ConfigDeleter {
  void operator()(git_config* c) const { git_config_free(c); }
};

// libgit2 keeps only the last error of each thread, so this has to be called right after the call
// that failed, before another one replaces the text.
std::string libgit2_message() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown libgit2 error";
}

// What a remote's host is taken for. The methods of ForgeDetectError see that class's own Kind
// instead of this one.
enum class Kind { GitHub, GitLab, Unknown };

// The host of "https://" + host, which must be the host itself: a host text that a URL would read
// differently (a "#", "@" or "/" in it) never gets a client, nor a token.
std::string checked_host(std::string_view host) {
  std::string error;
  auto parsed = parse_url(fmt::format("https://{}/", host), &error);
  if (!parsed) throw ForgeError(fmt::format("invalid forge host `{}`: {}", host, error));
  // Only the given text is lowered, so `Git.Example.com` passes when the parser reads
  // `git.example.com`. A text of which the parser takes just a part as the host differs here and
  // is refused.
  if (parsed->host != detail::lower_ascii(host))
    throw ForgeError(fmt::format("invalid forge host `{}`", host));
  return parsed->host;
}

// The client for a GitHub remote on `host`. With `use_given_host` the client calls its host (and
// forms its GraphQL address from) `host` as the caller wrote it, else as the URL parser reads it.
std::unique_ptr<ForgeClient> make_github(std::string_view remote, std::string_view host,
                                         std::string_view owner, std::string_view repo,
                                         bool use_given_host) {
  try {
    // The public host is a constant, so it needs no check, and the addresses are constants too.
    if (host == kGitHubPublicHost) {
      return std::make_unique<GitHubForge>(
          github_forge_new(kGitHubPublicHost, std::nullopt), std::string(owner), std::string(repo),
          std::string(kGitHubPublicHost), std::string(kGitHubPublicGraphQlUrl));
    }
    const std::string api_host = checked_host(host);
    const std::string host_text = use_given_host ? std::string(host) : api_host;
    return std::make_unique<GitHubForge>(
        github_forge_new(api_host, github_enterprise_api_url(api_host)), std::string(owner),
        std::string(repo), host_text, fmt::format("https://{}/api/graphql", host_text));
  } catch (const ForgeError&) {
    // Adds the remote's name and keeps the first error as the cause. Exceptions other than
    // ForgeError pass through unchanged.
    throw ForgeDetectError::forge_creation(std::string(remote), "GitHub", std::current_exception());
  }
}

std::unique_ptr<ForgeClient> make_gitlab(std::string_view remote, std::string_view host,
                                         std::string_view owner, std::string_view repo,
                                         bool use_given_host) {
  try {
    std::string host_text(host);
    if (host != kGitLabPublicHost) {
      // The check runs even when the caller's spelling is kept: it throws for a bad host, and only
      // its result is then left unused.
      const std::string parsed = checked_host(host);
      if (!use_given_host) host_text = parsed;
    }
    return gitlab_forge_new(std::move(host_text), owner, repo);
  } catch (const ForgeError&) {
    throw ForgeDetectError::forge_creation(std::string(remote), "GitLab", std::current_exception());
  }
}

}  // namespace

ForgeDetectError ForgeDetectError::not_git_backed(std::exception_ptr store_error) {
  return ForgeDetectError(Kind::NotGitBacked, "repository is not backed by git",
                          std::move(store_error));
}

ForgeDetectError ForgeDetectError::forge_creation(std::string remote, std::string forge_type,
                                                  std::exception_ptr source) {
  // The message is formatted before the three arguments are moved from. For remote `origin` and
  // type GitHub it starts with "failed to create GitHub forge for remote `origin`: ".
  std::string message = fmt::format("failed to create {} forge for remote `{}`: {}", forge_type,
                                    remote, qv::inner_message_of(source).message);
  ForgeDetectError error(Kind::ForgeCreation, std::move(message), std::move(source));
  error.remote_ = std::move(remote);
  error.forge_type_ = std::move(forge_type);
  return error;
}

std::string ForgeDetectError::debug_string() const {
  if (kind() == Kind::NotGitBacked) return debug_variant("NotGitBacked");
  return fmt::format("ForgeCreation {{ remote: {}, forge_type: {}, source: {} }}",
                     qv::debug_text(remote_), qv::debug_text(forge_type_),
                     qv::debug_of(held_exception()));
}

// Groups keep the order in which their hosts first appear: hosts a, b, a give group a with the
// first and third remote, then group b with the second. The groups hold pointers into `remotes`,
// which must outlive them and not be resized meanwhile.
std::vector<RemotesOfHost> group_remotes_by_host(const std::vector<DetectedRemote>& remotes) {
  std::vector<RemotesOfHost> groups;
  for (const DetectedRemote& remote : remotes) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const RemotesOfHost& g) { return g.host == remote.host; });
    // The insertion may move the groups in memory, so `group` is set anew from the iterator it
    // returns.
    if (group == groups.end()) group = groups.insert(groups.end(), RemotesOfHost{remote.host, {}});
    group->remotes.push_back(&remote);
  }
  return groups;
}

// The views refer to the names held by the remotes, so those must outlive the result.
std::vector<std::string_view> RemotesOfHost::names() const {
  std::vector<std::string_view> out;
  for (const DetectedRemote* remote : remotes) out.push_back(remote->name);
  return out;
}

std::string github_enterprise_api_url(std::string_view host) {
  return fmt::format("https://{}/api/v3", host);
}

namespace {

std::unique_ptr<git_repository, RepoDeleter> open_git_repo(const std::filesystem::path& git_dir) {
  libgit2_init();
  git_repository* raw_repo = nullptr;
  // With no search, only the given path is tried. A wrong path fails here instead of opening a
  // repository in a directory above it.
  if (git_repository_open_ext(&raw_repo, git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) !=
      0) {
    throw qv::Error(fmt::format("failed to open the Git repository at {}", git_dir.string()),
                    qv::Error(libgit2_message()));
  }
  return std::unique_ptr<git_repository, RepoDeleter>(raw_repo);
}

// The set sorts the names, so detection visits the remotes in the same order however the
// configuration lists them.
std::set<std::string> remote_names(git_repository* repo) {
  std::set<std::string> names;
  git_strarray list = {nullptr, 0};
  if (qv::with_library_leaks([&] { return git_remote_list(&list, repo); }) != 0) {
    throw qv::Error("failed to list the Git remotes", qv::Error(libgit2_message()));
  }
  for (std::size_t i = 0; i < list.count; ++i) names.insert(list.strings[i]);
  // The names were copied into the set above, so the list can be released before returning.
  git_strarray_dispose(&list);
  return names;
}

// The fetch URL of remote `name` as Git contacts it, after the url.<base>.insteadOf rules, or
// nothing when it has none. The URL is read from the configuration and rewritten through an
// anonymous remote: looking the named remote up would also parse its refspecs, and the Git library
// refuses exclusions ("^refs/heads/wip") among them, which git itself accepts.
std::optional<std::string> remote_fetch_url(git_repository* repo, const git_config* config,
                                            const std::string& name) {
  git_buf configured = GIT_BUF_INIT;
  // A dot in the name does no harm: Git reads all between the first and the last dot as the
  // subsection, so remote `a.b` gives `remote.a.b.url`.
  const std::string key = fmt::format("remote.{}.url", name);
  if (git_config_get_string_buf(&configured, config, key.c_str()) != 0) return std::nullopt;
  const std::string url(configured.ptr, configured.size);
  git_buf_dispose(&configured);
  git_remote* raw_remote = nullptr;
  if (qv::with_library_leaks(
          [&] { return git_remote_create_anonymous(&raw_remote, repo, url.c_str()); }) != 0) {
    return std::nullopt;
  }
  std::unique_ptr<git_remote, RemoteDeleter> remote(raw_remote);
  // The text belongs to the remote, which is freed on return, hence the copy below.
  const char* rewritten = git_remote_url(remote.get());
  if (rewritten == nullptr) return std::nullopt;
  return std::string(rewritten);
}

}  // namespace

std::set<std::string> git_remote_names(const std::filesystem::path& git_dir) {
  // The temporary handle lives until the end of the full expression, so the repository stays open
  // while its names are read.
  return remote_names(open_git_repo(git_dir).get());
}

// Throws a ForgeDetectError of kind NotGitBacked for another backend, naming that backend in the
// cause.
std::filesystem::path git_dir_of_store(const qv::Store& store) {
  const auto* git = store.backend_as<qv::GitBackend>();
  if (!git) {
    throw ForgeDetectError::not_git_backed(std::make_exception_ptr(
        qv::Error(fmt::format("the store's backend is \"{}\", not Git", store.backend().name()))));
  }
  return git->git_repo_path();
}

DetectedForges detect_forges_for_store(const qv::Store& store, const qv::StackedConfig& config) {
  return detect_forges(git_dir_of_store(store), config);
}

// Each remote ends as a client in `forges`, an entry in `remotes` (host of unknown type) or
// `skipped` (path that does not split), or is left out without a word.
DetectedForges detect_forges_in_git_repo(const std::filesystem::path& git_dir,
                                         const ForgeTypeLookup& configured_type) {
  const auto repo = open_git_repo(git_dir);
  const std::set<std::string> names = remote_names(repo.get());
  git_config* raw_config = nullptr;
  // A snapshot gives every remote's URL from one state of the configuration, even if a file
  // changes during the loop.
  if (git_repository_config_snapshot(&raw_config, repo.get()) != 0) {
    throw qv::Error("failed to read the Git configuration", qv::Error(libgit2_message()));
  }
  const std::unique_ptr<git_config, ConfigDeleter> config(raw_config);

  DetectedForges detected;
  for (const std::string& name : names) {
    if (!qv::is_valid_utf8(name)) continue;
    const std::optional<std::string> url = remote_fetch_url(repo.get(), config.get(), name);
    if (!url) continue;
    auto parsed = parse_git_remote_url(*url);
    if (!parsed || parsed->host.empty()) continue;
    if (!qv::is_valid_utf8(parsed->path)) continue;
    const std::string& host = parsed->host;

    // The lookup may be empty, and calling an empty std::function would throw. With no configured
    // type, both comparisons below are false and only the public hosts are recognised.
    const std::optional<std::string> configured =
        configured_type ? configured_type(host) : std::nullopt;
    Kind kind = Kind::Unknown;
    // This test comes first, so the public GitHub host stays GitHub even when its configured type
    // is "gitlab". A configured type other than the two leaves the kind unknown.
    if (host == kGitHubPublicHost || configured == "github") {
      kind = Kind::GitHub;
    } else if (host == kGitLabPublicHost || configured == "gitlab") {
      kind = Kind::GitLab;
    }
    auto owner_repo = parse_owner_repo(parsed->path);
    if (!owner_repo) {
      // Recorded before a client is tried, whatever the kind. The last field tells whether the
      // host was taken for GitLab.
      detected.skipped.push_back({name, host, parsed->path, kind == Kind::GitLab});
      continue;
    }
    auto& [owner, repo_name] = *owner_repo;
    switch (kind) {
      case Kind::Unknown:
        detected.remotes.push_back({name, host, owner, repo_name});
        break;
      case Kind::GitHub:
        // The host comes from a parsed URL here and not from a caller's argument, so the parser's
        // spelling is used. If this throws, the clients made so far are dropped.
        detected.forges[name] = make_github(name, host, owner, repo_name, false);
        break;
      case Kind::GitLab:
        detected.forges[name] = make_gitlab(name, host, owner, repo_name, false);
        break;
    }
  }
  return detected;
}

qv::ConfigKeyPath forge_type_key(std::string_view host) {
  // The host is one key of the path, so the dots in `git.example.com` do not split it into nested
  // tables.
  return qv::ConfigKeyPath::from_keys({"vanto", "forges", std::string(host), "type"});
}

std::optional<std::string> configured_forge_type(const qv::StackedConfig& config,
                                                 std::string_view host) {
  try {
    return qv::config_get_string(config, forge_type_key(host));
  } catch (const qv::Error&) {
    // A setting that cannot be read as a string counts as none, so one bad entry does not stop
    // detection. declared_forge_type_text() can still show what was written.
    return std::nullopt;
  }
}

// Gives the setting as TOML text whatever its type: a string comes with its quotes, and an entry
// that is no single value gives "a table".
std::optional<std::string> declared_forge_type_text(const qv::StackedConfig& config,
                                                    std::string_view host) {
  const auto found = qv::look_up_config_value(config, forge_type_key(host));
  if (!found) return std::nullopt;
  if (const qv::toml::Value* value = found->item.as_value()) return value->to_toml();
  return std::string("a table");
}

DetectedForges detect_forges(const std::filesystem::path& git_dir,
                             const qv::StackedConfig& config) {
  // The lambda holds `config` by reference, which is enough because the lookup is called only
  // while detection runs.
  return detect_forges_in_git_repo(
      git_dir, [&config](std::string_view host) { return configured_forge_type(config, host); });
}

// Makes one client from values the caller names, without reading a repository. The type must match
// exactly, in lower case: "GitHub" is refused as unsupported. The host keeps the caller's
// spelling.
std::unique_ptr<ForgeClient> create_forge_for_remote(std::string_view remote_name,
                                                     std::string_view forge_type,
                                                     std::string_view owner, std::string_view repo,
                                                     std::string_view host) {
  if (forge_type == "github") return make_github(remote_name, host, owner, repo, true);
  if (forge_type == "gitlab") return make_gitlab(remote_name, host, owner, repo, true);
  throw ForgeDetectError::forge_creation(
      std::string(remote_name), "unknown",
      std::make_exception_ptr(ForgeError(fmt::format("unsupported forge type: {}", forge_type))));
}

// Returns nullptr for a record that is not GitHub's, one without a target repository, or one that
// no client serves. The client still belongs to `detected`, so the pointer is good only as long as
// that holds it. When several remotes name the same repository, the first in the order of `forges`
// is taken.
const ForgeClient* forge_for_meta(const DetectedForges& detected, const ForgeMeta& meta) {
  const GitHubMeta* gh = as_github(meta);
  if (!gh || gh->target_repo.empty()) return nullptr;
  for (const auto& [name, client] : detected.forges) {
    // Only a GitHub client can serve a pull request, whatever a GitLab project is called. GitHub
    // names repositories without regard to case: the record holds the name as GitHub spells it,
    // the client the one of the remote's URL.
    if (dynamic_cast<const GitHubForge*>(client.get()) &&
        detail::equals_ascii_ignoring_case(client->project_slug(), gh->target_repo)) {
      return client.get();
    }
  }
  return nullptr;
}

std::optional<std::string> github_host_for_meta(const DetectedForges& detected,
                                                const GitHubMeta& meta) {
  // Casting a null pointer gives null again, so the test below also covers a record without a
  // client.
  const auto* forge = dynamic_cast<const GitHubForge*>(forge_for_meta(detected, meta));
  if (!forge) return std::nullopt;
  return forge->host();
}

}  // namespace vanto
