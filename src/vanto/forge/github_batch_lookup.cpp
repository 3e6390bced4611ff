#include "vanto/forge/github_batch_lookup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv/core/string_escape.h"
#include "vanto/forge/json_reader.h"
#include "vanto/forge/url.h"

namespace vanto {

namespace {

using json = nlohmann::json;

constexpr std::string_view kPullRequestFields =
    "number title body state isDraft url headRefName baseRefName headRepository { nameWithOwner } "
    "baseRepository { nameWithOwner }";

std::optional<std::string> read_repo(const json& object, std::string_view key) {
  const json* repo = detail::optional_member(object, key);
  if (!repo) return std::nullopt;
  detail::expect_object(*repo, "a repository object");
  return detail::read_string(*repo, "nameWithOwner");
}

ChangeRequestState graphql_state(const std::string& state, bool is_draft) {
  if (state == "MERGED") return ChangeRequestState::Merged;
  if (state == "CLOSED") return ChangeRequestState::Closed;
  if (state == "OPEN" && is_draft) return ChangeRequestState::Draft;
  return ChangeRequestState::Open;
}

struct GraphQlResponse {
  std::optional<json> data;
  std::vector<std::string> errors;
};

GraphQlResponse read_response(const std::string& body) {
  json parsed = detail::parse_json(body);
  detail::expect_object(parsed, "a GraphQL response object");
  GraphQlResponse response;
  // Moved, not copied: it holds every pull request of the answer.
  if (auto data = parsed.find("data"); data != parsed.end() && !data->is_null()) {
    response.data = std::move(*data);
  }
  if (const json* errors = detail::optional_member(parsed, "errors")) {
    if (!errors->is_array()) {
      throw detail::JsonReadError(
          fmt::format("invalid type for field `errors`: expected a sequence, found {}",
                      detail::json_type_text(*errors)));
    }
    for (const json& error : *errors) {
      detail::expect_object(error, "a GraphQL error object");
      response.errors.push_back(detail::read_string(error, "message"));
    }
  }
  return response;
}

}  // namespace

std::vector<std::string> pull_request_selections(std::span<const std::uint64_t> numbers) {
  std::vector<std::string> selections;
  selections.reserve(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    selections.push_back(
        fmt::format("pr{}: pullRequest(number: {}) {{ {} }}", i, numbers[i], kPullRequestFields));
  }
  return selections;
}

std::string graphql_string_literal(std::string_view text) {
  return qv::quote_escaped(text, qv::EscapeStyle::Json);
}

std::string pull_requests_query(std::string_view owner, std::string_view name,
                                std::span<const std::uint64_t> numbers) {
  return fmt::format("query {{ repository(owner: {}, name: {}) {{ {} }} }}",
                     graphql_string_literal(owner), graphql_string_literal(name),
                     fmt::join(pull_request_selections(numbers), " "));
}

GraphQlPullRequest read_graphql_pull_request(const json& object) {
  detail::expect_object(object, "a pull request object");
  GraphQlPullRequest pr;
  pr.number = detail::read_u64(object, "number");
  pr.title = detail::read_string(object, "title");
  pr.body = detail::read_optional_string(object, "body");
  pr.state = detail::read_string(object, "state");
  pr.is_draft = detail::read_bool(object, "isDraft");
  pr.url = detail::read_string(object, "url");
  pr.head_ref_name = detail::read_string(object, "headRefName");
  pr.base_ref_name = detail::read_string(object, "baseRefName");
  pr.head_repository = read_repo(object, "headRepository");
  pr.base_repository = read_repo(object, "baseRepository");
  return pr;
}

GitHubPullRequest pull_request_from_graphql(const GraphQlPullRequest& pr, const std::string& host) {
  GitHubMeta meta;
  meta.number = pr.number;
  meta.source_branch = pr.head_ref_name;
  meta.target_branch = pr.base_ref_name;
  meta.source_repo = pr.head_repository.value_or("");
  meta.target_repo = pr.base_repository.value_or("");
  return GitHubPullRequest(std::move(meta), host, pr.title, pr.url, pr.body,
                           graphql_state(pr.state, pr.is_draft));
}

std::vector<ChangeRequestResult> GitHubForge::get_change_requests(
    std::span<const ForgeMeta* const> metas) const {
  std::vector<ChangeRequestResult> results;
  if (metas.empty()) return results;
  results.reserve(metas.size());

  std::vector<std::optional<std::string>> record_errors(metas.size());
  std::vector<std::optional<std::size_t>> slots(metas.size());
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; i < metas.size(); ++i) {
    if (const GitHubMeta* gh = as_github(*metas[i])) {
      slots[i] = numbers.size();
      numbers.push_back(gh->number);
    } else {
      record_errors[i] = GitHubForgeError::wrong_forge().message();
    }
  }

  // Every record without its own error gets `shared_error`.
  auto all_failed = [&](const std::string& shared_error) {
    for (std::size_t i = 0; i < metas.size(); ++i) {
      results.push_back(ChangeRequestResult::failure(record_errors[i].value_or(shared_error)));
    }
    return std::move(results);
  };
  if (numbers.empty()) return all_failed("not fetched");

  nlohmann::ordered_json request_body;
  request_body["query"] = pull_requests_query(owner_, repo_, numbers);
  std::string parse_error;
  if (!parse_url(graphql_url_, &parse_error)) {
    return all_failed(fmt::format("invalid GraphQL URL: {}", parse_error));
  }

  HttpResponse response;
  try {
    response = client_->post_absolute(graphql_url_, detail::dump_json(request_body));
  } catch (const qv::Error& e) {
    return all_failed(fmt::format("GraphQL request failed: {}", qv::format_error_chain(e, ": ")));
  }
  if (!response.success()) {
    return all_failed(fmt::format("GraphQL HTTP error: {}", http_status_text(response.status)));
  }
  GraphQlResponse answer;
  try {
    answer = read_response(response.body);
  } catch (const detail::JsonReadError& e) {
    return all_failed(fmt::format("failed to parse GraphQL response: {}", e.message()));
  }

  const json* repository = nullptr;
  if (answer.data && answer.data->is_object()) {
    auto it = answer.data->find("repository");
    if (it != answer.data->end() && it->is_object()) repository = &*it;
  }

  for (std::size_t i = 0; i < metas.size(); ++i) {
    if (record_errors[i]) {
      results.push_back(ChangeRequestResult::failure(*record_errors[i]));
      continue;
    }
    const std::uint64_t number = numbers[*slots[i]];
    const json* value = nullptr;
    if (repository) {
      auto it = repository->find(fmt::format("pr{}", *slots[i]));
      if (it != repository->end() && !it->is_null()) value = &*it;
    }
    if (value) {
      try {
        results.emplace_back(std::make_unique<GitHubPullRequest>(
            pull_request_from_graphql(read_graphql_pull_request(*value), host_)));
      } catch (const detail::JsonReadError& e) {
        results.push_back(ChangeRequestResult::failure(
            fmt::format("failed to parse PR #{}: {}", number, e.message())));
      }
      continue;
    }
    const std::string number_text = std::to_string(number);
    std::optional<std::string> explanation;
    for (const std::string& message : answer.errors) {
      if (message.find(number_text) != std::string::npos) {
        explanation = message;
        break;
      }
    }
    results.push_back(ChangeRequestResult::failure(
        explanation.value_or(fmt::format("PR #{} not found", number))));
  }
  return results;
}

}  // namespace vanto
