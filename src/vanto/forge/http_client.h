// HTTPS requests for the forge clients, over libcurl with the system's CA bundle.
//
// Only https URLs are fetched. Redirects are followed by this layer, not by curl, and only within
// the origin of the request: the headers of a request carry a forge token, which must never reach
// another host. A GET follows any redirect; another method follows only 307 and 308, which repeat
// it with its body. Any other redirect is returned to the caller as it is (a 3xx response, which
// is not a success). A request may also carry a check of where it may be repeated: a redirect the
// check refuses is not followed, and the request fails naming where it was redirected.
//
// A connection that cannot be made in `connect_timeout`, or a transfer slower than
// `low_speed_limit` bytes a second for `low_speed_time`, fails the request: a stalled forge or
// network must not hang a command forever.
//
// A response body is read up to `max_body_bytes` (after decompression), far more than any answer
// of a forge's API: an answer past it (a broken or hostile server, a compressed body that expands
// without end) fails the request instead of taking the machine's memory.
//
// libcurl is loaded when the first request is sent, not when a client is made.
//
// Threading: an HttpClient may be used by any number of threads at once. Each request takes an
// idle curl handle from the client's pool (keeping its open connections) or makes a new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"

namespace vanto {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Sent with every request; GitHub refuses requests without a user agent.
inline constexpr std::string_view kUserAgent = "qv-vanto/0.3.0";

// Whether a request may be repeated at `location`, the absolute URL a redirect on the request's
// origin leads to as the request would be sent there (request_url()): nullopt when it may, else
// why not.
using RedirectCheck = std::function<std::optional<std::string>(const std::string& location)>;

struct HttpRequest {
  std::string method = "GET";
  // Absolute https URL, query included.
  std::string url;
  HttpHeaders headers;
  // Sent as is; a POST, PUT or PATCH without a body sends an empty one.
  std::optional<std::string> body;
  // Asked before every redirect the request would follow; without it the origin alone decides.
  // A write carries one: the server repeats the write wherever it redirects it, and only the
  // sender knows which addresses are its own.
  RedirectCheck redirect_check;
};

struct HttpResponse {
  long status = 0;
  // The URL of the final response, after the redirects that were followed.
  std::string url;
  // Headers of the final response, names as the server wrote them.
  HttpHeaders headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

// The request could not be sent or its response not received. The message names the URL (never
// its query) and the cause holds curl's description.
class HttpError : public qv::Error {
 public:
  using Error::Error;
};

// The default limit of a response body: 32 MiB.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{32} << 20;

// The most pages a forge's list is read to: 10,000 entries at 100 a page. A list past it is an
// error, not a silently shortened result, and a server whose pages never end cannot keep a
// command forever.
inline constexpr std::size_t kMaxListPages = 100;

// The pages one walk through a list has asked for: at most kMaxListPages, and none twice (a
// server whose next-page links go round would otherwise be asked forever).
class PageTrail {
 public:
  explicit PageTrail(std::string first_url) : first_(std::move(first_url)) {}
  // Why `url` is not to be asked for ("the list at {first} has more than 100 pages; stopped
  // reading it", "the next-page link leads back to a page already read: {url}"), or nullopt, and
  // then it counts as asked.
  std::optional<std::string> refusal(const std::string& url);

 private:
  std::string first_;
  std::set<std::string> asked_;
};

struct HttpTimeouts {
  std::chrono::seconds connect_timeout{30};
  long low_speed_limit = 1;
  std::chrono::seconds low_speed_time{60};
};

class HttpClient {
 public:
  explicit HttpClient(HttpTimeouts timeouts = {},
                      std::size_t max_body_bytes = kMaxResponseBodyBytes);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Throws HttpError on transport failures and on a body past the limit ("response body of url
  // (<url>) is larger than <n> bytes"); any HTTP status is a response. A header whose name is not
  // an HTTP token or whose value holds a control character (a tab excepted) is refused before
  // anything is sent ("refusing to send a request to <url>: the value of its header <name> holds
  // a control character"): it would end its line and smuggle in another header, or the body. A
  // redirect is followed to request_url() of its Location: that is what the request's check is
  // asked about and what is then sent. A redirect the check refuses fails the request
  // ("refusing to follow the redirect of <method> <url> to <location>: <why>", both addresses
  // with their query and escaped for a terminal) before anything is sent there.
  HttpResponse send(const HttpRequest& request) const;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  HttpTimeouts timeouts_;
  std::size_t max_body_bytes_;
};

// The standard reason phrase of a status code ("Bad Gateway" for 502), or "" when unknown.
std::string_view http_reason_phrase(long status);

// The code and its reason phrase ("502 Bad Gateway"), or the code alone when it has none.
std::string http_status_text(long status);

// For a redirect that was not followed (it leaves the origin, or would turn the request into a
// GET), where it leads says what happened: "redirected to {Location without its query}". nullopt
// for any other answer. The address is the server's text, not escaped.
std::optional<std::string> redirect_note(const HttpResponse& response);

}  // namespace vanto
