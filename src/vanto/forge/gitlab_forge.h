// The GitLab client: merge requests and their stack-comment notes through the REST API v4 of one
// project on one GitLab host, authenticated with GITLAB_TOKEN in the PRIVATE-TOKEN header.
//
// Merge requests are addressed by their project-internal number iid and shown as "!{iid}".
//
// Every answer the client hands on (a merge request, a listing of merge requests or of notes) came
// from its own project: from the project's path, from its numeric id (GitLab's next-page links,
// and a moved project), or from another path GitLab gives the same id (the project's new path
// after a rename or transfer). Every merge request it hands on is one into its own project: its
// target project (and the project GitLab says holds it) is the project's id. That id is asked for
// once (GET "projects/{path}"), only when an answer came from anywhere but the project's own path
// or names a project by its id, and it is learnt from that answer alone: never from a listing or
// an answer about a merge request, which are what is checked against it. An answer from another
// project is an error; a merge request into another project, or into none, a contradiction
// (ForgeError::is_contradiction()). A write follows a redirect only to the same place of the
// project it was sent to.
//
// Lists (merge requests, notes) are read page by page as GitLab documents it: the "next" target
// of the Link header, else the X-Next-Page number, until neither names a page, and at most
// kMaxListPages pages. Every failure, notes included, is an error with its request or decode
// context; what GitLab sent back is escaped for a terminal.
//
// Threading: a GitLabForge is immutable after construction but for its cache of project ids,
// which a mutex guards; its operations may run on several threads at once through its shared
// HTTP client.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/held_error.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/http_client.h"
#include "vanto/forge/url.h"

namespace vanto {

inline constexpr std::string_view kGitLabPublicHost = "gitlab.com";
// The one source of a GitLab token. An answer of HTTP 401 to any request is the forge refusing
// it: "GitLab refused the token from GITLAB_TOKEN", caused by the ApiStatus error of the answer.
inline constexpr std::string_view kGitLabTokenVariable = "GITLAB_TOKEN";

class GitLabForgeError : public ForgeError, public qv::DebugForm {
 public:
  enum class Kind { Api, ApiStatus, WrongForge, MissingToken };

  // "GitLab API error ({context}): {source}" and a "caused by" line per cause of `source`, which
  // is the cause of this error.
  static GitLabForgeError api(std::string context, std::exception_ptr source);
  // The same, saying that what GitLab answered in a merge request's place is not that merge
  // request (ForgeError::is_contradiction()).
  static GitLabForgeError api_contradiction(std::string context, std::exception_ptr source);
  // "GitLab API {status} on {url}: {message}".
  static GitLabForgeError api_status(std::uint16_t status, std::string url, std::string message);
  // The error of an answer whose status is not a success: its status and final URL, and as the
  // message its body (escaped for a terminal), or where a redirect that was not followed leads,
  // or the status's reason phrase. What the answer says of a spent rate limit is the cause. A
  // 404 about anything but the project itself is_not_found().
  static GitLabForgeError api_status(const HttpResponse& response);
  static GitLabForgeError wrong_forge();
  static GitLabForgeError missing_token();

  Kind kind() const { return kind_; }
  const std::string& context() const { return context_; }
  std::uint16_t status() const { return status_; }
  const std::string& url() const { return url_; }
  const std::string& body() const { return body_; }

  // `Api { context: .., source: .. }`, `ApiStatus { status: .., url: .., message: .. }`,
  // `WrongForge` or `MissingToken`.
  std::string debug_string() const override;

 private:
  GitLabForgeError(Kind kind, std::string message, std::exception_ptr cause = nullptr);
  Kind kind_;
  std::string context_;
  std::uint16_t status_ = 0;
  std::string url_;
  std::string body_;
};

class GitLabMergeRequest final : public ChangeRequest {
 public:
  // Reads a merge-request object. Throws detail::JsonReadError. GitLab answers a null
  // "source_project_id" for a merge request whose source project (a fork) was deleted.
  static GitLabMergeRequest from_json(const nlohmann::json& object, std::string host,
                                      std::string project);

