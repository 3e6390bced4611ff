// The GitHub batch status lookup: the states of many pull requests in one GraphQL query, one
// aliased pullRequest field per record ("pr0", "pr1", ... by position, not by number) inside one
// repository field of the forge's own repository.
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

// `text` as a GraphQL string literal, quotes included. Owner and repository names come from
// remote URLs, so they are escaped, never pasted.
std::string graphql_string_literal(std::string_view text);

// Reads a GraphQL pull-request object. Throws detail::JsonReadError.
GraphQlPullRequest read_graphql_pull_request(const nlohmann::json& object);

GitHubPullRequest pull_request_from_graphql(const GraphQlPullRequest& pr, const std::string& host);

}  // namespace vanto
