#include "support/fake_forge.h"

#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "qv/core/hex_util.h"
#include "qv/core/process.h"
#include "support/fake_forge_state.h"

namespace qv::testing {

namespace fake {

FakeResponse json_response(int status, const ordered_json& body) {
  FakeResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// The state keys its hosts by this form, so a host must pass through here before it is looked up.
// Only A to Z change, whatever the locale; bytes of UTF-8 text stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// `host` must already be in lower case, because `list_in` stores it so and it is compared exactly
// here, while the project matches in any case. Pairs come back in the order they were listed,
// repeats included.
std::vector<std::pair<std::string, std::uint64_t>> listed_in(const FakeForge::State& state,
                                                             const std::string& host,
                                                             const std::string& project) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const FakeForge::State::Listed& listed : state.listed) {
    if (listed.host == host && equals_ignoring_case(listed.project, project)) {
      out.emplace_back(listed.other, listed.number);
    }
  }
  return out;
}

std::optional<std::uint64_t> to_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits: "12a", "-1", an empty text and a value beyond 64 bits give
  // nullopt, not a partial number.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Turns "a%2Fb" into "a/b". A "%" without two hex digits after it is kept as it stands, so "50%"
// comes through unchanged. `form` is for query strings, where "+" means a space; in a path it is a
// plain plus.
std::string percent_decode(std::string_view text, bool form) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else if (form && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an encoded slash stays inside its segment:
// "/api/v4/projects/owner%2Frepo/merge_requests" gives five segments, the fourth being
// "owner/repo". Decoding first would give six and shift the positions that `fake_request_kind`
// tests.
std::vector<std::string> path_segments(std::string_view raw_path) {
  std::vector<std::string> segments;
  std::size_t pos = 0;
  if (!raw_path.empty() && raw_path.front() == '/') pos = 1;
  while (pos <= raw_path.size()) {
    std::size_t end = raw_path.find('/', pos);
    if (end == std::string_view::npos) end = raw_path.size();
    segments.push_back(percent_decode(raw_path.substr(pos, end - pos), false));
    pos = end + 1;
  }
  // A single slash at the end adds no segment, and "/" alone gives an empty list. Empty segments
  // in the middle are kept.
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
  return segments;
}

// Keeps the order and any repeated names, which `query_with_page` relies on to rebuild the query.
// A name without "=" gets an empty value, and only the first "=" splits: "a=b=c" gives "a" and
// "b=c".
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t pos = 0;
  while (pos < query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      params.emplace_back(
          percent_decode(pair.substr(0, eq), true),
          eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
    }
    pos = end + 1;
  }
  return params;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because `isalnum` is undefined for negative values and a negative byte shifted right
  // would index before `kHex`.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Writes the query again with only the page changed, in the place where it stood:
// "state=open&page=2" for page 3 becomes "state=open&page=3". Without a page parameter one is
// added at the end, so filters and page size carry over to the linked page.
std::string query_with_page(const std::vector<std::pair<std::string, std::string>>& params,
                            std::uint64_t page) {
  std::string query;
  bool has_page = false;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    if (name == "page") {
      query += "page=" + std::to_string(page);
      has_page = true;
    } else {
      query += form_encode(name) + "=" + form_encode(value);
    }
  }
  if (!has_page) query += (query.empty() ? "" : "&") + std::string("page=") + std::to_string(page);
  return query;
}

// `items` is the full list, and the page is cut out of it here. With 5 items, per_page=2 and
// page=2 there are (5 + 1) / 2 = 3 pages, and the body holds items 2 and 3, counted from 0. The
// GitHub links then point to pages 1 (prev), 3 (next), 3 (last) and 1 (first).
FakeResponse paged_response(const std::vector<ordered_json>& items,
                            const std::vector<std::pair<std::string, std::string>>& params,
                            std::uint64_t default_per_page, const std::string& link_base,
                            PageHeaders style) {
  std::uint64_t per_page = default_per_page;
  std::uint64_t page = 1;
  for (const auto& [name, value] : params) {
    if (name == "per_page") {
      // The lower bound keeps per_page=0 from dividing by zero in the page count below; 500 is cut
      // to 100. A value that is no number falls back to the default.
      per_page = std::clamp<std::uint64_t>(to_number(value).value_or(default_per_page), 1, 100);
    }
    if (name == "page") page = std::max<std::uint64_t>(to_number(value).value_or(1), 1);
  }
  const std::uint64_t total = items.size();
  // An empty list still counts as one page, so that GitLab's "last" link and X-Total-Pages name
  // page 1, not page 0.
  const std::uint64_t pages = std::max<std::uint64_t>(1, (total + per_page - 1) / per_page);
  ordered_json body = ordered_json::array();
  // A page past the end makes the loop run zero times: the answer is an empty array with status
  // 200, not an error.
  for (std::uint64_t i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
    body.push_back(items[i]);
  }
  FakeResponse response = json_response(200, body);
  auto link_to = [&](std::uint64_t target) {
    return "<" + link_base + "?" + query_with_page(params, target) + ">";
  };
  std::vector<std::string> links;
  if (style == PageHeaders::GitHub) {
    // GitHub names only the pages there are besides this one.
    if (page > 1) links.push_back(link_to(page - 1) + "; rel=\"prev\"");
    if (page < pages) {
      links.push_back(link_to(page + 1) + "; rel=\"next\"");
      links.push_back(link_to(pages) + "; rel=\"last\"");
    }
    if (page > 1) links.push_back(link_to(1) + "; rel=\"first\"");
  } else {
    if (page < pages) links.push_back(link_to(page + 1) + "; rel=\"next\"");
    if (page > 1) links.push_back(link_to(page - 1) + "; rel=\"prev\"");
    // Unlike the GitHub branch, "first" and "last" are sent even when there is a single page, so a
    // client cannot take a Link header as a sign of more pages.
    links.push_back(link_to(1) + "; rel=\"first\"");
    links.push_back(link_to(pages) + "; rel=\"last\"");
  }
  if (!links.empty()) {
    std::string link;
    for (const auto& l : links) link += (link.empty() ? "" : ", ") + l;
    response.headers.emplace_back("Link", link);
  }
  if (style == PageHeaders::GitLab) {
    // X-Next-Page is sent empty on the last page and X-Prev-Page on the first; the headers
    // themselves are still there.
    response.headers.insert(response.headers.end(),
                            {
                                {"X-Page", std::to_string(page)},
                                {"X-Per-Page", std::to_string(per_page)},
                                {"X-Total", std::to_string(total)},
                                {"X-Total-Pages", std::to_string(pages)},
                                {"X-Next-Page", page < pages ? std::to_string(page + 1) : ""},
                                {"X-Prev-Page", page > 1 ? std::to_string(page - 1) : ""},
                            });
  }
  return response;
}

FakeResponse redirect_response(const RecordedRequest& request, const std::string& location) {
  FakeResponse r;
  // 307 obliges the client to repeat the same method and body at the new address, whereas clients
  // may turn a POST into a GET after a 301. The request's query is appended to `location`, which
  // should therefore have none of its own.
  r.status = request.method == "GET" ? 301 : 307;
  r.content_type = "text/plain";
  r.headers = {
      {"Location", location + (request.query.empty() ? std::string() : "?" + request.query)}};
  return r;
}

bool bare_repo_has_branch(const std::filesystem::path& git_dir, const std::string& branch) {
  const std::string ref = "refs/heads/" + branch;
  ProcessSpec spec;
  // With --verify the full ref name must match exactly; plain show-ref also matches the tail of a
  // longer name. Only the exit status is used.
  spec.argv = {"git", "--git-dir=" + git_dir.string(), "show-ref", "--verify", "--quiet", ref};
  spec.stdin_mode = Stdio::Null;
  return run_process(spec).success();
}

bool has_branch(const FakeGitHubRepo& repo, const std::string& branch) {
  // Once a `branch_source` is set, the `branches` set is ignored altogether, and Git is asked anew
  // on each call, so a branch pushed a moment ago is seen.
  if (!repo.branch_source) return repo.branches.contains(branch);
  return bare_repo_has_branch(*repo.branch_source, branch);
}

}  // namespace fake

