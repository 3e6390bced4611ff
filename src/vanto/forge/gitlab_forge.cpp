/*
 * Manages the merge requests of one GitLab project and their notes over the v4 REST API. A call
 * takes its metadata through require_gitlab, builds a URL under the encoded project path and goes
 * through make_request and exchange, or through visit_pages for a list. Where a merge request is
 * read or updated, or a list is fetched, the answer's final URL is held against the project, and
 * merge requests must also name it by id. Those checks rest on project_id, which keeps its answers
 * in a cache behind a mutex. Failures surface as GitLabForgeError, or as a plain ForgeError for
 * cases such as a refused token.
 */
#include "vanto/forge/gitlab_forge.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "qv/core/utf8.h"
#include "vanto/forge/forge_token.h"
#include "vanto/forge/json_reader.h"
#include "vanto/forge/rate_limit.h"
#include "vanto/forge/text.h"
#include "vanto/forge/url.h"

namespace vanto {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The draft flag counts only while the merge request is open: "opened" with draft gives Draft, but
// "merged" with draft stays Merged. "locked" is treated as Closed, and a state not listed here
// falls through to Open.
ChangeRequestState gitlab_state(const std::string& state, bool draft) {
  if (state == "merged") return ChangeRequestState::Merged;
  if (state == "closed" || state == "locked") return ChangeRequestState::Closed;
  if (state == "opened" && draft) return ChangeRequestState::Draft;
  return ChangeRequestState::Open;
}

// `segment` with its %XX escapes decoded (a malformed one is kept as it is).
std::string percent_decoded(std::string_view segment) {
  // Gives 0 to 15 for a hex digit of either case and -1 for anything else, so a test for >= 0
  // doubles as validation.
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // The bound makes sure both digits exist, so a trailing "50%" is copied as it is. For "%2F"
    // the digits give 2 * 16 + 15 = 47, which is "/", and the index skips past them. Decoding is a
    // single pass: "%252F" becomes "%2F", not "/".
    if (segment[i] == '%' && i + 2 < segment.size() && hex(segment[i + 1]) >= 0 &&
        hex(segment[i + 2]) >= 0) {
      out += static_cast<char>(hex(segment[i + 1]) * 16 + hex(segment[i + 2]));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

// Throws the decode error of a list answer that is not a JSON array.
void expect_list(const json& answer, const std::string& decode_context) {
  // Without this check a JSON object would be walked member by member, and its values would be
  // read as list items.
  if (answer.is_array()) return;
  throw GitLabForgeError::api(
      decode_context,
      std::make_exception_ptr(detail::JsonReadError(fmt::format(
          "invalid type: expected a sequence, found {}", detail::json_type_text(answer)))));
}

}  // namespace

GitLabForgeError::GitLabForgeError(Kind kind, std::string message, std::exception_ptr cause)
    : ForgeError(std::move(message), std::move(cause)), kind_(kind) {}

// The whole cause chain is written into the message, and the source is also kept as the cause. The
// context stays separate in context_ for debug_string, so it is moved only after the message has
// been formatted.
GitLabForgeError GitLabForgeError::api(std::string context, std::exception_ptr source) {
  std::string message = fmt::format("GitLab API error ({})", context);
  if (const std::exception* e = qv::exception_in(source)) {
    message += ": " + qv::format_error_chain(*e, "\n  caused by: ");
  }
  GitLabForgeError error(Kind::Api, std::move(message), std::move(source));
  error.context_ = std::move(context);
  return error;
}

// The text is the same as for api; the mark is what lets a caller tell an answer that contradicts
// the request from an ordinary failure.
GitLabForgeError GitLabForgeError::api_contradiction(std::string context,
                                                     std::exception_ptr source) {
  GitLabForgeError error = api(std::move(context), std::move(source));
  error.mark_contradiction();
  return error;
}

GitLabForgeError GitLabForgeError::api_status(std::uint16_t status, std::string url,
                                              std::string message) {
  // The message is formatted from url and message before either is moved into its field below.
  GitLabForgeError error(Kind::ApiStatus,
                         fmt::format("GitLab API {} on {}: {}", status, url, message));
  error.status_ = status;
  error.url_ = std::move(url);
  error.body_ = std::move(message);
  return error;
}

GitLabForgeError GitLabForgeError::api_status(const HttpResponse& response) {
  // The body comes from the server and ends up in a terminal, so it is escaped before it is stored
  // or shown.
  std::string message = terminal_text(response.body);
  if (detail::trim_http_space(message).empty()) {
    // An empty answer says nothing: its status does, and a redirect where it leads.
    message = terminal_text(
        redirect_note(response).value_or(std::string(http_reason_phrase(response.status))));
  }
  const auto status = static_cast<std::uint16_t>(response.status);
  GitLabForgeError error = api_status(status, terminal_text(response.url), std::move(message));
  if (auto advice = rate_limit_advice(response)) {
    // Attached as the cause, after the message was built, so the advice appears in the error chain
    // and not in the status line itself.
    error.set_cause(std::make_exception_ptr(qv::Error(std::move(*advice))));
  }
  // GitLab answers "404 Project Not Found" for a project it does not show this token: that is
  // not an answer about the one merge request or note asked for.
  if (status == 404 && error.body_.find("Project Not Found") == std::string::npos) {
    // A body with "404 Not found" gets the mark; one with "404 Project Not Found" does not, and
    // get_change_request then rethrows it without looking the project up.
    error.mark_not_found();
  }
  return error;
}

std::string GitLabForgeError::debug_string() const {
  switch (kind_) {
    case Kind::Api:
      return fmt::format("Api {{ context: {}, source: {} }}", qv::debug_text(context_),
                         qv::debug_of(cause_exception()));
    case Kind::ApiStatus:
      return fmt::format("ApiStatus {{ status: {}, url: {}, message: {} }}", status_,
                         qv::debug_text(url_), qv::debug_text(body_));
    case Kind::WrongForge:
      return "WrongForge";
    case Kind::MissingToken:
      return "MissingToken";
  }
  // Reached only if kind_ holds a value without a case above, so a new kind needs its own
  // returning case.
  qv::invariant_failed("unknown GitLab error kind");
}

GitLabForgeError GitLabForgeError::wrong_forge() {
  GitLabForgeError error(Kind::WrongForge, "expected GitLab metadata, got a different forge");
  error.mark_wrong_forge();
  return error;
}

GitLabForgeError GitLabForgeError::missing_token() {
  return GitLabForgeError(Kind::MissingToken,
                          "no GitLab token found (set the GITLAB_TOKEN env var)");
}

GitLabMergeRequest GitLabMergeRequest::from_json(const json& object, std::string host,
                                                 std::string project) {
  detail::expect_object(object, "a merge request object");
  // The required fields throw JsonReadError when they are missing or of the wrong type. Callers go
  // through GitLabForge::merge_request, which turns that into an API error with context.
  GitLabMergeRequest mr;
  // A null id or branch names none: the merge request is then no record's and none to adopt.
  mr.id_ = detail::read_nullable_u64(object, "id").value_or(0);
  mr.iid_ = detail::read_u64(object, "iid");
  mr.title_ = detail::read_string(object, "title");
  mr.description_ = detail::read_optional_string(object, "description");
  const std::string state = detail::read_string(object, "state");
  const bool draft = detail::read_bool_or(object, "draft", false);
  mr.web_url_ = detail::read_string(object, "web_url");
  mr.source_branch_ = detail::read_nullable_string(object, "source_branch").value_or("");
  mr.target_branch_ = detail::read_string(object, "target_branch");
  mr.source_project_ = detail::read_nullable_u64(object, "source_project_id");
  mr.target_project_ = detail::read_nullable_u64(object, "target_project_id");
  // A missing project_id leaves the holding project unset, which into_own_project accepts. One
  // that is present must be a valid number, or the object is refused.
  if (detail::optional_member(object, "project_id")) {
    mr.holding_project_ = detail::read_u64(object, "project_id");
  }
  mr.state_ = gitlab_state(state, draft);
  mr.host_ = std::move(host);
  mr.project_ = std::move(project);
  return mr;
}

ForgeMeta GitLabMergeRequest::to_forge_meta() const {
  GitLabMeta meta;
  meta.id = id_;
  meta.iid = iid_;
  meta.source_branch = source_branch_;
  meta.target_branch = target_branch_;
  // Recorded only for a merge request from another project, when that project still exists.
  if (source_project_ && source_project_ != target_project_)
    meta.source_project_id = source_project_;
  return meta;
}

std::string GitLabMergeRequest::id() const { return fmt::format("!{}", iid_); }

std::string GitLabMergeRequest::qualified_ref() const {
  return fmt::format("{}:{}!{}", host_, project_, iid_);
}

std::optional<std::string> resolve_gitlab_token() {
  std::optional<ForgeToken> token = token_from_env(kGitLabTokenVariable);
  if (!token) return std::nullopt;
  return std::move(token->value);
}

// The token is looked up first, so a missing one throws before a forge exists.
std::unique_ptr<GitLabForge> gitlab_forge_new(std::string host, std::string_view owner,
                                              std::string_view repo) {
  auto token = resolve_gitlab_token();
  if (!token) throw GitLabForgeError::missing_token();
  return std::make_unique<GitLabForge>(std::move(host), std::move(*token),
                                       fmt::format("{}/{}", owner, repo));
}

// The project id cache sits behind a pointer, so const methods such as project_id can add to it.
GitLabForge::GitLabForge(std::string host, std::string token, std::string project)
    : host_(std::move(host)),
      token_(std::move(token)),
      project_(std::move(project)),
      client_(std::make_shared<HttpClient>()),
      project_ids_(std::make_shared<ProjectIds>()) {}

std::string GitLabForge::projects_url() const {
  return fmt::format("https://{}/api/v4/projects", host_);
}

std::string GitLabForge::api_url(std::string_view path) const {
  // The project is one path segment: "/" becomes %2F, and nothing in a name can reach the
  // query or another segment.
  std::string url = projects_url() + "/" + encode_path_segment(project_);
  // An empty path addresses the project itself, without a trailing slash. A given path is appended
  // as it is, so it must be encoded and must not begin with "/".
  if (!path.empty()) {
    url += '/';
    url += path;
  }
  return url;
}

// The methods that take metadata call this first, so metadata of another forge fails before a
// request is built.
const GitLabMeta& GitLabForge::require_gitlab(const ForgeMeta& meta) const {
  const GitLabMeta* gl = as_gitlab(meta);
  if (!gl) throw GitLabForgeError::wrong_forge();
  return *gl;
}

HttpRequest GitLabForge::make_request(std::string method, std::string url,
                                      const std::optional<std::string>& json_body) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"PRIVATE-TOKEN", token_}};
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *json_body;
  }
  // Writes may follow a redirect only to the same place in the same project. The check is built
  // from request.url because `url` has already been moved from.
  if (request.method != "GET") request.redirect_check = write_redirect_check(request.url);
  return request;
}

