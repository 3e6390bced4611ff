// The GitHub batch status lookup: the states of many pull requests in one GraphQL query, one
// aliased pullRequest field per record ("pr0", "pr1", ... by position, not by number) inside one
// repository field of the forge's own repository.
//
// GitHub answers a GraphQL query with HTTP 200 also when it fails: an answer's "errors" whose
// "path" names one alias are about that pull request (NOT_FOUND: it does not exist); any other
// error (RATE_LIMITED, a repository that cannot be read, a query GitHub refuses) fails the whole
// lookup when it leaves a pull request without an answer.
//
// Threading: pure functions; GitHubForge::get_change_requests sends one request.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanto/forge/github_forge.h"

namespace vanto {

struct GraphQlPullRequest {
  std::uint64_t number = 0;
  std::string title;
  std::optional<std::string> body;
  std::string state;
  bool is_draft = false;
  std::string url;
  // Empty when GitHub answered null.
  std::string head_ref_name;
  std::string base_ref_name;
  // nameWithOwner of the repositories; absent when GitHub answered null (a deleted fork).
  std::optional<std::string> head_repository;
  std::optional<std::string> base_repository;
};

// One "prI: pullRequest(number: N) { ... }" selection per number, in order.
std::vector<std::string> pull_request_selections(std::span<const std::uint64_t> numbers);

// The whole query text for `numbers` in repository owner/name.
std::string pull_requests_query(std::string_view owner, std::string_view name,
                                std::span<const std::uint64_t> numbers);

// The JSON body of the request that asks for `numbers`: {"query": pull_requests_query(...)}.
std::string pull_requests_request_body(std::string_view owner, std::string_view name,
                                       std::span<const std::uint64_t> numbers);

// The largest pull-request number GitHub's GraphQL API takes (its Int is 32 bits).
inline constexpr std::uint64_t kMaxGraphQlInt = 2147483647;

// The values of the PullRequestState enum the lookup tells apart; any other reads as open.
inline constexpr std::string_view kGraphQlMerged = "MERGED";
inline constexpr std::string_view kGraphQlClosed = "CLOSED";
inline constexpr std::string_view kGraphQlOpen = "OPEN";

// `text` as a GraphQL string literal, quotes included. Owner and repository names come from
// remote URLs, so they are escaped, never pasted.
std::string graphql_string_literal(std::string_view text);

// Reads a GraphQL pull-request object. Throws detail::JsonReadError.
GraphQlPullRequest read_graphql_pull_request(const nlohmann::json& object);

GitHubPullRequest pull_request_from_graphql(const GraphQlPullRequest& pr, const std::string& host);

}  // namespace vanto
