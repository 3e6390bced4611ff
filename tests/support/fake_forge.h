// A fake GitHub (REST and GraphQL) and fake GitLab (REST v4) for tests, served over HTTPS on
// 127.0.0.1:443 inside the forge test namespace (see forge_netns.sh).
//
// Hosts: "github.com" is served as the public GitHub (API on api.github.com, GraphQL at
// /graphql); any other GitHub host added here is an Enterprise host (API under /api/v3, GraphQL
// at /api/graphql). GitLab hosts serve /api/v4. Each host accepts only the token set for it.
//
// The fake follows the public API documentation: paths, methods (only the documented ones: an
// edit is a PATCH on GitHub and a PUT on GitLab, anything else is "Not Found"), status codes,
// error bodies, lists paged by "per_page" and "page" with "Link" next-page headers holding
// absolute URLs (and GitLab's X-Next-Page and kin), GitLab notes newest first unless "sort" says
// otherwise, null fields. It records every request it receives, byte for byte, so tests can
// assert exactly what a client sent; with QV_FAKE_FORGE_LOG set it also appends each request as a
// line of JSON to that file (host, the forge serving it, method, path, query, body), so a run's
// requests can be checked against the forges' published API descriptions. A test may rename or
// move a repository or project, delete and create one again under its name, or have a path
// redirected to another project's (GitHub's and GitLab's own redirects). An interceptor answers
// in its place when a test needs a fault (a 5xx, a broken body, a redirect); injected faults hit
// the Nth request of a kind (a 502 instead of an answer, a connection dropped after the request
// was handled, a spent rate limit) and actions run at a chosen request (killing the client while
// it waits).
//
// Threading: the server answers on its own threads; every accessor here locks the fake's state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::testing {

struct RecordedRequest {
  std::string host;  // the Host header, without a port
  std::string method;
  std::string target;  // the raw request target: path and query, still encoded
  std::string path;    // raw path (before "?")
  std::string query;   // raw query (after "?"), empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The query parameters, form-decoded, in order.
  std::vector<std::pair<std::string, std::string>> query_params() const;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
};

struct FakePullRequest {
  std::uint64_t number = 0;  // 0: the repository's next number
  std::string title;
  std::optional<std::string> body;
  std::string head_ref;
  // "owner/name" of the head repository; empty for the repository itself.
  std::string head_repo;
  // The head repository was deleted: GitHub answers "repo": null.
  bool head_repo_deleted = false;
  std::string base_ref = "main";
  std::string state = "open";  // "open" or "closed"
  bool draft = false;
  bool merged = false;  // with state "closed"
  // What every answer about it (REST and GraphQL) names in place of its base repository, head
  // repository or head branch, as a forge in error, or one answering for another, would; an
  // empty text is answered as null. Listings still filter by what it is.
  std::optional<std::string> shown_base_repo;
  std::optional<std::string> shown_head_repo;
  std::optional<std::string> shown_head_ref;
};

struct FakeIssueComment {
  std::uint64_t id = 0;
  std::uint64_t issue_number = 0;
  std::string body;
};

struct FakeMergeRequest {
  std::uint64_t iid = 0;  // 0: the project's next iid
  std::uint64_t id = 0;   // assigned by the fake
  std::string title;
  std::optional<std::string> description;
  std::string source_branch;
  std::string target_branch = "main";
  std::string state = "opened";  // "opened", "closed", "locked" or "merged"
  bool draft = false;
  // Set for a merge request from another project (a fork): that project's id.
  std::optional<std::uint64_t> source_project_id;
  // The source project (a fork) was deleted: GitLab answers "source_project_id": null.
  bool source_project_deleted = false;
  // Members every answer about it holds in place of its own ({"target_project_id": null}, ...), as
  // a forge in error, or one answering for another, would. Listings still filter by what it is.
  nlohmann::ordered_json shown = nlohmann::ordered_json::object();
};

struct FakeNote {
  std::uint64_t id = 0;
  std::uint64_t merge_request_iid = 0;
  std::string body;
};

