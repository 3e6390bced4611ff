// The GitHub REST client: JSON requests under an API base with a token, error responses turned
// into errors, and listing through the next-page links.
//
// Every request carries "Authorization: Bearer <token>", "X-GitHub-Api-Version: 2022-11-28",
// "Accept: application/vnd.github+json" and, with a body, "Content-Type: application/json". The
// token goes to the API base's origin only: a next-page link or GraphQL address elsewhere is
// refused.
//
// Making a client sends nothing and loads no HTTP library: a command that has nothing to ask
// (stack log without a tracked change request) pays nothing for it. The API base is read whole
// when the first request is made.
//
// Threading: const operations, safe from any number of threads.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "vanto/forge/http_client.h"
#include "vanto/forge/url.h"

namespace vanto {

// A failed REST exchange. For an error response the message is "GitHub" and the cause holds
// GitHub's explanation (caused in turn by what the answer says of a spent rate limit); other
// failures carry their own message.
class GitHubRestError : public qv::Error {
 public:
  using Error::Error;
  // The error of an answer whose status is not a success: "GitHub" (for HTTP 401, "GitHub refused
  // the token from {token_source}"), caused by GitHub's explanation from the body (or the status
  // when the body has none), caused by the rate-limit advice of its headers when there is one.
  static GitHubRestError response(const HttpResponse& answer, std::string_view token_source);

  // The HTTP status of an error response; 0 for other failures.
  long status() const { return status_; }

 private:
  long status_ = 0;
};

inline constexpr std::string_view kGitHubPublicApiBase = "https://api.github.com";
inline constexpr std::string_view kGitHubPublicGraphQlUrl = "https://api.github.com/graphql";

class GitHubRestClient {
 public:
  // `token_source` says where the token came from (forge_token.h), for the error of a refused
  // token. Throws GitHubRestError when `api_base` is not an https URL.
  GitHubRestClient(std::string api_base, std::string token, std::string token_source);
  ~GitHubRestClient();

  const std::string& api_base() const { return api_base_; }
  const std::string& token_source() const { return token_source_; }

  // Sends a request to the API base followed by `path` (with `query`, when not empty) and decodes
  // the answer as JSON. With `final_url`, where the answer came from (after redirects) is kept
  // there; with `redirect_check`, a redirect is followed only where it allows (http_client.h).
  // Throws GitHubRestError.
  nlohmann::json request(std::string_view method, std::string_view path, const QueryParams& query,
                         const std::optional<std::string>& json_body,
                         std::string* final_url = nullptr,
                         const RedirectCheck& redirect_check = nullptr) const;

  // Called with each page's answer (its `url` is where it came from, after redirects) and its
  // elements before they are taken; throws GitHubRestError when the page is not of the list asked
  // for.
  using PageCheck = std::function<void(const HttpResponse& answer, const nlohmann::json& page)>;

  // GETs `path` and every page its next-page links name; returns the elements of all pages in
  // order. Throws GitHubRestError on any page, when a link names a page already read, past
  // kMaxListPages pages, and when `check_page` refuses a page.
  std::vector<nlohmann::json> get_all_pages(std::string_view path, const QueryParams& query,
                                            const PageCheck& check_page = nullptr) const;

  // POSTs `json_body` to an absolute URL with the client's headers and returns the response
  // unchecked. Throws GitHubRestError when the URL is not on the API base's origin and
  // HttpError when the exchange fails.
  HttpResponse post_absolute(std::string_view url, const std::string& json_body) const;

 private:
  // The API base, `path` and, when not empty, `query`.
  std::string api_url(std::string_view path, const QueryParams& query) const;
  HttpRequest make_request(std::string_view method, std::string url,
                           const std::optional<std::string>& json_body) const;
  // Throws GitHubRestError unless `url` is on the API base's origin: the token goes nowhere else.
  void check_origin(const std::string& url) const;
  HttpResponse exchange(const HttpRequest& request) const;
  nlohmann::json decode(const HttpResponse& response, const HttpRequest& request) const;

  // The origin of the API base, read the first time it is needed. Throws GitHubRestError when the
  // base does not parse.
  const std::string& origin() const;

  std::string api_base_;
  std::string token_;
  std::string token_source_;
  HttpClient http_;
  struct Origin;
  std::unique_ptr<Origin> origin_;
};

// "failed to decode the response of {method} {url}" (the URL without its query), caused by
// `cause`: how an answer that does not read as what was asked for is reported.
GitHubRestError github_decode_error(std::string_view method, std::string_view url,
                                    std::exception_ptr cause);

// The explanation of a GitHub error response: its "message", then the documentation URL and the
// list of errors when present.
std::string github_error_text(const nlohmann::json& body);

// What a failed answer says beyond its status: GitHub's explanation from a JSON body (escaped for
// a terminal), caused by the rate-limit advice of its headers; either alone when the other is
// missing; nullptr when the answer says nothing more.
std::exception_ptr github_answer_explanation(const HttpResponse& answer);

}  // namespace vanto
