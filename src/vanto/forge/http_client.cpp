#include "vanto/forge/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "vanto/forge/curl_library.h"
#include "vanto/forge/text.h"
#include "vanto/forge/url.h"

namespace vanto {

namespace {

constexpr int kMaxRedirects = 10;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_library().easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_library().slist_free_all(l); }
};
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

// Loads libcurl (once), which also runs its global set-up.
void global_init() {
  try {
    curl_library();
  } catch (const qv::Error& e) {
    throw HttpError("cannot load the HTTP library", e);
  }
}

// Where the body goes, up to its limit.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool over_limit = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink->limit - sink->body->size()) {
    sink->over_limit = true;
    // Anything but `n` ends the transfer.
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

size_t write_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string_view line(data, size * count);
  // A new status line starts the headers of another response (100 Continue, a proxy's answer):
  // only the final response's headers are kept.
  if (line.starts_with("HTTP/")) {
    response->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    response->headers.emplace_back(std::string(detail::trim_http_space(line.substr(0, colon))),
                                   std::string(detail::trim_http_space(line.substr(colon + 1))));
  }
  return size * count;
}

// Whether a request with `method` follows a redirect with `status` (to the same origin). A GET
// follows every redirect. Any other method follows only the redirects that repeat it with its body:
// the others would turn it into a GET, whose answer is not the answer to the request that was
// made, so their status is returned instead.
bool follows_redirect(std::string_view method, long status) {
  if (status == 307 || status == 308) return true;
  return method == "GET" && (status == 301 || status == 302 || status == 303);
}

// A header name is an HTTP token; a value may hold any byte but the controls (a tab excepted):
// a line break would end the header line and start another header, or the body. Values are built
// from outside text (tokens above all), so the check is made here, for every request, and the
// refusal names the header, never its value.
bool is_header_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> header_refusal(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    const bool good_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return is_header_name_char(static_cast<unsigned char>(c));
    });
    if (!good_name) {
      return fmt::format("the header name {} is not an HTTP token",
                         terminal_text(name, TerminalTextForm::Line));
    }
    const bool good_value = std::none_of(value.begin(), value.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
    if (!good_value)
      return fmt::format("the value of its header {} holds a control character", name);
  }
  return std::nullopt;
}

void check(CURLcode rc, const char* what) {
  if (rc != CURLE_OK) {
    throw HttpError(fmt::format("cannot set up the HTTP request ({})", what),
                    qv::Error(curl_library().easy_strerror(rc)));
  }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (detail::equals_ascii_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CurlHandle> idle;

  CurlHandle take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CurlHandle h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    CurlHandle h(curl_library().easy_init());
    if (!h) throw HttpError("cannot create an HTTP handle");
    return h;
  }

  void give_back(CurlHandle h) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(h));
  }
};

HttpClient::HttpClient(HttpTimeouts timeouts, std::size_t max_body_bytes)
    : pool_(std::make_unique<Pool>()), timeouts_(timeouts), max_body_bytes_(max_body_bytes) {}

HttpClient::~HttpClient() = default;

