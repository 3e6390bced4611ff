/*
 * Looks up many pull requests with one GraphQL POST and gives back one result per record, in the
 * order of the input. GitHubForge::get_change_requests first sets aside the records it can answer
 * without asking, sends the remaining numbers, and then matches the answer to the records. The
 * alias "prN" joins the two halves: N is the position in the list of numbers sent, both when the
 * query is built and when the answer is read. A failure that concerns one record is stored in its
 * result, while one that concerns the whole request is thrown as a ForgeError.
 */
#include "vanto/forge/github_batch_lookup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "qv/core/string_escape.h"
#include "vanto/forge/forge_token.h"
#include "vanto/forge/json_reader.h"
#include "vanto/forge/rate_limit.h"
#include "vanto/forge/text.h"
#include "vanto/forge/url.h"

namespace vanto {

namespace {

using json = nlohmann::json;

// read_graphql_pull_request reads these same fields, so the two must change together: a required
// field that is read but not requested would make each pull request fail to parse.
constexpr std::string_view kPullRequestFields =
    "number title body state isDraft url headRefName baseRefName headRepository { nameWithOwner } "
    "baseRepository { nameWithOwner }";

// A repository that GitHub answers with null, as for a deleted fork, gives nullopt and does not
// count as a malformed answer.
std::optional<std::string> read_repo(const json& object, std::string_view key) {
  const json* repo = detail::optional_member(object, key);
  if (!repo) return std::nullopt;
  detail::expect_object(*repo, "a repository object");
  return detail::read_string(*repo, "nameWithOwner");
}

// The draft flag counts only for an open pull request: a closed draft is Closed, and an unknown
// state such as "QUEUED" is Open even when is_draft is true.
ChangeRequestState graphql_state(const std::string& state, bool is_draft) {
  if (state == kGraphQlMerged) return ChangeRequestState::Merged;
  if (state == kGraphQlClosed) return ChangeRequestState::Closed;
  if (state == kGraphQlOpen && is_draft) return ChangeRequestState::Draft;
  return ChangeRequestState::Open;
}

struct GraphQlError {
  std::string message;
  // Empty when neither "type" nor "extensions.code" holds a string.
  std::string type;
  // The alias of the pull request the error is about ("pr3"), when its path names one.
  std::optional<std::string> alias;
};

struct GraphQlResponse {
  // Unset when the answer has no "data" or a null one. It can be set together with errors, since
  // GraphQL allows partial answers.
  std::optional<json> data;
  std::vector<GraphQlError> errors;
};

// The message is required, so an error without one makes the whole answer unreadable. The type and
// the path are optional, and a value of an unexpected kind there is passed over.
GraphQlError read_error(const json& error) {
  detail::expect_object(error, "a GraphQL error object");
  GraphQlError out{.message = detail::read_string(error, "message")};
  if (const json* type = detail::optional_member(error, "type"); type && type->is_string()) {
    out.type = type->get<std::string>();
  } else if (const json* extensions = detail::optional_member(error, "extensions");
             extensions && extensions->is_object()) {
    if (const json* code = detail::optional_member(*extensions, "code"); code && code->is_string())
      out.type = code->get<std::string>();
  }
  // ["repository", "pr3"]: the path of an aliased pull request, as its data would be placed.
  if (const json* path = detail::optional_member(error, "path");
      path && path->is_array() && path->size() >= 2 && (*path)[0] == "repository" &&
      (*path)[1].is_string()) {
    // A longer path still counts: ["repository", "pr3", "title"] gives "pr3". The path
    // ["repository"] is too short, so that error stays without an alias and is treated as general.
    out.alias = (*path)[1].get<std::string>();
  }
  return out;
}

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
    for (const json& error : *errors) response.errors.push_back(read_error(error));
  }
  return response;
}

// "message (TYPE)", or the message alone when the error has no type.
std::string error_line(const GraphQlError& error) {
  // Message and type both come from the server, so they are joined first and then pass through
  // terminal_text together.
  return terminal_text(error.type.empty() ? error.message
                                          : fmt::format("{} ({})", error.message, error.type));
}

// The whole lookup failed on `errors`: one line per error, and what the answer's headers say of
// a spent rate limit.
ForgeError query_failed(const std::vector<const GraphQlError*>& errors,
                        const HttpResponse& response) {
  std::string lines;
  for (const GraphQlError* error : errors) {
    if (!lines.empty()) lines += '\n';
    lines += error_line(*error);
  }
  return ForgeError("GraphQL query failed", error_with_rate_limit(std::move(lines), response));
}

}  // namespace