// Sends and sorts failures: a transport error becomes an API error with the request context, and a
// non-success status becomes an ApiStatus error. It does not read the body as JSON, so
// upsert_comment can use it directly for an edit whose answer is not needed.
HttpResponse GitLabForge::send_checked(const HttpRequest& request,
                                       const std::string& request_context) const {
  HttpResponse response;
  try {
    response = client_->send(request);
  } catch (const HttpError&) {
    throw GitLabForgeError::api(request_context, std::current_exception());
  }
  if (response.status == 401) {
    // The token is the one thing a 401 is about: the user has to know which one to renew.
    throw ForgeError(refused_token_message("GitLab", kGitLabTokenVariable),
                     std::make_exception_ptr(GitLabForgeError::api_status(response)));
  }
  if (!response.success()) throw GitLabForgeError::api_status(response);
  return response;
}

// `kept` receives the response only when the body has parsed. Callers need it for the final URL,
// which shows where a redirect led, and for the paging headers.
json GitLabForge::exchange(HttpRequest request, const std::string& request_context,
                           const std::string& decode_context, HttpResponse* kept) const {
  HttpResponse response = send_checked(request, request_context);
  json answer;
  try {
    answer = detail::parse_json(response.body);
  } catch (const detail::JsonReadError&) {
    throw GitLabForgeError::api(decode_context, std::current_exception());
  }
  if (kept) *kept = std::move(response);
  return answer;
}

