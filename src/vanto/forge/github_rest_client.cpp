#include "vanto/forge/github_rest_client.h"

#include <fmt/format.h>

#include <set>

#include "vanto/forge/json_reader.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

using json = nlohmann::json;

// Splits at `sep` outside angle brackets and double quotes.
std::vector<std::string_view> split_outside(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  bool in_angle = false;
  bool in_quote = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
    } else if (in_angle) {
      if (c == '>') in_angle = false;
    } else if (c == '"') {
      in_quote = true;
    } else if (c == '<') {
      in_angle = true;
    } else if (c == sep) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool rel_has_next(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // A rel value is a blank-separated list of relation types.
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(' ', pos);
    if (end == std::string_view::npos) end = value.size();
    if (detail::equals_ascii_ignoring_case(value.substr(pos, end - pos), "next")) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> link_next_url(std::string_view link_header) {
  for (std::string_view link : split_outside(link_header, ',')) {
    link = detail::trim_http_space(link);
    if (link.empty() || link.front() != '<') continue;
    const auto close = link.find('>');
    if (close == std::string_view::npos) continue;
    const std::string_view target = link.substr(1, close - 1);
    for (std::string_view param : split_outside(link.substr(close + 1), ';')) {
      param = detail::trim_http_space(param);
      const auto eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = detail::trim_http_space(param.substr(0, eq));
      if (detail::equals_ascii_ignoring_case(name, "rel") &&
          rel_has_next(detail::trim_http_space(param.substr(eq + 1)))) {
        return std::string(target);
      }
    }
  }
  return std::nullopt;
}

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
      text += entry.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return text;
}

GitHubRestError github_decode_error(std::string_view method, std::string_view url,
                                    std::exception_ptr cause) {
  return GitHubRestError(
      fmt::format("failed to decode the response of {} {}", method, url_without_query(url)),
      std::move(cause));
}

GitHubRestClient::GitHubRestClient(std::string api_base, std::string token)
    : api_base_(std::move(api_base)), token_(std::move(token)) {
  while (!api_base_.empty() && api_base_.back() == '/') api_base_.pop_back();
  std::string error;
  auto parsed = parse_url(api_base_, &error);
  if (!parsed) {
    throw GitHubRestError(fmt::format("invalid GitHub API base URL: {}", api_base_),
                          qv::Error(error));
  }
  if (parsed->scheme != "https") {
    throw GitHubRestError(fmt::format("GitHub API base URL is not https: {}", api_base_));
  }
  origin_ = parsed->origin();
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
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *json_body;
  }
  return request;
}

void GitHubRestClient::check_origin(const std::string& url) const {
  auto target = parse_url(url);
  if (!target || target->origin() != origin_) {
    throw GitHubRestError(
        fmt::format("refusing to send the GitHub token to {}", url_without_query(url)));
  }
}

GitHubRestError GitHubRestError::response(long status, std::string explanation) {
  GitHubRestError error("GitHub", qv::Error(std::move(explanation)));
  error.status_ = status;
  return error;
}

HttpResponse GitHubRestClient::exchange(const HttpRequest& request) const {
  check_origin(request.url);
  HttpResponse response;
  try {
    response = http_.send(request);
  } catch (const HttpError& e) {
    throw GitHubRestError(e.message(), e.cause_exception());
  }
  if (!response.success()) {
    std::string explanation;
    try {
      json body = detail::parse_json(response.body);
      if (body.is_object() && body.contains("message")) explanation = github_error_text(body);
    } catch (const detail::JsonReadError&) {
    }
    if (explanation.empty()) explanation = "HTTP " + http_status_text(response.status);
    throw GitHubRestError::response(response.status, std::move(explanation));
  }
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
  std::string url = api_base_ + std::string(path);
  if (!query.empty()) url += "?" + encode_query(query);
  return url;
}

json GitHubRestClient::request(std::string_view method, std::string_view path,
                               const QueryParams& query,
                               const std::optional<std::string>& json_body) const {
  HttpRequest req = make_request(method, api_url(path, query), json_body);
  return decode(exchange(req), req);
}

std::vector<json> GitHubRestClient::get_all_pages(std::string_view path,
                                                  const QueryParams& query) const {
  std::vector<json> items;
  // A server whose next-page links go round in a circle would otherwise be asked forever.
  std::set<std::string> fetched;
  std::optional<std::string> next = api_url(path, query);
  while (next) {
    if (!fetched.insert(*next).second) {
      throw GitHubRestError(fmt::format("the next-page link leads back to a page already read: {}",
                                        url_without_query(*next)));
    }
    HttpRequest req = make_request("GET", std::move(*next), std::nullopt);
    HttpResponse response = exchange(req);
    json page = decode(response, req);
    if (!page.is_array()) {
      throw github_decode_error(
          "GET", req.url,
          std::make_exception_ptr(detail::JsonReadError(fmt::format(
              "invalid type: expected a sequence, found {}", detail::json_type_text(page)))));
    }
    for (json& item : page) items.push_back(std::move(item));
    next.reset();
    if (auto link = response.header("Link")) next = link_next_url(*link);
  }
  return items;
}

HttpResponse GitHubRestClient::post_absolute(std::string_view url,
                                             const std::string& json_body) const {
  HttpRequest req = make_request("POST", std::string(url), json_body);
  check_origin(req.url);
  return http_.send(req);
}

}  // namespace vanto