// What a request asks for, the same on both forges; for faults and counting.
enum class FakeRequestKind {
  CreateChangeRequest,  // POST .../pulls, POST .../merge_requests
  GetChangeRequest,     // GET .../pulls/{n}, GET .../merge_requests/{iid}
  FindChangeRequests,   // GET .../pulls, GET .../merge_requests
  UpdateChangeRequest,  // PATCH .../pulls/{n}, PUT .../merge_requests/{iid}
  PostComment,          // POST .../issues/{n}/comments, POST .../merge_requests/{iid}/notes
  UpdateComment,        // PATCH .../issues/comments/{id}, PUT .../notes/{id}
  ListComments,         // GET .../issues/{n}/comments, GET .../merge_requests/{iid}/notes
  GetComment,           // GET .../issues/comments/{id}, GET .../notes/{id}
  BatchLookup,          // the GraphQL endpoint
  Other,
};

FakeRequestKind fake_request_kind(const RecordedRequest& request);

enum class FakeFault {
  // Answers "502 Bad Gateway" without handling the request.
  BadGateway,
  // Handles the request, sends the status line and headers, then closes the connection before
  // the body: the forge did the work, the client never learns its result.
  DropConnection,
  // Answers, without handling the request, as the forge answers once the primary rate limit is
  // spent: GitHub's REST API a 403 with "x-ratelimit-remaining: 0" and "x-ratelimit-reset", its
  // GraphQL API a 200 whose error is of type RATE_LIMITED (with the same headers), GitLab a 429
  // with "Retry-After" and its "RateLimit-*" headers. The reset is kFakeRateLimitReset.
  RateLimit,
  // Answers "429 Too Many Requests" with "Retry-After: 30" (kFakeRetryAfterSeconds), as both
  // forges answer too many requests in a short time (GitHub's secondary rate limit).
  TooManyRequests,
};

// When the fake's spent rate limits reset: 2100-01-01 00:00:00 UTC, in seconds since the epoch.
inline constexpr std::int64_t kFakeRateLimitReset = 4102444800;
inline constexpr int kFakeRetryAfterSeconds = 30;

class FakeForge {
 public:
  // Starts serving; throws when the namespace is missing (see unavailable_reason()).
  FakeForge();
  ~FakeForge();
  FakeForge(const FakeForge&) = delete;
  FakeForge& operator=(const FakeForge&) = delete;

  // Why a fake forge cannot run here (not inside the forge test namespace), or nullopt.
  static std::optional<std::string> unavailable_reason();

  // The token the host accepts (GitHub: "github.com" or the Enterprise host; GitLab: its host).
  void set_token(std::string_view host, std::string token);

  // GitHub.
  // Returns the repository's id.
  std::uint64_t add_github_repo(std::string_view host, std::string_view full_name,
                                std::vector<std::string> branches = {"main"});
  std::uint64_t github_repo_id(std::string_view host, std::string_view full_name) const;
  void add_github_branch(std::string_view host, std::string_view full_name, std::string branch);
  std::uint64_t add_pull_request(std::string_view host, std::string_view full_name,
                                 FakePullRequest pr);
  FakePullRequest pull_request(std::string_view host, std::string_view full_name,
                               std::uint64_t number) const;
  std::size_t pull_request_count(std::string_view host, std::string_view full_name) const;
  std::uint64_t add_issue_comment(std::string_view host, std::string_view full_name,
                                  std::uint64_t issue_number, std::string body);
  std::vector<FakeIssueComment> issue_comments(std::string_view host,
                                               std::string_view full_name) const;
  // Changes a pull request the fake holds.
  void edit_pull_request(std::string_view host, std::string_view full_name, std::uint64_t number,
                         const std::function<void(FakePullRequest&)>& edit);

  // GitLab. A project's id is fixed when it is added; GET /api/v4/projects/{id or encoded path}
  // answers the project with it, and a merge request from a fork names the fork's id as its
  // source_project_id. A merge request is created from a fork by a POST to the fork's
  // merge_requests with "target_project_id": it is stored in that target project. The target
  // branch is checked only in a project given branches (use_gitlab_branches_of).
  std::uint64_t add_gitlab_project(std::string_view host, std::string_view path);
  std::uint64_t gitlab_project_id(std::string_view host, std::string_view path) const;
  std::uint64_t add_merge_request(std::string_view host, std::string_view path,
                                  FakeMergeRequest mr);
  FakeMergeRequest merge_request(std::string_view host, std::string_view path,
                                 std::uint64_t iid) const;
  std::size_t merge_request_count(std::string_view host, std::string_view path) const;
  std::uint64_t add_note(std::string_view host, std::string_view path, std::uint64_t iid,
                         std::string body);
  std::vector<FakeNote> notes(std::string_view host, std::string_view path) const;
  // Changes a merge request the fake holds.
  void edit_merge_request(std::string_view host, std::string_view path, std::uint64_t iid,
                          const std::function<void(FakeMergeRequest&)>& edit);