// Fetches page after page and hands the items to `visit` until it returns false or no next page is
// named. A page passes through expect_list and then `check_page` before its first item is visited,
// so no item of a page from the wrong place is acted on.
void GitLabForge::visit_pages(const std::string& url, const QueryParams& query,
                              const std::string& request_context, const std::string& decode_context,
                              const std::function<bool(const json&)>& visit,
                              const std::function<void(const HttpResponse&)>& check_page) const {
  // The "?" is added unconditionally, so callers pass at least one parameter.
  std::string next = url + "?" + encode_query(query);
  PageTrail trail(next);
  for (;;) {
    // Checked before the request, so links that go round in a circle end in an error and not in
    // endless fetching.
    if (auto refusal = trail.refusal(next)) {
      throw GitLabForgeError::api(request_context,
                                  std::make_exception_ptr(qv::Error(std::move(*refusal))));
    }
    HttpResponse response;
    const json page = exchange(make_request("GET", next, std::nullopt), request_context,
                               decode_context, &response);
    expect_list(page, decode_context);
    if (check_page) check_page(response);
    for (const json& item : page) {
      // Leaves the whole walk, not just this page; find_comment uses it to stop at its first
      // match.
      if (!visit(item)) return;
    }
    // A next link in the Link header wins over X-Next-Page. The page number is used only when
    // there is no such link.
    std::optional<std::string> linked;
    if (auto link = response.header("Link")) linked = link_next_url(*link);
    if (linked) {
      next = std::move(*linked);
      // The request carries the token: it goes nowhere but this host's API.
      const auto target = parse_url(next);
      // Compared with the starting URL, not the previous page, so the allowed origin cannot drift
      // along a chain of links. The check runs before the loop comes round to send the token
      // again.
      const auto own = parse_url(url);
      if (!target || !own || target->origin() != own->origin()) {
        throw GitLabForgeError::api(
            request_context, std::make_exception_ptr(qv::Error(fmt::format(
                                 "refusing to send the GitLab token to {}", shown_url(next)))));
      }
    } else if (auto page_number = response.header("X-Next-Page");
               page_number && !detail::trim_http_space(*page_number).empty()) {
      // Starts from the original query and replaces its page, so numbers do not pile up:
      // per_page=100 with an X-Next-Page of 3 gives per_page=100&page=3. The URL is the starting
      // one, so no origin check is needed.
      QueryParams paged = query;
      std::erase_if(paged, [](const auto& param) { return param.first == "page"; });
      paged.emplace_back("page", std::string(detail::trim_http_space(*page_number)));
      next = url + "?" + encode_query(paged);
    } else {
      // Neither header names another page, which includes an X-Next-Page that is present but
      // blank, so the list has ended.
      return;
    }
  }
}