// The alias uses the position because a number may occur twice: {7, 9, 7} gives pr0, pr1 and pr2.
// Without aliases, several pullRequest fields with different arguments would clash in one
// selection. Doubled braces are fmt's way to write a literal one.
std::vector<std::string> pull_request_selections(std::span<const std::uint64_t> numbers) {
  std::vector<std::string> selections;
  selections.reserve(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    selections.push_back(
        fmt::format("pr{}: pullRequest(number: {}) {{ {} }}", i, numbers[i], kPullRequestFields));
  }
  return selections;
}

// JSON escaping fits because GraphQL string literals use the same escapes. The quotes around the
// text are part of the result.
std::string graphql_string_literal(std::string_view text) {
  return qv::quote_escaped(text, qv::EscapeStyle::Json);
}

std::string pull_requests_query(std::string_view owner, std::string_view name,
                                std::span<const std::uint64_t> numbers) {
  return fmt::format("query {{ repository(owner: {}, name: {}) {{ {} }} }}",
                     graphql_string_literal(owner), graphql_string_literal(name),
                     fmt::join(pull_request_selections(numbers), " "));
}

// The query is escaped a second time here, as a JSON string: a quote in the owner is \" in the
// query and \\\" in the body.
std::string pull_requests_request_body(std::string_view owner, std::string_view name,
                                       std::span<const std::uint64_t> numbers) {
  nlohmann::ordered_json body;
  body["query"] = pull_requests_query(owner, name, numbers);
  return detail::dump_json(body);
}

// Fields are read in this order and the first bad one ends the reading, so {"number":12} is
// reported as missing `title`.
GraphQlPullRequest read_graphql_pull_request(const json& object) {
  detail::expect_object(object, "a pull request object");
  GraphQlPullRequest pr;
  pr.number = detail::read_u64(object, "number");
  pr.title = detail::read_string(object, "title");
  pr.body = detail::read_optional_string(object, "body");
  pr.state = detail::read_string(object, "state");
  pr.is_draft = detail::read_bool(object, "isDraft");
  pr.url = detail::read_string(object, "url");
  // A null branch name becomes an empty string, unlike title, state and url, which must be
  // strings.
  pr.head_ref_name = detail::read_nullable_string(object, "headRefName").value_or("");
  pr.base_ref_name = detail::read_nullable_string(object, "baseRefName").value_or("");
  pr.head_repository = read_repo(object, "headRepository");
  pr.base_repository = read_repo(object, "baseRepository");
  return pr;
}

// GitHub's head is the source and its base is the target. A repository that was null becomes an
// empty name in the metadata.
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

