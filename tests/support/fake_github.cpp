// The fake GitHub: REST pulls and issue comments, and GraphQL pull-request lookups.
#include <algorithm>
#include <cstdint>

#include "support/fake_forge_state.h"
#include "support/fake_graphql.h"

namespace qv::testing::fake {

namespace {

constexpr const char* kDocs = "https://docs.github.com/rest";
constexpr const char* kPullsDocs = "https://docs.github.com/rest/pulls/pulls";
constexpr const char* kCommentsDocs = "https://docs.github.com/rest/issues/comments";

// Puts the status in two places: the HTTP status stays a number, while the body carries it as a
// string, so a 404 answer has "status": "404".
FakeResponse error(int status, std::string message, std::string docs = kDocs) {
  ordered_json body;
  body["message"] = std::move(message);
  body["documentation_url"] = std::move(docs);
  body["status"] = std::to_string(status);
  return json_response(status, body);
}

// Wraps a caller-built array of error objects in the fixed 422 envelope. The array may hold
// several entries, which lets create_pull report a bad head and a bad base in one answer.
FakeResponse validation_failed(ordered_json errors, std::string docs) {
  ordered_json body;
  body["message"] = "Validation Failed";
  body["errors"] = std::move(errors);
  body["documentation_url"] = std::move(docs);
  body["status"] = "422";
  return json_response(422, body);
}

// Takes what precedes the first slash: "octo/tool" gives "octo". Without a slash, find returns
// npos and the whole string comes back.
std::string owner_of(std::string_view full_name) {
  return std::string(full_name.substr(0, full_name.find('/')));
}

// The id is the same for each login, so users from this fake can be told apart by login only.
ordered_json user_json(const std::string& login) {
  ordered_json u;
  u["login"] = login;
  u["id"] = 583231;
  u["type"] = "User";
  u["site_admin"] = false;
  return u;
}

ordered_json repo_json(const std::string& web_host, const std::string& api_base,
                       const std::string& full_name, std::uint64_t id) {
  ordered_json r;
  r["id"] = id;
  // resolve_repository and pull_json build node ids from the same parts. The "R_kgDO" prefix here
  // must stay equal to the one in resolve_repository, or REST and GraphQL would disagree on a
  // repository's id.
  r["node_id"] = "R_kgDO" + std::to_string(id);
  r["name"] = full_name.substr(full_name.find('/') + 1);
  r["full_name"] = full_name;
  r["private"] = false;
  r["owner"] = user_json(owner_of(full_name));
  r["html_url"] = "https://" + web_host + "/" + full_name;
  r["url"] = api_base + "/repos/" + full_name;
  r["default_branch"] = "main";
  return r;
}

// An empty head_repo means the branch lives in the repository the pull request was opened in.
// create_pull relies on this and fills the field for forks only.
std::string head_repo_name(const FakeGitHubRepo& repo, const FakePullRequest& pr) {
  return pr.head_repo.empty() ? repo.full_name : pr.head_repo;
}

// The "owner:branch" form, such as "octo:fix-1". It is built from the real head, not from the
// shown_ overrides, and serves as the key for both the head filter in list_pulls and the duplicate
// check in create_pull.
std::string head_label(const FakeGitHubRepo& repo, const FakePullRequest& pr) {
  return owner_of(head_repo_name(repo, pr)) + ":" + pr.head_ref;
}

// Builds the REST form of a pull request. The shown_ fields and head_repo_deleted change only what
// is reported as ref and repo; the label and user still come from the stored head, so a test can
// make an answer that differs from what the fake filters on.
ordered_json pull_json(const std::map<std::string, FakeGitHubRepo>& repos,
                       const std::string& web_host, const std::string& api_base,
                       const FakeGitHubRepo& repo, const FakePullRequest& pr) {
  const std::string n = std::to_string(pr.number);
  ordered_json j;
  j["url"] = api_base + "/repos/" + repo.full_name + "/pulls/" + n;
  // Derived so that equal numbers in different repositories get different ids: repository 7, pull
  // request 12 gives 7012. The ranges of two neighbouring repository ids stay apart while numbers
  // are below 1000.
  j["id"] = repo.id * 1000 + pr.number;
  j["node_id"] = "PR_kwDO" + std::to_string(repo.id) + "_" + n;
  j["html_url"] = "https://" + web_host + "/" + repo.full_name + "/pull/" + n;
  j["diff_url"] = j["html_url"].get<std::string>() + ".diff";
  j["issue_url"] = api_base + "/repos/" + repo.full_name + "/issues/" + n;
  j["number"] = pr.number;
  j["state"] = pr.state;
  j["locked"] = false;
  j["title"] = pr.title;
  j["user"] = user_json(owner_of(repo.full_name));
  // An unset body is reported as null here, whereas resolve_pull reports the same state as an
  // empty string.
  j["body"] = pr.body ? ordered_json(*pr.body) : ordered_json(nullptr);
  j["created_at"] = kFakeTimestamp;
  j["updated_at"] = kFakeTimestamp;
  j["closed_at"] = pr.state == "closed" ? ordered_json(kFakeTimestamp) : ordered_json(nullptr);
  j["merged_at"] = pr.merged ? ordered_json(kFakeTimestamp) : ordered_json(nullptr);
  j["merge_commit_sha"] = nullptr;
  j["draft"] = pr.draft;
  // A repository by name: null for an empty one; a fork unknown to the fake gets the id of the
  // repository the pull request is in.
  const auto repo_or_null = [&](const std::string& name) {
    // The lookup is by exact key, unlike find_repo, so a name in another case counts as unknown
    // and takes the fallback id.
    if (name.empty()) return ordered_json(nullptr);
    auto it = repos.find(name);
    return repo_json(web_host, api_base, name, it == repos.end() ? repo.id : it->second.id);
  };
  ordered_json head;
  head["label"] = head_label(repo, pr);
  // Three cases: no override reports the real branch, an empty override reports null, and another
  // override is reported as it stands.
  head["ref"] = !pr.shown_head_ref           ? ordered_json(pr.head_ref)
                : pr.shown_head_ref->empty() ? ordered_json(nullptr)
                                             : ordered_json(*pr.shown_head_ref);
  head["sha"] = "6dcb09b5b57875f334f61aebed695e2e4193db5e";
  head["user"] = user_json(owner_of(head_repo_name(repo, pr)));
  // A deleted head repository wins over shown_head_repo. Otherwise the override is used if set,
  // and an empty override becomes null through repo_or_null.
  head["repo"] = pr.head_repo_deleted
                     ? ordered_json(nullptr)
                     : repo_or_null(pr.shown_head_repo.value_or(head_repo_name(repo, pr)));
  j["head"] = head;
  ordered_json base;
  base["label"] = owner_of(repo.full_name) + ":" + pr.base_ref;
  base["ref"] = pr.base_ref;
  base["sha"] = "c5b97d5ae6c19d5c5df71a34c7fbeeda2479ccbc";
  base["user"] = user_json(owner_of(repo.full_name));
  // The base has no deleted flag; an empty shown_base_repo is the way to get a null repository
  // here.
  base["repo"] = repo_or_null(pr.shown_base_repo.value_or(repo.full_name));
  j["base"] = base;
  j["author_association"] = "OWNER";
  j["auto_merge"] = nullptr;
  j["active_lock_reason"] = nullptr;
  return j;
}

ordered_json comment_json(const std::string& web_host, const std::string& api_base,
                          const FakeGitHubRepo& repo, const FakeIssueComment& c) {
  ordered_json j;
  j["id"] = c.id;
  j["node_id"] = "IC_kwDO" + std::to_string(c.id);
  j["url"] = api_base + "/repos/" + repo.full_name + "/issues/comments/" + std::to_string(c.id);
  j["html_url"] = "https://" + web_host + "/" + repo.full_name + "/pull/" +
                  std::to_string(c.issue_number) + "#issuecomment-" + std::to_string(c.id);
  j["body"] = c.body;
  j["user"] = user_json(owner_of(repo.full_name));
  j["created_at"] = kFakeTimestamp;
  j["updated_at"] = kFakeTimestamp;
  j["issue_url"] =
      api_base + "/repos/" + repo.full_name + "/issues/" + std::to_string(c.issue_number);
  j["author_association"] = "OWNER";
  return j;
}

// Scans the whole map because its own lookup compares case. The result points into the map, which
// keeps ownership, so a change made through it is seen by later requests.
FakeGitHubRepo* find_repo(std::map<std::string, FakeGitHubRepo>& repos, const std::string& name) {
  // Repository names are not case sensitive on GitHub.
  for (auto& [key, repo] : repos) {
    if (equals_ignoring_case(key, name)) return &repo;
  }
  return nullptr;
}

// Parses a JSON request body; nullopt means "Problems parsing JSON".
std::optional<nlohmann::json> json_body(const RecordedRequest& request) {
  try {
    // An empty request body counts as an empty object, so a caller goes on to report the missing
    // field and not a parsing problem.
    auto j = nlohmann::json::parse(request.body.empty() ? "{}" : request.body);
    // Text such as [] or 3 is valid JSON but is refused too, since callers go straight on to look
    // up members by name.
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The common gate of the REST and GraphQL handlers: a response means stop and send it, nullopt
// means go on. The checks run in a fixed order, so a request without a User-Agent gets 403 even if
// its token is wrong as well.
std::optional<FakeResponse> check_request(const FakeForge::State& state,
                                          const std::string& web_host,
                                          const RecordedRequest& request, std::string docs) {
  if (!request.header("User-Agent") || request.header("User-Agent")->empty()) {
    FakeResponse r;
    r.status = 403;
    r.content_type = "text/plain; charset=utf-8";
    r.body =
        "Request forbidden by administrative rules. Please make sure your request has a "
        "User-Agent header (https://docs.github.com/en/rest/overview/"
        "resources-in-the-rest-api#user-agent-required). Check https://developer.github.com "
        "for other possible causes.\n";
    return r;
  }
  const auto auth = request.header("Authorization");
  if (!auth) return error(401, "Requires authentication", docs);
  auto token_it = state.tokens.find(web_host);
  std::string given = *auth;
  // Strips at most one scheme prefix: "Bearer abc" and "token abc" both leave "abc". The trailing
  // space is part of each prefix.
  for (const char* scheme : {"Bearer ", "bearer ", "token "}) {
    if (given.starts_with(scheme)) {
      given = given.substr(std::string_view(scheme).size());
      break;
    }
  }
  // Tokens are kept per web host, so one that is valid for one host is refused on another. A host
  // with no token registered refuses all requests.
  if (token_it == state.tokens.end() || given != token_it->second) {
    return error(401, "Bad credentials", docs);
  }
  // The version header is optional; only a version that is present and different is refused.
  if (auto version = request.header("X-GitHub-Api-Version"); version && *version != "2022-11-28") {
    return error(400, "API version " + *version + " is not supported.", docs);
  }
  return std::nullopt;
}

// The listing of `repo`'s pull requests; `foreign` are other repositories' pull requests it holds
// too (FakeForge::list_in), each filtered as the repository's own.
FakeResponse list_pulls(
    const std::map<std::string, FakeGitHubRepo>& repos, const std::string& web_host,
    const std::string& api_base, const FakeGitHubRepo& repo, const RecordedRequest& request,
    const std::vector<std::pair<const FakeGitHubRepo*, const FakePullRequest*>>& foreign) {
  std::string state = "open";
  std::optional<std::string> head, base;
  auto params = request.query_params();
  // If a parameter is repeated, its last value wins.
  for (const auto& [name, value] : params) {
    if (name == "state") state = value;
    if (name == "head") head = value;
    if (name == "base") base = value;
  }
  // Only the state is checked for validity. A head or base that matches nothing is no error and
  // simply gives an empty list.
  if (state != "open" && state != "closed" && state != "all") {
    ordered_json errors = ordered_json::array();
    errors.push_back({{"resource", "PullRequest"}, {"field", "state"}, {"code", "invalid"}});
    return validation_failed(errors, std::string(kPullsDocs) + "#list-pull-requests");
  }
  std::vector<ordered_json> matching;
  // The filters combine: a pull request must pass the state, head and base tests to be listed.
  // `in` is the repository it really belongs to, which decides its label and links.
  const auto add = [&](const FakeGitHubRepo& in, const FakePullRequest& pr) {
    if (state != "all" && pr.state != state) return;
    if (head) {
      // "owner:branch", or a bare branch of the repository's own owner.
      std::string wanted =
          head->find(':') == std::string::npos ? owner_of(repo.full_name) + ":" + *head : *head;
      // For a bare branch the wanted owner is that of the listed repository, not of `in`. Listing
      // octo/tool with head=fix looks for "octo:fix", so a foreign pull request whose head owner
      // is another user is dropped.
      if (head_label(in, pr) != wanted) return;
    }
    if (base && pr.base_ref != *base) return;
    matching.push_back(pull_json(repos, web_host, api_base, in, pr));
  };
  // Foreign pull requests go first, so they come ahead of the repository's own in the paged
  // result.
  for (const auto& [in, pr] : foreign) add(*in, *pr);
  // Walks the pull requests in reverse, highest number first. As create_pull hands out rising
  // numbers, this puts the newest first.
  for (auto it = repo.pulls.rbegin(); it != repo.pulls.rend(); ++it) add(repo, it->second);
  // The page links name the repository by id, which is why handle_github_rest has to accept
  // /repositories/{id}/pulls as well.
  return paged_response(matching, params, 30,
                        api_base + "/repositories/" + std::to_string(repo.id) + "/pulls",
                        PageHeaders::GitHub);
}

// The issue's comments, oldest first, paged like every GitHub list.
FakeResponse list_comments(const std::string& web_host, const std::string& api_base,
                           const FakeGitHubRepo& repo, std::uint64_t number,
                           const RecordedRequest& request) {
  std::vector<ordered_json> items;
  for (const auto& [id, comment] : repo.comments) {
    // Comments are stored per repository, not per issue, so they have to be picked out by issue
    // number. Paging happens afterwards and counts only the matching ones.
    if (comment.issue_number == number)
      items.push_back(comment_json(web_host, api_base, repo, comment));
  }
  return paged_response(items, request.query_params(), 30,
                        api_base + "/repositories/" + std::to_string(repo.id) + "/issues/" +
                            std::to_string(number) + "/comments",
                        PageHeaders::GitHub);
}

// Checks in stages and stores nothing until all have passed: the shape of the JSON, then whether
// the branches exist, then whether an open pull request already covers the same head and base. A
// shape error ends the request at once, so only the first is reported.
FakeResponse create_pull(std::map<std::string, FakeGitHubRepo>& repos, const std::string& web_host,
                         const std::string& api_base, FakeGitHubRepo& repo,
                         const RecordedRequest& request) {
  const std::string docs = std::string(kPullsDocs) + "#create-a-pull-request";
  auto body = json_body(request);
  if (!body) return error(400, "Problems parsing JSON", docs);
  // Head is tested before base, and both before the title: an empty object is answered with the
  // message about "head".
  for (const char* field : {"head", "base"}) {
    if (!body->contains(field)) {
      return error(422, std::string("Invalid request.\n\n\"") + field + "\" wasn't supplied.",
                   docs);
    }
    if (!(*body)[field].is_string()) {
      return error(422,
                   std::string("Invalid request.\n\nFor '") + field + "', " +
                       (*body)[field].dump() + " is not a string.",
                   docs);
    }
  }
  if (!body->contains("title") || !(*body)["title"].is_string()) {
    return error(422, "Invalid request.\n\n\"title\" wasn't supplied.", docs);
  }
  if (body->contains("body") && !(*body)["body"].is_string() && !(*body)["body"].is_null()) {
    return error(
        422,
        "Invalid request.\n\nFor 'body', " + (*body)["body"].dump() + " is not a string or null.",
        docs);
  }
  if (body->contains("draft") && !(*body)["draft"].is_boolean()) {
    return error(
        422, "Invalid request.\n\nFor 'draft', " + (*body)["draft"].dump() + " is not a boolean.",
        docs);
  }
  FakePullRequest pr;
  pr.title = (*body)["title"].get<std::string>();
  // A null body passes the check above but leaves pr.body unset, the same as leaving it out.
  if (body->contains("body") && (*body)["body"].is_string())
    pr.body = (*body)["body"].get<std::string>();
  // Needs the boolean check above, because value() throws when the member exists with a type that
  // does not convert.
  pr.draft = body->value("draft", false);
  pr.base_ref = (*body)["base"].get<std::string>();
  std::string head = (*body)["head"].get<std::string>();
  std::string head_owner = owner_of(repo.full_name);
  // "alice:fix" splits into owner "alice" and branch "fix". A bare "fix" keeps the owner of the
  // target repository.
  if (auto colon = head.find(':'); colon != std::string::npos) {
    head_owner = head.substr(0, colon);
    head = head.substr(colon + 1);
  }
  pr.head_ref = head;
  // A fork is looked up as the head owner plus this same repository name, so a fork stored under a
  // different name is not found and the head is reported as invalid.
  const std::string repo_name = repo.full_name.substr(repo.full_name.find('/') + 1);
  FakeGitHubRepo* head_repo = head_owner == owner_of(repo.full_name)
                                  ? &repo
                                  : find_repo(repos, head_owner + "/" + repo_name);
  // The address comparison also covers an owner written in another case: find_repo then returns
  // this very repository, and head_repo stays empty as head_repo_name expects. This needs `repo`
  // to be an element of `repos`.
  if (head_repo != &repo && head_repo) pr.head_repo = head_repo->full_name;
  ordered_json errors = ordered_json::array();
  // The null test has to come first, as has_branch is given the dereferenced pointer. An unknown
  // fork and an unknown branch lead to the same error.
  if (!head_repo || !has_branch(*head_repo, head)) {
    errors.push_back({{"resource", "PullRequest"}, {"field", "head"}, {"code", "invalid"}});
  }
  if (!has_branch(repo, pr.base_ref)) {
    errors.push_back({{"resource", "PullRequest"}, {"field", "base"}, {"code", "invalid"}});
  }
  if (!errors.empty()) return validation_failed(errors, docs);
  // A duplicate needs the same head label and the same base among open pull requests. A closed one
  // does not block a new one, nor does an open one from the same branch into another base.
  for (const auto& [n, existing] : repo.pulls) {
    if (existing.state == "open" && head_label(repo, existing) == head_label(repo, pr) &&
        existing.base_ref == pr.base_ref) {
      errors.push_back(
          {{"resource", "PullRequest"},
           {"code", "custom"},
           {"message", "A pull request already exists for " + head_label(repo, pr) + "."}});
      return validation_failed(errors, docs);
    }
  }
  // The number is taken only after the last check, so refused requests leave no gaps in the
  // numbering.
  pr.number = repo.next_number++;
  repo.pulls[pr.number] = pr;
  return json_response(201, pull_json(repos, web_host, api_base, repo, repo.pulls[pr.number]));
}

// Applies just the members that are present in the request. Both checks that can fail come before
// the first assignment, so a refused update leaves the pull request as it was.
FakeResponse update_pull(std::map<std::string, FakeGitHubRepo>& repos, const std::string& web_host,
                         const std::string& api_base, FakeGitHubRepo& repo, FakePullRequest& pr,
                         const RecordedRequest& request) {
  const std::string docs = std::string(kPullsDocs) + "#update-a-pull-request";
  auto body = json_body(request);
  if (!body) return error(400, "Problems parsing JSON", docs);
  if (body->contains("state")) {
    // The state is only validated here and applied at the end; setting it now would leave a
    // half-done update if the base turned out to be invalid.
    const auto& s = (*body)["state"];
    if (!s.is_string() || (s != "open" && s != "closed")) {
      return error(422,
                   "Invalid request.\n\nFor 'state', " + s.dump() +
                       " is not a member of [\"open\", \"closed\"].",
                   docs);
    }
  }
  if (body->contains("base")) {
    const auto& b = (*body)["base"];
    if (!b.is_string() || !has_branch(repo, b.get<std::string>())) {
      ordered_json errors = ordered_json::array();
      errors.push_back({{"resource", "PullRequest"}, {"field", "base"}, {"code", "invalid"}});
      return validation_failed(errors, docs);
    }
    pr.base_ref = b.get<std::string>();
  }
  if (body->contains("title") && (*body)["title"].is_string())
    pr.title = (*body)["title"].get<std::string>();
  if (body->contains("body")) {
    const auto& b = (*body)["body"];
    // Sending null removes the text, while leaving the member out keeps it, because the outer test
    // asks for its presence.
    pr.body = b.is_string() ? std::optional<std::string>(b.get<std::string>()) : std::nullopt;
  }
  // A merged pull request keeps its state. The request still succeeds, and the answer shows the
  // unchanged value.
  if (body->contains("state") && !pr.merged) pr.state = (*body)["state"].get<std::string>();
  return json_response(200, pull_json(repos, web_host, api_base, repo, pr));
}

FakeResponse comment_body_missing(std::string docs) {
  ordered_json errors = ordered_json::array();
  errors.push_back({{"resource", "IssueComment"}, {"code", "missing_field"}, {"field", "body"}});
  return validation_failed(errors, std::move(docs));
}

}  // namespace

namespace {

// The repository of an old name, renamed since (and not taken by another repository meanwhile).
FakeGitHubRepo* renamed_repo(FakeForge::State& state, const std::string& web_host,
                             const std::string& old_name) {
  // The old names must be stored in lower case, since the lookup key is lowered. The entry holds a
  // repository id and not a name, so it still leads to the right repository after a further
  // rename.
  auto& renamed = state.github_renamed[web_host];
  auto it = renamed.find(lower_ascii(old_name));
  if (it == renamed.end()) return nullptr;
  for (auto& [name, repo] : state.github[web_host]) {
    if (repo.id == it->second) return &repo;
  }
  return nullptr;
}

}  // namespace

FakeResponse handle_github_rest(FakeForge::State& state, const std::string& web_host,
                                const std::string& api_base, const RecordedRequest& request,
                                std::string_view path) {
  // Runs before any routing, so a request with bad credentials gets 401 even for a path that does
  // not exist.
  if (auto rejected = check_request(state, web_host, request, kDocs)) return *rejected;
  auto& repos = state.github[web_host];
  const auto seg = path_segments(path);
  const std::string& method = request.method;

  // The repository and what is asked of it: /repos/{owner}/{name}/... or, where GitHub's
  // next-page links and its redirects for a renamed repository point, /repositories/{id}/...
  FakeGitHubRepo* repo = nullptr;
  std::vector<std::string> rest;
  // Both path forms are reduced to a repository and the remaining segments, so the routes below
  // are written once: /repositories/7/pulls and /repos/octo/tool/pulls both leave just "pulls".
  if (seg.size() >= 2 && seg[0] == "repositories") {
    for (auto& [name, r] : repos) {
      // Compares as text, so a segment that is not a number matches nothing and needs no parsing.
      if (std::to_string(r.id) == seg[1]) repo = &r;
    }
    rest.assign(seg.begin() + 2, seg.end());
  } else if (seg.size() >= 3 && seg[0] == "repos") {
    repo = find_repo(repos, seg[1] + "/" + seg[2]);
    rest.assign(seg.begin() + 3, seg.end());
    if (!repo) {
      // Old names are tried only after the current ones, so a repository that now bears the name
      // takes precedence over the redirect.
      if (FakeGitHubRepo* moved = renamed_repo(state, web_host, seg[1] + "/" + seg[2])) {
        // The raw path after /repos/{owner}/{name}, still encoded.
        std::size_t at = 0;
        // Stops on the fourth slash without stepping past it: /repos/octo/tool/pulls stops at
        // "/pulls", which is then appended to the id form. With fewer slashes `at` ends at the
        // path's length, and substr gives an empty tail.
        for (int slashes = 0; at < path.size() && slashes < 4; ++at) {
          if (path[at] == '/' && ++slashes == 4) break;
        }
        return redirect_response(request, api_base + "/repositories/" + std::to_string(moved->id) +
                                              std::string(path.substr(at)));
      }
    }
  }
  if (!repo) return error(404, "Not Found", kDocs);

  if (rest.empty()) {
    if (method == "GET") {
      return json_response(200, repo_json(web_host, api_base, repo->full_name, repo->id));
    }
    return error(404, "Not Found", kDocs);
  }
  if (rest.size() == 1 && rest[0] == "pulls") {
    if (method == "GET") {
      std::vector<std::pair<const FakeGitHubRepo*, const FakePullRequest*>> foreign;
      // An entry naming a repository or number that this host does not have is skipped silently.
      for (const auto& [other, number] : listed_in(state, web_host, repo->full_name)) {
        const FakeGitHubRepo* in = find_repo(repos, other);
        if (!in) continue;
        if (auto pr = in->pulls.find(number); pr != in->pulls.end()) {
          // Stores pointers into the maps, not copies. They hold because nothing is added or
          // erased before list_pulls has built its answer.
          foreign.emplace_back(in, &pr->second);
        }
      }
      return list_pulls(repos, web_host, api_base, *repo, request, foreign);
    }
    if (method == "POST") return create_pull(repos, web_host, api_base, *repo, request);
    return error(404, "Not Found", kDocs);
  }
  if (rest.size() == 2 && rest[0] == "pulls") {
    auto number = to_number(rest[1]);
    // A segment that is not a number is turned into the end iterator, so it shares the 404 of an
    // unknown number.
    auto it = number ? repo->pulls.find(*number) : repo->pulls.end();
    if (it == repo->pulls.end()) {
      return error(404, "Not Found", std::string(kPullsDocs) + "#get-a-pull-request");
    }
    if (method == "GET")
      return json_response(200, pull_json(repos, web_host, api_base, *repo, it->second));
    // Only the documented methods: GET and PATCH.
    if (method == "PATCH")
      return update_pull(repos, web_host, api_base, *repo, it->second, request);
    return error(404, "Not Found", kDocs);
  }
  if (rest.size() == 3 && rest[0] == "issues" && rest[2] == "comments" && method == "GET") {
    auto number = to_number(rest[1]);
    // Only pull requests exist as issues in this fake, so the issue number must be that of a pull
    // request.
    if (!number || !repo->pulls.contains(*number)) return error(404, "Not Found", kCommentsDocs);
    return list_comments(web_host, api_base, *repo, *number, request);
  }
  if (rest.size() == 3 && rest[0] == "issues" && rest[2] == "comments" && method == "POST") {
    const std::string docs = std::string(kCommentsDocs) + "#create-an-issue-comment";
    auto number = to_number(rest[1]);
    if (!number || !repo->pulls.contains(*number)) return error(404, "Not Found", docs);
    auto body = json_body(request);
    if (!body) return error(400, "Problems parsing JSON", docs);
    if (!body->contains("body") || !(*body)["body"].is_string()) return comment_body_missing(docs);
    // The id counter belongs to the whole state, so comment ids do not repeat across repositories
    // or hosts. Since it rises, it also gives the listing its oldest-first order if the comments
    // are kept sorted by id.
    FakeIssueComment c{state.next_id++, *number, (*body)["body"].get<std::string>()};
    repo->comments[c.id] = c;
    return json_response(201, comment_json(web_host, api_base, *repo, c));
  }
  // Only the documented methods: GET, PATCH and DELETE.
  if (rest.size() == 3 && rest[0] == "issues" && rest[1] == "comments" &&
      (method == "PATCH" || method == "GET" || method == "DELETE")) {
    const std::string docs = std::string(kCommentsDocs) + "#update-an-issue-comment";
    auto id = to_number(rest[2]);
    // The lookup stays within this repository: the id of a comment in another repository gives
    // 404.
    auto it = id ? repo->comments.find(*id) : repo->comments.end();
    if (it == repo->comments.end()) return error(404, "Not Found", docs);
    if (method == "DELETE") {
      // Afterwards the iterator is invalid, so this branch must return before the shared answer
      // below uses it.
      repo->comments.erase(it);
      FakeResponse gone;
      gone.status = 204;
      gone.content_type = "text/plain";
      return gone;
    }
    if (method == "PATCH") {
      auto body = json_body(request);
      if (!body) return error(400, "Problems parsing JSON", docs);
      if (!body->contains("body") || !(*body)["body"].is_string())
        return comment_body_missing(docs);
      // PATCH changes the stored comment and then falls through to the answer that GET uses, so
      // the reply shows the new text.
      it->second.body = (*body)["body"].get<std::string>();
    }
    return json_response(200, comment_json(web_host, api_base, *repo, it->second));
  }
  return error(404, "Not Found", kDocs);
}

namespace {

// What the resolvers share during one query. It holds references, so it must not outlive the
// handler call; the errors gather here while the data is being built, as one answer may carry
// both.
struct GraphQlContext {
  std::map<std::string, FakeGitHubRepo>& repos;
  const std::string& web_host;
  ordered_json errors = ordered_json::array();
};

// The type is added only when given: the resolvers pass "NOT_FOUND", while validation errors leave
// the member out. The position comes from the field, so it points into the query text.
ordered_json graphql_error(std::string message, const GraphQlField& field,
                           std::vector<std::string> path, const char* type = nullptr) {
  ordered_json e;
  if (type) e["type"] = type;
  e["path"] = path;
  e["locations"] = ordered_json::array({{{"line", field.line}, {"column", field.column}}});
  e["message"] = std::move(message);
  return e;
}

// The schema subset: for each type, its fields and their types ("" for scalars).
const std::map<std::string, std::map<std::string, std::string>>& schema() {
  // Built once, on first use. A field added here also needs a branch in the matching resolver:
  // without one it passes validation and is then missing from the answer. A new object type needs
  // its own entry, because validate looks types up with at().
  static const std::map<std::string, std::map<std::string, std::string>> s = {
      {"Query", {{"repository", "Repository"}}},
      {"Repository",
       {{"pullRequest", "PullRequest"}, {"nameWithOwner", ""}, {"name", ""}, {"id", ""}}},
      {"PullRequest",
       {{"number", ""},
        {"title", ""},
        {"body", ""},
        {"state", ""},
        {"isDraft", ""},
        {"url", ""},
        {"headRefName", ""},
        {"baseRefName", ""},
        {"headRepository", "Repository"},
        {"baseRepository", "Repository"},
        {"id", ""},
        {"merged", ""},
        {"closed", ""}}},
  };
  return s;
}

// Walks the query alongside the schema and collects all errors instead of stopping at the first.
// The path is made of field names, whereas the resolvers build theirs from response keys, which
// take an alias into account.
void validate(const std::vector<GraphQlField>& fields, const std::string& type,
              std::vector<std::string> path, ordered_json& errors) {
  const auto& types = schema();
  for (const GraphQlField& f : fields) {
    const auto& members = types.at(type);
    auto it = members.find(f.name);
    auto field_path = path;
    field_path.push_back(f.name);
    if (it == members.end()) {
      ordered_json e = graphql_error("Field '" + f.name + "' doesn't exist on type '" + type + "'",
                                     f, field_path);
      e["extensions"] = {{"code", "undefinedField"}, {"typeName", type}, {"fieldName", f.name}};
      errors.push_back(e);
      // The type of an unknown field is not known, so neither its arguments nor its selections can
      // be checked.
      continue;
    }
    // GraphQL's Int is 32 bits: a larger literal fails the whole query before anything resolves.
    // The one integer argument of the schema subset is pullRequest's "number: Int!".
    for (const auto& [name, argument] : f.arguments) {
      const auto* number = std::get_if<std::int64_t>(&argument.value);
      // Arguments of other types give a null pointer and are passed over. 2147483647 is accepted,
      // 2147483648 is an error.
      if (!number || (*number >= INT32_MIN && *number <= INT32_MAX)) continue;
      auto argument_path = field_path;
      argument_path.push_back(name);
      ordered_json e = graphql_error("Argument '" + name + "' on Field '" + f.response_key() +
                                         "' has an invalid value (" + std::to_string(*number) +
                                         "). Expected type 'Int!'.",
                                     f, argument_path);
      e["extensions"] = {
          {"code", "argumentLiteralsIncompatible"}, {"typeName", "Field"}, {"argumentName", name}};
      errors.push_back(e);
    }
    // An object type needs selections and a scalar must have none. Only an object with selections
    // is followed further down; a scalar without any needs nothing more.
    if (!it->second.empty() && f.selections.empty()) {
      errors.push_back(graphql_error("Field must have selections (field '" + f.name + "' returns " +
                                         it->second + " but has no selections. Did you mean '" +
                                         f.name + " { ... }'?)",
                                     f, field_path));
    } else if (it->second.empty() && !f.selections.empty()) {
      errors.push_back(graphql_error("Selections can't be made on scalars (field '" + f.name +
                                         "' returns a scalar but has selections [...])",
                                     f, field_path));
    } else if (!it->second.empty()) {
      validate(f.selections, it->second, field_path, errors);
    }
  }
}

// Declared ahead because the resolvers call each other in a circle: repository, pull request,
// repository reference, repository. The recursion ends because each step goes down to the
// selections of a nested field.
ordered_json resolve_repository(GraphQlContext& ctx, const FakeGitHubRepo& repo,
                                const std::vector<GraphQlField>& fields,
                                const std::vector<std::string>& path);

ordered_json resolve_repo_reference(GraphQlContext& ctx, const std::string& full_name,
                                    const GraphQlField& field,
                                    const std::vector<std::string>& path) {
  // A known repository is resolved in full, so a query may go on from a head repository to its own
  // pull requests.
  FakeGitHubRepo* repo = find_repo(ctx.repos, full_name);
  if (!repo) {
    // A fork unknown to the fake is still a repository with a name.
    ordered_json out;
    for (const GraphQlField& f : field.selections) {
      if (f.name == "nameWithOwner")
        out[f.response_key()] = full_name;
      else if (f.name == "name")
        out[f.response_key()] = full_name.substr(full_name.find('/') + 1);
      else
        out[f.response_key()] = nullptr;
    }
    return out;
  }
  return resolve_repository(ctx, *repo, field.selections, path);
}

ordered_json resolve_pull(GraphQlContext& ctx, const FakeGitHubRepo& repo,
                          const FakePullRequest& pr, const std::vector<GraphQlField>& fields,
                          std::vector<std::string> path) {
  ordered_json out;
  // Fields are answered in the order of the query and stored under the response key, so the same
  // field can appear twice under different aliases.
  for (const GraphQlField& f : fields) {
    const std::string& key = f.response_key();
    auto field_path = path;
    field_path.push_back(key);
    if (f.name == "number")
      out[key] = pr.number;
    else if (f.name == "title")
      out[key] = pr.title;
    else if (f.name == "body")
      out[key] = pr.body.value_or("");
    else if (f.name == "state")
      out[key] = pr.merged ? "MERGED" : pr.state == "closed" ? "CLOSED" : "OPEN";
    else if (f.name == "isDraft")
      out[key] = pr.draft;
    else if (f.name == "merged")
      out[key] = pr.merged;
    else if (f.name == "closed")
      out[key] = pr.state == "closed";
    else if (f.name == "url")
      out[key] =
          "https://" + ctx.web_host + "/" + repo.full_name + "/pull/" + std::to_string(pr.number);
    else if (f.name == "headRefName")
      out[key] = !pr.shown_head_ref           ? ordered_json(pr.head_ref)
                 : pr.shown_head_ref->empty() ? ordered_json(nullptr)
                                              : ordered_json(*pr.shown_head_ref);
    else if (f.name == "baseRefName")
      out[key] = pr.base_ref;
    else if (f.name == "id")
      out[key] = "PR_kwDO" + std::to_string(repo.id) + "_" + std::to_string(pr.number);
    else if (f.name == "headRepository" || f.name == "baseRepository") {
      // The same rules as in pull_json, so both APIs tell the same story: the override first, then
      // the stored name, with null for an empty name. The deleted flag affects the head only.
      const bool is_head = f.name == "headRepository";
      const std::string name = is_head ? pr.shown_head_repo.value_or(head_repo_name(repo, pr))
                                       : pr.shown_base_repo.value_or(repo.full_name);
      out[key] = (is_head && pr.head_repo_deleted) || name.empty()
                     ? ordered_json(nullptr)
                     : resolve_repo_reference(ctx, name, f, field_path);
    }
  }
  return out;
}

ordered_json resolve_repository(GraphQlContext& ctx, const FakeGitHubRepo& repo,
                                const std::vector<GraphQlField>& fields,
                                const std::vector<std::string>& path) {
  ordered_json out;
  for (const GraphQlField& f : fields) {
    const std::string& key = f.response_key();
    auto field_path = path;
    field_path.push_back(key);
    if (f.name == "nameWithOwner") {
      out[key] = repo.full_name;
    } else if (f.name == "name") {
      out[key] = repo.full_name.substr(repo.full_name.find('/') + 1);
    } else if (f.name == "id") {
      out[key] = "R_kgDO" + std::to_string(repo.id);
    } else if (f.name == "pullRequest") {
      // A missing argument and one that is not an integer both end as a null pointer, which is
      // reported below as the number "null".
      auto arg = f.arguments.find("number");
      const std::int64_t* number =
          arg == f.arguments.end() ? nullptr : std::get_if<std::int64_t>(&arg->second.value);
      // The sign is tested before the cast, because a negative number would turn into a huge
      // unsigned one. Zero is treated as not found.
      auto it = number && *number > 0 ? repo.pulls.find(static_cast<std::uint64_t>(*number))
                                      : repo.pulls.end();
      if (it == repo.pulls.end()) {
        // A missing pull request does not fail the query: the field becomes null, an error is
        // recorded beside it, and the remaining fields are still resolved.
        out[key] = nullptr;
        ctx.errors.push_back(
            graphql_error("Could not resolve to a PullRequest with the number of " +
                              (number ? std::to_string(*number) : std::string("null")) + ".",
                          f, field_path, "NOT_FOUND"));
      } else {
        out[key] = resolve_pull(ctx, repo, it->second, f.selections, field_path);
      }
    }
  }
  return out;
}

}  // namespace

// Runs a query in three stages: parse, validate against the schema, then resolve. Query problems
// at any stage are answered with status 200 and an "errors" member; other statuses are left to a
// wrong method, a refused request or a body that is not a JSON object.
FakeResponse handle_github_graphql(FakeForge::State& state, const std::string& web_host,
                                   const RecordedRequest& request) {
  const std::string docs = "https://docs.github.com/graphql";
  if (request.method != "POST") return error(404, "Not Found", docs);
  if (auto rejected = check_request(state, web_host, request, docs)) return *rejected;
  auto body = json_body(request);
  if (!body) return error(400, "Problems parsing JSON", docs);
  if (!body->contains("query") || !(*body)["query"].is_string()) {
    ordered_json answer;
    answer["errors"] = ordered_json::array(
        {{{"message", "A query attribute must be specified and must be a string."}}});
    return json_response(200, answer);
  }
  std::vector<GraphQlField> fields;
  try {
    fields = parse_graphql_query((*body)["query"].get<std::string>());
  } catch (const GraphQlParseError& e) {
    ordered_json answer;
    answer["errors"] = ordered_json::array(
        {{{"message", e.what()}, {"locations", {{{"line", e.line}, {"column", e.column}}}}}});
    return json_response(200, answer);
  }
  ordered_json validation = ordered_json::array();
  validate(fields, "Query", {"query"}, validation);
  // One validation error holds back the whole query, so the answer has no "data" member at all.
  if (!validation.empty()) {
    ordered_json answer;
    answer["errors"] = validation;
    return json_response(200, answer);
  }
  // The context refers to the stored repositories directly; indexing creates an empty map for a
  // host not seen before, so lookups there just find nothing.
  GraphQlContext ctx{state.github[web_host], web_host};
  ordered_json data = ordered_json::object();
  // Validation lets only "repository" through at the top level, so each field here is treated as
  // one without testing its name.
  for (const GraphQlField& f : fields) {
    const std::string& key = f.response_key();
    auto owner = f.arguments.find("owner");
    auto name = f.arguments.find("name");
    const std::string* owner_text =
        owner == f.arguments.end() ? nullptr : std::get_if<std::string>(&owner->second.value);
    const std::string* name_text =
        name == f.arguments.end() ? nullptr : std::get_if<std::string>(&name->second.value);
    // Unlike a repository that is not found, a missing owner or name drops the data gathered so
    // far and answers with this error alone.
    if (!owner_text || !name_text) {
      ordered_json answer;
      answer["errors"] = ordered_json::array({graphql_error(
          "Field 'repository' is missing required arguments: owner, name", f, {"query", key})});
      return json_response(200, answer);
    }
    FakeGitHubRepo* repo = find_repo(ctx.repos, *owner_text + "/" + *name_text);
    // A renamed repository is still found under its old name.
    if (!repo) repo = renamed_repo(state, web_host, *owner_text + "/" + *name_text);
    if (!repo) {
      data[key] = nullptr;
      ctx.errors.push_back(graphql_error("Could not resolve to a Repository with the name '" +
                                             *owner_text + "/" + *name_text + "'.",
                                         f, {key}, "NOT_FOUND"));
      // The other top-level fields are still resolved: with aliases a and b where only b is
      // unknown, the answer holds a's data, null for b and one error.
      continue;
    }
    data[key] = resolve_repository(ctx, *repo, f.selections, {key});
  }
  ordered_json answer;
  answer["data"] = data;
  // The member is left out when nothing went wrong, so a client can take its mere presence as a
  // sign of failure.
  if (!ctx.errors.empty()) answer["errors"] = ctx.errors;
  return json_response(200, answer);
}

}  // namespace qv::testing::fake
