/*
 * Reads and writes one GitHub repository's pull requests and their comments over the REST API, and
 * compares answers with what was asked before passing them on. Pull request answers are decoded by
 * pull_request_from_rest, then own_pull_request checks the target repository and puts it under the
 * configured owner/name; creation and branch searches also compare the head through not_from.
 * Listing pages and redirected writes must stay at this repository's address, by name or by
 * numeric id. The id and current name needed for that come from own_repository, which fetches them
 * on first need and keeps them in own_, behind a mutex. REST and decoding failures leave as
 * ForgeError or GitHubForgeError.
 */
#include "vanto/forge/github_forge.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "qv/core/process.h"
#include "qv/core/utf8.h"
#include "vanto/forge/json_reader.h"
#include "vanto/forge/text.h"
#include "vanto/forge/url.h"

namespace vanto {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The last source tried by resolve_github_token. A gh that cannot be started and a gh that exits
// with a failure both count as having no token, so the caller reports what was checked and not a
// process error.
std::optional<ForgeToken> gh_token(std::string_view host) {
  qv::ProcessSpec spec;
  // The host is named explicitly: without it gh answers for its default host, which may be
  // another one than the host this token is about to be sent to.
  spec.argv = {"gh", "auth", "token", "--hostname", std::string(host)};
  // gh gets no input to wait for: a prompt would otherwise hold up the program.
  spec.stdin_mode = qv::Stdio::Null;
  try {
    qv::ProcessOutput out = qv::run_process(spec);
    if (!out.success()) return std::nullopt;
    return token_from_output(out.stdout_data, fmt::format("`gh auth token --hostname {}`", host));
  } catch (const qv::ProcessError&) {
    return std::nullopt;
  }
}

// The REST `state` is only "open" or "closed", and a merged pull request is "closed" too, so
// `merged_at` has to be looked at first. For example, state "closed" with a merge time gives
// Merged, and without one gives Closed. A missing or unknown state counts as Open.
ChangeRequestState rest_state(const json& object) {
  // A time of merging, when there is one; any other kind of value is not an answer to decode.
  if (detail::read_optional_string(object, "merged_at")) return ChangeRequestState::Merged;
  const auto state = detail::read_optional_string(object, "state");
  if (!state) return ChangeRequestState::Open;
  if (*state == "closed") return ChangeRequestState::Closed;
  if (*state == "open") {
    // `draft` is read only for an open pull request, so a closed draft is Closed. The member is
    // looked up before read_bool, so an answer without it gives Open.
    return detail::optional_member(object, "draft") && detail::read_bool(object, "draft")
               ? ChangeRequestState::Draft
               : ChangeRequestState::Open;
  }
  return ChangeRequestState::Open;
}

struct Branch {
  // Empty when GitHub names no branch: never a bookmark's.
  std::string ref;
  // "owner/name", empty when GitHub gave no repository (a deleted fork) or no name.
  std::string repo;
};

// The branch object itself is required: without `head` or `base` the pull request cannot be
// decoded. A null ref or an absent repository is accepted and leaves the field empty, which
// own_pull_request and not_from then judge.
Branch read_branch(const json& object, std::string_view key) {
  const json* branch = detail::optional_member(object, key);
  if (!branch) throw detail::JsonReadError(fmt::format("missing field `{}`", key));
  detail::expect_object(*branch, "a branch object");
  Branch out{.ref = detail::read_nullable_string(*branch, "ref").value_or("")};
  if (const json* repo = detail::optional_member(*branch, "repo")) {
    detail::expect_object(*repo, "a repository object");
    out.repo = detail::read_optional_string(*repo, "full_name").value_or("");
  }
  return out;
}

}  // namespace

GitHubForgeError::GitHubForgeError(Kind kind, std::string message, std::exception_ptr cause)
    : ForgeError(std::move(message), std::move(cause)), kind_(kind) {}

