/*
 * Sends requests to GitHub under one https base with a bearer token and turns failures into
 * GitHubRestError. A REST call gets its URL from api_url and its headers from make_request, then
 * passes through exchange, which checks the origin, sends and rejects a non-success status, and
 * through decode, which parses the body. get_all_pages repeats that path along the next-page
 * links, while post_absolute stops after the origin check and hands back the raw answer. The
 * origin of the base is parsed once, on first use, and shared by later calls.
 */
#include "vanto/forge/github_rest_client.h"

#include <fmt/format.h>

#include <mutex>

#include "vanto/forge/forge_token.h"
#include "vanto/forge/json_reader.h"
#include "vanto/forge/rate_limit.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

using json = nlohmann::json;

}  // namespace

// A member of an unexpected type is skipped, not reported, so the text may come back empty.
// body_explanation passes that on, and its callers then fall back to other wording.
std::string github_error_text(const json& body) {
  std::string text;
  if (const json* message = detail::optional_member(body, "message");
      message && message->is_string()) {
    text = message->get<std::string>();
  }
  if (const json* doc = detail::optional_member(body, "documentation_url");
      doc && doc->is_string()) {
    text += "\nDocumentation URL: ";
    text += doc->get<std::string>();
  }
  if (const json* errors = detail::optional_member(body, "errors");
      errors && errors->is_array() && !errors->empty()) {
    text += "\nErrors:";
    for (const json& entry : *errors) {
      text += "\n- ";
      // Indent -1 keeps an entry on one line. The replace handler matters: by default dump throws
      // on invalid UTF-8, which would lose the error being described.
      text += entry.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return text;
}

GitHubRestError github_decode_error(std::string_view method, std::string_view url,
                                    std::exception_ptr cause) {
  return GitHubRestError(
      fmt::format("failed to decode the response of {} {}", method, shown_url(url)),
      std::move(cause));
}

// Held through a pointer, so the const origin() can still fill it. The value is written inside
// call_once and only read afterwards, which is what makes concurrent first requests work.
struct GitHubRestClient::Origin {
  std::once_flag once;
  std::string value;
};

GitHubRestClient::GitHubRestClient(std::string api_base, std::string token,
                                   std::string token_source)
    : api_base_(std::move(api_base)),
      token_(std::move(token)),
      token_source_(std::move(token_source)),
      origin_(std::make_unique<Origin>()) {
  while (!api_base_.empty() && api_base_.back() == '/') api_base_.pop_back();
  if (!detail::lower_ascii(api_base_.substr(0, 8)).starts_with("https://")) {
    throw GitHubRestError(fmt::format("GitHub API base URL is not https: {}", api_base_));
  }
}

// Defined here because unique_ptr<Origin> needs the complete type to delete it, and the header
// only declares Origin.
GitHubRestClient::~GitHubRestClient() = default;

const std::string& GitHubRestClient::origin() const {
  // A throw leaves the flag unset: the next request reads the base again and fails the same way.
  std::call_once(origin_->once, [this] {
    std::string error;
    auto parsed = parse_url(api_base_, &error);
    if (!parsed) {
      throw GitHubRestError(fmt::format("invalid GitHub API base URL: {}", api_base_),
                            qv::Error(error));
    }
    // The scheme is https: the constructor took no other base.
    origin_->value = parsed->origin();
  });
  return origin_->value;
}

HttpRequest GitHubRestClient::make_request(std::string_view method, std::string url,
                                           const std::optional<std::string>& json_body) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.headers = {
      {"Accept", "application/vnd.github+json"},
      {"Authorization", "Bearer " + token_},
      {"X-GitHub-Api-Version", "2022-11-28"},
  };
  // An empty string is still a body and gets the Content-Type header; only nullopt leaves both
  // out.
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *json_body;
  }
  return request;
}

// Compares whole origins, not text prefixes, so a host that merely begins like the base's does not
// pass. A URL that fails to parse is refused as well.
void GitHubRestClient::check_origin(const std::string& url) const {
  const std::string& allowed = origin();
  auto target = parse_url(url);
  if (!target || target->origin() != allowed) {
    throw GitHubRestError(fmt::format("refusing to send the GitHub token to {}", shown_url(url)));
  }
}

namespace {

// Returns "" when the body is not JSON, is not an object or has no "message". An HTML error page
// is such a case, so the read error is swallowed and the caller picks the fallback.
std::string body_explanation(const HttpResponse& answer) {
  try {
    json body = detail::parse_json(answer.body);
    if (body.is_object() && body.contains("message")) return github_error_text(body);
  } catch (const detail::JsonReadError&) {
  }
  return "";
}

}  // namespace