namespace {

// One exchange, no redirects followed. Returns the response and sets `redirect_url` to where a
// redirect leads (empty for any other response).
HttpResponse perform(CURL* h, const HttpRequest& request, const HttpTimeouts& timeouts,
                     std::size_t max_body_bytes, std::string& redirect_url) {
  const CurlLibrary& curl = curl_library();
  curl.easy_reset(h);
  HttpResponse response;
  BodySink sink{&response.body, max_body_bytes};
  char errbuf[CURL_ERROR_SIZE] = {};

  check(curl.easy_setopt(h, CURLOPT_URL, request.url.c_str()), "url");
  check(curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"), "protocols");
  check(curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "nosignal");
  check(curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf), "errorbuffer");
  check(curl.easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()), "useragent");
  check(curl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""), "encoding");
  // Keep the path as the caller encoded it.
  check(curl.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L), "path");
  check(curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
  check(curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body), "write");
  check(curl.easy_setopt(h, CURLOPT_WRITEDATA, &sink), "write");
  // A body announced as too large is refused before it is read.
  check(curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes)),
        "size");
  check(curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header), "header");
  check(curl.easy_setopt(h, CURLOPT_HEADERDATA, &response), "header");
  check(curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                         static_cast<long>(timeouts.connect_timeout.count())),
        "timeout");
  check(curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, timeouts.low_speed_limit), "timeout");
  check(curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(timeouts.low_speed_time.count())),
        "timeout");

  bool has_content_type = false;
  CurlList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl.slist_append(headers.get(), line.c_str());
    if (!next) throw HttpError("cannot set up the HTTP request (out of memory)");
    (void)headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : request.headers) {
    if (detail::equals_ascii_ignoring_case(name, "content-type")) has_content_type = true;
    add_header(name + ": " + value);
  }
  // No "Expect: 100-continue" round trip for large bodies.
  add_header("Expect:");

  const std::string& method = request.method;
  const std::string empty;
  if (method == "GET") {
    check(curl.easy_setopt(h, CURLOPT_HTTPGET, 1L), "method");
  } else {
    const std::string& body = request.body ? *request.body : empty;
    // curl would label a body without a type as a form.
    if (!has_content_type) add_header("Content-Type:");
    check(curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
          "body");
    check(curl.easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()), "body");
    if (method != "POST") {
      check(curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()), "method");
    }
  }
  check(curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()), "headers");

  const CURLcode rc = curl.easy_perform(h);
  // Do not leave pointers to this frame in the pooled handle.
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    throw HttpError(fmt::format("response body of url ({}) is larger than {} bytes",
                                shown_url(request.url), max_body_bytes));
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl.easy_strerror(rc));
    throw HttpError(fmt::format("error sending request for url ({})", shown_url(request.url)),
                    qv::Error(std::move(detail)));
  }
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.url = request.url;
  char* location = nullptr;
  redirect_url.clear();
  if (curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    redirect_url = location;
  }
  return response;
}

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request) const {
  if (auto refusal = header_refusal(request.headers)) {
    throw HttpError(
        fmt::format("refusing to send a request to {}: {}", shown_url(request.url), *refusal));
  }
  // Loaded by the first request, not by the client: commands that make a client and send
  // nothing never load it.
  global_init();
  std::string error;
  const auto start = parse_url(request.url, &error);
  if (!start) {
    throw HttpError(fmt::format("invalid URL ({})", shown_url(request.url)), qv::Error(error));
  }
  CurlHandle handle = pool_->take();
  HttpRequest current = request;
  for (int hops = 0;; ++hops) {
    std::string location;
    HttpResponse response = perform(handle.get(), current, timeouts_, max_body_bytes_, location);
    if (!follows_redirect(current.method, response.status) || location.empty()) {
      pool_->give_back(std::move(handle));
      return response;
    }
    // What the repeated request is sent to, byte for byte (the path is sent as it is): the check
    // is asked about that, so that no spelling of the address reads one way to the check and
    // another to the server.
    // Resolved from the Location header as the server wrote it: curl's own resolution would
    // settle some dot segments its way first.
    const std::optional<std::string> next =
        request_url(response.header("Location").value_or(location), current.url);
    const auto target = next ? parse_url(*next) : std::nullopt;
    // The request's headers hold a token for this origin only.
    if (!target || target->origin() != start->origin()) {
      pool_->give_back(std::move(handle));
      return response;
    }
    if (current.redirect_check) {
      if (auto refusal = current.redirect_check(*next)) {
        pool_->give_back(std::move(handle));
        // Where it leads is the server's text. Queries are shown: two addresses may differ in
        // nothing else.
        throw HttpError(fmt::format("refusing to follow the redirect of {} {} to {}: {}",
                                    current.method, terminal_text(current.url),
                                    terminal_text(*next), *refusal));
      }
    }
    if (hops == kMaxRedirects) {
      throw HttpError(fmt::format("too many redirects for url ({})", shown_url(request.url)));
    }
    current.url = *next;
  }
}

std::optional<std::string> PageTrail::refusal(const std::string& url) {
  if (asked_.size() == kMaxListPages) {
    return fmt::format("the list at {} has more than {} pages; stopped reading it",
                       shown_url(first_), kMaxListPages);
  }
  if (!asked_.insert(url).second) {
    // The link is the forge's text.
    return fmt::format("the next-page link leads back to a page already read: {}", shown_url(url));
  }
  return std::nullopt;
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string http_status_text(long status) {
  const std::string_view reason = http_reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

std::optional<std::string> redirect_note(const HttpResponse& response) {
  const auto location = response.header("Location");
  if (!location || response.status / 100 != 3) return std::nullopt;
  return "redirected to " + url_without_query(*location);
}

}  // namespace vanto