GitHubForgeError GitHubForgeError::api(std::exception_ptr rest_error) {
  std::string message = "GitHub API error: " + qv::inner_message_of(rest_error).message;
  // Taken before rest_error is moved from. The pointer stays good afterwards, because the
  // exception it points into is kept alive by the cause now held in `error`.
  const auto* rest = dynamic_cast<const GitHubRestError*>(qv::exception_in(rest_error));
  GitHubForgeError error(Kind::Api, std::move(message), std::move(rest_error));
  if (rest && rest->status() == 404) error.mark_not_found();
  return error;
}

std::string GitHubForgeError::debug_string() const {
  switch (kind_) {
    case Kind::Api:
      return fmt::format("Api({})", qv::debug_of(cause_exception()));
    case Kind::WrongForge:
      return "WrongForge";
    case Kind::MissingToken:
      return "MissingToken";
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new kind is added without a case.
  qv::invariant_failed("unknown GitHub error kind");
}

GitHubForgeError GitHubForgeError::wrong_forge() {
  GitHubForgeError error(Kind::WrongForge, "expected GitHub metadata, got a different forge");
  error.mark_wrong_forge();
  return error;
}

// The messages list the sources resolve_github_token looks in, in its order. The two must change
// together, or a user is told to set a variable that is not read.
GitHubForgeError GitHubForgeError::missing_token(std::string_view host) {
  if (host == kGitHubPublicHost) {
    return GitHubForgeError(
        Kind::MissingToken,
        "no GitHub token found (checked GH_TOKEN, GITHUB_TOKEN, gh auth token)");
  }
  return GitHubForgeError(Kind::MissingToken,
                          fmt::format("no GitHub token found for {0} (checked GH_ENTERPRISE_TOKEN, "
                                      "GITHUB_ENTERPRISE_TOKEN, gh auth token --hostname {0})",
                                      host));
}

GitHubPullRequest::GitHubPullRequest(GitHubMeta meta, std::string host, std::string title,
                                     std::string url, std::optional<std::string> body,
                                     ChangeRequestState state)
    : meta_(std::move(meta)),
      host_(std::move(host)),
      title_(std::move(title)),
      url_(std::move(url)),
      body_(std::move(body)),
      state_(state) {}

std::string GitHubPullRequest::id() const { return std::to_string(meta_.number); }

// Gives for example "github.com:acme/tool#12", or "github.com:12?" when the target repository is
// unknown.
std::string GitHubPullRequest::qualified_ref() const {
  if (meta_.target_repo.empty()) return fmt::format("{}:{}?", host_, meta_.number);
  return fmt::format("{}:{}#{}", host_, meta_.target_repo, meta_.number);
}

// The first source with a token wins, and gh runs only when neither variable gives one. The two
// pairs of variables are kept apart by host, so a token set for the public host is not picked up
// for an enterprise host.
std::optional<ForgeToken> resolve_github_token(std::string_view host) {
  const bool is_public = host == kGitHubPublicHost;
  if (auto t = token_from_env(is_public ? "GH_TOKEN" : "GH_ENTERPRISE_TOKEN")) return t;
  if (auto t = token_from_env(is_public ? "GITHUB_TOKEN" : "GITHUB_ENTERPRISE_TOKEN")) return t;
  return gh_token(host);
}

// The token is settled first, so a missing one is reported before a client exists. The API base is
// not derived from `host`: without `api_base` it is the public one, so a caller with another host
// has to pass its own.
std::shared_ptr<const GitHubRestClient> github_forge_new(std::string_view host,
                                                         std::optional<std::string> api_base) {
  auto token = resolve_github_token(host);
  if (!token) throw GitHubForgeError::missing_token(host);
  try {
    return std::make_shared<const GitHubRestClient>(
        api_base ? std::move(*api_base) : std::string(kGitHubPublicApiBase),
        std::move(token->value), std::move(token->source));
  } catch (const GitHubRestError&) {
    throw GitHubForgeError::api(std::current_exception());
  }
}

// The number and both branch objects are required, and a JsonReadError leaves here for the caller
// to wrap with the request it made. An absent title or URL becomes empty, while an absent body
// stays absent, distinct from an empty one. The host is the caller's, as it is not read from the
// answer.
GitHubPullRequest pull_request_from_rest(const json& object, const std::string& host) {
  detail::expect_object(object, "a pull request object");
  GitHubMeta meta;
  meta.number = detail::read_u64(object, "number");
  Branch head = read_branch(object, "head");
  Branch base = read_branch(object, "base");
  meta.source_branch = std::move(head.ref);
  meta.target_branch = std::move(base.ref);
  meta.source_repo = std::move(head.repo);
  meta.target_repo = std::move(base.repo);
  const ChangeRequestState state = rest_state(object);
  return GitHubPullRequest(std::move(meta), host,
                           detail::read_optional_string(object, "title").value_or(""),
                           detail::read_optional_string(object, "html_url").value_or(""),
                           detail::read_optional_string(object, "body"), state);
}

// own_ is allocated here and filled later by own_repository. As it is a pointer, const methods can
// fill what it points to.
GitHubForge::GitHubForge(std::shared_ptr<const GitHubRestClient> client, std::string owner,
                         std::string repo, std::string host, std::string graphql_url)
    : client_(std::move(client)),
      owner_(std::move(owner)),
      repo_(std::move(repo)),
      host_(std::move(host)),
      graphql_url_(std::move(graphql_url)),
      own_(std::make_shared<OwnRepository>()) {}

std::string GitHubForge::project_slug() const { return owner_ + "/" + repo_; }

namespace {

// The empty text needs its own test: find_first_not_of returns npos for it too.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Gives the repository's id and current full name, or nothing when GitHub answers 404. Both
// outcomes are remembered for later calls. Any other failure throws before `known` is set, so the
// next call asks again.
std::optional<GitHubForge::Repository> GitHubForge::own_repository() const {
  // Held across the request, so that threads asking at once ask once.
  std::lock_guard lock(own_->mutex);
  // `known` is separate from `value` because an empty value is also an answer: the repository was
  // asked for and not found.
  if (own_->known) return own_->value;
  std::optional<Repository> found;
  try {
    std::string final_url;
    // Sent with no redirect check, unlike the writes. write_redirect_check can itself end up in
    // own_repository, which would lock this mutex a second time on the same thread.
    const json answer = client_->request("GET", repo_path(), {}, std::nullopt, &final_url);
    try {
      const json& object = detail::expect_object(answer, "a repository object");
      found = Repository{detail::read_u64(object, "id"), detail::read_string(object, "full_name")};
    } catch (const detail::JsonReadError&) {
      throw github_decode_error("GET", client_->api_base() + repo_path(), std::current_exception());
    }
    // A rename answers through /repositories/{id} or the new name: the answer must be the
    // repository the address it came from names.
    const auto s = path_below(final_url, client_->api_base());
    // Both the configured name and the one in the answer are accepted. With acme/old renamed to
    // acme/new, an answer from /repos/acme/old or /repos/acme/new passes here, and one from
    // /repositories/42 passes below when the id in the answer is 42. An address outside the API
    // base passes neither test.
    const bool by_name =
        s && s->size() == 3 && (*s)[0] == "repos" &&
        (detail::equals_ascii_ignoring_case((*s)[1] + "/" + (*s)[2], project_slug()) ||
         detail::equals_ascii_ignoring_case((*s)[1] + "/" + (*s)[2], found->full_name));
    const bool by_id =
        s && s->size() == 2 && (*s)[0] == "repositories" && (*s)[1] == std::to_string(found->id);
    if (!by_name && !by_id) {
      throw GitHubRestError(
          fmt::format("the answer about {} is not that repository: it came from {}", project_slug(),
                      shown_url(final_url)));
    }
  } catch (const GitHubRestError& e) {
    // Only a 404 is turned into "no such repository"; an answer from the wrong address or an
    // unreachable server must not be remembered as that.
    if (e.status() != 404) throw GitHubForgeError::api(std::current_exception());
    found.reset();
  }
  own_->known = true;
  own_->value = found;
  return found;
}

// The configured name is compared first, so the usual case needs no request. Only a different name
// leads to own_repository, which may send one and may throw. Case is ignored for ASCII letters, as
// GitHub does for owner and repository names.
bool GitHubForge::is_own_name(std::string_view full_name) const {
  if (detail::equals_ascii_ignoring_case(full_name, project_slug())) return true;
  const std::optional<Repository> own = own_repository();
  return own && detail::equals_ascii_ignoring_case(full_name, own->full_name);
}

// Refuses a pull request whose target is another repository or none, and otherwise returns it
// under the configured name. With acme/old renamed to acme/new, a target of acme/new comes back as
// acme/old, and so does a source of acme/new, while a fork such as bob/new keeps its name.
// not_from relies on this, since it compares the source with project_slug.
GitHubPullRequest GitHubForge::own_pull_request(GitHubPullRequest pr,
                                                std::string_view answered) const {
  const std::string slug = project_slug();
  const GitHubMeta& meta = pr.meta();
  if (meta.target_repo.empty() || !is_own_name(meta.target_repo)) {
    throw ForgeError::contradiction(
        contradiction_text(answered, pr, meta.target_repo.empty() ? ", in no repository" : ""));
  }
  if (detail::equals_ascii_ignoring_case(meta.target_repo, slug)) return pr;
  // Named by its current name: the head is this repository when it has that name too.
  GitHubMeta renamed = meta;
  // Has to come before target_repo is overwritten: the comparison needs both names as GitHub gave
  // them.
  if (detail::equals_ascii_ignoring_case(renamed.source_repo, renamed.target_repo)) {
    renamed.source_repo = slug;
  }
  renamed.target_repo = slug;
  return GitHubPullRequest(std::move(renamed), pr.host(), pr.title(), pr.url(), pr.body(),
                           pr.state());
}

// On true, `rest` is the index of the first segment after the repository: 3 for
// repos/acme/tool/pulls, 2 for repositories/42/pulls. On false its value means nothing, as it may
// have been set or left alone.
bool GitHubForge::addresses_own_repository(const std::vector<std::string>& segments,
                                           std::size_t& rest) const {
  if (segments.size() >= 3 && segments[0] == "repos") {
    rest = 3;
    return !segments[1].empty() && !segments[2].empty() &&
           is_own_name(segments[1] + "/" + segments[2]);
  }
  if (segments.size() >= 2 && segments[0] == "repositories" && all_digits(segments[1])) {
    rest = 2;
    // The id is compared as text, so "042" does not match 42. Segments that are not all digits
    // were turned away above without a request.
    const std::optional<Repository> own = own_repository();
    return own && segments[1] == std::to_string(own->id);
  }
  return false;
}

// The path after the repository must equal `rest` exactly. For {"issues", "7", "comments"},
// /repositories/42/issues/7/comments matches, while a missing or an additional segment does not,
// since std::equal with both ends also compares lengths. addresses_own_repository must run before
// the comparison, because it sets `at`.
bool GitHubForge::at_own_address(std::string_view url, const std::vector<std::string>& rest) const {
  const auto s = path_below(url, client_->api_base());
  std::size_t at = 0;
  return s && addresses_own_repository(*s, at) &&
         std::equal(s->begin() + static_cast<std::ptrdiff_t>(at), s->end(), rest.begin(),
                    rest.end());
}

// Builds the test a redirected write has to pass: same resource, same repository, though perhaps
// under its new name or its id. The resource is what follows the repository in `path`, so
// /repos/acme/tool/pulls/7 gives {"pulls", "7"}. The returned function gives a reason to refuse,
// or nothing to accept. It holds `this`, so it must not outlive the forge.
RedirectCheck GitHubForge::write_redirect_check(const std::string& path) const {
  std::vector<std::string> rest =
      path_below(client_->api_base() + path, client_->api_base() + repo_path())
          .value_or(std::vector<std::string>{});
  return [this, rest = std::move(rest)](const std::string& location) -> std::optional<std::string> {
    const auto target = parse_url(location);
    if (!target || !at_own_address(location, rest)) {
      return fmt::format("it does not address {} of {}", fmt::join(rest, "/"), project_slug());
    }
    // The writes here are sent without a query, so one in the redirect target would change what is
    // asked.
    if (!target->query.empty()) {
      return fmt::format("it adds a query to {} of {}", fmt::join(rest, "/"), project_slug());
    }
    return std::nullopt;
  };
}

// Each part is encoded on its own, so a character with a meaning in URLs cannot split a segment or
// end the path.
std::string GitHubForge::repo_path() const {
  return "/repos/" + encode_path_segment(owner_) + "/" + encode_path_segment(repo_);
}

const GitHubMeta& GitHubForge::require_github(const ForgeMeta& meta) const {
  const GitHubMeta* gh = as_github(meta);
  if (!gh) throw GitHubForgeError::wrong_forge();
  return *gh;
}

// GitHub takes the head as "owner:branch". A head_repo of "bob/tool" and branch "fix" give
// "bob:fix"; without a head_repo the owner is this repository's. A head_repo with no slash is used
// whole, as substr takes everything up to npos.
std::string GitHubForge::head_reference(std::string_view source_branch,
                                        std::optional<std::string_view> head_repo) const {
  std::string_view owner = owner_;
  if (head_repo) owner = head_repo->substr(0, head_repo->find('/'));
  return fmt::format("{}:{}", owner, source_branch);
}

// The one path for requests answered with a single pull request. REST and decoding failures become
// GitHubForgeError here; own_pull_request runs after the try, so its contradiction reaches the
// caller as it is. `answered` is the wording that contradiction begins from.
GitHubPullRequest GitHubForge::send_pull_request(std::string_view method, const std::string& path,
                                                 const std::optional<std::string>& body,
                                                 std::string_view answered) const {
  std::optional<GitHubPullRequest> pr;
  try {
    // A write is checked before a redirect is followed, because by the time the answer could be
    // examined the change would have been made elsewhere. A GET changes nothing, so testing its
    // answer in own_pull_request is enough.
    json answer = client_->request(method, path, {}, body, nullptr,
                                   method == "GET" ? nullptr : write_redirect_check(path));
    try {
      pr.emplace(pull_request_from_rest(answer, host_));
    } catch (const detail::JsonReadError&) {
      throw github_decode_error(method, client_->api_base() + path, std::current_exception());
    }
  } catch (const GitHubRestError&) {
    throw GitHubForgeError::api(std::current_exception());
  }
  return own_pull_request(std::move(*pr), answered);
}

// Returns nothing when the pull request comes from the branch and repository asked for, otherwise
// the words that contradiction_text adds, such as ", from branch x". Expects a pull request that
// went through own_pull_request, so that a renamed repository already has its configured name.
// Branch names are compared exactly, repository names without regard to ASCII case.
std::optional<std::string> GitHubForge::not_from(const GitHubPullRequest& pr,
                                                 std::string_view branch,
                                                 std::optional<std::string_view> head_repo) const {
  const GitHubMeta& meta = pr.meta();
  if (meta.source_branch != branch) {
    return meta.source_branch.empty()
               ? std::string(", from no branch")
               : fmt::format(", from branch {}", terminal_text(meta.source_branch));
  }
  // Comes after the branch test, so a wrong branch is reported as such even when the source
  // repository is gone.
  if (meta.source_repo.empty()) return ", from a deleted repository";
  const std::string head = head_repo ? std::string(*head_repo) : project_slug();
  if (!detail::equals_ascii_ignoring_case(meta.source_repo, head)) {
    return fmt::format(", from {}", terminal_text(meta.source_repo));
  }
  return std::nullopt;
}

std::unique_ptr<ChangeRequest> GitHubForge::patch_pull_request(const GitHubMeta& gh,
                                                               const ordered_json& changes) const {
  // The number is in the path; the body holds only what changes.
  return std::make_unique<GitHubPullRequest>(send_pull_request(
      "PATCH", fmt::format("{}/pulls/{}", repo_path(), gh.number), detail::dump_json(changes)));
}

// The target repository is checked in send_pull_request and the source here. Both checks follow
// the request, so an error from them does not mean that nothing was created on GitHub.
std::unique_ptr<ChangeRequest> GitHubForge::create_change_request(
    const NewChangeRequest& request) const {
  ordered_json body;
  body["title"] = request.title;
  body["head"] = head_reference(request.source_branch, request.head_repo);
  body["base"] = request.target_branch;
  // Left out when there is none, so that no empty description is sent in its place.
  if (request.body) body["body"] = *request.body;
  body["draft"] = request.draft;
  const std::string answered =
      fmt::format("the forge answered the creation of the pull request from {} with another one",
                  terminal_text(head_reference(request.source_branch, request.head_repo)));
  GitHubPullRequest created =
      send_pull_request("POST", repo_path() + "/pulls", detail::dump_json(body), answered);
  // Recorded, it would have the stack comment and every later retarget of the bookmark.
  if (auto differs = not_from(created, request.source_branch, request.head_repo)) {
    throw ForgeError::contradiction(contradiction_text(answered, created, *differs));
  }
  return std::make_unique<GitHubPullRequest>(std::move(created));
}

// Asks by number alone, so only the target repository is checked; there is no requested branch to
// compare the source with.
std::unique_ptr<ChangeRequest> GitHubForge::get_change_request(const ForgeMeta& meta) const {
  const GitHubMeta& gh = require_github(meta);
  return std::make_unique<GitHubPullRequest>(
      send_pull_request("GET", fmt::format("{}/pulls/{}", repo_path(), gh.number), std::nullopt));
}

ChangeRequestList GitHubForge::find_change_requests(
    std::optional<std::string_view> source_branch, std::optional<std::string_view> target_branch,
    std::optional<std::string_view> head_repo) const {
  // GitHub lists only open pull requests by default; "all" brings in closed and merged ones too.
  QueryParams query = {{"state", "all"}};
  // The filter carries just the owner part of head_repo, so the repository's name is compared
  // later, in not_from.
  if (source_branch) query.emplace_back("head", head_reference(*source_branch, head_repo));
  if (target_branch) query.emplace_back("base", std::string(*target_branch));
  // The largest page GitHub allows, which keeps the number of requests down.
  query.emplace_back("per_page", "100");
  const std::string path = repo_path() + "/pulls";
  // A change request is then adopted, retargeted and commented on from what this listing says: it
  // must be this repository's pull requests, not another listing a redirect or a next-page link
  // led to.
  const auto check_page = [&](const HttpResponse& answer, const json&) {
    if (!at_own_address(answer.url, {"pulls"})) {
      throw GitHubRestError(
          fmt::format("the answer is not the pull requests of {}: it came from {}", project_slug(),
                      shown_url(answer.url)));
    }
  };
  std::vector<json> items;
  try {
    items = client_->get_all_pages(path, query, check_page);
  } catch (const GitHubRestError&) {
    throw GitHubForgeError::api(std::current_exception());
  }
  // What the listing holds must be what was asked for: this repository's pull requests, from the
  // branch asked for in the head repository asked for (GitHub filters by both). One that is not
  // is the forge contradicting the question; one whose head repository is gone is passed over.
  const std::string answered =
      source_branch ? fmt::format(
                          "the forge answered the search for the pull requests from {} with "
                          "another change request",
                          terminal_text(head_reference(*source_branch, head_repo)))
                    : std::string(kAnsweredWithAnother);
  ChangeRequestList result;
  result.reserve(items.size());
  // One item that cannot be decoded, or that targets another repository, fails the whole search; a
  // shortened list could pass for a complete one.
  for (const json& item : items) {
    std::optional<GitHubPullRequest> pr;
    try {
      pr.emplace(pull_request_from_rest(item, host_));
    } catch (const detail::JsonReadError&) {
      throw GitHubForgeError::api(std::make_exception_ptr(
          github_decode_error("GET", client_->api_base() + path, std::current_exception())));
    }
    GitHubPullRequest own = own_pull_request(std::move(*pr), answered);
    // Without a source branch there is no head to compare, and pull requests from deleted
    // repositories stay in the result.
    if (source_branch) {
      if (auto differs = not_from(own, *source_branch, head_repo)) {
        // not_from names only one difference, so the branch is compared again: a deleted
        // repository is passed over only when the branch is the one asked for. A wrong branch is a
        // contradiction even then.
        if (own.source_deleted() && own.meta().source_branch == *source_branch) continue;
        throw ForgeError::contradiction(contradiction_text(answered, own, *differs));
      }
    }
    result.push_back(std::make_unique<GitHubPullRequest>(std::move(own)));
  }
  return result;
}

std::unique_ptr<ChangeRequest> GitHubForge::update_change_request(
    const ForgeMeta& meta, std::optional<std::string_view> title,
    std::optional<std::string_view> body) const {
  // Starts as an object, because a default-constructed json is null and would be sent as `null`
  // when neither title nor body is given. An absent argument is left out and keeps its value on
  // GitHub; an empty one that is given is sent.
  ordered_json changes = ordered_json::object();
  if (title) changes["title"] = *title;
  if (body) changes["body"] = *body;
  return patch_pull_request(require_github(meta), changes);
}

std::unique_ptr<ChangeRequest> GitHubForge::update_base(const ForgeMeta& meta,
                                                        std::string_view target_branch) const {
  // The nested braces make a JSON object, as the inner list is a pair that starts with a string:
  // {"base": "main"} for target branch "main".
  return patch_pull_request(require_github(meta), {{"base", target_branch}});
}

std::unique_ptr<ChangeRequest> GitHubForge::close_change_request(const ForgeMeta& meta) const {
  return patch_pull_request(require_github(meta), {{"state", "closed"}});
}

namespace {

// A failed comment request: GitHub's "GitHub" with what it answered as the cause.
ForgeError comment_error(const GitHubRestError& e) {
  // A 404 gets its own kind of error, which sets a comment that is no longer there apart from a
  // request that failed.
  if (e.status() == 404) return ForgeError::not_found(e.message(), e.cause_exception());
  return ForgeError(e.message(), e.cause_exception());
}

}  // namespace

// The comment id in `meta` decides: without one a comment is posted, with one that comment is
// edited. The returned id belongs in the metadata of the next call, which would otherwise post a
// second comment. GitHub keeps a pull request's conversation under the issue of the same number,
// hence the /issues/ paths.
std::uint64_t GitHubForge::upsert_comment(const ForgeMeta& meta, std::string_view text) const {
  const GitHubMeta& gh = require_github(meta);
  ordered_json body;
  body["body"] = text;
  const std::string json_body = detail::dump_json(body);
  if (!gh.comment_id) {
    const std::string path = fmt::format("{}/issues/{}/comments", repo_path(), gh.number);
    json answer;
    try {
      answer = client_->request("POST", path, {}, json_body, nullptr, write_redirect_check(path));
    } catch (const GitHubRestError& e) {
      // Does not use comment_error: a 404 here is about the pull request, and there is no comment
      // yet that could be missing.
      throw ForgeError(e.message(), e.cause_exception());
    }
    try {
      return detail::read_u64(detail::expect_object(answer, "a comment object"), "id");
    } catch (const detail::JsonReadError& e) {
      throw ForgeError(fmt::format("failed to decode the created comment: {}", e.message()));
    }
  }

  const std::string path = fmt::format("{}/issues/comments/{}", repo_path(), *gh.comment_id);
  // Passes two steps, the edit and a plain look at the comment, whose errors both come from
  // comment_error. They capture local variables by reference, so they can be run only during this
  // call.
  return edit_comment_unless_gone(
      *gh.comment_id, fmt::format("the stack comment {}", *gh.comment_id),
      [&] {
        json answer;
        try {
          answer =
              client_->request("PATCH", path, {}, json_body, nullptr, write_redirect_check(path));
        } catch (const GitHubRestError& e) {
          throw comment_error(e);
        }
        try {
          detail::expect_object(answer, "a comment object");
        } catch (const detail::JsonReadError& e) {
          throw ForgeError(fmt::format("failed to decode the updated comment: {}", e.message()));
        }
      },
      [&] {
        try {
          // The answer is dropped: what counts is whether the request throws, and whether it does
          // so as not found.
          client_->request("GET", path, {}, std::nullopt);
        } catch (const GitHubRestError& e) {
          throw comment_error(e);
        }
      });
}

// Returns the id of the first comment, in listing order, whose text contains `marker`, or nothing.
// The marker must not be empty, as an empty one is found in every text. A comment without a text
// body is passed over, but one without an id or issue_url fails the search.
std::optional<std::uint64_t> GitHubForge::find_comment(const ForgeMeta& meta,
                                                       std::string_view marker) const {
  const GitHubMeta& gh = require_github(meta);
  const std::string path = fmt::format("{}/issues/{}/comments", repo_path(), gh.number);
  // A comment is then posted or edited on what this listing says: it must be the listing asked
  // for, not another resource a redirect or a next-page link led to. GitHub's next-page links, and
  // its redirects for a renamed repository, name the repository by its id:
  // /repositories/{id}/issues/{number}/comments.
  const auto check_page = [&](const HttpResponse& answer, const json&) {
    if (!at_own_address(answer.url, {"issues", std::to_string(gh.number), "comments"})) {
      throw GitHubRestError(
          fmt::format("the answer is not the comment listing of #{}: it came from {}", gh.number,
                      shown_url(answer.url)));
    }
  };
  std::vector<json> comments;
  try {
    comments = client_->get_all_pages(path, {{"per_page", "100"}}, check_page);
  } catch (const GitHubRestError&) {
    throw GitHubForgeError::api(std::current_exception());
  }
  // The leading slash and the match at the end keep numbers apart: "/issues/7" matches neither
  // ".../issues/17" nor ".../issues/70".
  const std::string issue_path = fmt::format("/issues/{}", gh.number);
  for (const json& comment : comments) {
    try {
      const json& object = detail::expect_object(comment, "a comment object");
      const std::uint64_t id = detail::read_u64(object, "id");
      const std::string issue_url = detail::read_string(object, "issue_url");
      if (!url_without_query(issue_url).ends_with(issue_path)) {
        // Thrown as a decoding error so that the catch below wraps it with the request, like a
        // missing field.
        throw detail::JsonReadError(
            fmt::format("a comment of {}, not of #{}", terminal_text(issue_url), gh.number));
      }
      const auto body = object.find("body");
      // The type is tested first, because get_ref throws nlohmann's own exception for a body that
      // is not a string, and the catch below does not name that one.
      if (body != object.end() && body->is_string() &&
          body->get_ref<const std::string&>().find(marker) != std::string::npos) {
        return id;
      }
    } catch (const detail::JsonReadError&) {
      throw GitHubForgeError::api(std::make_exception_ptr(
          github_decode_error("GET", client_->api_base() + path, std::current_exception())));
    }
  }
  return std::nullopt;
}

}  // namespace vanto