std::uint64_t GitLabForge::note_id(const json& answer, const std::string& decode_context) const {
  try {
    return detail::read_u64(detail::expect_object(answer, "a note object"), "id");
  } catch (const detail::JsonReadError&) {
    throw GitLabForgeError::api(decode_context, std::current_exception());
  }
}

// Stamps the object with this forge's host and project and does not compare them with the ids in
// the JSON. Callers must follow with into_own_project, or use own_merge_request, which does both.
std::unique_ptr<GitLabMergeRequest> GitLabForge::merge_request(
    const json& object, const std::string& decode_context) const {
  try {
    return std::make_unique<GitLabMergeRequest>(
        GitLabMergeRequest::from_json(object, host_, project_));
  } catch (const detail::JsonReadError&) {
    throw GitLabForgeError::api(decode_context, std::current_exception());
  }
}

// Shared by the title, target branch and close updates. The two notes only tell the callers apart
// in error texts, as in "PUT ... (update base)" and "deserialize update_base MR !7".
std::unique_ptr<ChangeRequest> GitLabForge::put_merge_request(const GitLabMeta& gl,
                                                              const ordered_json& update,
                                                              std::string_view request_note,
                                                              std::string_view decode_note) const {
  const std::string url = api_url(fmt::format("merge_requests/{}", gl.iid));
  const std::string decode_context = fmt::format("deserialize {} MR !{}", decode_note, gl.iid);
  const std::string request_context = fmt::format("PUT {} ({})", url, request_note);
  HttpResponse response;
  json answer = exchange(make_request("PUT", url, detail::dump_json(update)), request_context,
                         decode_context, &response);
  // First the place the answer came from, then what the object says: a wrong address is reported
  // before the JSON is interpreted as a merge request.
  require_own_merge_request(response, gl.iid, request_context);
  return own_merge_request(answer, request_context, decode_context);
}

std::unique_ptr<ChangeRequest> GitLabForge::create_change_request(
    const NewChangeRequest& request) const {
  ordered_json body;
  body["source_branch"] = request.source_branch;
  body["target_branch"] = request.target_branch;
  // The draft state travels in the title: "Fix parser" is sent as "Draft: Fix parser".
  body["title"] =
      request.draft ? fmt::format("Draft: {}", request.title) : std::string(request.title);
  if (request.body) body["description"] = *request.body;
  const std::string decode_context = "deserialize create MR response";
  std::string url = api_url("merge_requests");
  // The project holding the branch, when it is another one (a fork): GitLab takes the merge
  // request through that project, told which project it is meant for (this one, by id), and
  // answers it as this project holds it.
  std::optional<std::string_view> fork;
  // Case is ignored, so "Group/App" against "group/app" counts as this project and takes the
  // direct route.
  if (request.head_repo && !detail::equals_ascii_ignoring_case(*request.head_repo, project_)) {
    fork = request.head_repo;
    // Looked up before the POST, so an unreadable target project fails before anything is created.
    body["target_project_id"] = own_project_id();
    url = projects_url() + "/" + encode_path_segment(*fork) + "/merge_requests";
  }
  const std::string request_context = fmt::format("POST {}", url);
  HttpResponse response;
  json answer = exchange(make_request("POST", url, detail::dump_json(body)), request_context,
                         decode_context, &response);
  // Through a fork the answer comes from the fork's address, so the URL proves nothing about this
  // project. The checks of the object below hold for both routes.
  if (!fork) {
    require_own_project(response, {"merge_requests"}, request_context,
                        fmt::format("the merge requests of {}", project_));
  }
  std::unique_ptr<GitLabMergeRequest> mr = merge_request(answer, decode_context);
  // Kept as this project's merge request, its number would name another one here; recorded, it
  // would have the stack comment and every later retarget of the bookmark.
  if (!into_own_project(*mr)) {
    throw ForgeError::contradiction(fmt::format("GitLab opened the merge request {} outside {}",
                                                terminal_text(mr->url()), project_));
  }
  const std::string answered =
      fmt::format("the forge answered the creation of the merge request from {} with another one",
                  terminal_text(request.source_branch));
  // The source project has to match as well: this project's id for a direct merge request, the
  // fork's id otherwise. The same branch name in another project is therefore not accepted.
  std::uint64_t source = own_project_id();
  if (fork) {
    const std::optional<std::uint64_t> id = project_id(*fork);
    if (!id) throw ForgeError(fmt::format("GitLab project {} not found on {}", *fork, host_));
    source = *id;
  }
  if (auto differs = not_from(*mr, request.source_branch, source)) {
    throw GitLabForgeError::api_contradiction(
        request_context,
        std::make_exception_ptr(qv::Error(contradiction_text(answered, *mr, *differs))));
  }
  return mr;
}