std::exception_ptr github_answer_explanation(const HttpResponse& answer) {
  std::string explanation = body_explanation(answer);
  // The redirect note is used only when the body explains nothing. Unlike
  // GitHubRestError::response, there is no fallback to the status, which is why nullptr can come
  // back.
  if (explanation.empty()) explanation = redirect_note(answer).value_or("");
  if (!explanation.empty()) return error_with_rate_limit(terminal_text(explanation), answer);
  if (auto advice = rate_limit_advice(answer)) return std::make_exception_ptr(qv::Error(*advice));
  return nullptr;
}

GitHubRestError GitHubRestError::response(const HttpResponse& answer,
                                          std::string_view token_source) {
  std::string explanation = body_explanation(answer);
  if (explanation.empty()) {
    explanation = "HTTP " + http_status_text(answer.status);
    if (auto note = redirect_note(answer)) explanation += ", " + *note;
  }
  // A 401 is about the token alone, and the user has to know which one to renew.
  GitHubRestError error(
      answer.status == 401 ? refused_token_message("GitHub", token_source) : "GitHub",
      error_with_rate_limit(terminal_text(explanation), answer));
  error.status_ = answer.status;
  return error;
}

HttpResponse GitHubRestClient::exchange(const HttpRequest& request) const {
  // The request already holds the token in its headers, so this has to come before the send.
  // Next-page links from get_all_pages are checked here too.
  check_origin(request.url);
  HttpResponse response;
  try {
    response = http_.send(request);
  } catch (const HttpError& e) {
    throw GitHubRestError(e.message(), e.cause_exception());
  }
  if (!response.success()) throw GitHubRestError::response(response, token_source_);
  return response;
}

json GitHubRestClient::decode(const HttpResponse& response, const HttpRequest& request) const {
  try {
    return detail::parse_json(response.body);
  } catch (const detail::JsonReadError&) {
    throw github_decode_error(request.method, request.url, std::current_exception());
  }
}

std::string GitHubRestClient::api_url(std::string_view path, const QueryParams& query) const {
  // Plain concatenation: the base has lost its trailing slash, so `path` must bring its own
  // leading one and be encoded already.
  std::string url = api_base_ + std::string(path);
  if (!query.empty()) url += "?" + encode_query(query);
  return url;
}

json GitHubRestClient::request(std::string_view method, std::string_view path,
                               const QueryParams& query,
                               const std::optional<std::string>& json_body, std::string* final_url,
                               const RedirectCheck& redirect_check) const {
  HttpRequest req = make_request(method, api_url(path, query), json_body);
  req.redirect_check = redirect_check;
  HttpResponse response = exchange(req);
  // Set once the status is a success but before decoding, so the caller has the URL even when
  // decode throws.
  if (final_url) *final_url = response.url;
  return decode(response, req);
}

std::vector<json> GitHubRestClient::get_all_pages(std::string_view path, const QueryParams& query,
                                                  const PageCheck& check_page) const {
  std::vector<json> items;
  std::optional<std::string> next = api_url(path, query);
  PageTrail trail(*next);
  while (next) {
    // Asked before the request is sent, so a link back to a page already read ends in an error
    // instead of a loop.
    if (auto refusal = trail.refusal(*next)) throw GitHubRestError(std::move(*refusal));
    HttpRequest req = make_request("GET", std::move(*next), std::nullopt);
    HttpResponse response = exchange(req);
    json page = decode(response, req);
    // Ranging over a JSON object would yield its member values, so an object answer would
    // otherwise be taken for list items.
    if (!page.is_array()) {
      throw github_decode_error(
          "GET", req.url,
          std::make_exception_ptr(detail::JsonReadError(fmt::format(
              "invalid type: expected a sequence, found {}", detail::json_type_text(page)))));
    }
    // Must run before the next line, which moves the elements out of the page and leaves nothing
    // to inspect.
    if (check_page) check_page(response, page);
    for (json& item : page) items.push_back(std::move(item));
    // The optional still counts as set after its string was moved out. Without the reset, an
    // answer with no Link header would keep the loop going.
    next.reset();
    if (auto link = response.header("Link")) next = link_next_url(*link);
  }
  return items;
}

HttpResponse GitHubRestClient::post_absolute(std::string_view url,
                                             const std::string& json_body) const {
  HttpRequest req = make_request("POST", std::string(url), json_body);
  // This path bypasses exchange, because the caller wants error statuses back as answers, so the
  // origin check has to be made here.
  check_origin(req.url);
  return http_.send(req);
}

}  // namespace vanto