// Sorts a request by method and path alone, without looking at the host or at whether the
// repository exists. Triggers and `request_count` both depend on it, so a path that falls to Other
// is missed by faults and counts meant for a more exact kind.
FakeRequestKind fake_request_kind(const RecordedRequest& request) {
  using K = FakeRequestKind;
  std::vector<std::string> seg = fake::path_segments(request.path);
  const std::string& m = request.method;
  // Enterprise hosts serve the REST API under /api/v3.
  if (seg.size() >= 2 && seg[0] == "api" && seg[1] == "v3") seg.erase(seg.begin(), seg.begin() + 2);
  if (seg == std::vector<std::string>{"graphql"} ||
      seg == std::vector<std::string>{"api", "graphql"}) {
    return K::BatchLookup;
  }
  // Where GitHub's next-page links and its redirects for a renamed repository point:
  // /repositories/{id}/..., asked for like /repos/{owner}/{name}/...
  if (seg.size() >= 2 && seg[0] == "repositories") {
    seg[0] = "repos";
    // The id takes the owner's place and an empty name fills the gap: /repositories/7/pulls
    // becomes "repos", "7", "", "pulls", so the indexes below fit both forms.
    seg.insert(seg.begin() + 2, "");
  }
  if (seg.size() >= 4 && seg[0] == "repos") {
    if (seg.size() == 4 && seg[3] == "pulls")
      return m == "POST" ? K::CreateChangeRequest : m == "GET" ? K::FindChangeRequests : K::Other;
    if (seg.size() == 5 && seg[3] == "pulls")
      return m == "GET" ? K::GetChangeRequest : m == "PATCH" ? K::UpdateChangeRequest : K::Other;
    // Both comment paths have six segments and differ in where "comments" stands:
    // issues/5/comments is the list of one pull request, issues/comments/9 is a single comment.
    if (seg.size() == 6 && seg[3] == "issues" && seg[5] == "comments")
      return m == "POST" ? K::PostComment : m == "GET" ? K::ListComments : K::Other;
    if (seg.size() == 6 && seg[3] == "issues" && seg[4] == "comments")
      return m == "PATCH" ? K::UpdateComment : m == "GET" ? K::GetComment : K::Other;
    return K::Other;
  }
  // The project is one segment, either a numeric id or an encoded path. Updates come as PUT here,
  // where GitHub uses PATCH.
  if (seg.size() >= 5 && seg[0] == "api" && seg[1] == "v4" && seg[2] == "projects" &&
      seg[4] == "merge_requests") {
    if (seg.size() == 5)
      return m == "POST" ? K::CreateChangeRequest : m == "GET" ? K::FindChangeRequests : K::Other;
    if (seg.size() == 6)
      return m == "GET" ? K::GetChangeRequest : m == "PUT" ? K::UpdateChangeRequest : K::Other;
    if (seg.size() == 7 && seg[6] == "notes")
      return m == "POST" ? K::PostComment : m == "GET" ? K::ListComments : K::Other;
    if (seg.size() == 8 && seg[6] == "notes")
      return m == "PUT" ? K::UpdateComment : m == "GET" ? K::GetComment : K::Other;
  }
  return K::Other;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first, since `strncasecmp` over the key's length alone would let a
    // key match a longer name that begins with it. If a header was sent more than once, the first
    // one is returned.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::query_params() const {
  return fake::parse_query(query);
}