// The result at index i answers metas[i]. The pointers in `metas` are dereferenced unchecked, so
// they must not be null.
std::vector<ChangeRequestResult> GitHubForge::get_change_requests(
    std::span<const ForgeMeta* const> metas) const {
  std::vector<ChangeRequestResult> results;
  if (metas.empty()) return results;
  results.reserve(metas.size());

  // Per record: the error it is answered with without asking, or its position in `numbers`.
  std::vector<std::exception_ptr> record_errors(metas.size());
  // Meaningful only where record_errors holds nothing. For a GitLab record followed by numbers 7,
  // 9 and 7, `numbers` is {7, 9, 7} and `slots` is {0, 0, 1, 2}; the first 0 is unused.
  std::vector<std::size_t> slots(metas.size());
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const GitHubMeta* gh = as_github(*metas[i]);
    if (!gh) {
      record_errors[i] = std::make_exception_ptr(GitHubForgeError::wrong_forge());
    } else if (gh->number > kMaxGraphQlInt) {
      // Asked for, it would fail the whole query; GitHub has no such number.
      record_errors[i] = std::make_exception_ptr(ForgeError::not_found(fmt::format(
          "PR #{} not found: GitHub numbers pull requests up to {}", gh->number, kMaxGraphQlInt)));
    } else {
      slots[i] = numbers.size();
      numbers.push_back(gh->number);
    }
  }

  std::optional<HttpResponse> response;
  // With nothing to ask, `response` stays empty and no request is sent. The checks on the answer
  // are then skipped, and the last loop finds a stored error for each record.
  if (!numbers.empty()) {
    std::string parse_error;
    // Checked before sending so that a bad address gets its own message. The parsed value itself
    // is not kept.
    if (!parse_url(graphql_url_, &parse_error)) {
      throw ForgeError(fmt::format("invalid GraphQL URL: {}", parse_error));
    }
    try {
      response =
          client_->post_absolute(graphql_url_, pull_requests_request_body(owner_, repo_, numbers));
    } catch (const qv::Error& e) {
      // The message goes into the new text and the original cause is handed on, so the chain of
      // errors stays readable.
      throw ForgeError(fmt::format("GraphQL request failed: {}", e.message()), e.cause_exception());
    }
    // Handled ahead of the other failures because its message names where the token came from.
    if (response->status == 401) {
      throw ForgeError(refused_token_message("GitHub", client_->token_source()),
                       github_answer_explanation(*response));
    }
    if (!response->success()) {
      throw ForgeError(fmt::format("GraphQL HTTP error: {}", http_status_text(response->status)),
                       github_answer_explanation(*response));
    }
  }
  GraphQlResponse answer;
  if (response) {
    try {
      answer = read_response(response->body);
    } catch (const detail::JsonReadError& e) {
      throw ForgeError(fmt::format("failed to parse GraphQL response: {}", e.message()));
    }
  }

  // Points into `answer.data`, as the error pointers below point into `answer.errors`. `answer`
  // must therefore stay unchanged until the results are built.
  const json* repository = nullptr;
  if (answer.data && answer.data->is_object()) {
    auto it = answer.data->find("repository");
    if (it != answer.data->end() && it->is_object()) repository = &*it;
  }
  // These do not fail the lookup by themselves. They are thrown from the loop below if a record
  // has neither data nor an error of its own, and the results gathered so far are then dropped.
  std::vector<const GraphQlError*> general_errors;
  for (const GraphQlError& error : answer.errors) {
    if (!error.alias) general_errors.push_back(&error);
  }
  if (response && !repository) {
    if (answer.errors.empty()) {
      throw ForgeError("failed to parse GraphQL response: it holds no repository and no errors");
    }
    // Without a repository no record can be answered, so errors that name an alias are reported
    // here too.
    std::vector<const GraphQlError*> all;
    for (const GraphQlError& error : answer.errors) all.push_back(&error);
    throw query_failed(all, *response);
  }

  for (std::size_t i = 0; i < metas.size(); ++i) {
    if (record_errors[i]) {
      results.emplace_back(record_errors[i]);
      continue;
    }
    const std::uint64_t number = numbers[slots[i]];
    // Must match the alias format of pull_request_selections, or the answers would not be found.
    const std::string alias = fmt::format("pr{}", slots[i]);
    auto it = repository->find(alias);
    if (it != repository->end() && !it->is_null()) {
      // Declared outside the try so that parsing and the ownership check can fail differently: a
      // parse failure becomes a message with the number asked for, while a ForgeError is stored as
      // it was thrown.
      std::optional<GitHubPullRequest> pr;
      try {
        pr = pull_request_from_graphql(read_graphql_pull_request(*it), host_);
      } catch (const detail::JsonReadError& e) {
        results.push_back(ChangeRequestResult::failure(
            fmt::format("failed to parse PR #{}: {}", number, e.message())));
        continue;
      }
      try {
        results.emplace_back(std::make_unique<GitHubPullRequest>(own_pull_request(std::move(*pr))));
      } catch (const ForgeError&) {
        // Another repository's pull request, or what the repository is called now could not be
        // learnt: the answer cannot be told ours.
        results.emplace_back(std::current_exception());
      }
      continue;
    }
    // The first error for this alias wins. An error without an alias cannot match, because an
    // empty optional is unequal to any string.
    const auto about = std::find_if(answer.errors.begin(), answer.errors.end(),
                                    [&](const GraphQlError& e) { return e.alias == alias; });
    if (about != answer.errors.end()) {
      if (about->type == "NOT_FOUND") {
        // GitHub's own words, unchanged: they name the number.
        results.emplace_back(
            std::make_exception_ptr(ForgeError::not_found(terminal_text(about->message))));
      } else {
        results.emplace_back(std::make_exception_ptr(ForgeError(error_line(*about))));
      }
      continue;
    }
    // Left without an answer or a word about it: what GitHub said generally is why.
    if (!general_errors.empty()) throw query_failed(general_errors, *response);
    // GitHub gave null or nothing for this alias and reported no error at all that could explain
    // it, so the number is taken as unknown.
    results.emplace_back(
        std::make_exception_ptr(ForgeError::not_found(fmt::format("PR #{} not found", number))));
  }
  return results;
}

}  // namespace vanto
