// The GitHub client: pull requests and their stack comments through the REST API of one
// repository, on the public host or on a GitHub Enterprise host.
//
// The token is looked up once, when the client is made, and only for the host the client talks
// to: the public host takes GH_TOKEN, GITHUB_TOKEN or `gh auth token --hostname github.com`; an
// Enterprise host takes GH_ENTERPRISE_TOKEN, GITHUB_ENTERPRISE_TOKEN or
// `gh auth token --hostname <host>`. A token is never printed, logged or written anywhere.
//
// Every pull request and listing the client hands on is of its own repository: the one the remote
// names, or what GitHub calls it now. After a rename or transfer GitHub answers for the repository
// under its new name (redirecting to /repositories/{id}/...): the client then asks once what its
// repository is now (GET /repos/{owner}/{repo}, its id and current name) and names it in the pull
// requests it returns as the remote names it, so that records keep matching the client. That one
// question is the only source of the id and the current name: never a listing or an answer about
// a pull request, which are what is checked against them. A listing that came from anywhere else
// is an error; a pull request whose base is another repository, or none, is a contradiction
// (ForgeError::is_contradiction()). A write (a pull request made or edited, a comment posted or
// edited) follows a redirect only to the same place of its own repository: one that leads
// anywhere else fails before the write is sent there.
//
// Threading: a GitHubForge is immutable after construction but for what it learnt of its own
// repository, which a mutex guards; its operations may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/held_error.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/forge_token.h"
#include "vanto/forge/github_rest_client.h"

namespace vanto {

inline constexpr std::string_view kGitHubPublicHost = "github.com";

class GitHubForgeError : public ForgeError, public qv::DebugForm {
 public:
  enum class Kind { Api, WrongForge, MissingToken };

  // "GitHub API error: " and the REST client's message; the REST error is the cause.
  static GitHubForgeError api(std::exception_ptr rest_error);
  static GitHubForgeError wrong_forge();
  static GitHubForgeError missing_token(std::string_view host);

  Kind kind() const { return kind_; }
  // `Api(<the REST error>)`, `WrongForge` or `MissingToken`.
  std::string debug_string() const override;

 private:
  GitHubForgeError(Kind kind, std::string message, std::exception_ptr cause = nullptr);
  Kind kind_;
};

class GitHubPullRequest final : public ChangeRequest {
 public:
  GitHubPullRequest(GitHubMeta meta, std::string host, std::string title, std::string url,
                    std::optional<std::string> body, ChangeRequestState state);

  ForgeMeta to_forge_meta() const override { return meta_; }
  std::string id() const override;
  ChangeRequestState state() const override { return state_; }
  const std::string& url() const override { return url_; }
  std::string qualified_ref() const override;
  const std::string& title() const override { return title_; }
  const std::optional<std::string>& body() const override { return body_; }
  bool source_deleted() const override { return meta_.source_repo.empty(); }

  const GitHubMeta& meta() const { return meta_; }
  const std::string& host() const { return host_; }

 private:
  GitHubMeta meta_;
  std::string host_;
  std::string title_;
  std::string url_;
  std::optional<std::string> body_;
  ChangeRequestState state_;
};

// The token for `host` and its source, from the sources named above, the first that holds one
// (a variable that is empty counts as unset, forge_token.h); nullopt when none has one.
std::optional<ForgeToken> resolve_github_token(std::string_view host);

// A REST client for `host` with its token, at `api_base` or the public API when none is given.
// Throws GitHubForgeError (MissingToken, or Api when the base is not usable).
std::shared_ptr<const GitHubRestClient> github_forge_new(std::string_view host,
                                                         std::optional<std::string> api_base);

// Builds a pull request from a REST pull-request object. Throws detail::JsonReadError.
GitHubPullRequest pull_request_from_rest(const nlohmann::json& object, const std::string& host);

class GitHubForge final : public ForgeClient {
 public:
  GitHubForge(std::shared_ptr<const GitHubRestClient> client, std::string owner, std::string repo,
              std::string host, std::string graphql_url);