std::unique_ptr<ChangeRequest> GitLabForge::get_change_request(const ForgeMeta& meta) const {
  const GitLabMeta& gl = require_gitlab(meta);
  const std::string url = api_url(fmt::format("merge_requests/{}", gl.iid));
  const std::string decode_context = fmt::format("deserialize MR !{}", gl.iid);
  const std::string request_context = fmt::format("GET {}", url);
  HttpResponse response;
  json answer;
  try {
    answer = exchange(make_request("GET", url, std::nullopt), request_context, decode_context,
                      &response);
  } catch (const GitLabForgeError& error) {
    // "Not found" says the merge request does not exist only where the project reads: a project
    // this token cannot see is no answer about the merge request.
    if (!error.is_not_found() || project_id(project_)) throw;
    throw ForgeError(fmt::format("GitLab project {} not found on {}", project_, host_),
                     std::current_exception());
  }
  require_own_merge_request(response, gl.iid, request_context);
  return own_merge_request(answer, request_context, decode_context);
}

// Returns the numeric id of a project path, or nullopt when GitLab answers 404. Both outcomes are
// cached for the life of the cache, so a project that becomes visible later is still reported as
// missing.
std::optional<std::uint64_t> GitLabForge::project_id(std::string_view path) const {
  // Held across the request, so that concurrent searches for one head project ask once.
  std::lock_guard lock(project_ids_->mutex);
  if (auto known = project_ids_->by_path.find(path); known != project_ids_->by_path.end()) {
    return known->second;
  }
  const std::string url = projects_url() + "/" + encode_path_segment(path);
  const std::string decode_context = "deserialize project response";
  std::optional<std::uint64_t> id;
  try {
    json answer = exchange(make_request("GET", url, std::nullopt),
                           fmt::format("GET {} (find project)", url), decode_context);
    // The inner handler turns a malformed project object into a Kind::Api error. The outer handler
    // sees that error too and passes it on, because it is not an ApiStatus.
    try {
      id = detail::read_u64(detail::expect_object(answer, "a project object"), "id");
    } catch (const detail::JsonReadError&) {
      throw GitLabForgeError::api(decode_context, std::current_exception());
    }
  } catch (const GitLabForgeError& error) {
    // Only a 404 becomes "no such project". Other failures leave before the emplace below, so a
    // passing server error is not cached and the next call asks again.
    if (error.kind() != GitLabForgeError::Kind::ApiStatus || error.status() != 404) throw;
  }
  project_ids_->by_path.emplace(std::string(path), id);
  return id;
}

std::uint64_t GitLabForge::own_project_id() const {
  const std::optional<std::uint64_t> id = project_id(project_);
  if (!id) throw ForgeError(fmt::format("GitLab project {} not found on {}", project_, host_));
  return *id;
}

bool GitLabForge::into_own_project(const GitLabMergeRequest& mr) const {
  const std::uint64_t own = own_project_id();
  // GitLab names the project holding a merge request twice; both must be this one.
  return mr.target_project() == own && (!mr.holding_project() || *mr.holding_project() == own);
}