namespace {

// How the forge serving `request` answers once a rate limit is spent (`fault` is RateLimit or
// TooManyRequests); `gitlab` says which forge it is.
FakeResponse rate_limited(const RecordedRequest& request, FakeFault fault, bool gitlab) {
  const bool graphql = request.path == "/graphql" || request.path == "/api/graphql";
  const std::string reset = std::to_string(kFakeRateLimitReset);
  const std::string retry_after = std::to_string(kFakeRetryAfterSeconds);
  FakeResponse r;
  // GitLab gives the same answer for both faults, with the wait in Retry-After and the time of the
  // reset beside it.
  if (gitlab) {
    r.status = 429;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "Retry later\n";
    r.headers = {{"Retry-After", retry_after},
                 {"RateLimit-Limit", "600"},
                 {"RateLimit-Observed", "601"},
                 {"RateLimit-Remaining", "0"},
                 {"RateLimit-Reset", reset}};
    return r;
  }
  // The secondary limit tells the client how long to wait through Retry-After and sends no reset
  // time. The primary limit further down does the opposite, so a client has to understand both.
  if (fault == FakeFault::TooManyRequests) {
    r = fake::json_response(
        429, fake::ordered_json{
                 {"message",
                  "You have exceeded a secondary rate limit. Please wait a few minutes before "
                  "you try again."},
                 {"documentation_url",
                  "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api"},
                 {"status", "429"}});
    r.headers = {{"Retry-After", retry_after}};
    return r;
  }
  fake::ordered_json body;
  // GraphQL reports the spent limit inside a reply of status 200, so a client that looks only at
  // the status would take it for success. REST answers the same condition with 403.
  if (graphql) {
    body["errors"] = fake::ordered_json::array(
        {{{"type", "RATE_LIMITED"}, {"message", "API rate limit exceeded for user ID 583231."}}});
    r = fake::json_response(200, body);
  } else {
    body["message"] = "API rate limit exceeded for user ID 583231.";
    body["documentation_url"] =
        "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api";
    body["status"] = "403";
    r = fake::json_response(403, body);
  }
  // Set only after `r` has been assigned from `json_response`, because that assignment replaces
  // the headers too.
  r.headers = {{"x-ratelimit-limit", "5000"},
               {"x-ratelimit-remaining", "0"},
               {"x-ratelimit-reset", reset},
               {"x-ratelimit-used", "5000"},
               {"x-ratelimit-resource", graphql ? "graphql" : "core"}};
  return r;
}

enum class ServingForge { GitHub, GitLab, None };

// Which fake serves `host` (lower case): api.github.com is the public GitHub's API host, and
// github.com itself serves no API.
ServingForge serving_forge(const FakeForge::State& state, const std::string& host) {
  // Tests register the public GitHub as "github.com", and requests for it arrive at
  // api.github.com, so the lookup has to switch names.
  if (host == "api.github.com") {
    return state.github.contains("github.com") ? ServingForge::GitHub : ServingForge::None;
  }
  // A host registered with both forges is served as GitHub, because this test comes first.
  if (host != "github.com" && state.github.contains(host)) return ServingForge::GitHub;
  if (state.gitlab.contains(host)) return ServingForge::GitLab;
  return ServingForge::None;
}

// Appends `request` as one line of JSON to the file QV_FAKE_FORGE_LOG names, if any, with the
// forge that served it ("github", "gitlab", or null when none did). One write per line: shards of
// several test binaries may append to one file at once.
void log_request(const RecordedRequest& request, ServingForge serving) {
  const char* path = ::getenv("QV_FAKE_FORGE_LOG");
  if (path == nullptr || *path == '\0') return;
  const nlohmann::json forge = serving == ServingForge::GitHub   ? nlohmann::json("github")
                               : serving == ServingForge::GitLab ? nlohmann::json("gitlab")
                                                                 : nlohmann::json(nullptr);
  // With the `replace` handler, bytes that are not valid UTF-8 become replacement characters. The
  // default handler would throw on them, and a request with such a body would then fail because of
  // the logging.
  const std::string line =
      nlohmann::json{{"host", request.host}, {"forge", forge},         {"method", request.method},
                     {"path", request.path}, {"query", request.query}, {"body", request.body}}
          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      "\n";
  // O_APPEND puts each write at the current end of the file, so processes sharing the log do not
  // write over each other's lines. If the file cannot be opened, the request is answered without
  // being logged.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// An unset variable gives an empty path, which `unavailable_reason` reads as "not inside the
// namespace".
std::filesystem::path forge_dir() {
  const char* dir = ::getenv("QV_FAKE_FORGE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// The caller must hold the state's mutex, since the state is read here without locking it.
// Redirects are tried first and in the order they were added, so they win over the normal answers
// and work even for a host that no fake serves.
FakeResponse route(FakeForge::State& state, const RecordedRequest& request) {
  const std::string host = fake::lower_ascii(request.host);
  for (const FakeForge::State::Redirect& redirect : state.redirects) {
    // The path is compared as it was sent, still percent-encoded, so `from` has to be written in
    // that form. An empty method matches any method.
    if (redirect.host == host && redirect.from == request.path &&
        (redirect.method.empty() || redirect.method == request.method)) {
      return fake::redirect_response(request, "https://" + request.host + redirect.to);
    }
  }
  const ServingForge serving = serving_forge(state, host);
  if (serving == ServingForge::GitHub && host == "api.github.com") {
    if (request.path == "/graphql")
      return fake::handle_github_graphql(state, "github.com", request);
    // Repositories are looked up under "github.com", while the base address handed over is that of
    // the API host the client talked to.
    return fake::handle_github_rest(state, "github.com", "https://api.github.com", request,
                                    request.path);
  }
  if (serving == ServingForge::GitHub) {
    if (request.path == "/api/graphql") return fake::handle_github_graphql(state, host, request);
    if (request.path.starts_with("/api/v3/")) {
      // Drops the 7 characters of "/api/v3", so "/api/v3/repos/o/r" reaches the handler as
      // "/repos/o/r", the same form as on api.github.com.
      return fake::handle_github_rest(state, host, "https://" + host + "/api/v3", request,
                                      std::string_view(request.path).substr(7));
    }
    FakeResponse r;
    // Other paths on an Enterprise host get an HTML page, so the client meets a 404 whose body is
    // not JSON.
    r.status = 404;
    r.content_type = "text/html";
    r.body = "<html><body>Not Found</body></html>";
    return r;
  }
  if (serving == ServingForge::GitLab) return fake::handle_gitlab(state, host, request);
  FakeResponse r;
  // A separate status with the host in the body, so that a request sent to the wrong host is not
  // mistaken for a missing repository.
  r.status = 421;
  r.content_type = "text/plain";
  r.body = "Misdirected Request: no fake forge for host " + host;
  return r;
}

}  // namespace

// Owns the listening socket and the thread that accepts connections. The handler keeps a reference
// to `state`, so the state has to outlive the server, and it runs on httplib's worker threads,
// which is why shared data is touched only under the mutex.
struct FakeForge::Server {
  explicit Server(FakeForge::State& state)
      : server((forge_dir() / "server.pem").c_str(), (forge_dir() / "server.key").c_str()) {
    if (!server.is_valid()) throw std::runtime_error("fake forge: cannot load its certificate");
    // An idle kept-alive connection occupies a worker thread until it times out; one second keeps
    // that short.
    server.set_keep_alive_timeout(1);
    auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest recorded;
      std::string host = req.get_header_value("Host");
      // Cuts the port, so "github.com:443" becomes "github.com". A host with "]" is an IPv6
      // address in brackets, whose own colons must not be taken for the start of a port, and is
      // left whole.
      if (auto colon = host.rfind(':');
          colon != std::string::npos && host.find(']') == std::string::npos) {
        host.resize(colon);
      }
      recorded.host = host;
      recorded.method = req.method;
      recorded.target = req.target;
      // Path and query are taken from the raw target because httplib decodes its own `path`, and a
      // decoded "%2F" could no longer be told from a separator.
      const auto q = req.target.find('?');
      recorded.path = req.target.substr(0, q);
      recorded.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
      for (const auto& [name, value] : req.headers) {
        // httplib adds these itself; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
          continue;
        }
        recorded.headers.emplace_back(name, value);
      }
      recorded.body = req.body;

      FakeResponse response;
      Interceptor interceptor;
      std::optional<FakeFault> fault;
      std::vector<std::function<void()>> actions;
      ServingForge serving = ServingForge::None;
      {
        // First of two locked sections. The request is stored before anything can fail, so faulted
        // and intercepted requests are counted too. The interceptor is copied out so that it can
        // be called after the lock is released.
        std::lock_guard lock(state.mutex);
        state.requests.push_back(recorded);
        serving = serving_forge(state, fake::lower_ascii(recorded.host));
        interceptor = state.interceptor;
        const FakeRequestKind kind = fake_request_kind(recorded);
        auto& triggers = state.triggers;
        for (auto it = triggers.begin(); it != triggers.end();) {
          // The countdown moves only for requests of the trigger's own kind, since the kind is
          // tested first. With `remaining` at 2, the first match leaves 1 and the trigger stays;
          // the second reaches 0, so it fires and is erased. A trigger thus fires once.
          if (it->kind != kind || --it->remaining > 0) {
            ++it;
            continue;
          }
          // If several faults fall due on one request, the earliest added wins and the others are
          // used up with it. Due actions are all kept, and are moved out before `erase` destroys
          // the trigger.
          if (it->fault && !fault) fault = it->fault;
          if (it->action) actions.push_back(std::move(it->action));
          it = triggers.erase(it);
        }
      }
      log_request(recorded, serving);
      std::optional<FakeResponse> intercepted;
      // A bad gateway or a rate limit answers in place of `route` and the interceptor, so the
      // request changes nothing in the state and a retry starts afresh.
      if (fault == FakeFault::BadGateway) {
        intercepted = FakeResponse{
            502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html", {}};
      } else if (fault == FakeFault::RateLimit || fault == FakeFault::TooManyRequests) {
        intercepted = rate_limited(recorded, *fault, serving == ServingForge::GitLab);
      } else if (interceptor) {
        // Called without the lock, so it may use the FakeForge methods. Returning nullopt lets the
        // request go on to `route`.
        intercepted = interceptor(recorded);
      }
      if (intercepted) {
        response = std::move(*intercepted);
      } else {
        std::lock_guard lock(state.mutex);
        response = route(state, recorded);
      }
      // Runs after the reply has been worked out but before it is sent: the client gets an answer
      // from the state before the action, and its next request sees the state after it. The lock
      // is released again, so an action may edit the forge.
      for (const auto& action : actions) action();
      res.status = response.status;
      for (const auto& [name, value] : response.headers) res.set_header(name, value);
      // Unlike the other faults, this one comes after the request has been routed, so a create
      // whose reply is lost has still taken effect. The length is at least 1 because an empty body
      // would be complete without a single byte, and nothing would be cut off.
      if (fault == FakeFault::DropConnection) {
        // The headers promise a body that never comes: the provider's refusal closes the
        // connection right after them.
        res.set_content_provider(
            std::max<std::size_t>(response.body.size(), 1), response.content_type,
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      } else {
        res.set_content(response.body, response.content_type);
      }
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    // The standard HTTPS port lets clients use addresses without a port. Only one server can
    // listen there, so a second FakeForge alive at the same time in the same namespace fails here.
    if (!server.bind_to_port("127.0.0.1", 443)) {
      throw std::runtime_error("fake forge: cannot listen on 127.0.0.1:443");
    }
    thread = std::thread([this] {
      server.listen_after_bind();
      // Set once the accept loop has returned, so that the wait below also ends if the loop fails
      // at once and never counts as running.
      stopped = true;
    });
    // The socket already listens; wait for the accept loop so that stop() cannot overtake it.
    while (!server.is_running() && !stopped) std::this_thread::yield();
  }

  ~Server() {
    // Stopping makes `listen_after_bind` return, which lets the join finish. The join must come
    // before the members are destroyed, because the thread uses `server` and `stopped`, and
    // destroying a joinable thread ends the program.
    server.stop();
    if (thread.joinable()) thread.join();
  }

  httplib::SSLServer server;
  std::atomic<bool> stopped = false;
  std::thread thread;
};

std::optional<std::string> FakeForge::unavailable_reason() {
  const auto dir = forge_dir();
  // Looks only for the directory and the certificate. A missing key or a taken port shows up
  // later, as an exception from the Server constructor.
  if (dir.empty() || !std::filesystem::exists(dir / "server.pem")) {
    return "needs the forge test namespace: run through ctest or tests/support/forge_netns.sh";
  }
  return std::nullopt;
}

FakeForge::FakeForge() : state_(std::make_unique<State>()) {
  if (auto why = unavailable_reason()) throw std::runtime_error("fake forge " + *why);
  server_ = std::make_unique<Server>(*state_);
}

// Defined here because destroying the server needs its complete type, which is known only in this
// source.
FakeForge::~FakeForge() = default;

void FakeForge::set_token(std::string_view host, std::string token) {
  std::lock_guard lock(state_->mutex);
  state_->tokens[fake::lower_ascii(host)] = std::move(token);
}

std::uint64_t FakeForge::add_github_repo(std::string_view host, std::string_view full_name,
                                         std::vector<std::string> branches) {
  std::lock_guard lock(state_->mutex);
  // Finds or creates both the host and the repository, and it is the host's entry that makes
  // `serving_forge` answer for it. Adding the same name again gives it a new id and joins the new
  // branches to the old ones, while its pull requests stay.
  FakeGitHubRepo& repo = state_->github[fake::lower_ascii(host)][std::string(full_name)];
  repo.id = state_->next_id++;
  repo.full_name = std::string(full_name);
  repo.branches.insert(branches.begin(), branches.end());
  return repo.id;
}

namespace {

// The caller must hold the mutex, also while it uses the returned reference. The host may be in
// any case, but the name must match exactly. An unknown one throws, so a typing error in a test
// does not quietly create an empty repository.
FakeGitHubRepo& github_repo(FakeForge::State& state, std::string_view host,
                            std::string_view full_name) {
  auto h = state.github.find(fake::lower_ascii(host));
  if (h == state.github.end())
    throw std::runtime_error("fake forge: no GitHub host " + std::string(host));
  auto r = h->second.find(std::string(full_name));
  if (r == h->second.end()) {
    throw std::runtime_error("fake forge: no GitHub repository " + std::string(full_name));
  }
  return r->second;
}

FakeGitLabProject& gitlab_project(FakeForge::State& state, std::string_view host,
                                  std::string_view path) {
  auto h = state.gitlab.find(fake::lower_ascii(host));
  if (h == state.gitlab.end())
    throw std::runtime_error("fake forge: no GitLab host " + std::string(host));
  auto p = h->second.find(std::string(path));
  if (p == h->second.end())
    throw std::runtime_error("fake forge: no GitLab project " + std::string(path));
  return p->second;
}

}  // namespace

std::uint64_t FakeForge::github_repo_id(std::string_view host, std::string_view full_name) const {
  std::lock_guard lock(state_->mutex);
  return github_repo(*state_, host, full_name).id;
}

void FakeForge::add_github_branch(std::string_view host, std::string_view full_name,
                                  std::string branch) {
  std::lock_guard lock(state_->mutex);
  // Has an effect on `has_branch` only while the repository has no `branch_source`.
  github_repo(*state_, host, full_name).branches.insert(std::move(branch));
}

std::uint64_t FakeForge::add_pull_request(std::string_view host, std::string_view full_name,
                                          FakePullRequest pr) {
  std::lock_guard lock(state_->mutex);
  FakeGitHubRepo& repo = github_repo(*state_, host, full_name);
  // Number 0 asks for the next free one. An explicit number pushes the counter past itself: after
  // 7 the next is 8, and adding 3 later leaves it at 8. Reusing a number replaces the pull request
  // that had it.
  if (pr.number == 0) pr.number = repo.next_number;
  repo.next_number = std::max(repo.next_number, pr.number + 1);
  const std::uint64_t number = pr.number;
  repo.pulls[number] = std::move(pr);
  return number;
}

// Gives a copy, since a server thread may change the original as soon as the lock is released. An
// unknown number throws `std::out_of_range`.
FakePullRequest FakeForge::pull_request(std::string_view host, std::string_view full_name,
                                        std::uint64_t number) const {
  std::lock_guard lock(state_->mutex);
  return github_repo(*state_, host, full_name).pulls.at(number);
}

std::size_t FakeForge::pull_request_count(std::string_view host, std::string_view full_name) const {
  std::lock_guard lock(state_->mutex);
  return github_repo(*state_, host, full_name).pulls.size();
}

std::uint64_t FakeForge::add_issue_comment(std::string_view host, std::string_view full_name,
                                           std::uint64_t issue_number, std::string body) {
  std::lock_guard lock(state_->mutex);
  FakeGitHubRepo& repo = github_repo(*state_, host, full_name);
  // Comment ids come from the counter shared with repositories and projects, not from the
  // numbering of pull requests. The issue number is stored without checking that such a pull
  // request exists.
  FakeIssueComment comment{state_->next_id++, issue_number, std::move(body)};
  repo.comments[comment.id] = comment;
  return comment.id;
}

std::vector<FakeIssueComment> FakeForge::issue_comments(std::string_view host,
                                                        std::string_view full_name) const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeIssueComment> out;
  for (const auto& [id, c] : github_repo(*state_, host, full_name).comments) out.push_back(c);
  return out;
}

std::uint64_t FakeForge::add_gitlab_project(std::string_view host, std::string_view path) {
  std::lock_guard lock(state_->mutex);
  FakeGitLabProject& project = state_->gitlab[fake::lower_ascii(host)][std::string(path)];
  project.id = state_->next_id++;
  project.path = std::string(path);
  return project.id;
}

std::uint64_t FakeForge::gitlab_project_id(std::string_view host, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return gitlab_project(*state_, host, path).id;
}

std::uint64_t FakeForge::add_merge_request(std::string_view host, std::string_view path,
                                           FakeMergeRequest mr) {
  std::lock_guard lock(state_->mutex);
  FakeGitLabProject& project = gitlab_project(*state_, host, path);
  if (mr.iid == 0) mr.iid = project.next_iid;
  project.next_iid = std::max(project.next_iid, mr.iid + 1);
  // A merge request has two numbers: `iid` counts within the project and is what callers pass
  // around, while `id` comes from the shared counter and overwrites whatever the caller put there.
  mr.id = state_->next_id++;
  const std::uint64_t iid = mr.iid;
  project.merge_requests[iid] = std::move(mr);
  return iid;
}

FakeMergeRequest FakeForge::merge_request(std::string_view host, std::string_view path,
                                          std::uint64_t iid) const {
  std::lock_guard lock(state_->mutex);
  return gitlab_project(*state_, host, path).merge_requests.at(iid);
}

std::size_t FakeForge::merge_request_count(std::string_view host, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return gitlab_project(*state_, host, path).merge_requests.size();
}

std::uint64_t FakeForge::add_note(std::string_view host, std::string_view path, std::uint64_t iid,
                                  std::string body) {
  std::lock_guard lock(state_->mutex);
  FakeGitLabProject& project = gitlab_project(*state_, host, path);
  FakeNote note{state_->next_id++, iid, std::move(body)};
  project.notes[note.id] = note;
  return note.id;
}

std::vector<FakeNote> FakeForge::notes(std::string_view host, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeNote> out;
  for (const auto& [id, n] : gitlab_project(*state_, host, path).notes) out.push_back(n);
  return out;
}

void FakeForge::edit_pull_request(std::string_view host, std::string_view full_name,
                                  std::uint64_t number,
                                  const std::function<void(FakePullRequest&)>& edit) {
  std::lock_guard lock(state_->mutex);
  // `edit` runs while the mutex is held, so it should change only the object it is given and not
  // call back into the FakeForge, whose methods lock again. The same holds for
  // `edit_merge_request`.
  edit(github_repo(*state_, host, full_name).pulls.at(number));
}

void FakeForge::edit_merge_request(std::string_view host, std::string_view path, std::uint64_t iid,
                                   const std::function<void(FakeMergeRequest&)>& edit) {
  std::lock_guard lock(state_->mutex);
  edit(gitlab_project(*state_, host, path).merge_requests.at(iid));
}

void FakeForge::list_in(std::string_view host, std::string_view project, std::string_view other,
                        std::uint64_t number) {
  std::lock_guard lock(state_->mutex);
  state_->listed.push_back(
      {fake::lower_ascii(host), std::string(project), std::string(other), number});
}

void FakeForge::rename_github_repo(std::string_view host, std::string_view old_full_name,
                                   std::string_view new_full_name) {
  std::lock_guard lock(state_->mutex);
  auto& repos = state_->github[fake::lower_ascii(host)];
  FakeGitHubRepo repo = std::move(github_repo(*state_, host, old_full_name));
  repos.erase(std::string(old_full_name));
  repo.full_name = std::string(new_full_name);
  // The repository keeps its id under the new name, and the old name in lower case is noted as
  // leading to that id. The note is taken before the move on the next line, while `repo` still
  // holds its data.
  state_->github_renamed[fake::lower_ascii(host)][fake::lower_ascii(old_full_name)] = repo.id;
  repos[std::string(new_full_name)] = std::move(repo);
}

// Puts a fresh repository with a new id under the same name: branches carry over, pull requests
// and comments do not. Assigning through the reference keeps the map's key in place.
void FakeForge::recreate_github_repo(std::string_view host, std::string_view full_name) {
  std::lock_guard lock(state_->mutex);
  FakeGitHubRepo& repo = github_repo(*state_, host, full_name);
  FakeGitHubRepo anew;
  anew.id = state_->next_id++;
  anew.full_name = repo.full_name;
  anew.branches = std::move(repo.branches);
  anew.branch_source = std::move(repo.branch_source);
  repo = std::move(anew);
}

void FakeForge::move_gitlab_project(std::string_view host, std::string_view old_path,
                                    std::string_view new_path, bool redirect_by_id) {
  std::lock_guard lock(state_->mutex);
  auto& projects = state_->gitlab[fake::lower_ascii(host)];
  FakeGitLabProject project = std::move(gitlab_project(*state_, host, old_path));
  projects.erase(std::string(old_path));
  project.path = std::string(new_path);
  // Notes the old path with the project's unchanged id and the caller's choice of redirect, so
  // that a request for the old path can still be tied to the project.
  state_->gitlab_moved[fake::lower_ascii(host)][fake::lower_ascii(old_path)] = {project.id,
                                                                                redirect_by_id};
  projects[std::string(new_path)] = std::move(project);
}

std::uint64_t FakeForge::recreate_gitlab_project(std::string_view host, std::string_view path) {
  std::lock_guard lock(state_->mutex);
  FakeGitLabProject& project = gitlab_project(*state_, host, path);
  FakeGitLabProject anew;
  anew.id = state_->next_id++;
  anew.path = project.path;
  anew.branch_source = std::move(project.branch_source);
  project = std::move(anew);
  // The reference now stands for the replacement, so this is the new id. Merge requests and notes
  // of the former project are gone; its Git branch source is kept.
  return project.id;
}

void FakeForge::redirect(std::string_view host, std::string from, std::string to,
                         std::string method) {
  std::lock_guard lock(state_->mutex);
  state_->redirects.push_back(
      {fake::lower_ascii(host), std::move(from), std::move(to), std::move(method)});
}

// An empty function removes the interceptor. A request that has already copied the former one
// still uses it.
void FakeForge::set_interceptor(Interceptor interceptor) {
  std::lock_guard lock(state_->mutex);
  state_->interceptor = std::move(interceptor);
}

void FakeForge::inject_fault(FakeRequestKind kind, std::size_t nth, FakeFault fault) {
  std::lock_guard lock(state_->mutex);
  // Counting starts with the next request of this kind; earlier ones do not matter. 0 is raised to
  // 1, because the unsigned countdown would otherwise wrap to a huge number and the fault would
  // not fire.
  state_->triggers.push_back({kind, std::max<std::size_t>(nth, 1), fault, nullptr});
}

// The action runs once, on the server's thread, while the client waits for its reply; a slow
// action delays that reply.
void FakeForge::on_request(FakeRequestKind kind, std::size_t nth, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->triggers.push_back({kind, std::max<std::size_t>(nth, 1), std::nullopt, std::move(action)});
}

void FakeForge::use_branches_of(std::string_view host, std::string_view full_name,
                                std::filesystem::path git_dir) {
  std::lock_guard lock(state_->mutex);
  github_repo(*state_, host, full_name).branch_source = std::move(git_dir);
}

void FakeForge::use_gitlab_branches_of(std::string_view host, std::string_view path,
                                       std::filesystem::path git_dir) {
  std::lock_guard lock(state_->mutex);
  gitlab_project(*state_, host, path).branch_source = std::move(git_dir);
}

// Counts over all hosts since the last `clear_requests`, including requests that were answered
// with a fault.
std::size_t FakeForge::request_count(FakeRequestKind kind) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->requests.begin(), state_->requests.end(),
                    [&](const RecordedRequest& r) { return fake_request_kind(r) == kind; }));
}

std::vector<RecordedRequest> FakeForge::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void FakeForge::clear_requests() {
  std::lock_guard lock(state_->mutex);
  // Only the record is emptied: triggers already set keep the count they have reached.
  state_->requests.clear();
}

void write_fake_gh(const std::filesystem::path& dir, std::string_view script) {
  std::filesystem::create_directories(dir);
  const auto path = dir / "gh";
  {
    // The stream closes at the end of this block, before anyone runs the script, because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "#!/bin/sh\n" << script << "\n";
    if (!f) throw std::runtime_error("cannot write " + path.string());
  }
  ::chmod(path.c_str(), 0755);
}

}  // namespace qv::testing