  std::string project_slug() const override;
  std::unique_ptr<ChangeRequest> create_change_request(
      const NewChangeRequest& request) const override;
  std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta& meta) const override;
  // One GraphQL query for all records (github_batch_lookup.cpp).
  std::vector<ChangeRequestResult> get_change_requests(
      std::span<const ForgeMeta* const> metas) const override;
  ChangeRequestList find_change_requests(std::optional<std::string_view> source_branch,
                                         std::optional<std::string_view> target_branch,
                                         std::optional<std::string_view> head_repo) const override;
  std::unique_ptr<ChangeRequest> update_change_request(
      const ForgeMeta& meta, std::optional<std::string_view> title,
      std::optional<std::string_view> body) const override;
  std::unique_ptr<ChangeRequest> update_base(const ForgeMeta& meta,
                                             std::string_view target_branch) const override;
  std::unique_ptr<ChangeRequest> close_change_request(const ForgeMeta& meta) const override;
  std::uint64_t upsert_comment(const ForgeMeta& meta, std::string_view text) const override;
  // Reads every page of the pull request's issue comments.
  std::optional<std::uint64_t> find_comment(const ForgeMeta& meta,
                                            std::string_view marker) const override;

  const std::string& owner() const { return owner_; }
  const std::string& repo() const { return repo_; }
  // The host of the forge's web pages, copied into every pull request.
  const std::string& host() const { return host_; }
  const std::string& graphql_url() const { return graphql_url_; }

  // The repository as GitHub knows it now: its id and its current name.
  struct Repository {
    std::uint64_t id = 0;
    std::string full_name;
  };
  // Asked for once (GET /repos/{owner}/{repo}, redirects followed), and only when an answer names
  // a repository otherwise than the client does or addresses one by its id; nullopt when GitHub
  // answers that it does not know it. Throws GitHubForgeError when that cannot be learnt, also
  // when the answer came from another repository's address.
  std::optional<Repository> own_repository() const;
  // Whether `full_name` names this repository: the client's name (without regard to ASCII case),
  // or the repository's current name.
  bool is_own_name(std::string_view full_name) const;
  // `pr` with this repository named as the client names it where GitHub used its current name
  // (the base, and the head when it has that name too). Throws ForgeError::contradiction
  // "{answered}: {qualified reference}" (and ", in no repository" when GitHub names none) when
  // its base is not this repository.
  GitHubPullRequest own_pull_request(GitHubPullRequest pr,
                                     std::string_view answered = kAnsweredWithAnother) const;

 private:
  // What tells `pr` from a pull request from `branch` of `head_repo` (this repository when
  // absent), as a contradiction's detail: ", from branch {name}" (", from no branch"), ", from a
  // deleted repository", ", from {owner/name}"; nullopt when it is one.
  std::optional<std::string> not_from(const GitHubPullRequest& pr, std::string_view branch,
                                      std::optional<std::string_view> head_repo) const;
  // Whether `segments` (a path below the API base) start with the address of this repository:
  // "repos", owner, name (the client's name or the current one), or "repositories" and its id.
  // `rest` is then the index of the segment after them.
  bool addresses_own_repository(const std::vector<std::string>& segments, std::size_t& rest) const;
  // Whether `url` is the address of this repository (as above) followed by the segments `rest`.
  bool at_own_address(std::string_view url, const std::vector<std::string>& rest) const;
  // Where a write to `path` (below the API base, starting with repo_path()) may be repeated when
  // GitHub redirects it: the same place of this repository, under its current name or its id,
  // with no query. GitHub redirects the writes to a renamed repository that way; a redirect
  // anywhere else would have the write change somebody else's pull request or comment.
  RedirectCheck write_redirect_check(const std::string& path) const;
  // "/repos/{owner}/{repo}" with both names encoded.
  std::string repo_path() const;
  const GitHubMeta& require_github(const ForgeMeta& meta) const;
  std::string head_reference(std::string_view source_branch,
                             std::optional<std::string_view> head_repo) const;
  // PATCH /pulls/{number} with `changes` alone, in their order.
  std::unique_ptr<ChangeRequest> patch_pull_request(const GitHubMeta& gh,
                                                    const nlohmann::ordered_json& changes) const;
  // The pull request of the answer, own_pull_request() with `answered`; failures as
  // GitHubForgeError.
  GitHubPullRequest send_pull_request(std::string_view method, const std::string& path,
                                      const std::optional<std::string>& body,
                                      std::string_view answered = kAnsweredWithAnother) const;

  std::shared_ptr<const GitHubRestClient> client_;
  std::string owner_;
  std::string repo_;
  std::string host_;
  std::string graphql_url_;
  struct OwnRepository {
    std::mutex mutex;
    bool known = false;
    std::optional<Repository> value;
  };
  std::shared_ptr<OwnRepository> own_;
};

}  // namespace vanto