  // From now on the listing of `project`'s change requests (GitHub pulls, GitLab merge requests)
  // also holds `other`'s change request `number` (iid), as `other` holds it, before its own when
  // it passes the listing's filters: a forge that lists another project's change request at this
  // project's address.
  void list_in(std::string_view host, std::string_view project, std::string_view other,
               std::uint64_t number);

  // A repository renamed or transferred to `new_full_name`: its id, pull requests and comments
  // stay. As GitHub answers, a request naming the old name is redirected to
  // /repositories/{id}/... (301 for a GET, 307 otherwise), GraphQL finds the repository under
  // its old name too, and every answer names it by the new one.
  void rename_github_repo(std::string_view host, std::string_view old_full_name,
                          std::string_view new_full_name);
  // The repository deleted and created again under its name: a new id, no pull requests or
  // comments, numbers from 1 again. Its branches stay.
  void recreate_github_repo(std::string_view host, std::string_view full_name);
  // A project moved to `new_path` (renamed or transferred): its id, merge requests and notes
  // stay. A request naming the old path is redirected (301 for a GET, 307 otherwise) to the same
  // request under the project's id (`redirect_by_id`) or its new path.
  void move_gitlab_project(std::string_view host, std::string_view old_path,
                           std::string_view new_path, bool redirect_by_id);
  // The project deleted and created again under its path: a new id (returned), no merge requests
  // or notes, iids from 1 again. Its branches stay.
  std::uint64_t recreate_gitlab_project(std::string_view host, std::string_view path);
  // From now on a request to `host` whose path (before "?", still encoded) is `from`, and whose
  // method is `method` unless that is empty, is answered with a redirect to the same request at
  // `to` (a path on the same host; the query is kept): 301 for a GET, 307 otherwise. Another
  // project answering in the place of the one asked for.
  void redirect(std::string_view host, std::string from, std::string to, std::string method = "");

  // Consulted first for every request (after it is recorded); a response it returns is sent
  // instead of the fake's own.
  using Interceptor = std::function<std::optional<FakeResponse>(const RecordedRequest&)>;
  void set_interceptor(Interceptor interceptor);

  // The `nth` request of `kind` from now on (counting from 1) gets `fault`; later ones are
  // answered normally. Faults run before the interceptor.
  void inject_fault(FakeRequestKind kind, std::size_t nth, FakeFault fault);
  // Runs `action` on the server's thread when the `nth` request of `kind` from now on has been
  // handled, before its answer is sent (for example to kill the client waiting for it).
  void on_request(FakeRequestKind kind, std::size_t nth, std::function<void()> action);

  // Takes the GitHub repository's branches from the bare Git repository at `git_dir`, read at
  // each request, instead of the list given to add_github_repo (which is then ignored).
  void use_branches_of(std::string_view host, std::string_view full_name,
                       std::filesystem::path git_dir);
  // The same for a GitLab project, whose branches are otherwise not checked: a merge request
  // into a branch the bare repository lacks is then refused.
  void use_gitlab_branches_of(std::string_view host, std::string_view path,
                              std::filesystem::path git_dir);

  std::vector<RecordedRequest> requests() const;
  // The requests received so far that ask for `kind`.
  std::size_t request_count(FakeRequestKind kind) const;
  void clear_requests();

  struct State;

 private:
  std::unique_ptr<State> state_;
  struct Server;
  std::unique_ptr<Server> server_;
};

// Writes an executable "gh" shell script into `dir`; put `dir` first on PATH to use it.
void write_fake_gh(const std::filesystem::path& dir, std::string_view script);

}  // namespace qv::testing

// Skips the test when the fake forge cannot run (outside the forge test namespace).
#define QV_REQUIRE_FAKE_FORGE()                                         \
  do {                                                                  \
    if (auto qv_why = ::qv::testing::FakeForge::unavailable_reason()) { \
      GTEST_SKIP() << *qv_why;                                          \
    }                                                                   \
  } while (false)