  ForgeMeta to_forge_meta() const override;
  std::string id() const override;
  ChangeRequestState state() const override { return state_; }
  const std::string& url() const override { return web_url_; }
  std::string qualified_ref() const override;
  const std::string& title() const override { return title_; }
  const std::optional<std::string>& body() const override { return description_; }

  bool source_deleted() const override { return !source_project_; }

  // The numeric ids of the project holding the source branch (none when that project, a fork,
  // was deleted), of the project merged into (none when GitLab names none) and of the project
  // GitLab says holds the merge request ("project_id", when the answer has one).
  std::optional<std::uint64_t> source_project() const { return source_project_; }
  std::optional<std::uint64_t> target_project() const { return target_project_; }
  std::optional<std::uint64_t> holding_project() const { return holding_project_; }
  // Empty, and 0, when GitLab names none.
  const std::string& source_branch() const { return source_branch_; }
  std::uint64_t global_id() const { return id_; }

 private:
  GitLabMergeRequest() = default;

  std::optional<std::uint64_t> source_project_;
  std::optional<std::uint64_t> target_project_;
  std::optional<std::uint64_t> holding_project_;
  std::string source_branch_;
  std::string target_branch_;
  std::uint64_t id_ = 0;
  std::uint64_t iid_ = 0;
  std::string host_;
  std::string project_;
  std::string title_;
  std::string web_url_;
  std::optional<std::string> description_;
  ChangeRequestState state_ = ChangeRequestState::Open;
};

// GITLAB_TOKEN trimmed of white space; nullopt when unset, not UTF-8 or blank.
std::optional<std::string> resolve_gitlab_token();

class GitLabForge final : public ForgeClient {
 public:
  GitLabForge(std::string host, std::string token, std::string project);

  std::string project_slug() const override { return project_; }
  // POST "merge_requests". With a head project other than this one (compared without regard to
  // ASCII case), the merge request comes from that project's branch: it is posted to
  // "projects/{head path}/merge_requests" with this project's id as "target_project_id". An
  // answer that is not a merge request into this project from the request's branch of the head
  // project (its id asked for once by its path) is a contradiction.
  std::unique_ptr<ChangeRequest> create_change_request(
      const NewChangeRequest& request) const override;
  // A merge request GitLab answers "not found" for is is_not_found() only when the project reads
  // (GET "projects/{path}", asked once); else the error is "GitLab project {} not found on {}".
  std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta& meta) const override;
  // The project's merge requests list every project's merge requests into it, so a search by
  // source branch keeps only those whose branch lives in the head project: "group/sub/name", or
  // this project itself when none is named (never one whose source project is gone). The head
  // project's id is asked for once per path (GET "projects/{path}"); a head project the host does
  // not know yields nothing. A listed merge request into another project, from another branch or
  // without an id is a contradiction.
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
  // Reads the merge request's notes, oldest first, until one holds the marker.
  std::optional<std::uint64_t> find_comment(const ForgeMeta& meta,
                                            std::string_view marker) const override;

  const std::string& host() const { return host_; }

  // "https://{host}/api/v4/projects/{project}/{path}", the project one encoded path segment.
  std::string api_url(std::string_view path) const;

