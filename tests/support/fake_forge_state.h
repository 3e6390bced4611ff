// The fake forge's data and the handlers of its two forges (internal to the fake).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_forge.h"

namespace qv::testing {

inline constexpr const char* kFakeTimestamp = "2024-01-02T03:04:05Z";

struct FakeGitHubRepo {
  std::uint64_t id = 0;
  std::string full_name;
  std::set<std::string> branches;
  // When set, the branches are the heads of this bare repository instead.
  std::optional<std::filesystem::path> branch_source;
  std::map<std::uint64_t, FakePullRequest> pulls;
  std::map<std::uint64_t, FakeIssueComment> comments;
  std::uint64_t next_number = 1;
};

struct FakeGitLabProject {
  std::uint64_t id = 0;
  std::string path;
  // When set, the project's branches are the heads of this bare repository, and a merge request
  // into a branch it lacks is refused; without it no branch is checked.
  std::optional<std::filesystem::path> branch_source;
  std::map<std::uint64_t, FakeMergeRequest> merge_requests;
  std::map<std::uint64_t, FakeNote> notes;
  std::uint64_t next_iid = 1;
};

struct FakeForge::State {
  mutable std::mutex mutex;
  // Keyed by host name in lower case, like the two maps below.
  std::map<std::string, std::string> tokens;
  // Web host to repositories keyed by full name.
  std::map<std::string, std::map<std::string, FakeGitHubRepo>> github;
  // Host to projects keyed by path.
  std::map<std::string, std::map<std::string, FakeGitLabProject>> gitlab;
  std::uint64_t next_id = 1001;
  // Web host to the old names of renamed GitHub repositories (lower case) and their ids.
  std::map<std::string, std::map<std::string, std::uint64_t>> github_renamed;
  // Host to the old paths of moved GitLab projects (lower case): the project's id, and whether a
  // request naming the old path is redirected to the id (else to the new path).
  struct Moved {
    std::uint64_t id = 0;
    bool by_id = false;
  };
  std::map<std::string, std::map<std::string, Moved>> gitlab_moved;
  struct Redirect {
    std::string host;  // lower case
    std::string from;
    std::string to;
    std::string method;  // empty: any
  };
  std::vector<Redirect> redirects;
  struct Listed {
    std::string host;  // lower case
    std::string project;
    std::string other;
    std::uint64_t number = 0;
  };
  std::vector<Listed> listed;
  std::vector<RecordedRequest> requests;
  Interceptor interceptor;
  struct Trigger {
    FakeRequestKind kind;
    // Requests of the kind still to come before this one fires.
    std::size_t remaining;
    std::optional<FakeFault> fault;
    std::function<void()> action;
  };
  std::vector<Trigger> triggers;
};

namespace fake {

using ordered_json = nlohmann::ordered_json;

FakeResponse json_response(int status, const ordered_json& body);

// Percent-decodes (and, for forms, turns "+" into a blank).
std::string percent_decode(std::string_view text, bool form);

// The redirect a forge answers a request with: 301 for a GET, 307 (which repeats the request with
// its body) for any other method; `location` is followed by the request's query.
FakeResponse redirect_response(const RecordedRequest& request, const std::string& location);

// Host names and repository paths are compared without regard to ASCII case, as the services do.
std::string lower_ascii(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);

// A decimal number with nothing around it (path segments, query values), or nullopt.
std::optional<std::uint64_t> to_number(std::string_view text);

// Splits a raw path into decoded segments ("/a/b%2Fc" gives "a", "b/c").
std::vector<std::string> path_segments(std::string_view raw_path);

// "k=v&..." form-decoded, in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

std::string form_encode(std::string_view text);

// `params` form-encoded with "page" set to `page`: in its place when present, else at the end.
std::string query_with_page(const std::vector<std::pair<std::string, std::string>>& params,
                            std::uint64_t page);

enum class PageHeaders { GitHub, GitLab };

// The page of `items` that the request's "page" and "per_page" (default `default_per_page`, at
// most 100) ask for, with a "Link" header whose targets are `link_base` + "?" + the query with
// its page (and, for GitLab, X-Page, X-Per-Page, X-Total, X-Total-Pages, X-Next-Page and
// X-Prev-Page).
FakeResponse paged_response(const std::vector<ordered_json>& items,
                            const std::vector<std::pair<std::string, std::string>>& params,
                            std::uint64_t default_per_page, const std::string& link_base,
                            PageHeaders headers);

// Whether the repository has the branch (its own list or its bare repository's heads).
bool has_branch(const FakeGitHubRepo& repo, const std::string& branch);
// Whether the bare repository at `git_dir` has the branch.
bool bare_repo_has_branch(const std::filesystem::path& git_dir, const std::string& branch);

// The change requests of other projects (their project, their number) the listing of `project`
// on `host` holds too (FakeForge::list_in), in the order they were added.
std::vector<std::pair<std::string, std::uint64_t>> listed_in(const FakeForge::State& state,
                                                             const std::string& host,
                                                             const std::string& project);

// Called with the state locked. `path` is the raw path below the API prefix.
FakeResponse handle_github_rest(FakeForge::State& state, const std::string& web_host,
                                const std::string& api_base, const RecordedRequest& request,
                                std::string_view path);
FakeResponse handle_github_graphql(FakeForge::State& state, const std::string& web_host,
                                   const RecordedRequest& request);
FakeResponse handle_gitlab(FakeForge::State& state, const std::string& host,
                           const RecordedRequest& request);

}  // namespace fake
}  // namespace qv::testing