std::unique_ptr<GitLabMergeRequest> GitLabForge::own_merge_request(
    const json& object, const std::string& request_context, const std::string& decode_context,
    std::string_view answered) const {
  std::unique_ptr<GitLabMergeRequest> mr = merge_request(object, decode_context);
  if (into_own_project(*mr)) return mr;
  // Already cached by into_own_project, so this costs no second request.
  const std::uint64_t own = own_project_id();
  const std::optional<std::uint64_t> target = mr->target_project();
  const std::optional<std::uint64_t> holder = mr->holding_project();
  // If the target matches, the check can only have failed on the holder, so dereferencing it is
  // valid here. With own project 5, target 7 gives ", of project 7, not 5", and target 5 with
  // holder 9 gives ", of project 9, not 5".
  const std::string differs =
      !target ? std::string(", of no project")
              : fmt::format(", of project {}, not {}", *target != own ? *target : *holder, own);
  throw GitLabForgeError::api_contradiction(
      request_context,
      std::make_exception_ptr(qv::Error(contradiction_text(answered, *mr, differs))));
}

// Returns the first difference as a phrase for contradiction_text, or nullopt when the merge
// request comes from `branch` of project `source`. The order matters to find_change_requests: it
// throws for a wrong branch or a missing id, but skips a deleted or different source project.
std::optional<std::string> GitLabForge::not_from(const GitLabMergeRequest& mr,
                                                 std::string_view branch, std::uint64_t source) {
  if (mr.source_branch() != branch) {
    return mr.source_branch().empty()
               ? std::string(", from no branch")
               : fmt::format(", from branch {}", terminal_text(mr.source_branch()));
  }
  if (mr.global_id() == 0) return ", with no id";
  if (!mr.source_project()) return ", from a deleted project";
  if (*mr.source_project() != source) {
    return fmt::format(", from project {}, not {}", *mr.source_project(), source);
  }
  return std::nullopt;
}

// Decides whether a URL segment means the project at `path`. GitLab accepts both the encoded path
// and the numeric id, so "group%2Fapp" and "42" may name the same project. The text comparison
// comes first because it needs no request.
bool GitLabForge::names_project(std::string_view segment, std::string_view path) const {
  const std::string named = percent_decoded(segment);
  if (detail::equals_ascii_ignoring_case(named, path)) return true;
  const std::optional<std::uint64_t> id = project_id(path);
  if (!id) return false;
  // A segment made of digits is compared with the id as text, so "42" matches id 42 but "042" does
  // not, and it is not looked up as a path.
  if (!named.empty() && named.find_first_not_of("0123456789") == std::string::npos) {
    return named == std::to_string(*id);
  }
  // A different path can still lead to the same project, for instance after a rename, so the ids
  // decide. `id` is known to be set, so an unknown project, which gives nullopt, does not match.
  return project_id(named) == id;
}

bool GitLabForge::addresses_project(std::string_view url, std::string_view path,
                                    const std::vector<std::string>& rest) const {
  const auto s = path_below(url, projects_url());
  // The size test guards the begin() + 1 and front() that follow: for rest {"merge_requests", "7"}
  // there must be three segments. names_project comes last because it may send a request.
  return s && s->size() == rest.size() + 1 &&
         std::equal(rest.begin(), rest.end(), s->begin() + 1) && names_project(s->front(), path);
}

// Remembers the project and the place below it that a write was sent to, and returns the check for
// its redirects. The check gives nullopt to allow a location, or the reason for refusing it.
RedirectCheck GitLabForge::write_redirect_check(const std::string& url) const {
  // The project the write was sent to, and the place in it.
  std::string path;
  std::vector<std::string> rest;
  // A URL that is not below the projects address leaves `path` empty, and the check then refuses
  // any redirect.
  if (auto asked = path_below(url, projects_url()); asked && !asked->empty()) {
    path = percent_decoded(asked->front());
    rest.assign(asked->begin() + 1, asked->end());
  }
  // Captures `this`, so the request must not outlive the forge. The check runs while the write is
  // under way and may itself send a GET through project_id to compare ids.
  return [this, path = std::move(path),
          rest = std::move(rest)](const std::string& location) -> std::optional<std::string> {
    const auto target = parse_url(location);
    if (path.empty() || !target || !addresses_project(location, path, rest)) {
      return fmt::format("it does not address {} of {}", fmt::join(rest, "/"), path);
    }
    // GitLab would read the query's parameters as the write's.
    if (!target->query.empty()) {
      return fmt::format("it adds a query to {} of {}", fmt::join(rest, "/"), path);
    }
    return std::nullopt;
  };
}

void GitLabForge::require_own_merge_request(const HttpResponse& answer, std::uint64_t iid,
                                            const std::string& request_context) const {
  // The final true reports a wrong address as a contradiction about this one merge request, not as
  // a general API error.
  require_own_project(answer, {"merge_requests", std::to_string(iid)}, request_context,
                      fmt::format("merge request !{} of {}", iid, project_), true);
}