 private:
  // "https://{host}/api/v4/projects", under which every project's resources are.
  std::string projects_url() const;
  const GitLabMeta& require_gitlab(const ForgeMeta& meta) const;
  // Sends and checks the status; failures as GitLabForgeError.
  HttpResponse send_checked(const HttpRequest& request, const std::string& request_context) const;
  // Sends, checks the status and reads the body as JSON; failures as GitLabForgeError. With
  // `response`, the answer is kept there.
  nlohmann::json exchange(HttpRequest request, const std::string& request_context,
                          const std::string& decode_context,
                          HttpResponse* response = nullptr) const;
  // GETs `url` with `query` and the pages after it, and hands each element to `visit` until it
  // answers false. `check_page`, when given, is called with each page's answer (its `url` is
  // where it came from, after redirects) before its elements are visited, and throws when the
  // page is not of the list asked for. Throws GitLabForgeError, also past kMaxListPages pages.
  void visit_pages(const std::string& url, const QueryParams& query,
                   const std::string& request_context, const std::string& decode_context,
                   const std::function<bool(const nlohmann::json&)>& visit,
                   const std::function<void(const HttpResponse&)>& check_page = nullptr) const;
  // The note after a successful PUT or POST: its id. Throws GitLabForgeError.
  std::uint64_t note_id(const nlohmann::json& answer, const std::string& decode_context) const;
  std::unique_ptr<GitLabMergeRequest> merge_request(const nlohmann::json& object,
                                                    const std::string& decode_context) const;
  // Whether `mr` is a merge request into this project (its target, and the project said to hold
  // it when the answer names one, are this project's id).
  bool into_own_project(const GitLabMergeRequest& mr) const;
  // merge_request(), and a GitLabForgeError::api_contradiction() "{answered}: {qualified
  // reference}, of project {id}, not {this project's id}" (", of no project") unless it is a
  // merge request into this project.
  std::unique_ptr<GitLabMergeRequest> own_merge_request(
      const nlohmann::json& object, const std::string& request_context,
      const std::string& decode_context, std::string_view answered = kAnsweredWithAnother) const;
  // What tells `mr` from a merge request from `branch` of the project `source`, as a
  // contradiction's detail: ", from branch {name}" (", from no branch"), ", with no id", ", from a
  // deleted project", ", from project {id}, not {source}"; nullopt when it is one.
  static std::optional<std::string> not_from(const GitLabMergeRequest& mr, std::string_view branch,
                                             std::uint64_t source);
  // PUT "merge_requests/{iid}" with `update`: the request context ends with "({request_note})",
  // the decode context is "deserialize {decode_note} MR !{iid}".
  std::unique_ptr<ChangeRequest> put_merge_request(const GitLabMeta& gl,
                                                   const nlohmann::ordered_json& update,
                                                   std::string_view request_note,
                                                   std::string_view decode_note) const;
  // A request with the token; any but a GET carries write_redirect_check().
  HttpRequest make_request(std::string method, std::string url,
                           const std::optional<std::string>& json_body) const;
  // The numeric id of the project at `path` on this host, nullopt when the host answers 404.
  std::optional<std::uint64_t> project_id(std::string_view path) const;
  // This project's id; a ForgeError when the host does not know the project.
  std::uint64_t own_project_id() const;
  // Whether a path segment below the projects' address (still encoded) names the project at
  // `path`: that path (without regard to ASCII case), its id, or another path GitLab gives the
  // same id (the project moved).
  bool names_project(std::string_view segment, std::string_view path) const;
  // Whether `url` is the address of the project at `path` (as above) followed by `rest`.
  bool addresses_project(std::string_view url, std::string_view path,
                         const std::vector<std::string>& rest) const;
  // Where a write to `url` (a project's address and what follows it) may be repeated when GitLab
  // redirects it: the same place of the same project, by its id or another path of it, with no
  // query (GitLab reads a query's parameters as the write's). GitLab redirects the writes to a
  // moved project that way; a redirect anywhere else would have the write change another
  // project's merge request or note.
  RedirectCheck write_redirect_check(const std::string& url) const;
  // Throws GitLabForgeError (Api, with `request_context`) unless `answer` came from this project:
  // its path below the projects' address is the project, then `rest`. "the answer is not {what}:
  // it came from {url}".
  void require_own_project(const HttpResponse& answer, const std::vector<std::string>& rest,
                           const std::string& request_context, std::string_view what,
                           bool about_record = false) const;
  // The same for merge request `iid`, "merge request !{iid} of {project}": a contradiction of the
  // record that names it.
  void require_own_merge_request(const HttpResponse& answer, std::uint64_t iid,
                                 const std::string& request_context) const;

  struct ProjectIds {
    std::mutex mutex;
    std::map<std::string, std::optional<std::uint64_t>, std::less<>> by_path;
  };

  std::string host_;
  std::string token_;
  std::string project_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<ProjectIds> project_ids_;
};

// Makes the client for `host` and project owner/repo with the token of resolve_gitlab_token().
// Throws GitLabForgeError (MissingToken).
std::unique_ptr<GitLabForge> gitlab_forge_new(std::string host, std::string_view owner,
                                              std::string_view repo);

}  // namespace vanto