void GitLabForge::require_own_project(const HttpResponse& answer,
                                      const std::vector<std::string>& rest,
                                      const std::string& request_context, std::string_view what,
                                      bool about_record) const {
  // Judges the URL the answer finally came from, after redirects. An address that uses the
  // project's id passes as well as one that uses its path.
  if (addresses_project(answer.url, project_, rest)) return;
  auto source = std::make_exception_ptr(
      qv::Error(fmt::format("the answer is not {}: it came from {}", what, shown_url(answer.url))));
  if (about_record) throw GitLabForgeError::api_contradiction(request_context, std::move(source));
  throw GitLabForgeError::api(request_context, std::move(source));
}

// With a source branch, keeps the merge requests that come from that branch of `head_repo`, or of
// this project when none is given. Without one, it returns what the target filter lists, and
// `head_repo` has no effect.
ChangeRequestList GitLabForge::find_change_requests(
    std::optional<std::string_view> source_branch, std::optional<std::string_view> target_branch,
    std::optional<std::string_view> head_repo) const {
  // The project whose branch a found merge request must come from; nullopt: this project.
  std::optional<std::uint64_t> head_project;
  if (source_branch && head_repo) {
    head_project = project_id(*head_repo);
    // A head project that cannot be found has no merge requests to offer, so the result is an
    // empty list, not an error.
    if (!head_project) return {};
  }
  // Merged and closed merge requests are wanted too, so the state is spelled out. The page size
  // keeps the number of requests down.
  QueryParams query = {{"state", "all"}, {"per_page", "100"}};
  if (source_branch) query.emplace_back("source_branch", std::string(*source_branch));
  if (target_branch) query.emplace_back("target_branch", std::string(*target_branch));
  const std::string url = api_url("merge_requests");
  const std::string decode_context = "deserialize find MRs response";
  // Every page: merge requests from other projects with the same branch name may fill the first
  // ones, newest first, before the one that is this project's.
  ChangeRequestList result;
  const std::string request_context = fmt::format("GET {} (find MRs)", url);
  // A merge request is then adopted, retargeted and commented on from what this listing says: it
  // must be this project's merge requests, not another project's a redirect or a next-page link
  // led to, and each of them a merge request into this project from the branch asked for.
  const std::string what = fmt::format("the merge requests of {}", project_);
  const std::string answered =
      source_branch ? fmt::format(
                          "the forge answered the search for the merge requests from {} "
                          "with another change request",
                          terminal_text(*source_branch))
                    : std::string(kAnsweredWithAnother);
  visit_pages(
      url, query, request_context, decode_context,
      [&](const json& item) {
        // Throws for an item that belongs to another project, which ends the whole search instead
        // of returning a partly wrong list.
        std::unique_ptr<GitLabMergeRequest> mr =
            own_merge_request(item, request_context, decode_context, answered);
        if (!source_branch) {
          result.push_back(std::move(mr));
          return true;
        }
        // Every project's merge requests into this one from a branch of that name are listed:
        // only the head project's are the bookmark's, never one whose source project is gone.
        const std::uint64_t source = head_project ? *head_project : own_project_id();
        if (auto differs = not_from(*mr, *source_branch, source)) {
          // GitLab was asked for this branch, so another branch or a missing id means the answer
          // cannot be relied on, and the search fails. A different or deleted source project is
          // expected in such a list, and the item is just passed over.
          if (mr->source_branch() != *source_branch || mr->global_id() == 0) {
            throw GitLabForgeError::api_contradiction(
                request_context,
                std::make_exception_ptr(qv::Error(contradiction_text(answered, *mr, *differs))));
          }
          return true;
        }
        result.push_back(std::move(mr));
        return true;
      },
      [&](const HttpResponse& answer) {
        require_own_project(answer, {"merge_requests"}, request_context, what);
      });
  return result;
}

std::unique_ptr<ChangeRequest> GitLabForge::update_change_request(
    const ForgeMeta& meta, std::optional<std::string_view> title,
    std::optional<std::string_view> body) const {
  const GitLabMeta& gl = require_gitlab(meta);
  // Starts as an explicit object: with neither title nor body given, a default value would be sent
  // as null instead of {}.
  ordered_json update = ordered_json::object();
  if (title) update["title"] = *title;
  if (body) update["description"] = *body;
  return put_merge_request(gl, update, "update MR", "update");
}

std::unique_ptr<ChangeRequest> GitLabForge::update_base(const ForgeMeta& meta,
                                                        std::string_view target_branch) const {
  const GitLabMeta& gl = require_gitlab(meta);
  ordered_json update;
  update["target_branch"] = target_branch;
  return put_merge_request(gl, update, "update base", "update_base");
}

std::unique_ptr<ChangeRequest> GitLabForge::close_change_request(const ForgeMeta& meta) const {
  const GitLabMeta& gl = require_gitlab(meta);
  ordered_json update;
  update["state_event"] = "close";
  return put_merge_request(gl, update, "close MR", "close");
}

// Creates the note when the metadata has no comment id and edits the known one otherwise. The
// returned id is the one for the caller to record, so that the next call edits instead of adding a
// second note.
std::uint64_t GitLabForge::upsert_comment(const ForgeMeta& meta, std::string_view text) const {
  const GitLabMeta& gl = require_gitlab(meta);
  // The text goes in the body: a stack comment soon outgrows what a URL may hold.
  ordered_json body;
  body["body"] = text;
  const std::string json_body = detail::dump_json(body);
  if (!gl.comment_id) {
    const std::string url = api_url(fmt::format("merge_requests/{}/notes", gl.iid));
    const std::string decode_context = fmt::format("deserialize create note on MR !{}", gl.iid);
    return note_id(exchange(make_request("POST", url, json_body),
                            fmt::format("POST {} (create note)", url), decode_context),
                   decode_context);
  }

  const std::string url =
      api_url(fmt::format("merge_requests/{}/notes/{}", gl.iid, *gl.comment_id));
  // What GitLab answers to a successful edit is not needed: the note keeps its id.
  return edit_comment_unless_gone(
      *gl.comment_id, fmt::format("the stack comment note {}", *gl.comment_id),
      [&] {
        // Uses send_checked, so an edit that succeeded is not reported as failed because its
        // answer does not parse.
        send_checked(make_request("PUT", url, json_body), fmt::format("PUT {} (update note)", url));
      },
      [&] {
        // The note read here is dropped; what counts is whether the read succeeds or which error
        // it throws.
        exchange(make_request("GET", url, std::nullopt), fmt::format("GET {} (read note)", url),
                 fmt::format("deserialize note {} on MR !{}", *gl.comment_id, gl.iid));
      });
}

// Returns the id of the oldest note whose text contains `marker`, or nullopt when the pages run
// out. Its result is what upsert_comment needs as comment id to edit instead of create.
std::optional<std::uint64_t> GitLabForge::find_comment(const ForgeMeta& meta,
                                                       std::string_view marker) const {
  const GitLabMeta& gl = require_gitlab(meta);
  const std::string url = api_url(fmt::format("merge_requests/{}/notes", gl.iid));
  const std::string request_context = fmt::format("GET {} (find note)", url);
  const std::string decode_context = "deserialize find note response";
  // A note is then posted or edited on what this listing says: it must be the notes of this
  // merge request, not another resource a redirect or a next-page link led to. GitLab's own links
  // name the project by its id.
  const std::vector<std::string> notes_path = {"merge_requests", std::to_string(gl.iid), "notes"};
  const std::string what = fmt::format("the notes of !{}", gl.iid);
  const auto check_page = [&](const HttpResponse& answer) {
    require_own_project(answer, notes_path, request_context, what);
  };
  std::optional<std::uint64_t> found;
  // GitLab lists notes newest first unless asked otherwise; the first stack comment is the one.
  visit_pages(
      url, {{"sort", "asc"}, {"order_by", "created_at"}, {"per_page", "100"}}, request_context,
      decode_context,
      [&](const json& note) {
        try {
          const json& object = detail::expect_object(note, "a note object");
          const std::uint64_t id = detail::read_u64(object, "id");
          const std::string type = detail::read_string(object, "noteable_type");
          const std::uint64_t noteable = detail::read_u64(object, "noteable_iid");
          // Note ids say nothing about their parent, so the type and number are compared as well.
          // The JsonReadError thrown here is caught just below and leaves as a decode error, like
          // a malformed field.
          if (type != "MergeRequest" || noteable != gl.iid) {
            throw detail::JsonReadError(
                fmt::format("a note of {} {}, not of !{}", terminal_text(type), noteable, gl.iid));
          }
          // Unlike the id and type, a missing or non-text body is no error: the note simply cannot
          // match.
          const auto body = object.find("body");
          if (body != object.end() && body->is_string() &&
              body->get_ref<const std::string&>().find(marker) != std::string::npos) {
            found = id;
          }
        } catch (const detail::JsonReadError&) {
          throw GitLabForgeError::api(decode_context, std::current_exception());
        }
        // False once a note is found, which makes visit_pages stop. With the ascending sort, later
        // notes that carry the marker are not considered.
        return !found;
      },
      check_page);
  return found;
}

}  // namespace vanto
